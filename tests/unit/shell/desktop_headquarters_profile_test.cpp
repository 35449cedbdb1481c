// The headquarters data folder: candidates, the stored choice, the questions
// and the record's write, with temporary home folders.
#include "shell/desktop_headquarters_profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "config/app_config.h"
#include "platform/file_io.h"
#include "support/temp_folder.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using framework::MessageBox;
using framework::MessageBoxAnswer;
using nlohmann::json;

// Selection accepts exactly these two identifiers. Each has its own candidate folders and its own
// record, so tests can check that one leaves the other alone.
const std::string kId(config::kHeadquartersApplicationIdentifier);
const std::string kValidationId = kId + ".validation";

// Creates missing parent folders first, so callers can name a deep path in a fresh home. An
// existing file is truncated.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Reads in binary so that comparisons are byte for byte. A file that can't be opened gives an
// empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A user's folders and a scripted row of answers; every box asked is kept.
struct Home {
  // Declared first because the initializers of local and profile use its path. Members are
  // destroyed in reverse order, so it also goes last.
  test::TempFolder dir{"hq-profile"};
  fs::path local = dir.path() / "local";
  fs::path profile = dir.path() / "home";
  // Used by position: the first box gets the first entry. A nullopt entry plays a box that could
  // not be shown, which is different from a Cancel.
  std::vector<std::optional<MessageBoxAnswer>> answers;
  std::vector<MessageBox> asked;

  Home() {
    fs::create_directories(local);
    fs::create_directories(profile);
  }
  fs::path default_candidate(const std::string& id = kId) const { return local / id; }
  fs::path package_candidate(const std::string& package, const std::string& id = kId) const {
    return local / "Packages" / package / "LocalCache" / "Local" / id;
  }
  fs::path record(const std::string& id = kId) const {
    return profile / ".quorvane" / "desktop-profiles" / (id + ".json");
  }
  // A candidate folder that holds something.
  fs::path fill(const fs::path& folder) const {
    // One nested file is enough to make the folder count as non-empty. The canonical path is
    // returned because the tests compare it with the selection's result and write it into records.
    write_file(folder / "IndexedDB" / "db", "x");
    return fs::canonical(folder);
  }

  // The callbacks hold a pointer to this Home, so it must outlive the desktop and stay in place.
  // They read local and profile when called, so a test may change those members before selecting.
  ProfileDesktop desktop() {
    ProfileDesktop d;
    d.local_data_folder = [this]() -> Result<fs::path> { return local; };
    d.profile_folder = [this]() -> Result<fs::path> { return profile; };
    d.ask = [this](const MessageBox& box) -> std::optional<MessageBoxAnswer> {
      asked.push_back(box);
      // The box is already stored, so the size is its one-based number: the first box sees size 1
      // and takes answers[0]. Past the end of the script the reply is Cancel, so an unexpected
      // question ends the selection with an error instead of passing unnoticed.
      if (asked.size() > answers.size()) return MessageBoxAnswer::Cancel;
      return answers[asked.size() - 1];
    };
    return d;
  }
  // Builds a new desktop for each call, while asked and answers carry over. A test that selects
  // twice has to clear them in between.
  std::expected<fs::path, std::string> select(const std::string& id = kId) {
    return select_headquarters_profile(id, desktop());
  }
};

// Selection reports its failure as the full user text, not as the bare code, so expected errors
// must go through the same conversion.
std::string error_of(std::string_view code) { return headquarters_profile_error_text(code); }

// The two candidates in the selection's order (by device and inode).
std::pair<fs::path, fs::path> ordered(const fs::path& a, const fs::path& b) {
  // Inode numbers depend on the file system, so a test can't know beforehand which folder is
  // offered first. Both folders lie in one temporary folder, so comparing inodes without the
  // device is enough here.
  struct stat sa {
  }, sb{};
  ::stat(a.c_str(), &sa);
  ::stat(b.c_str(), &sb);
  return sa.st_ino < sb.st_ino ? std::pair{a, b} : std::pair{b, a};
}

