// Journal folders, durable writes with injected faults, and the reading of
// staged files.
#include "journal/storage_edit_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "common/base64.h"
#include "unit/journal/journal_test_support.h"

namespace qv::journal {
namespace {

using namespace testing;

// Fails the `nth` (from 1) call of one operation, with the system's text.
class FaultyIo : public platform::FileIoWrapper {
 public:
  // Each value names one overridden call below, and hit compares it with the operation chosen for
  // the object.
  enum class Op { create, write, flush, read, rename, remove, folder_flush, create_folder };
  // With the defaults the first matching call fails. All other calls go through to the system's
  // file io, so the files that a test inspects afterwards are real ones.
  FaultyIo(Op op, int nth = 1, std::string detail = "Input/output error")
      : FileIoWrapper(platform::system_file_io()), op_(op), nth_(nth), detail_(std::move(detail)) {}

  Result<platform::UniqueFd> create_new(const fs::path& path, unsigned mode) override {
    // The fault is decided before the real call, so a failed create leaves nothing on disk. The
    // "create" case therefore expects no twin.
    if (hit(Op::create)) return fail(platform::kFileOpenFailed, detail_);
    return FileIoWrapper::create_new(path, mode);
  }
  Result<void> write_all(int fd, std::string_view bytes) override {
    // No byte reaches the file here, but the file was created before this call, so an empty twin
    // stays behind.
    if (hit(Op::write)) return fail(platform::kFileWriteFailed, detail_);
    return FileIoWrapper::write_all(fd, bytes);
  }
  Result<void> flush(int fd) override {
    if (hit(Op::flush)) return fail(platform::kFileFlushFailed, detail_);
    return FileIoWrapper::flush(fd);
  }
  Result<std::size_t> read(int fd, std::span<char> into) override {
    // Corrupt mode is tested before hit, so calls_ does not advance and no read is turned into an
    // error.
    if (op_ == Op::read && corrupt_reads_) {
      auto got = FileIoWrapper::read(fd, into);
      // Flipping the lowest bit turns '{' (0x7B) into 'z' (0x7A) and keeps the length, so it takes
      // a comparison of the bytes to notice. A read of zero bytes at the end of the file is left
      // alone, because into[0] then holds nothing that was read.
      if (got && *got > 0) into[0] ^= 1;
      return got;
    }
    if (hit(Op::read)) return fail(platform::kFileReadFailed, detail_);
    return FileIoWrapper::read(fd, into);
  }
  Result<void> rename_replace(const fs::path& from, const fs::path& to) override {
    if (hit(Op::rename)) return fail(platform::kFileRenameFailed, detail_);
    return FileIoWrapper::rename_replace(from, to);
  }
  Result<void> remove(const fs::path& path) override {
    if (hit(Op::remove)) return fail(platform::kFileRemoveFailed, detail_);
    return FileIoWrapper::remove(path);
  }
  Result<void> flush_folder(const fs::path& path) override {
    // The pass-through is skipped, but whatever was renamed before this call stays in its new
    // place.
    if (hit(Op::folder_flush)) return fail(platform::kFileFlushFailed, detail_);
    return FileIoWrapper::flush_folder(path);
  }
  Result<void> create_folder(const fs::path& path, unsigned mode) override {
    if (hit(Op::create_folder)) return fail(platform::kFolderCreateFailed, detail_);
    return FileIoWrapper::create_folder(path, mode);
  }
  // Reads hand back their bytes with one bit flipped instead of failing.
  void corrupt_reads() { corrupt_reads_ = true; }

