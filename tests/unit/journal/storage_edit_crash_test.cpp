// The crash matrix: a child process runs one journal action and ends with
// _exit right after its k-th file-system step (k = 1, 2, ... until the action
// finishes without reaching step k). After each crash the parent repeats the
// action: it completes or answers the code the journal gives for the state it
// found, the staged bytes are never lost and a recovered copy always equals
// the staged one.
//
// The power-cut matrix does the same, but before the child ends it also undoes
// what the file system was never told to keep: the bytes of files not flushed
// since they were written, and any choice of the entry changes (new files and
// folders, moves, removals) whose folder was not flushed since. Every answer
// the action gave must survive the cut.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>

#include "journal/storage_edit_actions.h"
#include "unit/journal/journal_test_support.h"

namespace qv::journal {
namespace {

using namespace testing;

constexpr int kFinishedWithoutCrash = 3;

// Runs `action` in a child that crashes after step k. True when it crashed,
// false when the action finished first.
bool crashed_after(JournalFixture& f, int k, const std::function<void(EditJournal&)>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    CrashingIo io(k);
    f.io = &io;
    auto journal = f.journal();
    action(journal);
    ::_exit(kFinishedWithoutCrash);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "step " << k;
  return WEXITSTATUS(status) == 0;
}

std::string read_or_empty(const fs::path& file) {
  return fs::exists(file) ? read_text(file) : std::string();
}

// Counts the steps as `CrashingIo` does and keeps what a power cut could lose.
// `cut` loses it: unflushed bytes always, pending entry changes by `mask`
// (bit i: the i-th change still pending, oldest first), newest undone first.
class PowerCutIo : public platform::FileIoWrapper {
 public:
  PowerCutIo(int cut_after, unsigned mask)
      : FileIoWrapper(platform::system_file_io()), cut_after_(cut_after), mask_(mask) {}

  // Exit codes: the number of pending entry changes plus one of these.
  static constexpr int kCutDuringAction = 10;
  static constexpr int kCutAfterSuccess = 40;
  static constexpr int kCutAfterFailure = 70;

  Result<platform::UniqueFd> create_new(const fs::path& p, unsigned mode) override {
    auto fd = FileIoWrapper::create_new(p, mode);
    if (fd) {
      pending_.push_back(Change{Change::created, p, {}, std::nullopt});
      open_[fd->get()] = p;
    }
    return step(std::move(fd));
  }
  Result<platform::UniqueFd> create_or_truncate(const fs::path& p, unsigned mode) override {
    auto saved = saved_content(p);
    auto fd = FileIoWrapper::create_or_truncate(p, mode);
    if (fd) {
      if (!saved) pending_.push_back(Change{Change::created, p, {}, std::nullopt});
      open_[fd->get()] = p;
    }
    return step(std::move(fd));
  }
  Result<void> write_all(int fd, std::string_view bytes) override {
    if (open_.contains(fd)) unflushed_.insert(open_[fd]);
    return step(FileIoWrapper::write_all(fd, bytes));
  }
  Result<void> flush(int fd) override {
    auto flushed = FileIoWrapper::flush(fd);
    if (flushed && open_.contains(fd)) unflushed_.erase(open_[fd]);
    return step(std::move(flushed));
  }
  Result<void> close(platform::UniqueFd fd) override {
    open_.erase(fd.get());
    return step(FileIoWrapper::close(std::move(fd)));
  }
  Result<void> create_folder(const fs::path& p, unsigned mode) override {
    auto made = FileIoWrapper::create_folder(p, mode);
    if (made) pending_.push_back(Change{Change::created_folder, p, {}, std::nullopt});
    return step(std::move(made));
  }
  Result<void> rename_replace(const fs::path& from, const fs::path& to) override {
    auto saved = saved_content(to);
    return step(moved(FileIoWrapper::rename_replace(from, to), from, to, std::move(saved)));
  }
  Result<void> rename_no_replace(const fs::path& from, const fs::path& to) override {
    return step(moved(FileIoWrapper::rename_no_replace(from, to), from, to, std::nullopt));
  }
  Result<void> remove(const fs::path& p) override {
    auto saved = saved_content(p);
    auto removed = FileIoWrapper::remove(p);
    if (removed) {
      unflushed_.erase(p);
      pending_.push_back(Change{Change::removed, p, {}, std::move(saved)});
    }
    return step(std::move(removed));
  }
  Result<void> flush_folder(const fs::path& folder) override {
    auto flushed = FileIoWrapper::flush_folder(folder);
    if (flushed) {
      std::erase_if(pending_, [&](const Change& c) {
        return c.path.parent_path() == folder &&
               (c.kind != Change::moved || c.from.parent_path() == folder);
      });
    }
    return step(std::move(flushed));
  }