TEST(HeadquartersProfile, TheErrorTextEndsWithItsCode) {
  EXPECT_EQ(error_of("HQ_PROFILE_SELECTION_CANCELLED"),
            "본사 자료 위치를 확인하지 못했습니다. 기존 자료와 PIN은 보존되어 있습니다. 새 계정을 "
            "만들거나 폴더를 지우지 말고 본사 자료 위치의 복구 확인을 요청해 주세요. "
            "(HQ_PROFILE_SELECTION_CANCELLED)");
  const auto box = headquarters_profile_warning("t");
  EXPECT_EQ(box.title, "쿼베인 · 본사 자료 위치 확인");
  EXPECT_EQ(box.buttons, framework::MessageBoxButtons::Ok);
  EXPECT_EQ(box.icon, framework::MessageBoxIcon::Warning);
  EXPECT_FALSE(box.parent);
}

TEST(HeadquartersProfile, ZeroOrOneCandidateIsUsedWithoutQuestionOrRecord) {
  {
    Home home;  // first start: nothing anywhere
    EXPECT_EQ(home.select(), home.default_candidate());
    // Selection only names the folder on a first start; creating it is left to the caller.
    EXPECT_FALSE(fs::exists(home.default_candidate()));
  }
  {
    Home home;  // only the default candidate, holding files
    const fs::path only = home.fill(home.default_candidate());
    EXPECT_EQ(home.select(), only);
    EXPECT_TRUE(home.asked.empty());
    EXPECT_FALSE(fs::exists(home.record()));
  }
  {
    Home home;  // an empty default folder is no candidate; the package one is the only one
    // If the empty folder counted, there would be two candidates and a question would be asked.
    fs::create_directories(home.default_candidate());
    const fs::path package = home.fill(home.package_candidate("Vendor.App_1"));
    fs::create_directories(home.package_candidate("Other.App_2"));
    // A plain file among the package folders must be passed over without failing the scan.
    write_file(home.local / "Packages" / "stray-file", "x");
    EXPECT_EQ(home.select(), package);
    EXPECT_TRUE(home.asked.empty());
    EXPECT_FALSE(fs::exists(home.record()));
  }
}

TEST(HeadquartersProfile, TwoCandidatesNoThenYesRemembersTheSecond) {
  Home home;
  // The order in which the two fill calls run doesn't matter, since the pair is sorted afterwards.
  const auto [first, second] = ordered(home.fill(home.default_candidate()),
                                       home.fill(home.package_candidate("Vendor.App_1")));
  // No moves on to the next candidate and Yes takes the one shown, so these answers lead to the
  // second folder after two boxes.
  home.answers = {MessageBoxAnswer::No, MessageBoxAnswer::Yes};
  EXPECT_EQ(home.select(), second);
  ASSERT_EQ(home.asked.size(), 2u);
  EXPECT_EQ(home.asked[0].title, "쿼베인 · 기존 본사 자료 선택");
  EXPECT_EQ(home.asked[0].buttons, framework::MessageBoxButtons::YesNoCancel);
  EXPECT_EQ(home.asked[0].icon, framework::MessageBoxIcon::Question);
  EXPECT_FALSE(home.asked[0].parent);
  // The line break after the path makes the match cover the whole path, not just the beginning of
  // a longer one.
  EXPECT_NE(home.asked[0].message.find("위치 1/2\n" + first.string() + "\n"), std::string::npos);
  EXPECT_NE(home.asked[1].message.find("위치 2/2\n" + second.string() + "\n"), std::string::npos);
  // Compares the exact bytes: member order, no spaces and no final line break.
  EXPECT_EQ(read_file(home.record()), "{\"schema\":\"QV-HQ-PROFILE-1\",\"identifier\":\"" + kId +
                                          "\",\"root\":\"" + second.string() + "\"}");
  // The record is written under a temporary name and then moved, so any other entry here would be
  // a leftover of that write.
  for (const auto& entry : fs::directory_iterator(home.record().parent_path())) {
    EXPECT_EQ(entry.path(), home.record()) << "left behind";
  }

  // The next start uses the record without asking, also when a third folder appears.
  home.asked.clear();
  // With no answers left, any box would be answered with Cancel and the selection would fail, so
  // success also shows that the record alone decided.
  home.answers.clear();
  home.fill(home.package_candidate("Another.App_3"));
  EXPECT_EQ(home.select(), second);
  EXPECT_TRUE(home.asked.empty());
  // The validation identifier keeps a record of its own.
  EXPECT_FALSE(fs::exists(home.record(kValidationId)));
}