 private:
  // The short circuit matters: calls_ goes up only for the chosen operation. With nth_ = 2 the
  // first match gives 1 == 2 and passes, the second gives 2 == 2 and fails, and the third passes
  // again, so one object injects a single fault.
  bool hit(Op op) { return op == op_ && ++calls_ == nth_; }
  Op op_;
  int nth_;
  std::string detail_;
  int calls_ = 0;
  bool corrupt_reads_ = false;
};

// Runs one durable write per step that can fail, then repeats it with working io. The first half
// pins the error code and what is left on disk; the second shows that the leftovers do not block a
// later write.
TEST(WriteEditFileDurably, InjectedFaultsGiveTheirCodesAndLeaveTheTargetAlone) {
  using Op = FaultyIo::Op;
  struct Case {
    const char* name;
    Op op;
    const char* code;
    // Whether "x.writing", the twin that holds the bytes before the move, is still there after the
    // failure.
    bool temp_stays;
  };
  // The twin is missing in two cases for opposite reasons: a failed create never made it, while a
  // failed folder flush comes after the rename has already turned it into the target.
  const std::vector<Case> cases = {
      {"create", Op::create, "STORAGE_EDIT_WRITE_FAILED", false},
      {"disk full", Op::write, "STORAGE_EDIT_WRITE_FAILED", true},
      {"flush", Op::flush, "STORAGE_FLUSH_FAILED", true},
      {"read-back", Op::read, "STORAGE_EDIT_READ_FAILED", true},
      {"rename", Op::rename, "STORAGE_EDIT_WRITE_FAILED", true},
      {"folder flush", Op::folder_flush, "STORAGE_FLUSH_FAILED", false},
  };
  for (const auto& c : cases) {
    // A fresh workspace per case keeps one case's leftover twin out of the next one.
    JournalFixture f;
    // The full-disk text changes the detail alone. The expected code is the same one that a failed
    // create or rename gives.
    FaultyIo faulty(c.op, 1, c.op == Op::write ? "No space left on device" : "Input/output error");
    // The swap comes before f.journal(), so that the journal built next works through the faulty
    // io.
    f.io = &faulty;
    auto j = f.journal();
    const fs::path target = f.workspace.control / "x.json";
    EXPECT_EQ(code_of(write_edit_file_durably(j, target, "{\"a\":1}")), c.code) << c.name;
    // The twin lies in the target's own folder and takes its name with the extension replaced:
    // x.json gives x.writing.
    EXPECT_EQ(fs::exists(f.workspace.control / "x.writing"), c.temp_stays) << c.name;
    // The folder flush comes after the move: only then is the target there.
    EXPECT_EQ(fs::exists(target), c.op == Op::folder_flush) << c.name;

    // The next write of the target (the fault gone) completes: the twin of a
    // target that does not exist is cleared first.
    f.io = &platform::system_file_io();
    // A second journal is needed, because the first one was built on the faulty io.
    auto again = f.journal();
    // After a failed folder flush the target is already in place with the full bytes. The once
    // form accepts equal bytes as written, so the retry succeeds without a second copy.
    if (c.op == Op::folder_flush) {
      EXPECT_EQ(code_of(write_edit_file_once(again, target, "{\"a\":1}")), "ok") << c.name;
    } else {
      // Here the target does not exist yet, and in all of these cases but "create" a twin is lying
      // in the way. The write has to clear it and run through to the end.
      EXPECT_EQ(code_of(write_edit_file_durably(again, target, "{\"a\":1}")), "ok") << c.name;
    }
    EXPECT_EQ(read_text(target), "{\"a\":1}") << c.name;
    EXPECT_FALSE(fs::exists(f.workspace.control / "x.writing")) << c.name;
  }
}

// The read itself succeeds with the right length and wrong content, so this must come out as a
// mismatch and not as the read error of the table above.
TEST(WriteEditFileDurably, ABitFlippedOnReadBackIsACopyMismatch) {
  JournalFixture f;
  FaultyIo faulty(FaultyIo::Op::read);
  // Without this switch the object would fail the first read instead of damaging it, and the code
  // would be STORAGE_EDIT_READ_FAILED.
  faulty.corrupt_reads();
  f.io = &faulty;
  auto j = f.journal();
  const fs::path target = f.workspace.control / "x.json";
  EXPECT_EQ(code_of(write_edit_file_durably(j, target, "{\"a\":1}")), "STORAGE_COPY_MISMATCH");
  // The comparison comes before the move, so bytes that did not survive the round trip do not
  // appear under the target's name.
  EXPECT_FALSE(fs::exists(target));
}

// The counterpart of the retry above: a leftover twin is cleared when the target is missing, but
// when both files exist the write refuses and changes neither.
TEST(WriteEditFileDurably, ATwinBesideAnExistingTargetStopsTheWrite) {
  JournalFixture f;
  auto j = f.journal();
  write_text(f.workspace.control / "x.json", "old");
  write_text(f.workspace.control / "x.writing", "partial");
  EXPECT_EQ(code_of(write_edit_file_durably(j, f.workspace.control / "x.json", "new")),
            "STORAGE_EDIT_WRITE_FAILED");
  EXPECT_EQ(read_text(f.workspace.control / "x.json"), "old");
  // The twin's bytes must survive too; a write that truncated it before refusing would fail here.
  EXPECT_EQ(read_text(f.workspace.control / "x.writing"), "partial");
}

// Three folders that must be refused, each with its own code: one reached through a link, one that
// does not exist, and a bare file name with no absolute folder.
TEST(WriteEditFileDurably, ThePathRuleHoldsForTheFolder) {
  JournalFixture f;
  auto j = f.journal();
  // The link leads to the real control folder. A write that followed it would succeed and leave
  // x.json there, which the last check of this test would catch.
  fs::create_directory_symlink(f.workspace.control, f.workspace.temp / "linked");
  EXPECT_EQ(code_of(write_edit_file_durably(j, f.workspace.temp / "linked" / "x.json", "a")),
            "STORAGE_LINK_NOT_ALLOWED");
  EXPECT_EQ(code_of(write_edit_file_durably(j, f.workspace.temp / "missing" / "x.json", "a")),
            "STORAGE_PATH_UNAVAILABLE");
  EXPECT_EQ(code_of(write_edit_file_durably(j, "x.json", "a")), "STORAGE_PATH_INVALID");
  EXPECT_FALSE(fs::exists(f.workspace.control / "x.json"));
}

// Writing once is idempotent: equal bytes report success without touching the file, and different
// bytes report a collision and leave the first content in place.
TEST(WriteEditFileOnce, TheSameBytesCountAsWrittenOthersCollide) {
  JournalFixture f;
  auto j = f.journal();
  const fs::path target = f.workspace.control / "x.json";
  ASSERT_TRUE(write_edit_file_once(j, target, "abc"));
  // The content alone could not show whether the second call wrote the same bytes again; an
  // unchanged modification time can.
  const auto written = fs::last_write_time(target);
  EXPECT_TRUE(write_edit_file_once(j, target, "abc"));
  EXPECT_EQ(fs::last_write_time(target), written);
  // The candidates differ in one byte at equal length, are a prefix, are an extension, and are
  // empty. A comparison of lengths alone, or of the common prefix alone, would let at least one of
  // them through.
  for (const char* other : {"abd", "ab", "abcd", ""}) {
    EXPECT_EQ(code_of(write_edit_file_once(j, target, other)), "STORAGE_EDIT_COLLISION") << other;
  }
  EXPECT_EQ(read_text(target), "abc");
}

// Asking for the folder without create still returns its path, so a caller must not take success
// as proof that the folder exists.
TEST(EncryptedEditsDir, WithoutCreateNothingIsMade) {
  JournalFixture f;
  auto j = f.journal();
  auto dir = encrypted_edits_dir(j, kWorkspaceId, false);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, f.staged_dir());
  // Looks at the parent of the workspace's own folder, so a half-made chain would be noticed as
  // well.
  EXPECT_FALSE(fs::exists(f.workspace.control / "encrypted-edits"));
  ASSERT_TRUE(encrypted_edits_dir(j, kWorkspaceId, true));
  EXPECT_TRUE(fs::is_directory(f.staged_dir()));
  // The mask drops the bits beyond permissions and special flags. What remains must be exactly
  // 0700: access for the owner and none for group or others.
  EXPECT_EQ(fs::status(f.staged_dir()).permissions() & fs::perms::all, fs::perms::owner_all);

