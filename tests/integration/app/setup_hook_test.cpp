// The demo channel's setup hook and page-load hook as the program runs them,
// driven through qv-invoke on free ports: the hub service launched by the
// runtime answers the first hub command, the temporary folder lies in the
// web-view data folder, and the shell cache is cleared once per installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/program_driver.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::run_program;
using qv::test::TempFolder;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SetupHook, TheHubLaunchedAtStartAnswersTheFirstHubCommand) {
  TempFolder folder("setup-hub");
  const fs::path record = folder.path() / "standin-record.jsonl";
  auto run = run_program(folder.path(), {{{"command", "hub_status"}, {"args", json::object()}}},
                         {"QV_STANDIN_RECORD=" + record.string()});
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto got = run.answers();
  ASSERT_EQ(got.size(), 1u) << run.dump();
  ASSERT_TRUE(got[0].contains("resolved")) << got[0];
  EXPECT_EQ(got[0]["resolved"]["syntheticDataOnly"], true) << got[0];

  const fs::path local = folder.path() / "local";
  EXPECT_TRUE(fs::is_directory(local / "native-temp"));
  EXPECT_TRUE(fs::is_directory(local / "paired-keln-helper"));

  // The stand-in hub saw the store edition launched from the installation's
  // "paired-hub" folder on the demo channel's hub data folder, with TEMP and
  // TMP in the web-view data folder.
  std::vector<json> launches;
  std::istringstream lines(read_all(record));
  for (std::string line; std::getline(lines, line);) {
    auto entry = json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("kind", "") == "launch") launches.push_back(entry);
  }
  ASSERT_FALSE(launches.empty()) << read_all(record);
  const json& launch = launches[0];
  EXPECT_EQ(launch["edition"], "store");
  EXPECT_EQ(fs::path(launch["cwd"].get<std::string>()).filename(), "paired-hub");
  const std::string temp = (local / "native-temp").string();
  EXPECT_EQ(launch["env"]["TEMP"], temp) << launch;
  EXPECT_EQ(launch["env"]["TMP"], temp) << launch;
  const auto& argv = launch["argv"];
  auto db = std::find(argv.begin(), argv.end(), "--db");
  ASSERT_NE(db, argv.end()) << launch;
  EXPECT_TRUE((++db)->get<std::string>().starts_with((local / "paired-keln-helper").string()))
      << launch;
}

TEST(SetupHook, TheShellCacheIsClearedOnceAndTheMarkerWrittenOnTheNextLoad) {
  TempFolder folder("setup-cache");
  const fs::path marker = folder.path() / "local" / "packaged-shell-cache-recovery-v2.complete";
  auto load = [](std::string url, std::string kind = "finished", std::string window = "main") {
    return json{{"control", "page_load"}, {"window", window}, {"url", url}, {"kind", kind}};
  };
  const std::string page = "qvapp://app.localhost/?mode=staff";

  // Loads that start, and "about:" pages, never clear anything.
  auto ignored =
      run_program(folder.path(), {load(page, "started"), load("about:blank"), load("ABOUT:blank")});
  EXPECT_EQ(ignored.code, 0) << ignored.dump();
  EXPECT_TRUE(ignored.records("cache_storage_and_service_workers_cleared").empty())
      << ignored.dump();
  EXPECT_FALSE(fs::exists(marker));

  // The first finished load clears and reloads; the next one writes the marker.
  auto first = run_program(folder.path(), {load(page), load(page), load(page)});
  EXPECT_EQ(first.code, 0) << first.dump();
  EXPECT_EQ(first.records("cache_storage_and_service_workers_cleared").size(), 1u) << first.dump();
  EXPECT_EQ(first.records("window_reloaded").size(), 1u) << first.dump();
  EXPECT_EQ(read_all(marker), "completed\n");

  // A later launch of the same installation clears nothing.
  auto second = run_program(folder.path(), {load(page), load(page)});
  EXPECT_TRUE(second.records("cache_storage_and_service_workers_cleared").empty()) << second.dump();
  EXPECT_TRUE(second.records("window_reloaded").empty()) << second.dump();
}

}  // namespace