TEST(HeadquartersProfile, CancelNoToEveryBoxOrNoBoxEndsTheSelection) {
  struct Case {
    std::vector<std::optional<MessageBoxAnswer>> answers;
    std::string_view code;
    std::size_t boxes;
  };
  // With two candidates, No to both counts as a cancellation, not as a choice of the last one. A
  // box that can't be shown has its own code and stops at the first attempt.
  const std::vector<Case> cases = {
      {{MessageBoxAnswer::Cancel}, HQ_PROFILE_SELECTION_CANCELLED, 1},
      {{MessageBoxAnswer::No, MessageBoxAnswer::Cancel}, HQ_PROFILE_SELECTION_CANCELLED, 2},
      {{MessageBoxAnswer::No, MessageBoxAnswer::No}, HQ_PROFILE_SELECTION_CANCELLED, 2},
      {{std::nullopt}, HQ_PROFILE_SELECTION_DIALOG_UNAVAILABLE, 1},
  };
  for (const auto& c : cases) {
    Home home;
    home.fill(home.default_candidate());
    home.fill(home.package_candidate("Vendor.App_1"));
    home.answers = c.answers;
    EXPECT_EQ(home.select(), std::unexpected(error_of(c.code))) << c.code;
    EXPECT_EQ(home.asked.size(), c.boxes) << c.code;
    // Checks the folder rather than the record: an ended selection must not even create the place
    // where records are kept.
    EXPECT_FALSE(fs::exists(home.record().parent_path())) << c.code;
  }
}