  // The power cut, then the end of the process.
  [[noreturn]] void cut(int code) {
    for (const auto& file : unflushed_) {
      std::error_code ignored;
      if (fs::is_regular_file(file, ignored)) fs::resize_file(file, 0, ignored);
    }
    for (std::size_t i = pending_.size(); i-- > 0;) {
      if ((mask_ >> i & 1u) == 0) continue;
      const Change& c = pending_[i];
      std::error_code ignored;
      switch (c.kind) {
        case Change::created:
          fs::remove(c.path, ignored);
          break;
        case Change::created_folder:
          fs::remove_all(c.path, ignored);
          break;
        case Change::moved:
          fs::rename(c.path, c.from, ignored);
          if (c.saved) write_text(c.path, *c.saved);
          break;
        case Change::removed:
          if (c.saved) write_text(c.path, *c.saved);
          break;
      }
    }
    ::_exit(code + static_cast<int>(pending_.size()));
  }

 private:
  struct Change {
    enum Kind { created, created_folder, moved, removed } kind;
    fs::path path;  // the entry (a move's target)
    fs::path from;  // a move's source
    std::optional<std::string> saved;
  };

  static std::optional<std::string> saved_content(const fs::path& p) {
    std::error_code ignored;
    if (!fs::is_regular_file(fs::symlink_status(p, ignored))) return std::nullopt;
    return read_text(p);
  }
  Result<void> moved(Result<void> result, const fs::path& from, const fs::path& to,
                     std::optional<std::string> saved) {
    if (!result) return result;
    if (unflushed_.erase(from) > 0) unflushed_.insert(to);
    pending_.push_back(Change{Change::moved, to, from, std::move(saved)});
    return result;
  }
  template <class T>
  T step(T result) {
    if (++steps_ == cut_after_) cut(kCutDuringAction);
    return result;
  }