  // A second workspace is needed because the folders of the first exist by now, and a creation
  // fault needs a folder that still has to be made.
  JournalFixture g;
  FaultyIo faulty(FaultyIo::Op::create_folder);
  g.io = &faulty;
  auto failing = g.journal();
  // The platform's folder error comes out under the journal's own write code.
  EXPECT_EQ(code_of(encrypted_edits_dir(failing, kWorkspaceId, true)), "STORAGE_EDIT_WRITE_FAILED");
}

// A folder that is there is checked once, with the folders above it; one
// that is not has the folder it goes into checked first. The path rule still
// holds for the folder above when the folder asked for is there.
TEST(EditDir, ChecksAFolderThatIsThereOnceWithTheFoldersAboveIt) {
  struct Case {
    const char* name;
    bool there;
    bool create;
    std::vector<std::string> checked;  // below the control folder; "" is the folder itself
  };
  // In the last case the order counts: the parent is checked before anything is made in it, and
  // the new folder is checked once it is there.
  const Case cases[] = {
      {"there", true, false, {"edits"}},
      {"there, create", true, true, {"edits"}},
      {"not there", false, false, {""}},
      {"not there, create", false, true, {"", "edits"}},
  };
  for (const auto& c : cases) {
    JournalFixture f;
    const fs::path base = f.workspace.control;
    if (c.there) fs::create_directory(base / "edits");
    // Wraps the fixture's volume and records the paths it is asked to check, in order, which the
    // comparison below relies on.
    PathCheckingVolume volume(*f.volume);
    // The journal is put together by hand so that it uses the recording volume instead of the
    // fixture's own.
    EditJournal j{volume, f.key.get(), *f.io, f.slot, f.lock, [] { return kNow; }};
    auto dir = edit_dir(j, base, "edits", c.create);
    ASSERT_TRUE(dir) << c.name << ": " << dir.error().code;
    EXPECT_EQ(*dir, base / "edits") << c.name;
    std::vector<fs::path> expected;
    // The empty name is mapped to base itself, because base / "" would add a trailing separator
    // and compare unequal to base.
    for (const auto& part : c.checked) expected.push_back(part.empty() ? base : base / part);
    EXPECT_EQ(volume.checked, expected) << c.name;
  }

  // The second half covers the link rule, for a folder that is there and for one that is not, each
  // with and without create.
  JournalFixture f;
  auto j = f.journal();
  // Made in the real control folder, so "edits" is also found through the link. That reaches the
  // branch for an existing folder, where the link above it must still be refused.
  fs::create_directory(f.workspace.control / "edits");
  fs::create_directory_symlink(f.workspace.control, f.workspace.temp / "linked");
  for (const bool create : {false, true}) {
    EXPECT_EQ(code_of(edit_dir(j, f.workspace.temp / "linked", "edits", create)),
              "STORAGE_LINK_NOT_ALLOWED");
    EXPECT_EQ(code_of(edit_dir(j, f.workspace.temp / "linked", "missing", create)),
              "STORAGE_LINK_NOT_ALLOWED");
  }
  // Had a create call followed the link, the new folder would show up here in the real control
  // folder.
  EXPECT_FALSE(fs::exists(f.workspace.control / "missing"));
}

// A staged file of edit 1 whose record is changed by `change` (the Base64
// text of the protected bytes is given as `ciphertext`).
std::string staged_record(JournalFixture& f,
                          const std::function<void(nlohmann::ordered_json&)>& change) {
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a string.
  EXPECT_TRUE(f.stage(1));
  // An ordered_json keeps the members in the order in which the file has them, so dump changes
  // nothing beyond what `change` did.
  auto record = nlohmann::ordered_json::parse(read_text(f.staged_file(1)));
  change(record);
  return record.dump();
}

// Each case stages a good edit, changes one thing in its record and writes it back over the file.
// The untouched case proves that a refusal comes from the change and not from the rewriting.
TEST(ReadStagedEdit, RefusesDamagedAndForeignFiles) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::ordered_json&)> change;
    const char* code;
  };
  // An empty ciphertext is answered with the size code, the same code that ProtectEditPayload
  // expects for empty input. A wrong schema is reported as a workspace mismatch, whereas an extra
  // member or a wrong type makes the record invalid.
  const std::vector<Case> cases = {
      {"as staged", [](auto&) {}, "ok"},
      {"schema of version 2", [](auto& r) { r["schema"] = "QV-STAGED-EDIT-2"; },
       "STORAGE_EDIT_WORKSPACE_MISMATCH"},
      {"another workspace", [](auto& r) { r["workspaceId"] = std::string(32, 'f'); },
       "STORAGE_EDIT_WORKSPACE_MISMATCH"},
      {"a fourth member", [](auto& r) { r["note"] = "x"; }, "STORAGE_EDIT_INVALID"},
      {"ciphertext a number", [](auto& r) { r["ciphertext"] = 1; }, "STORAGE_EDIT_INVALID"},
      {"padding missing",
       [](auto& r) {
         std::string text = r["ciphertext"];
         while (!text.empty() && text.back() == '=') text.pop_back();
         // If the length without '=' is a multiple of four, the text had no padding and is still
         // valid. Dropping one more character, say from 8 to 7, makes sure that the length is
         // wrong in either case.
         if (text.size() % 4 == 0) text.pop_back();
         r["ciphertext"] = text;
       },
       "STORAGE_EDIT_INVALID"},
      {"line break in the text",
       [](auto& r) { r["ciphertext"] = "\n" + r["ciphertext"].template get<std::string>(); },
       "STORAGE_EDIT_INVALID"},
      {"empty ciphertext", [](auto& r) { r["ciphertext"] = ""; }, "STORAGE_EDIT_TOO_LARGE"},
      {"damaged ciphertext",
       [](auto& r) {
         // The bytes are decoded, one bit in the middle is flipped, and the result is encoded
         // again. Text and length stay well formed, so the refusal has to come from opening the
         // protected bytes.
         auto bytes = *common::base64_decode(r["ciphertext"].template get<std::string>());
         bytes[bytes.size() / 2] ^= 0x40;
         r["ciphertext"] = common::base64_encode(std::span<const std::uint8_t>(bytes));
       },
       "STORAGE_EDIT_PROTECTION_FAILED"},
  };
  for (const auto& c : cases) {
    JournalFixture f;
    const std::string bytes = staged_record(f, c.change);
    write_text(f.staged_file(1), bytes);
    auto j = f.journal();
    auto read = load_staged_edit(j, f.staged_file(1), kWorkspaceId);
    EXPECT_EQ(code_of(read), c.code) << c.name;
    // Of the cases above, the one expecting "ok" gets here. It must give back both the parsed edit
    // and the exact text of the file.
    if (read) {
      EXPECT_EQ(read->edit, make_edit(1));
      EXPECT_EQ(read->bytes, bytes);
    }
  }
}

