/*
 * Checks that address parsing accepts only four plain decimal numbers from 0 to 255, and that
 * ordering and the loopback test use the numeric value.
 */
#include <gtest/gtest.h>

#include "platform/loopback_tcp.h"

namespace qv::platform {
namespace {

TEST(Ipv4Address, ParsesOnlyStrictDottedQuads) {
  struct Case {
    const char* text;
    bool valid;
  };
  for (Case c : {Case{"127.0.0.1", true}, Case{"0.0.0.0", true}, Case{"255.255.255.255", true},
                 Case{"192.168.10.2", true}, Case{"256.0.0.1", false}, Case{"1.2.3", false},
                 Case{"1.2.3.4.5", false}, Case{"01.2.3.4", false}, Case{"1.2.3.04", false},
                 Case{"+1.2.3.4", false}, Case{" 1.2.3.4", false}, Case{"1.2.3.4 ", false},
                 Case{"1..3.4", false}, Case{"", false}, Case{"1.2.3.4/24", false},
                 Case{"1000.2.3.4", false}}) {
    auto parsed = Ipv4Address::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->to_string(), c.text);
    }
  }
}

TEST(Ipv4Address, OrdersAsBigEndianNumbersAndKnowsLoopback) {
  // The third number decides here, 0 against 1, even though the last goes the other way, 9 against
  // 0.
  EXPECT_LT(*Ipv4Address::parse("10.0.0.9"), *Ipv4Address::parse("10.0.1.0"));
  EXPECT_LT(*Ipv4Address::parse("9.255.255.255"), *Ipv4Address::parse("10.0.0.0"));
  // The whole 127 range counts as loopback, not just 127.0.0.1.
  EXPECT_TRUE(Ipv4Address::parse("127.255.0.9")->is_loopback());
  EXPECT_FALSE(Ipv4Address::parse("128.0.0.1")->is_loopback());
  EXPECT_EQ(Ipv4Address::loopback().to_string(), "127.0.0.1");
}

}  // namespace
}  // namespace qv::platform
