// The headquarters program's start with temporary home folders, on headless
// hosts: the folder questions, the remembered choice, and the warning that
// ends the start without a window.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "app/lib.h"
#include "config/app_config.h"
#include "config/embedded_files.h"
#include "framework/headless/headless_host.h"
#include "shell/desktop_headquarters_profile.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using framework::MessageBoxAnswer;
using nlohmann::json;

// Names both the data folder of each candidate and the record's JSON file.
const std::string kId(config::kHeadquartersApplicationIdentifier);

// A user's folders: the local data folder and the profile.
struct Home {
  test::ScopedEnvironment environment;  // first: outlives every program started
  test::TempFolder dir{"hq-start"};
  // Both paths are built from dir, and members are initialised in declaration order, so they must
  // stay below it.
  fs::path local = dir.path() / "local";
  fs::path profile = dir.path() / "home";

  // Creates the two parents only. No candidate folder exists until a test calls fill, so each test
  // decides how many the start can find.
  Home() {
    fs::create_directories(local);
    fs::create_directories(profile);
  }
  fs::path default_candidate() const { return local / kId; }
  // For package "Vendor.App_1" this gives local/Packages/Vendor.App_1/LocalCache/Local/ followed
  // by kId.
  fs::path package_candidate(const std::string& package) const {
    return local / "Packages" / package / "LocalCache" / "Local" / kId;
  }
  fs::path record() const { return profile / ".quorvane" / "desktop-profiles" / (kId + ".json"); }
  // Puts one small file under IndexedDB so that the folder holds data. The path is made canonical
  // because tests compare it with the folder the start reports, and canonical needs an existing
  // path, so it comes last.
  fs::path fill(const fs::path& folder) const {
    fs::create_directories(folder / "IndexedDB");
    std::ofstream(folder / "IndexedDB" / "db") << "x";
    return fs::canonical(folder);
  }
};

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the entry itself with lstat, so a symbolic link is not followed. The mask leaves at most
// 07777, so the 0xFFFF returned on failure can never equal a real mode.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

std::string error_of(std::string_view code) { return headquarters_profile_error_text(code); }

// Sorts two existing folders by inode number, lowest first, the order in which the test expects
// the questions. With inodes 900 for a and 500 for b the result is {b, a}, so answering No and
// then Yes must choose a.
std::pair<fs::path, fs::path> ordered(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  ::stat(a.c_str(), &sa);
  ::stat(b.c_str(), &sb);
  return sa.st_ino < sb.st_ino ? std::pair{a, b} : std::pair{b, a};
}

// Plays the person at the desk: answers go in before the start, and what the hosts recorded is
// read afterwards.
struct Desk {
  std::vector<MessageBoxAnswer> answers;
  std::shared_ptr<std::vector<json>> records = std::make_shared<std::vector<json>>();

  // Every host records into `records`; the first one made answers the questions.
  app::HostFactory factory() {
    // The flag is shared, so copies of the factory still agree on which host was the first one.
    auto first = std::make_shared<bool>(true);
    return [this, first] {
      auto host = std::make_unique<framework::HeadlessHost>();
      // The sink holds its own reference to the record list, so a host can go on recording after
      // the Desk is gone. The factory itself reads answers through this, so the Desk must outlive
      // its calls.
      host->set_record_sink([records = records](const json& r) { records->push_back(r); });
      if (*first) host->queue_dialog_answers(answers);
      *first = false;
      return std::unique_ptr<framework::Host>(std::move(host));
    };
  }
  // Keeps the order in which the boxes were shown, so tests can index them by question. Each
  // record must have a "kind", since the const lookup does not add missing keys.
  std::vector<json> boxes() const {
    std::vector<json> found;
    for (const auto& r : *records) {
      if (r["kind"] == "message_box") found.push_back(r);
    }
    return found;
  }
};

// Runs one start against the home's folders and gives back either an exit code or the running app.
// The variables are set through the home's ScopedEnvironment, so a second start with the same Home
// sees the same folders and record.
std::variant<int, std::shared_ptr<framework::App>> start_headquarters(Home& home, Desk& desk,
                                                                      std::ostream& err) {
  home.environment.set("XDG_DATA_HOME", home.local.string());
  home.environment.set("HOME", home.profile.string());
  app::StartOptions options;
  // Kept outside home.local, so the app's own data does not land among the candidate folders.
  options.local_data_dir = home.dir.path() / "app-data";
  options.err = &err;
  return app::start(
      {config::kHeadquartersApplicationIdentifier, &config::generated::headquarters_client_files()},
      desk.factory(), options);
}

