/*
 * Checks the two conditions for automation: the command line flag and the address given for the
 * inspector. Both are table tests that call the functions directly, without starting an
 * application.
 */
#include "framework/automation.h"

#include <gtest/gtest.h>

namespace qv::framework {
namespace {

TEST(Automation, OnlyTheExactFlagAsksForIt) {
  struct Case {
    std::vector<std::string> args;
    bool requested;
  };
  // The flag may stand anywhere among the arguments, but a value, other letter case or fewer
  // dashes do not count.
  const Case cases[] = {
      {{}, false},
      {{"--automation"}, true},
      {{"--start-hidden", "--automation"}, true},
      {{"--automation=1"}, false},
      {{"--Automation"}, false},
      {{"automation"}, false},
      {{"-automation"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(automation_requested(c.args), c.requested) << testing::PrintToString(c.args);
  }
}

TEST(Automation, TheInspectorAddressMustBeLoopbackWithAPort) {
  struct Case {
    const char* value;
    bool accepted;
  };
  // The whole 127 block is accepted, with ports 1 to 65535. Names, IPv6, signs and spaces are
  // refused, and so is 127.0.0.0001 for its four-digit part.
  const Case cases[] = {
      {"127.0.0.1:42511", true},
      {"127.10.20.30:1", true},
      {"127.0.0.1:65535", true},
      {nullptr, false},
      {"", false},
      {"127.0.0.1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:+80", false},
      {"127.0.0.1:80 ", false},
      {" 127.0.0.1:80", false},
      {"0.0.0.0:42511", false},
      {"192.168.0.10:42511", false},
      {"10.127.0.1:42511", false},
      {"localhost:42511", false},
      {"[::1]:42511", false},
      {"127.0.0:42511", false},
      {"127.0.0.1.1:42511", false},
      {"127.0.0.256:42511", false},
      {"127.0..1:42511", false},
      {"127.0.0.0001:42511", false},
  };
  for (const auto& c : cases) {
    const auto checked = check_automation_address(c.value);
    // Printing a null pointer as text is undefined, so an unset value gets a label.
    const std::string shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(checked.has_value(), c.accepted) << shown;
    if (!checked) {
      EXPECT_EQ(checked.error().code, kAutomationAddressRefused) << shown;
    }
  }
}

}  // namespace
}  // namespace qv::framework