  int cut_after_;
  unsigned mask_;
  int steps_ = 0;
  std::vector<Change> pending_;
  std::map<int, fs::path> open_;
  std::set<fs::path> unflushed_;
};

struct PowerCut {
  int base;     // one of PowerCutIo's exit code bases
  int pending;  // the entry changes a cut there can lose
};

// Runs `action` in a child that loses power after step k with the changes
// `mask` chooses; the action's own success counts for a cut after its end.
PowerCut power_cut_after(JournalFixture& f, int k, unsigned mask,
                         const std::function<bool(EditJournal&)>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    PowerCutIo io(k, mask);
    f.io = &io;
    auto journal = f.journal();
    const bool ok = action(journal);
    io.cut(ok ? PowerCutIo::kCutAfterSuccess : PowerCutIo::kCutAfterFailure);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "step " << k;
  const int code = WEXITSTATUS(status);
  for (const int base : {PowerCutIo::kCutAfterFailure, PowerCutIo::kCutAfterSuccess}) {
    if (code >= base) return PowerCut{base, code - base};
  }
  return PowerCut{PowerCutIo::kCutDuringAction, code - PowerCutIo::kCutDuringAction};
}

// Every step k and every choice of lost changes there, until a cut after the
// action's end; `check` gets a fresh fixture's state after each cut and
// whether the action had answered success.
void run_power_cut_matrix(
    const std::function<void(JournalFixture&)>& prepare,
    const std::function<bool(EditJournal&)>& action,
    const std::function<void(JournalFixture&, bool, const std::string&)>& check) {
  for (int k = 1;; ++k) {
    bool finished = false;
    for (unsigned mask = 0;; ++mask) {
      JournalFixture f;
      ASSERT_TRUE(f.key->protect("x", "y"));  // the user's key exists before the cut
      prepare(f);
      const PowerCut cut = power_cut_after(f, k, mask, action);
      ASSERT_LT(cut.pending, 16) << "step " << k;
      finished = cut.base != PowerCutIo::kCutDuringAction;
      check(f, cut.base == PowerCutIo::kCutAfterSuccess,
            "step " + std::to_string(k) + " lost " + std::to_string(mask));
      if (::testing::Test::HasFatalFailure() || mask + 1 >= (1u << cut.pending)) break;
    }
    if (finished || ::testing::Test::HasFatalFailure()) return;
  }
}

TEST(JournalCrashMatrix, Stage) {
  int k = 1;
  for (;; ++k) {
    JournalFixture f;
    ASSERT_TRUE(f.key->protect("x", "y"));  // the user's key exists before the crash
    if (!crashed_after(f, k, [](EditJournal& j) { (void)stage_edit(j, make_edit(1)); })) break;
    // A crash leaves no target or the whole target.
    if (fs::exists(f.staged_file(1))) {
      auto j = f.journal();
      EXPECT_TRUE(load_staged_edit(j, f.staged_file(1), kWorkspaceId)) << "step " << k;
    }
    auto reply = f.stage(1);
    ASSERT_TRUE(reply) << "step " << k << ": " << reply.error().code;
    auto j = f.journal();
    auto staged = load_staged_edit(j, f.staged_file(1), kWorkspaceId);
    ASSERT_TRUE(staged) << "step " << k;
    EXPECT_EQ(staged->edit, make_edit(1)) << "step " << k;
    EXPECT_FALSE(fs::exists(f.staged_dir() / (edit_id(1) + ".writing"))) << "step " << k;
  }
  // Folders, the temporary file's create, write, flush, close, the move and
  // the folder flush: every one of them was a crash point.
  EXPECT_GE(k, 8);
}

// Acknowledge and retain share the matrix: `run` is the action, `volume_file`
// the record it leaves on the volume.
void run_volume_matrix(
    const std::function<Result<nlohmann::json>(EditJournal&, const nlohmann::json&)>& run,
    bool acknowledge) {
  int k = 1;
  for (;; ++k) {
    JournalFixture f;
    auto reply = f.stage(1);
    ASSERT_TRUE(reply);
    const std::string staged_bytes = read_text(f.staged_file(1));
    const fs::path copy = f.recovered_dir() / (edit_id(1) + ".json");
    const fs::path record = acknowledge ? f.recovered_dir() / (edit_id(1) + ".ack.json")
                                        : f.retained_dir() / (edit_id(1) + ".json");
    if (!crashed_after(f, k, [&](EditJournal& j) { (void)run(j, *reply); })) break;

    // Never lost: on the PC, on the volume, or both; the copy is the staged bytes.
    const std::string pc = read_or_empty(f.staged_file(1));
    if (acknowledge) {
      const std::string recovered = read_or_empty(copy);
      EXPECT_TRUE(pc == staged_bytes || recovered == staged_bytes) << "step " << k;
      EXPECT_TRUE(recovered.empty() || recovered == staged_bytes) << "step " << k;
    } else {
      EXPECT_TRUE(pc == staged_bytes || fs::exists(record)) << "step " << k;
    }
    EXPECT_TRUE(pc.empty() || pc == staged_bytes) << "step " << k;
    const bool staged_gone = pc.empty();
    if (staged_gone) {
      EXPECT_TRUE(fs::exists(record)) << "step " << k;
    }

    auto j = f.journal();
    auto retried = run(j, *reply);
    if (staged_gone) {
      // The crash came after the last step: the action was done.
      EXPECT_EQ(code_of(retried), "STORAGE_PATH_UNAVAILABLE") << "step " << k;
    } else {
      EXPECT_EQ(code_of(retried), "ok") << "step " << k;
    }
    EXPECT_FALSE(fs::exists(f.staged_file(1))) << "step " << k;
    if (acknowledge) {
      EXPECT_EQ(read_or_empty(copy), staged_bytes) << "step " << k;
    }
    EXPECT_TRUE(fs::exists(record)) << "step " << k;
    for (const auto& folder : {f.recovered_dir(), f.retained_dir(), f.staged_dir()}) {
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().extension(), ".writing") << "step " << k << ": " << entry.path();
      }
    }
  }
  EXPECT_GE(k, acknowledge ? 15 : 8);
}

