/*
 * Runs durable writes on the real file system and checks that a failed step before the rename
 * leaves the old target bytes, while a completed write leaves the new ones. Two wrappers forward
 * to the system's file operations: one breaks a chosen step, the other logs the order of steps and
 * can fail the flush of one named file. A test typically seeds a temporary folder, runs a write,
 * then compares the reported step, the target's bytes and the names left in the folder. The last
 * tests cover renames that refuse to replace and reads with a size cap.
 */
#include "platform/durable_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>

#include "common/hex.h"
#include "support/temp_folder.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting is what lets the tests compare whole
  // lists of names.
  std::sort(names.begin(), names.end());
  return names;
}

// Forwards to the real file system and fails one operation.
class FailingOps : public FileIoWrapper {
 public:
  explicit FailingOps(WriteStep failing) : FileIoWrapper(system_file_io()), failing_(failing) {}
  Result<void> write_all(int fd, std::string_view bytes) override {
    if (failing_ == WriteStep::write) {
      // A short write: part of the bytes reach the file before the failure.
      (void)FileIoWrapper::write_all(fd, bytes.substr(0, bytes.size() / 2));
      return fail(kFileWriteFailed, std::strerror(ENOSPC));
    }
    return FileIoWrapper::write_all(fd, bytes);
  }
  Result<void> flush(int fd) override {
    if (failing_ == WriteStep::flush) return fail(kFileFlushFailed, std::strerror(EIO));
    return FileIoWrapper::flush(fd);
  }
  Result<std::size_t> read(int fd, std::span<char> into) override {
    // Fails without touching the file, so the bytes written are intact and only the act of reading
    // them back goes wrong.
    if (failing_ == WriteStep::read_back) return fail(kFileReadFailed, std::strerror(EIO));
    auto got = FileIoWrapper::read(fd, into);
    // Flipping the lowest bit keeps the length the same, so only a comparison of the bytes can
    // notice: "new content" comes back as "oew content". A failed read has no count, and a read of
    // zero bytes has nothing to flip.
    if (failing_ == WriteStep::compare && got && *got > 0) into[0] ^= 1;  // a flipped bit on disk
    return got;
  }
  Result<void> rename_replace(const fs::path& from, const fs::path& to) override {
    // Returns before forwarding, so no rename takes place and the target keeps its old bytes.
    if (failing_ == WriteStep::rename) return fail(kFileRenameFailed, std::strerror(EXDEV));
    return FileIoWrapper::rename_replace(from, to);
  }
  Result<void> flush_folder(const fs::path& folder) override {
    if (failing_ == WriteStep::sync_folder) return fail(kFileFlushFailed, std::strerror(EIO));
    return FileIoWrapper::flush_folder(folder);
  }

 private:
  WriteStep failing_;
};

TEST(DurableWrite, MetadataReplacesTheTargetAndLeavesNoTemporaryFile) {
  test::TempFolder folder{"durable"};
  const fs::path target = folder.path() / "active-storage.json";
  write(target, "old");
  ASSERT_TRUE(write_metadata_durably(target, R"({"schema":"QV-ACTIVE-STORAGE-1"})"));
  EXPECT_EQ(read(target), R"({"schema":"QV-ACTIVE-STORAGE-1"})");
  // Comparing the whole list catches a leftover temporary file under whatever name it was given.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"active-storage.json"});
  // Creates the target when absent.
  ASSERT_TRUE(write_metadata_durably(folder.path() / "new.json", ""));
  EXPECT_EQ(read(folder.path() / "new.json"), "");
}

TEST(DurableWrite, JournalReplacesTheTargetAndLeavesNoTemporaryFile) {
  test::TempFolder folder{"durable"};
  const fs::path target = folder.path() / "edit-1.ack.json";
  write(target, "old");
  ASSERT_TRUE(write_journal_durably(target, "new bytes"));
  EXPECT_EQ(read(target), "new bytes");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"edit-1.ack.json"});
}

