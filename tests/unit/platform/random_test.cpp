// The system's random source.
#include "platform/random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/hex.h"

namespace qv::platform {
namespace {

using common::is_lower_hex;

TEST(SystemRandom, FreshLowerHexOfTheAskedLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 32; ++i) {
    // The argument counts bytes, not characters: 32 bytes come out as 64 hex digits.
    const auto token = random_hex(32);
    ASSERT_TRUE(token);
    EXPECT_TRUE(is_lower_hex(*token, 64));
    seen.insert(*token);
  }
  // All 32 draws must differ; with 256 random bits each, a chance repeat is practically
  // impossible.
  EXPECT_EQ(seen.size(), 32u);
  EXPECT_EQ(random_bytes(0).value().size(), 0u);
  EXPECT_EQ(random_bytes(1000).value().size(), 1000u);
}

}  // namespace
}  // namespace qv::platform
