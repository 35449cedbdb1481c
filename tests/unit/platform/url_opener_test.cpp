/*
 * Checks how an address reaches the user's browser: the rules an address must pass, a recording
 * opener for tests, the process-wide opener that can be swapped, and the real one that runs
 * xdg-open. The last case puts a script of that name first on PATH and reads back what it was
 * given.
 */
#include "platform/url_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UrlOpener, RefusesAddressesThatCouldReadAsOptionsOrCarryControls) {
  struct Case {
    std::string url;
    bool ok;
  };
  // The explicit length 19 is 18 address characters plus the NUL; without it the string would end
  // before the NUL and be accepted.
  for (const Case& c :
       {Case{"https://example.invalid/a?b=c#d", true}, Case{"http://127.0.0.1:4000/#abc", true},
        Case{"", false}, Case{"--help", false}, Case{"-x", false},
        Case{"https://a.invalid/\nX-Injected: 1", false},
        Case{std::string("https://a.invalid/\0x", 19), false},
        Case{"https://a.invalid/\x7f", false}}) {
    EXPECT_EQ(check_openable_url(c.url).has_value(), c.ok) << c.url;
  }
}

TEST(UrlOpener, RecordingOpenerRecordsOrFails) {
  RecordingUrlOpener opener;
  ASSERT_TRUE(opener.open_url("https://a.invalid/1").has_value());
  EXPECT_FALSE(opener.open_url("-bad").has_value());
  opener.set_failure(true);
  EXPECT_EQ(opener.open_url("https://a.invalid/2").error().code, kUrlOpenFailed);
  // Neither the refused address nor the one that failed is recorded.
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://a.invalid/1"});
}

TEST(UrlOpener, InstalledOpenerReplacesXdgOpen) {
  auto recording = std::make_shared<RecordingUrlOpener>();
  install_url_opener(recording);
  ASSERT_TRUE(current_url_opener().open_url("https://a.invalid/x").has_value());
  EXPECT_EQ(recording->opened().size(), 1u);
  // Passing null brings the default opener back, so later tests do not reach this recorder.
  install_url_opener(nullptr);
  EXPECT_NE(&current_url_opener(), recording.get());
}

TEST(UrlOpener, XdgOpenGetsTheAddressAsItsOnlyArgument) {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string.
  std::string pattern = (fs::temp_directory_path() / "qv-xdg-XXXXXX").string();
  fs::path bin = ::mkdtemp(pattern.data());
  fs::path record = bin / "args.txt";
  {
    // The inner block closes the script before it runs; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(bin / "xdg-open");
    // Each argument is printed with a bar after it, so a single bar at the end proves a single
    // argument.
    script << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << record.string() << "'\n"
           << "case \"$1\" in *fail*) exit 4;; esac\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const auto old_path = environment_variable("PATH");
  ASSERT_TRUE(set_environment_variable("PATH", bin.string() + ":" + old_path.value_or("")));

  XdgUrlOpener opener(10s);
  ASSERT_TRUE(opener.open_url("https://a.invalid/p?q=1&r=$HOME").has_value());
  std::stringstream args;
  args << std::ifstream(record).rdbuf();
  EXPECT_EQ(args.str(), "https://a.invalid/p?q=1&r=$HOME|");
  auto failed = opener.open_url("https://a.invalid/fail");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, kUrlOpenFailed);

  ASSERT_TRUE(set_environment_variable("PATH", old_path));
  fs::remove_all(bin);
}

}  // namespace
}  // namespace qv::platform