// Records the steps of a write, and fails the flush of one file.
class RecordingOps : public FileIoWrapper {
 public:
  explicit RecordingOps(std::string failing_flush = {})
      : FileIoWrapper(system_file_io()), failing_flush_(std::move(failing_flush)) {}
  Result<UniqueFd> create_new(const fs::path& path, unsigned mode) override {
    auto fd = FileIoWrapper::create_new(path, mode);
    // flush() receives only a descriptor, so the name is remembered here under the descriptor's
    // number. Numbers are reused after a close, and a later create then overwrites the older name.
    if (fd) names_[fd->get()] = path.filename().string();
    // The step is logged even when the create failed, so the log shows attempts rather than
    // successes.
    steps.push_back("create " + path.filename().string());
    return fd;
  }
  Result<void> flush(int fd) override {
    steps.push_back("flush " + names_[fd]);
    if (names_[fd] == failing_flush_) return fail(kFileFlushFailed, std::strerror(EIO));
    return FileIoWrapper::flush(fd);
  }
  Result<void> rename_replace(const fs::path& from, const fs::path& to) override {
    // Only the destination's name is logged, which is why the expected steps show "rename e1.json"
    // and not the temporary name.
    steps.push_back("rename " + to.filename().string());
    return FileIoWrapper::rename_replace(from, to);
  }
  Result<void> flush_folder(const fs::path& folder) override {
    steps.push_back("flush folder");
    return FileIoWrapper::flush_folder(folder);
  }
  std::vector<std::string> steps;

 private:
  std::string failing_flush_;
  std::map<int, std::string> names_;
};

TEST(DurableWrite, AJournalGroupFlushesEveryFileBeforeTheFirstMoveAndTheFolderOnce) {
  test::TempFolder folder{"durable"};
  const JournalFile files[] = {{folder.path() / "e1.json", "copy"},
                               {folder.path() / "e1.ack.json", "ack"}};
  RecordingOps ops;
  ASSERT_TRUE(write_journal_files_durably(files, TempAfterFailure::remove, ops));
  // Both files are flushed before either is renamed, so a failing flush can still abandon the
  // group with no target changed. The renames come before the single folder flush, which then
  // covers both new names. Writes do not appear because the wrapper does not record write_all.
  EXPECT_EQ(ops.steps,
            (std::vector<std::string>{"create e1.writing", "create e1.ack.writing",
                                      "flush e1.writing", "flush e1.ack.writing", "rename e1.json",
                                      "rename e1.ack.json", "flush folder"}));
  EXPECT_EQ(read(files[0].target), "copy");
  EXPECT_EQ(read(files[1].target), "ack");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"e1.ack.json", "e1.json"}));
}

TEST(DurableWrite, AFailedFlushInAGroupMovesNothing) {
  for (const auto after : {TempAfterFailure::remove, TempAfterFailure::keep}) {
    test::TempFolder folder{"durable"};
    const JournalFile files[] = {{folder.path() / "e1.json", "copy"},
                                 {folder.path() / "e1.ack.json", "ack"}};
    // The first file flushes well and the second fails, the case where moving each file right
    // after its own flush would leave half a group.
    RecordingOps ops("e1.ack.writing");
    const auto result = write_journal_files_durably(files, after, ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, WriteStep::flush);
    // The reported path is the file whose flush failed, not the first of the group.
    EXPECT_EQ(result.error().temp_path, folder.path() / "e1.ack.writing");
    // The chosen clean-up applies to the whole group: both temporaries go, or both stay, including
    // the one that was flushed successfully.
    EXPECT_EQ(names_in(folder.path()),
              after == TempAfterFailure::remove
                  ? std::vector<std::string>{}
                  : (std::vector<std::string>{"e1.ack.writing", "e1.writing"}));
  }
}

// A journal temporary replaces only the last extension, so e1.json and e1.ack.json get different
// names and can be written in one group. The name depends on the target alone, and a second write
// to the same target therefore meets the same temporary. The metadata name is built from the token
// passed in and keeps nothing of the target's file name.
TEST(DurableWrite, TemporaryNames) {
  EXPECT_EQ(journal_temp_path("/d/e1.json"), fs::path("/d/e1.writing"));
  EXPECT_EQ(journal_temp_path("/d/e1.ack.json"), fs::path("/d/e1.ack.writing"));
  EXPECT_EQ(journal_temp_path("/d/e1"), fs::path("/d/e1.writing"));
  EXPECT_EQ(metadata_temp_path("/d/a.json", "0123456789abcdef0123456789abcdef"),
            fs::path("/d/.qv-0123456789abcdef0123456789abcdef.tmp"));
}