// The id in the record matches the one asked for, so the mismatch check has nothing to object to.
// It is the workspace id given when the bytes were protected that keeps them from opening.
TEST(ReadStagedEdit, AFileOfAnotherWorkspaceRenamedIntoThisOneDoesNotOpen) {
  JournalFixture f;
  const std::string other_workspace(32, 'e');
  auto j = f.journal();
  auto plain = serialize_edit(make_edit(1));
  // Protected under the other workspace's id, with the same journal and key, so the id is the one
  // difference from a good file.
  auto blob = protect_edit_payload(j, *plain, other_workspace, true);
  ASSERT_TRUE(blob);
  // The record claims this workspace; its blob was made for the other one.
  auto record = serialize_protected_edit(
      {"QV-STAGED-EDIT-1", kWorkspaceId, encode_edit_ciphertext(std::move(*blob))});
  write_text(f.staged_file(1), *record);
  EXPECT_EQ(code_of(load_staged_edit(j, f.staged_file(1), kWorkspaceId)),
            "STORAGE_EDIT_PROTECTION_FAILED");
}

// Swaps nothing but the key between staging and reading, so the failure can be put down to the
// key.
TEST(ReadStagedEdit, AnotherUsersKeyCannotOpenIt) {
  JournalFixture f;
  ASSERT_TRUE(f.stage(1));
  platform::DataProtection other_user(f.workspace.temp / "user-b" / "current-user.key");
  // Without a key of user B the read could fail merely because none exists. Here it must fail
  // because the key is the wrong one.
  ASSERT_TRUE(other_user.protect("x", "y"));  // user B has a key of their own
  auto j = f.journal();
  // Replaces the protection in this journal alone; the file was staged through the fixture before.
  j.protection = &other_user;
  EXPECT_EQ(code_of(load_staged_edit(j, f.staged_file(1), kWorkspaceId)),
            "STORAGE_EDIT_PROTECTION_FAILED");
}