TEST(HeadquartersProfile, StoredRecordsAreReadStrictly) {
  // Ends with a comma, so a row only has to add the remaining members and the closing brace.
  const std::string record_head = "{\"schema\":\"QV-HQ-PROFILE-1\",\"identifier\":\"" + kId + "\",";
  struct Case {
    std::string name;
    // A function rather than a string, because the root is known only once the Home for that case
    // exists.
    std::function<std::string(const fs::path& root)> record;
    std::string_view code;  // empty: the root is chosen
  };
  const std::vector<Case> cases = {
      {"valid", [&](const fs::path& r) { return record_head + "\"root\":\"" + r.string() + "\"}"; },
       ""},
      {"exactly the cap",
       [&](const fs::path& r) {
         std::string text = record_head + "\"root\":\"" + r.string() + "\"}";
         // JSON allows trailing spaces, so padding changes the size and nothing else: a 200-byte
         // record gets 65,336 spaces and ends at exactly 65,536 bytes, which is still accepted.
         return text + std::string(65'536 - text.size(), ' ');
       },
       ""},
      {"one byte over the cap",
       [&](const fs::path& r) {
         std::string text = record_head + "\"root\":\"" + r.string() + "\"}";
         // Differs from the row above by a single space, so only the size can be the reason for
         // refusal.
         return text + std::string(65'537 - text.size(), ' ');
       },
       HQ_PROFILE_SELECTION_INVALID},
      {"extra member",
       [&](const fs::path& r) {
         return record_head + "\"root\":\"" + r.string() + "\",\"note\":\"x\"}";
       },
       HQ_PROFILE_SELECTION_INVALID},
      {"duplicated member",
       [&](const fs::path& r) {
         // Both values are the same and valid. A parser that simply keeps one of them would yield
         // a correct object, so the repetition itself has to be detected.
         return record_head + "\"root\":\"" + r.string() + "\",\"root\":\"" + r.string() + "\"}";
       },
       HQ_PROFILE_SELECTION_INVALID},
      {"missing root", [&](const fs::path&) { return record_head + "\"rot\":\"/\"}"; },
       HQ_PROFILE_SELECTION_INVALID},
      {"root of another type", [&](const fs::path&) { return record_head + "\"root\":1}"; },
       HQ_PROFILE_SELECTION_INVALID},
      {"relative root", [&](const fs::path&) { return record_head + "\"root\":\"a/b\"}"; },
       HQ_PROFILE_SELECTION_INVALID},
      {"other schema",
       [&](const fs::path& r) {
         return "{\"schema\":\"QV-HQ-PROFILE-2\",\"identifier\":\"" + kId + "\",\"root\":\"" +
                r.string() + "\"}";
       },
       HQ_PROFILE_SELECTION_INVALID},
      {"made for the validation identifier",
       [&](const fs::path& r) {
         // The file lies under the name for kId, but its content names the other identifier; the
         // two must agree.
         return "{\"schema\":\"QV-HQ-PROFILE-1\",\"identifier\":\"" + kValidationId +
                "\",\"root\":\"" + r.string() + "\"}";
       },
       HQ_PROFILE_SELECTION_INVALID},
      {"not JSON", [&](const fs::path&) { return std::string("{\"schema\":"); },
       HQ_PROFILE_SELECTION_INVALID},
      {"root deleted",
       [&](const fs::path& r) {
         // The record is well formed and only its folder is absent, which gives the unavailable
         // code instead of the invalid one.
         return record_head + "\"root\":\"" + (r.parent_path() / "gone").string() + "\"}";
       },
       HQ_PROFILE_SELECTED_UNAVAILABLE},
      {"root not a candidate",
       [&](const fs::path& r) {
         // Two levels above the root is the temporary folder itself. It exists, so this shows that
         // existence is not enough: the root must be among the candidates found.
         return record_head + "\"root\":\"" + r.parent_path().parent_path().string() + "\"}";
       },
       HQ_PROFILE_SELECTED_UNAVAILABLE},
  };
  for (const auto& c : cases) {
    Home home;
    const fs::path root = home.fill(home.default_candidate());
    // With two candidates a missing record would lead to a question. The empty asked list below
    // therefore shows that a bad record ends the selection rather than being treated as absent.
    home.fill(home.package_candidate("Vendor.App_1"));
    write_file(home.record(), c.record(root));
    const auto before = read_file(home.record());
    auto chosen = home.select();
    if (c.code.empty()) {
      EXPECT_EQ(chosen, root) << c.name;
    } else {
      EXPECT_EQ(chosen, std::unexpected(error_of(c.code))) << c.name;
    }
    EXPECT_TRUE(home.asked.empty()) << c.name;
    EXPECT_EQ(read_file(home.record()), before) << c.name << ": the record is never rewritten";
  }
}

TEST(HeadquartersProfile, LinksAreRefusedOrSkipped) {
  {
    Home home;  // a package's LocalCache\Local\identifier that is a link
    // The target is a filled, otherwise usable folder, so the link is the only ground for refusal.
    const fs::path real = home.fill(home.dir.path() / "elsewhere");
    // Only the parent is created, leaving the last path component free for the link.
    fs::create_directories(home.package_candidate("Vendor.App_1").parent_path());
    fs::create_directory_symlink(real, home.package_candidate("Vendor.App_1"));
    EXPECT_EQ(home.select(), std::unexpected(error_of(HQ_PROFILE_LINK_NOT_ALLOWED)));
  }
  {
    Home home;  // a package entry that is itself a link to a folder is skipped
    const fs::path only = home.fill(home.default_candidate());
    const fs::path target = home.dir.path() / "linked-package";
    // If the link were followed, this would be a second candidate: a box would be asked, answered
    // with Cancel, and the selection would fail.
    home.fill(target / "LocalCache" / "Local" / kId);
    fs::create_directories(home.local / "Packages");
    fs::create_directory_symlink(target, home.local / "Packages" / "Linked.App_1");
    EXPECT_EQ(home.select(), only);
  }
  {
    Home home;  // a default candidate below a linked folder
    const fs::path real = home.dir.path() / "real-local";
    home.fill(real / kId);
    fs::create_directory_symlink(real, home.dir.path() / "linked-local");
    // The candidate itself is a real folder here and the link sits one level higher, so the
    // parents of a candidate have to be checked too.
    home.local = home.dir.path() / "linked-local";
    EXPECT_EQ(home.select(), std::unexpected(error_of(HQ_PROFILE_LINK_NOT_ALLOWED)));
  }
  {
    Home home;  // a selection record that is a link
    const fs::path root = home.fill(home.default_candidate());
    const fs::path elsewhere = home.dir.path() / "record.json";
    // The content is a valid record for an existing candidate, so reading it through the link
    // would succeed.
    write_file(elsewhere, "{\"schema\":\"QV-HQ-PROFILE-1\",\"identifier\":\"" + kId +
                              "\",\"root\":\"" + root.string() + "\"}");
    fs::create_directories(home.record().parent_path());
    fs::create_symlink(elsewhere, home.record());
    EXPECT_EQ(home.select(), std::unexpected(error_of(HQ_PROFILE_LINK_NOT_ALLOWED)));
  }
}

TEST(HeadquartersProfile, IdentifiersFoldersAndCandidateKinds) {
  {
    Home home;
    EXPECT_EQ(home.select("com.example.other"),
              std::unexpected(error_of(HQ_PROFILE_IDENTIFIER_INVALID)));
    // One letter short of the validation identifier: a prefix match would let it through.
    EXPECT_EQ(home.select(kId + ".validatio"),
              std::unexpected(error_of(HQ_PROFILE_IDENTIFIER_INVALID)));
    EXPECT_EQ(home.select(kValidationId), home.default_candidate(kValidationId));
  }
  {
    Home home;  // the default candidate is a file
    // Unlike an empty folder, which is skipped, a file in the candidate's place is an error.
    write_file(home.default_candidate(), "x");
    EXPECT_EQ(home.select(), std::unexpected(error_of(HQ_PROFILE_INVALID)));
  }
  {
    Home home;
    auto desktop = home.desktop();
    // No candidate exists here, so the profile folder is needed even when there is nothing to
    // choose. The lookup's own code is replaced by the selection's code.
    desktop.profile_folder = []() -> Result<fs::path> { return fail("KNOWN_FOLDER_UNAVAILABLE"); };
    EXPECT_EQ(select_headquarters_profile(kId, desktop),
              std::unexpected(error_of(HQ_PROFILE_LOCAL_PATH_UNAVAILABLE)));
    // Starts from a fresh desktop so that the failing profile lookup above doesn't hide the next
    // check.
    desktop = home.desktop();
    desktop.local_data_folder = []() -> Result<fs::path> { return fs::path("relative"); };
    EXPECT_EQ(select_headquarters_profile(kId, desktop),
              std::unexpected(error_of(HQ_PROFILE_IDENTIFIER_INVALID)));
  }
}

TEST(HeadquartersProfile, ARecordWrittenMeanwhileIsNeverReplaced) {
  Home home;
  const fs::path record = home.record();
  // Stands for another process that stored its choice after this one had looked for a record. The
  // write is called directly, because a selection would read this file first and stop.
  write_file(record, "theirs");
  const auto written = write_profile_selection(record, kId, home.dir.path());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, HQ_PROFILE_SELECTION_UNWRITABLE);
  EXPECT_EQ(read_file(record), "theirs");
  // Counts the entries: one means that only the other record remains.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(record.parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u) << "the temporary record is removed";

  // A temporary name already taken fails the commit and leaves that file alone.
  write_file(home.dir.path() / "taken.tmp", "x");
  // Arguments are the temporary path, the bytes and the final path. Cleanup after a failure may
  // remove only a temporary file that this call created, so the existing one must survive.
  EXPECT_FALSE(commit_selection_file(home.dir.path() / "taken.tmp", "y", home.dir.path() / "t"));
  EXPECT_EQ(read_file(home.dir.path() / "taken.tmp"), "x");
  EXPECT_FALSE(fs::exists(home.dir.path() / "t"));
}

// Fails one step of the record's write.
class FailingRecordIo : public platform::FileIoWrapper {
 public:
  // The steps in the order of the write. Those before the chosen one run for real, so each value
  // leaves a different state to clean up, from no file at all to a complete temporary file.
  enum class Step { create, write, flush, close, move };
  explicit FailingRecordIo(Step step)
      : platform::FileIoWrapper(platform::system_file_io()), step_(step) {}
  Result<platform::UniqueFd> create_new(const fs::path& path, unsigned mode) override {
    if (step_ == Step::create) return fail(platform::kFileOpenFailed, "injected");
    return FileIoWrapper::create_new(path, mode);
  }
  Result<void> write_all(int fd, std::string_view bytes) override {
    if (step_ == Step::write) return fail(platform::kFileWriteFailed, "injected");
    return FileIoWrapper::write_all(fd, bytes);
  }
  Result<void> flush(int fd) override {
    if (step_ == Step::flush) return fail(platform::kFileFlushFailed, "injected");
    return FileIoWrapper::flush(fd);
  }
  Result<void> close(platform::UniqueFd fd) override {
    // Closes for real before reporting the failure, so the descriptor is released and the
    // temporary file can be removed as after a genuine close error.
    auto closed = FileIoWrapper::close(std::move(fd));
    if (step_ == Step::close) return fail(platform::kFileCloseFailed, "injected");
    return closed;
  }
  Result<void> rename_no_replace(const fs::path& from, const fs::path& to) override {
    // By now the temporary file is complete and closed; only its final name is missing.
    if (step_ == Step::move) return fail(platform::kFileRenameFailed, "injected");
    return FileIoWrapper::rename_no_replace(from, to);
  }

 private:
  Step step_;
};

TEST(HeadquartersProfile, AFailedStepOfTheRecordWriteLeavesNeitherRecordNorTemporaryFile) {
  using Step = FailingRecordIo::Step;
  for (const auto& [name, step] :
       {std::pair{"create", Step::create}, std::pair{"write", Step::write},
        std::pair{"flush", Step::flush}, std::pair{"close", Step::close},
        std::pair{"move", Step::move}}) {
    Home home;
    FailingRecordIo io(step);
    const auto written = write_profile_selection(home.record(), kId, home.dir.path(), io);
    ASSERT_FALSE(written) << name;
    // Whichever step fails, callers see the same code and not the injected one.
    EXPECT_EQ(written.error().code, HQ_PROFILE_SELECTION_UNWRITABLE) << name;
    EXPECT_FALSE(fs::exists(home.record())) << name;
    // is_empty throws for a missing folder, so this also requires that the record's folder was
    // made, even when creating the file failed.
    EXPECT_TRUE(fs::is_empty(home.record().parent_path())) << name;
  }
}

TEST(HeadquartersProfile, TheQuestionTextShowsThePlaceAndTheFolderTime) {
  test::TempFolder dir{"hq-profile"};
  const fs::path folder = dir.path() / "candidate";
  fs::create_directories(folder);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The entries are access time and modification time, in that order. The exact moment is
  // 00:53:20, and the text stops at the minute.
  const timeval times[2] = {{1'796'000'000, 0}, {1'796'000'000, 0}};  // 2026-11-30 00:53 UTC
  // Set after the folder is made and with nothing added later, because a new entry would change
  // the folder's modification time.
  ASSERT_EQ(::utimes(folder.c_str(), times), 0);
  // The count comes first and the position second, so 3 and 2 are shown as 2/3.
  EXPECT_EQ(profile_question_text(3, 2, folder),
            "기존 본사 자료 위치가 3곳 있습니다. 사용할 위치를 한 번 선택해 주세요.\n\n위치 "
            "2/3\n" +
                folder.string() +
                "\n폴더 수정 시각: 2026-11-30 00:53\n\n이 위치의 기존 자료를 사용할까요? 자료와 "
                "PIN을 이동하거나 합치지 않고 다음 실행에도 같은 위치를 사용합니다.\n\n예: 이 "
                "위치 사용 · 아니요: 다음 위치 · 취소: 앱 종료");
  // A folder whose time can't be read still gets a complete question, with a phrase in place of
  // the time.
  EXPECT_NE(
      profile_question_text(2, 1, dir.path() / "gone").find("폴더 수정 시각: 확인할 수 없음\n"),
      std::string::npos);
}

}  // namespace
}  // namespace qv::shell