TEST(HeadquartersProgram, TwoFoldersAnsweredNoThenYesStartWithTheSecondAndRememberIt) {
  Home home;
  // The two fill calls may run in either order, so which folder gets the lower inode is not fixed.
  // Sorting afterwards makes the expectation independent of that.
  const auto [first, second] = ordered(home.fill(home.default_candidate()),
                                       home.fill(home.package_candidate("Vendor.App_1")));
  std::ostringstream err;
  Desk desk;
  desk.answers = {MessageBoxAnswer::No, MessageBoxAnswer::Yes};
  auto started = start_headquarters(home, desk, err);
  auto* app = std::get_if<std::shared_ptr<framework::App>>(&started);
  ASSERT_TRUE(app);
  ASSERT_TRUE((*app)->state<HeadquartersProfile>());
  // The choice must reach both the managed profile and the window configuration, because the web
  // view takes its data folder from the latter.
  EXPECT_EQ((*app)->state<HeadquartersProfile>()->folder, second);
  EXPECT_EQ((*app)->config().windows.front().data_directory, second);
  const auto boxes = desk.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]["answer"], "no");
  EXPECT_EQ(boxes[1]["answer"], "yes");
  EXPECT_EQ(boxes[1]["icon"], "question");
  EXPECT_TRUE(fs::exists(home.record()));
  // The chosen data folder (left 0755 by whoever made it) and the record's
  // folders the start created are owner-only.
  for (const fs::path& folder :
       {second, home.record().parent_path(), home.record().parent_path().parent_path()}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }

  // This Desk has no answers queued. The second start must find the same folder from the record
  // alone, which the empty box list confirms.
  Desk again;
  auto restarted = start_headquarters(home, again, err);
  auto* app2 = std::get_if<std::shared_ptr<framework::App>>(&restarted);
  ASSERT_TRUE(app2);
  EXPECT_EQ((*app2)->state<HeadquartersProfile>()->folder, second);
  EXPECT_TRUE(again.boxes().empty());
}

TEST(HeadquartersProgram, CancelShowsTheWarningAndEndsWithCode0WithoutAWindow) {
  Home home;
  home.fill(home.default_candidate());
  home.fill(home.package_candidate("Vendor.App_1"));
  std::ostringstream err;
  Desk desk;
  // One answer is enough: it cancels the first folder question, and the second box is the warning,
  // not another question.
  desk.answers = {MessageBoxAnswer::Cancel};
  auto started = start_headquarters(home, desk, err);
  ASSERT_TRUE(std::holds_alternative<int>(started));
  EXPECT_EQ(std::get<int>(started), 0);
  const auto boxes = desk.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1]["title"], "쿼베인 · 본사 자료 위치 확인");
  EXPECT_EQ(boxes[1]["icon"], "warning");
  EXPECT_EQ(boxes[1]["message"], error_of(HQ_PROFILE_SELECTION_CANCELLED));
  for (const auto& r : *desk.records) EXPECT_NE(r["kind"], "window_created") << r;
  // A cancelled choice must leave no record behind.
  EXPECT_FALSE(fs::exists(home.record()));
}

TEST(HeadquartersProgram, AnInvalidRecordStopsTheStart) {
  Home home;
  const fs::path root = home.fill(home.default_candidate());
  // The root is a real, filled folder and the identifier is the program's own, yet the start must
  // refuse the record and not fall back to the only candidate.
  write_file(home.record(), "{\"schema\":\"QV-HQ-PROFILE-1\",\"identifier\":\"" + kId +
                                "\",\"root\":\"" + root.string() + "\",\"note\":\"\"}");
  std::ostringstream err;
  Desk desk;
  auto started = start_headquarters(home, desk, err);
  ASSERT_TRUE(std::holds_alternative<int>(started));
  EXPECT_EQ(std::get<int>(started), 0);
  const auto boxes = desk.boxes();
  // The single box is the warning, so no folder question came before it.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["message"], error_of(HQ_PROFILE_SELECTION_INVALID));
}

}  // namespace
}  // namespace qv::shell
