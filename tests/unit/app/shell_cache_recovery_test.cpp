// The shell-cache recovery's settling before "main" is created: a new
// web-view profile gets the marker and no clearing; a profile the engine has
// written is left to the page loads; a marker already there makes it done.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/lib.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qv::app::ShellCacheRecovery;
using State = ShellCacheRecovery::State;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ShellCacheRecovery, SettlesANewProfileAtStartAndLeavesAWrittenOneToThePageLoads) {
  const struct {
    const char* name;
    bool marker;
    bool engine_folder;
    State state;
    const char* marker_text;  // nullptr: no marker afterwards
  } cases[] = {
      {"new profile", false, false, State::Done, "completed\n"},
      {"profile the engine has written", false, true, State::NotStarted, nullptr},
      {"marker of an earlier start, profile written", true, true, State::Done, "kept\n"},
      {"marker of an earlier start, profile gone", true, false, State::Done, "kept\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::TempFolder folder("shell-cache-recovery");
    const fs::path local = folder.path() / "local";
    const fs::path marker = local / std::string(qv::app::kShellCacheMarker);
    const fs::path engine = local / "EBWebView";
    if (c.engine_folder) fs::create_directories(engine / "CacheStorage");
    if (c.marker) {
      fs::create_directories(local);
      std::ofstream(marker, std::ios::binary) << "kept\n";
    }
    ShellCacheRecovery recovery;
    recovery.settle_new_profile(local, engine);
    EXPECT_EQ(recovery.state(), c.state);
    if (c.marker_text) {
      EXPECT_EQ(read_all(marker), c.marker_text);
    } else {
      EXPECT_FALSE(fs::exists(marker));
    }
  }
}

}  // namespace