TEST(JournalCrashMatrix, Acknowledge) {
  run_volume_matrix(
      [](EditJournal& j, const nlohmann::json& reply) {
        return acknowledge_edit(j, JournalFixture::receipt_of(reply),
                                JournalFixture::commit_of(reply));
      },
      true);
}

TEST(JournalCrashMatrix, Retain) {
  run_volume_matrix(
      [](EditJournal& j, const nlohmann::json& reply) {
        return retain_edit(j, JournalFixture::receipt_of(reply), true);
      },
      false);
}

TEST(JournalPowerCutMatrix, Stage) {
  run_power_cut_matrix([](JournalFixture&) {},
                       [](EditJournal& j) { return stage_edit(j, make_edit(1)).has_value(); },
                       [](JournalFixture& f, bool answered, const std::string& where) {
                         auto j = f.journal();
                         if (answered) {
                           // The reply promised a staged edit: it is there after the cut.
                           auto staged = load_staged_edit(j, f.staged_file(1), kWorkspaceId);
                           ASSERT_TRUE(staged) << where << ": " << staged.error().code;
                         }
                         auto reply = f.stage(1);
                         ASSERT_TRUE(reply) << where << ": " << reply.error().code;
                         auto staged = load_staged_edit(j, f.staged_file(1), kWorkspaceId);
                         ASSERT_TRUE(staged) << where;
                         EXPECT_EQ(staged->edit, make_edit(1)) << where;
                         EXPECT_FALSE(fs::exists(f.staged_dir() / (edit_id(1) + ".writing")))
                             << where;
                       });
}

// Edit 1 staged before the action under test, its reply and its file's bytes.
struct StagedBefore {
  nlohmann::json reply;
  std::string bytes;
  void stage(JournalFixture& f) {
    auto staged = f.stage(1);
    ASSERT_TRUE(staged);
    reply = *staged;
    bytes = read_text(f.staged_file(1));
  }
};

