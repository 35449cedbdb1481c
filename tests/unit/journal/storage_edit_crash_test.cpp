// The crash matrix: a child process runs one journal action and ends with
// _exit right after its k-th file-system step (k = 1, 2, ... until the action
// finishes without reaching step k). After each crash the parent repeats the
// action: it completes or answers the code the journal gives for the state it
// found, the staged bytes are never lost and a recovered copy always equals
// the staged one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace qv::journal