TEST(DurableWrite, AFailedStepLeavesTheTargetUntouched) {
  struct Case {
    WriteStep step;
    // Set for the steps that are tried only with the journal writer; the loop skips them for
    // metadata.
    bool journal_only;
  };
  const Case cases[] = {
      {WriteStep::write, false},    {WriteStep::flush, false},  {WriteStep::rename, false},
      {WriteStep::read_back, true}, {WriteStep::compare, true},
  };
  // Metadata runs 3 steps and the journal 5, each with both clean-up choices, which makes 16
  // writes. Every one gets its own folder, so files kept by one run cannot block the next.
  for (const bool journal : {false, true}) {
    for (const auto& c : cases) {
      if (c.journal_only && !journal) continue;
      for (const auto after : {TempAfterFailure::remove, TempAfterFailure::keep}) {
        // The assertions are shared by all the combinations, so the trace is what tells which one
        // failed.
        SCOPED_TRACE(std::string(journal ? "journal " : "metadata ") +
                     std::string(write_step_name(c.step)) +
                     (after == TempAfterFailure::keep ? " keep" : " remove"));
        test::TempFolder folder{"durable"};
        const fs::path target = folder.path() / "record.json";
        write(target, "old content");
        FailingOps ops(c.step);
        const auto result = journal ? write_journal_durably(target, "new content", after, ops)
                                    : write_metadata_durably(target, "new content", after, ops);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step, c.step);
        EXPECT_EQ(read(target), "old content");
        const auto names = names_in(folder.path());
        if (after == TempAfterFailure::remove) {
          EXPECT_EQ(names, std::vector<std::string>{"record.json"});
        } else {
          // The two names are the target and its temporary. The metadata temporary's name is not
          // known in advance, so the path in the error is used to find it.
          ASSERT_EQ(names.size(), 2u);
          EXPECT_TRUE(fs::exists(result.error().temp_path));
        }
      }
    }
  }
}

// The folder is flushed after the rename, so this failure differs from the earlier ones: the new
// bytes are already in place. A caller must not take an error to mean that the old content is
// still there.
TEST(DurableWrite, AFailedFolderFlushStillReportsButTheTargetIsNew) {
  test::TempFolder folder{"durable"};
  const fs::path target = folder.path() / "record.json";
  FailingOps ops(WriteStep::sync_folder);
  const auto result = write_metadata_durably(target, "new", TempAfterFailure::remove, ops);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, WriteStep::sync_folder);
  EXPECT_EQ(read(target), "new");
}

// The journal's temporary name is fixed by its target, so the remains of an interrupted write
// collide at the create step. The write must neither reuse nor delete a file it did not create,
// since those bytes may be the only copy.
TEST(DurableWrite, ALeftoverJournalTemporaryBlocksTheWriteAndIsKept) {
  test::TempFolder folder{"durable"};
  const fs::path target = folder.path() / "e1.json";
  write(target, "old");
  write(folder.path() / "e1.writing", "interrupted");
  const auto result = write_journal_durably(target, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, WriteStep::create);
  // The underlying error is checked for presence before it is dereferenced on the next line.
  ASSERT_TRUE(result.error().error);
  EXPECT_EQ(result.error().error->code, kFileExists);
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(read(folder.path() / "e1.writing"), "interrupted");
}

TEST(DurableWrite, AMissingFolderFailsAtCreate) {
  test::TempFolder folder{"durable"};
  const auto result = write_metadata_durably(folder.path() / "absent" / "x.json", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, WriteStep::create);
  ASSERT_TRUE(result.error().error);
  EXPECT_EQ(result.error().error->code, kFileNotFound);
}

TEST(RenameNoReplace, RefusesAnExistingTarget) {
  test::TempFolder folder{"durable"};
  const fs::path from = folder.path() / "from";
  const fs::path to = folder.path() / "to";
  write(from, "a");
  write(to, "b");
  EXPECT_EQ(rename_no_replace(from, to).error().code, kRenameTargetExists);
  EXPECT_EQ(read(to), "b");
  EXPECT_EQ(read(from), "a");
  fs::remove(to);
  ASSERT_TRUE(rename_no_replace(from, to));
  EXPECT_EQ(read(to), "a");
  EXPECT_FALSE(fs::exists(from));
  // The source is now gone while the target exists, and the missing source decides the code: a
  // general failure, not "target exists".
  EXPECT_EQ(rename_no_replace(from, to).error().code, kRenameFailed);
}

// With 100 bytes in the file, a cap of 100 returns them all and a cap of 99 is an error rather
// than a shortened result. A folder counts as a failed read, distinct from a missing file.
TEST(ReadFileLimited, CapIsInclusive) {
  test::TempFolder folder{"durable"};
  const fs::path file = folder.path() / "f";
  write(file, std::string(100, 'x'));
  EXPECT_EQ(read_file_limited(file, 100).value().size(), 100u);
  EXPECT_EQ(read_file_limited(file, 99).error().code, kFileTooLarge);
  EXPECT_EQ(read_file_limited(folder.path() / "absent", 10).error().code, kFileNotFound);
  EXPECT_EQ(read_file_limited(folder.path(), 10).error().code, kFileReadFailed);
}

}  // namespace
}  // namespace qv::platform