TEST(JournalPowerCutMatrix, Acknowledge) {
  StagedBefore staged;
  nlohmann::json& reply = staged.reply;
  const std::string& staged_bytes = staged.bytes;
  run_power_cut_matrix(
      [&](JournalFixture& f) { staged.stage(f); },
      [&](EditJournal& j) {
        return acknowledge_edit(j, JournalFixture::receipt_of(reply),
                                JournalFixture::commit_of(reply))
            .has_value();
      },
      [&](JournalFixture& f, bool answered, const std::string& where) {
        const fs::path copy = f.recovered_dir() / (edit_id(1) + ".json");
        const fs::path ack = f.recovered_dir() / (edit_id(1) + ".ack.json");
        const std::string pc = read_or_empty(f.staged_file(1));
        const std::string recovered = read_or_empty(copy);
        // Never lost, never half a copy.
        EXPECT_TRUE(pc == staged_bytes || recovered == staged_bytes) << where;
        EXPECT_TRUE(recovered.empty() || recovered == staged_bytes) << where;
        if (answered) {
          // The reply said the original is on the volume.
          EXPECT_EQ(recovered, staged_bytes) << where;
          EXPECT_TRUE(fs::exists(ack)) << where;
        }
        auto j = f.journal();
        auto retried = acknowledge_edit(j, JournalFixture::receipt_of(reply),
                                        JournalFixture::commit_of(reply));
        EXPECT_EQ(code_of(retried), pc.empty() ? "STORAGE_PATH_UNAVAILABLE" : "ok") << where;
        EXPECT_FALSE(fs::exists(f.staged_file(1))) << where;
        EXPECT_EQ(read_or_empty(copy), staged_bytes) << where;
        EXPECT_TRUE(fs::exists(ack)) << where;
        if (fs::exists(f.recovered_dir())) {
          for (const auto& entry : fs::directory_iterator(f.recovered_dir())) {
            EXPECT_NE(entry.path().extension(), ".writing") << where << ": " << entry.path();
          }
        }
      });
}

TEST(JournalPowerCutMatrix, Retain) {
  StagedBefore staged;
  nlohmann::json& reply = staged.reply;
  const std::string& staged_bytes = staged.bytes;
  run_power_cut_matrix([&](JournalFixture& f) { staged.stage(f); },
                       [&](EditJournal& j) {
                         return retain_edit(j, JournalFixture::receipt_of(reply), true).has_value();
                       },
                       [&](JournalFixture& f, bool answered, const std::string& where) {
                         const fs::path record = f.retained_dir() / (edit_id(1) + ".json");
                         const std::string pc = read_or_empty(f.staged_file(1));
                         EXPECT_TRUE(pc == staged_bytes || !read_or_empty(record).empty()) << where;
                         if (answered) {
                           EXPECT_FALSE(read_or_empty(record).empty()) << where;
                         }
                         auto j = f.journal();
                         auto retried = retain_edit(j, JournalFixture::receipt_of(reply), true);
                         EXPECT_EQ(code_of(retried), pc.empty() ? "STORAGE_PATH_UNAVAILABLE" : "ok")
                             << where;
                         EXPECT_FALSE(fs::exists(f.staged_file(1))) << where;
                         EXPECT_FALSE(read_or_empty(record).empty()) << where;
                       });
}

// Counts the flushes of files and of folders.
class FlushCountingIo : public platform::FileIoWrapper {
 public:
  FlushCountingIo() : FileIoWrapper(platform::system_file_io()) {}
  Result<void> flush(int fd) override {
    ++files;
    return FileIoWrapper::flush(fd);
  }
  Result<void> flush_folder(const fs::path& p) override {
    ++folders;
    return FileIoWrapper::flush_folder(p);
  }
  int files = 0;
  int folders = 0;
};

// Once the journal's folders exist, a stage flushes its file and its folder,
// an acknowledge its two files and their one folder: the crash guarantees of
// the matrices above with no flush more.
TEST(JournalFlushes, EachFolderIsFlushedOncePerAction) {
  JournalFixture f;
  for (const int n : {1, 2}) {
    FlushCountingIo io;
    f.io = &io;
    auto reply = f.stage(n);
    ASSERT_TRUE(reply);
    if (n == 2) {
      EXPECT_EQ(io.files, 1);
      EXPECT_EQ(io.folders, 1);
    }
    io.files = io.folders = 0;
    auto j = f.journal();
    ASSERT_TRUE(
        acknowledge_edit(j, JournalFixture::receipt_of(*reply), JournalFixture::commit_of(*reply)));
    if (n == 2) {
      EXPECT_EQ(io.files, 2);
      EXPECT_EQ(io.folders, 1);
    }
    f.io = &platform::system_file_io();
  }
}

}  // namespace
}  // namespace qv::journal
