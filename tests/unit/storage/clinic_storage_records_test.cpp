/*
 * Pins the exact bytes of the storage records, what the strict readers refuse, the path rule, the
 * folder listing, and how a write behaves when one of its steps fails. The record tests either
 * write through the storage code and compare the raw text, or plant a text by hand and look at the
 * reader's verdict. Each fixture test works in a temporary folder of its own, which also lets it
 * look for leftover temporary files. The failure test swaps the storage's file access for one that
 * fails on demand, a process-wide setting that has to be put back before the test's own object is
 * gone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_io.h"
#include "storage/clinic_storage.h"
#include "storage_test_support.h"

namespace qv::storage {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The text that protected_evidence() must serialise to, member order included. In these raw
// strings the backslashes belong to the JSON, where two stand for one, so the volume id starts
// with \\?\volume once parsed. The malformed-record test edits this text by searching for members
// such as "driveType":2, so a change here must keep those spellings.
const std::string kEvidenceText =
    R"({"volumeId":"\\\\?\\volume{8a4d6e12-0c3b-4f7a-b5e9-21c6d0f3a7b4}\\",)"
    R"("persistentId":"{8A4D6E12-0C3B-4F7A-B5E9-21C6D0F3A7B4}","fileSystem":"NTFS",)"
    R"("driveType":2,"conversion":1,"protection":1,"locked":false})";

class RecordsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so files planted by one test are not
  // seen by the next.
  RecordsTest() : temp_(make_temp_folder("records")) {}
  ~RecordsTest() override { fs::remove_all(temp_); }

  // Looks only at the direct children of the folder. That is enough for these tests, which write
  // their targets straight into it, because the temporary file is made beside its target.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_)) {
      const std::string name = entry.path().filename().string();
      // The targets used here have names without this prefix, so what is left in the list are the
      // writer's temporary files.
      if (name.starts_with(".qv-")) names.push_back(name);
    }
    return names;
  }
  fs::path temp_;
};

// The comparison is on raw text and not on parsed values, so a moved member, an added space or an
// escaped é fails the test.
TEST_F(RecordsTest, RecordsAreWrittenCompactInListedOrder) {
  ASSERT_TRUE(write_storage_selection(
      temp_ / "active-storage.json",
      StorageSelection{"QV-ACTIVE-STORAGE-1", kWorkspaceId, "/mnt/é", protected_evidence()}));
  EXPECT_EQ(read_text(temp_ / "active-storage.json"),
            R"({"schema":"QV-ACTIVE-STORAGE-1","workspaceId":")" + kWorkspaceId +
                R"(","root":"/mnt/é","volume":)" + kEvidenceText + "}");

  // In the C++ literal "a\\b.sqlite" holds one backslash; the expected raw string shows two,
  // because JSON must escape it.
  ASSERT_TRUE(write_workspace_marker(temp_ / "qv-workspace.json",
                                     WorkspaceMarker{"QV-ACTIVE-STORAGE-1",
                                                     kWorkspaceId,
                                                     protected_evidence(),
                                                     std::string(64, 'f'),
                                                     {"a\\b.sqlite", "IndexedDB\\CURRENT"}}));
  EXPECT_EQ(read_text(temp_ / "qv-workspace.json"),
            R"({"schema":"QV-ACTIVE-STORAGE-1","workspaceId":")" + kWorkspaceId + R"(","volume":)" +
                kEvidenceText + R"(,"manifestDigest":")" + std::string(64, 'f') +
                R"(","required":["a\\b.sqlite","IndexedDB\\CURRENT"]})");

  // preparedFiles is the largest unsigned 64-bit value, 2^64 - 1. A trip through a signed integer
  // or a double on the way out or back would change it.
  MigrationPlan plan{
      "QV-ACTIVE-STORAGE-1",
      std::string(32, '1'),
      "/src",
      StorageSelection{"QV-ACTIVE-STORAGE-1", kWorkspaceId, "/dst", protected_evidence()},
      18446744073709551615ULL,
      7,
      "staff-1",
      "store-1"};
  ASSERT_TRUE(write_migration_plan(temp_ / "pending-migration.json", plan));
  EXPECT_EQ(read_text(temp_ / "pending-migration.json"),
            R"({"schema":"QV-ACTIVE-STORAGE-1","id":"11111111111111111111111111111111",)"
            R"("source":"/src","selection":{"schema":"QV-ACTIVE-STORAGE-1","workspaceId":")" +
                kWorkspaceId + R"(","root":"/dst","volume":)" + kEvidenceText +
                R"(},"preparedFiles":18446744073709551615,"preparedBytes":7,)"
                R"("actorId":"staff-1","storeId":"store-1"})");
  // Reading the plan back shows that the strict reader takes what the writer produces, for the
  // nested selection as well as the large count.
  auto back = read_migration_plan(temp_ / "pending-migration.json");
  ASSERT_TRUE(back) << back.error().code;
  EXPECT_EQ(back->preparedFiles, 18446744073709551615ULL);
  EXPECT_EQ(back->selection, plan.selection);

  // The manifest is a bare array without a schema member. The one-letter digest of the second
  // entry is written as given, so the writer does not enforce a digest's length.
  ASSERT_TRUE(write_migration_manifest(temp_ / "migration-manifest.json",
                                       {{"a\\b", 0, std::string(64, '0')}, {"c", 3, "d"}}));
  EXPECT_EQ(read_text(temp_ / "migration-manifest.json"),
            R"([{"path":"a\\b","bytes":0,"digest":")" + std::string(64, '0') +
                R"("},{"path":"c","bytes":3,"digest":"d"}])");

  // The members are given as sourcePreserved, planId, code and come out in alphabetical order,
  // unlike the typed records above, which keep their listed order.
  ASSERT_TRUE(write_storage_json(
      temp_ / "migration-error.json",
      common::Json{{"sourcePreserved", true}, {"planId", "p"}, {"code", "STORAGE_SOURCE_EMPTY"}}));
  EXPECT_EQ(read_text(temp_ / "migration-error.json"),
            R"({"code":"STORAGE_SOURCE_EMPTY","planId":"p","sourcePreserved":true})");
  // Checked after all five writes: a successful write leaves no temporary file behind.
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(RecordsTest, StrictReadersRefuseMalformedRecords) {
  const std::string ws = kWorkspaceId;
  // Builds an otherwise valid marker around the given volume text. `extra` lands just before the
  // closing brace, so it has to bring its own leading comma.
  auto marker = [&](const std::string& volume, const std::string& extra = "") {
    return R"({"schema":"QV-ACTIVE-STORAGE-1","workspaceId":")" + ws + R"(","volume":)" + volume +
           R"(,"manifestDigest":")" + std::string(64, 'a') + R"(","required":["x"])" + extra + "}";
  };
  // Replaces the first occurrence of `from`, which must be present: with no match, find returns
  // npos and replace throws std::out_of_range.
  auto evidence_with = [&](const std::string& from, const std::string& to) {
    std::string text = kEvidenceText;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Each refused text differs from the good one in one respect. The repeated schema member carries
  // the same value as the first, so only the repetition can be at fault, and 2.0 is refused
  // although it equals 2. The limit for driveType is 2^32 - 1 = 4294967295; one more would become
  // 0 if it were cut to 32 bits.
  const Case cases[] = {
      {"well formed", marker(kEvidenceText), true},
      {"surrounding white space", " \t\r\n" + marker(kEvidenceText) + " \r\n\t ", true},
      {"extra member", marker(kEvidenceText, R"(,"note":1)"), false},
      {"repeated member", marker(kEvidenceText, R"(,"schema":"QV-ACTIVE-STORAGE-1")"), false},
      {"missing member",
       R"({"schema":"QV-ACTIVE-STORAGE-1","workspaceId":"x","volume":)" + kEvidenceText + "}",
       false},
      {"negative drive type", marker(evidence_with("\"driveType\":2", "\"driveType\":-2")), false},
      {"fraction drive type", marker(evidence_with("\"driveType\":2", "\"driveType\":2.0")), false},
      {"string drive type", marker(evidence_with("\"driveType\":2", "\"driveType\":\"2\"")), false},
      {"drive type beyond 32 bits",
       marker(evidence_with("\"driveType\":2", "\"driveType\":4294967296")), false},
      {"largest 32-bit value", marker(evidence_with("\"driveType\":2", "\"driveType\":4294967295")),
       true},
      {"locked as a number", marker(evidence_with("\"locked\":false", "\"locked\":0")), false},
      {"evidence member renamed", marker(evidence_with("\"locked\"", "\"Locked\"")), false},
      {"text after the record", marker(kEvidenceText) + " x", false},
      {"required entry not text",
       R"({"schema":"QV-ACTIVE-STORAGE-1","workspaceId":"x","volume":)" + kEvidenceText +
           R"(,"manifestDigest":"d","required":[1]})",
       false},
  };
  for (const auto& c : cases) {
    write_text(temp_ / "qv-workspace.json", c.text);
    auto read = read_workspace_marker(temp_ / "qv-workspace.json");
    EXPECT_EQ(read.has_value(), c.accepted) << c.name;
    // The code is read only when there is an error to read. A bad record that was accepted has
    // already been reported by the line above.
    if (!c.accepted && !read) {
      EXPECT_EQ(read.error().code, STORAGE_METADATA_INVALID) << c.name;
    }
  }
}

TEST_F(RecordsTest, MetadataReadersCapTheSize) {
  const std::string record = R"({"schema":"QV-ACTIVE-STORAGE-1","workspaceId":")" + kWorkspaceId +
                             R"(","volume":)" + kEvidenceText + R"(,"manifestDigest":")" +
                             std::string(64, 'a') + R"(","required":["x"]})";
  // White space after the record is allowed, so padding changes the size and nothing else. This
  // file is exactly 65,536 bytes, the largest size accepted; the next one is a single byte longer
  // and is refused.
  write_text(temp_ / "qv-workspace.json", record + std::string(65'536 - record.size(), ' '));
  EXPECT_TRUE(read_workspace_marker(temp_ / "qv-workspace.json"));
  write_text(temp_ / "qv-workspace.json", record + std::string(65'537 - record.size(), ' '));
  auto refused = read_workspace_marker(temp_ / "qv-workspace.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, STORAGE_METADATA_INVALID);

  // A file that does not exist has a code of its own, apart from one that exists but cannot be
  // read or parsed.
  auto missing = read_migration_receipt(temp_ / "migration-receipt.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, STORAGE_PATH_UNAVAILABLE);

  write_text(temp_ / "unreadable.json", "{}");
  ::chmod((temp_ / "unreadable.json").c_str(), 0);
  // A process run as root can read the file in spite of mode 0. The case is then skipped, since no
  // read error would occur.
  if (::access((temp_ / "unreadable.json").c_str(), R_OK) != 0) {
    auto unreadable = read_migration_receipt(temp_ / "unreadable.json");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().code, STORAGE_METADATA_UNREADABLE);
  }
}

TEST_F(RecordsTest, PathRule) {
  fs::create_directories(temp_ / "real" / "inner");
  // The link points at a real folder with a real child, so the refusals below come from the link
  // itself and not from a missing target.
  fs::create_directory_symlink(temp_ / "real", temp_ / "junction");
  struct Case {
    fs::path path;
    std::string_view code;  // empty: passes
  };
  // A trailing slash is accepted, while the bare file system root is not. The path with ".." leads
  // to a folder that exists and is still refused, so the rule judges the written form too. A link
  // is refused both as the last component and further up the path.
  const Case cases[] = {
      {temp_ / "real" / "inner", ""},
      {temp_ / "real" / "inner" / "", ""},
      {"/", STORAGE_PATH_INVALID},
      {"relative/folder", STORAGE_PATH_INVALID},
      {temp_ / "real" / ".." / "real", STORAGE_PATH_INVALID},
      {temp_ / "real" / "missing", STORAGE_PATH_UNAVAILABLE},
      {temp_ / "junction" / "inner", STORAGE_LINK_NOT_ALLOWED},
      {temp_ / "junction", STORAGE_LINK_NOT_ALLOWED},
  };
  for (const auto& c : cases) {
    auto checked = check_storage_path(c.path);
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << c.path << ": " << checked.error().code;
    } else {
      // A fatal check, because the next line reads the error and there is none when the path
      // passed.
      ASSERT_FALSE(checked) << c.path;
      EXPECT_EQ(checked.error().code, c.code) << c.path;
    }
  }
}

TEST_F(RecordsTest, AWriteThatCannotSerialiseLeavesItsEmptyTemporaryFile) {
  write_text(temp_ / "qv-workspace.json", "old");
  // The byte 0xff cannot occur in UTF-8, so this required entry cannot be written as JSON text.
  auto written = write_workspace_marker(temp_ / "qv-workspace.json",
                                        WorkspaceMarker{"QV-ACTIVE-STORAGE-1",
                                                        kWorkspaceId,
                                                        protected_evidence(),
                                                        std::string(64, 'a'),
                                                        {std::string("bad\xff")}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, STORAGE_METADATA_INVALID);
  EXPECT_EQ(read_text(temp_ / "qv-workspace.json"), "old");
  // The temporary file is created before the record is serialised, so it is there with zero bytes,
  // and this failure does not remove it. The target still holds its old text.
  auto temps = temp_files();
  ASSERT_EQ(temps.size(), 1u);
  // The length is 40: 4 for ".qv-", 32 for the part in the middle, 4 for ".tmp".
  EXPECT_EQ(temps[0].size(), 4u + 32u + 4u);
  EXPECT_TRUE(temps[0].ends_with(".tmp"));
  EXPECT_EQ(fs::file_size(temp_ / temps[0]), 0u);

  // A missing parent folder is reported as an unavailable path and not as a failed write.
  auto no_parent = write_storage_json(temp_ / "missing" / "x.json", common::Json::object());
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().code, STORAGE_PATH_UNAVAILABLE);
}

// Fails one step of the durable write.
class FailingOps : public platform::FileIoWrapper {
 public:
  FailingOps() : platform::FileIoWrapper(platform::system_file_io()) {}
  // One step fails at a time; with `none` each call goes on to the real file system.
  enum class Step { none, create, write, flush, rename } failing = Step::none;
  // The injected error is returned before the real call, here and in the overrides below, so a
  // failing step has no effect on the disk.
  Result<platform::UniqueFd> create_new(const fs::path& p, unsigned mode) override {
    if (failing == Step::create) return fail(platform::kFileOpenFailed, "injected");
    return platform::FileIoWrapper::create_new(p, mode);
  }
  Result<void> write_all(int fd, std::string_view b) override {
    if (failing == Step::write) return fail(platform::kFileWriteFailed, "injected");
    return platform::FileIoWrapper::write_all(fd, b);
  }
  Result<void> flush(int fd) override {
    if (failing == Step::flush) return fail(platform::kFileFlushFailed, "injected");
    return platform::FileIoWrapper::flush(fd);
  }
  Result<void> rename_replace(const fs::path& a, const fs::path& b) override {
    if (failing == Step::rename) return fail(platform::kFileRenameFailed, "injected");
    return platform::FileIoWrapper::rename_replace(a, b);
  }
};

TEST_F(RecordsTest, AFailedStepKeepsTheOldTarget) {
  FailingOps ops;
  set_storage_file_io_for_testing(&ops);
  struct Case {
    FailingOps::Step step;
    std::string_view code;
  };
  // Create, write and rename share one storage code; only a failed flush can be told apart by its
  // caller.
  for (auto c : {Case{FailingOps::Step::create, STORAGE_WRITE_FAILED},
                 Case{FailingOps::Step::write, STORAGE_WRITE_FAILED},
                 Case{FailingOps::Step::flush, STORAGE_FLUSH_FAILED},
                 Case{FailingOps::Step::rename, STORAGE_WRITE_FAILED}}) {
    write_text(temp_ / "target.json", "old");
    ops.failing = c.step;
    auto written = write_storage_json(temp_ / "target.json", common::Json{{"a", 1}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, c.code);
    // Holds for a failed rename too: the new text reaches the target only through that last step.
    EXPECT_EQ(read_text(temp_ / "target.json"), "old");
  }
  // `ops` lives on this function's stack, so the storage code must stop using it before the test
  // returns.
  set_storage_file_io_for_testing(nullptr);
}

TEST_F(RecordsTest, WorkspaceListingOrderAndRefusals) {
  const fs::path tree = temp_ / "tree";
  for (const char* file : {"a.txt", "a/b", "B.txt", "a/z/deep", "ab", "zero"}) {
    write_text(tree / file, file);
  }
  // Folders that hold no files add nothing to the listing.
  fs::create_directories(tree / "empty" / "nested");
  auto files = list_workspace_files(tree);
  ASSERT_TRUE(files);
  std::vector<std::string> stored;
  for (const auto& f : *files) stored.push_back(stored_relative_path(f));
  // The order goes by path component and by byte value. "B.txt" is first because upper-case
  // letters sort before lower-case ones. "a\b" precedes "a.txt" because the component "a" is
  // compared with "a.txt" and is the shorter; comparing whole strings would put "a.txt" first, as
  // '.' sorts before both separators.
  EXPECT_EQ(stored,
            (std::vector<std::string>{"B.txt", "a\\b", "a\\z\\deep", "a.txt", "ab", "zero"}));

  fs::create_directories(temp_ / "none");
  EXPECT_TRUE(list_workspace_files(temp_ / "none")->empty());

  // The link stays inside the tree and points at a listed file, and the whole listing still fails
  // instead of leaving the link out.
  fs::create_symlink(tree / "a.txt", tree / "a" / "inside-link");
  auto linked = list_workspace_files(tree);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, STORAGE_LINK_NOT_ALLOWED);

  fs::create_directories(temp_ / "special");
  // A named pipe is neither a file nor a folder. Nothing here opens it, which could block while it
  // has no writer.
  ASSERT_EQ(::mkfifo((temp_ / "special" / "pipe").c_str(), 0600), 0);
  auto special = list_workspace_files(temp_ / "special");
  ASSERT_FALSE(special);
  EXPECT_EQ(special.error().code, STORAGE_FILE_TYPE_INVALID);
}

// Covers length, alphabet and freshness; 32 hex digits hold 128 bits, so two equal ids in a row
// would point to a generator that repeats itself.
TEST(StorageIds, RandomHexIdsAreFreshLowerHex) {
  const std::string a = random_hex_id();
  const std::string b = random_hex_id();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qv::storage