// The limit is inclusive: 16 x 1024 x 1024 = 16,777,216 bytes are still read, and 16,777,217 are
// not.
TEST(ReadStagedEdit, SixteenMebibytesAreReadOneByteMoreIsTooLarge) {
  JournalFixture f;
  auto j = f.journal();
  // No edit has been staged in this test, so the folder has to be made by hand before writing into
  // it.
  fs::create_directories(f.staged_dir());
  // Exactly 16 MiB reads (and then fails as JSON); one byte more is too large.
  write_text(f.staged_file(1), std::string(16'777'216, ' '));
  // Spaces are valid JSON whitespace but hold no value. The parse error therefore shows that the
  // size check let the file through.
  EXPECT_EQ(code_of(load_staged_edit(j, f.staged_file(1), kWorkspaceId)), "STORAGE_EDIT_INVALID");
  write_text(f.staged_file(1), std::string(16'777'217, ' '));
  EXPECT_EQ(code_of(load_staged_edit(j, f.staged_file(1), kWorkspaceId)), "STORAGE_EDIT_TOO_LARGE");
  // File 2 does not exist, and a missing file is reported as an unavailable path rather than as a
  // damaged edit.
  EXPECT_EQ(code_of(load_staged_edit(j, f.staged_file(2), kWorkspaceId)),
            "STORAGE_PATH_UNAVAILABLE");
}

// The accepted sizes run from 1 to 16,777,216 bytes, and both ends are refused with the same code.
TEST(ProtectEditPayload, BoundsItsInput) {
  JournalFixture f;
  auto j = f.journal();
  EXPECT_EQ(code_of(protect_edit_payload(j, "", kWorkspaceId, true)), "STORAGE_EDIT_TOO_LARGE");
  EXPECT_EQ(code_of(protect_edit_payload(j, std::string(16'777'217, 'x'), kWorkspaceId, true)),
            "STORAGE_EDIT_TOO_LARGE");
  // The largest accepted input, one byte below the refused one above.
  auto blob = protect_edit_payload(j, std::string(16'777'216, 'x'), kWorkspaceId, true);
  ASSERT_TRUE(blob);
  // A journal without protection must refuse instead of passing the plain text on. The one-byte
  // input is within bounds, so the code cannot come from the size check.
  j.protection = nullptr;
  EXPECT_EQ(code_of(protect_edit_payload(j, "x", kWorkspaceId, true)),
            "STORAGE_EDIT_PROTECTION_FAILED");
}

}  // namespace
}  // namespace qv::journal
