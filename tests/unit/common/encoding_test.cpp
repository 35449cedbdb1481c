/*
 * Pins down Base64, hex, SHA-256 and HMAC helpers against known vectors and hand-made bad input.
 * Decoders return an optional, so a refusal is compared with nullopt and a success with the whole
 * byte vector. The refusal cases hold the Base64 decoder to one spelling per byte sequence for a
 * given alphabet and padding. The digest checks run the one-shot functions and the incremental
 * hasher on the same text, so both paths have to agree.
 */
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/digest.h"
#include "common/hex.h"

namespace qv::common {
namespace {

// The range constructor converts each char to an unsigned byte, so '\xfb' becomes 251 even where
// char is signed and compares equal to decoder output.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, RoundTripsRfc4648Vectors) {
  // Lengths 0 to 6 pass through the remainders of division by 3: one byte left over gives two fill
  // characters, two give one, and none gives no fill.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
    EXPECT_EQ(base64_decode(encoded), bytes(plain)) << encoded;
  }
  // The bytes fb ff bf split into the six-bit groups 62, 63, 62, 63, the two values whose
  // characters differ between the alphabets.
  const std::string binary("\xfb\xff\xbf", 3);
  EXPECT_EQ(base64_encode(binary), "+/+/");
  EXPECT_EQ(base64_encode(binary, Base64Alphabet::url_safe), "-_-_");
  EXPECT_EQ(
      base64_encode(std::string_view("fo"), Base64Alphabet::url_safe, Base64Padding::unpadded),
      "Zm8");
  EXPECT_EQ(base64_decode("Zm8", Base64Alphabet::url_safe, Base64Padding::unpadded), bytes("fo"));
  EXPECT_EQ(base64_decode("-_-_", Base64Alphabet::url_safe), bytes(binary));
}

TEST(Base64, DecodingRefusesNonCanonicalText) {
  struct Case {
    const char* name;
    std::string text;
    Base64Alphabet alphabet;
    Base64Padding padding;
  };
  constexpr auto std_ = Base64Alphabet::standard;
  constexpr auto url = Base64Alphabet::url_safe;
  constexpr auto padded = Base64Padding::padded;
  constexpr auto bare = Base64Padding::unpadded;
  // In "Zh==" the h stands for 33, binary 100001. A single byte uses only its top two bits, so the
  // low four must be zero, as with g, which is 32. In "Zm9=" the 9 stands for 61, binary 111101,
  // whose low two bits must be zero, as with the 8 in "Zm8=".
  const Case cases[] = {
      {"missing padding", "Zg", std_, padded},
      {"half padding", "Zg=", std_, padded},
      {"too much padding", "Zm8==", std_, padded},
      {"padding on full group", "Zm9v====", std_, padded},
      {"three fill characters", "Z===", std_, padded},
      {"padding in the middle", "Zg==Zm8=", std_, padded},
      {"padding when unpadded", "Zg==", std_, bare},
      {"4n+1 length", "Zm9vY", std_, bare},
      {"line break", "Zm9v\nYmFy", std_, padded},
      {"space", "Zm9v YmFy", std_, padded},
      {"trailing newline", "Zm9v\n", std_, padded},
      {"stray bits in last char (Zh==)", "Zh==", std_, padded},
      {"stray bits in last char (Zm9=)", "Zm9=", std_, padded},
      {"stray bits unpadded", "Zh", std_, bare},
      {"url alphabet in standard", "-_-_", std_, padded},
      {"standard alphabet in url-safe", "+/+/", url, padded},
      {"non-ASCII", "Zm9v\xC3\xA9", std_, padded},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_decode(c.text, c.alphabet, c.padding), std::nullopt) << c.name;
  }
}

TEST(Base64, EveryLengthRoundTrips) {
  std::vector<std::uint8_t> data;
  // Because the push comes after the checks, data holds exactly n bytes while they run, starting
  // with the empty input.
  for (int n = 0; n < 64; ++n) {
    for (const auto alphabet : {Base64Alphabet::standard, Base64Alphabet::url_safe}) {
      for (const auto padding : {Base64Padding::padded, Base64Padding::unpadded}) {
        EXPECT_EQ(base64_decode(base64_encode(data, alphabet, padding), alphabet, padding), data);
      }
    }
    // The cast keeps the sum modulo 256: n = 0 stores 250, while n = 1 gives 287 and stores 31.
    data.push_back(static_cast<std::uint8_t>(n * 37 + 250));
  }
}

TEST(Hex, LowerCaseBothWays) {
  const std::vector<std::uint8_t> data = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(to_hex(data), "000fa5ff");
  EXPECT_EQ(to_upper_hex(data), "000FA5FF");
  EXPECT_EQ(from_hex("000fa5ff"), data);
  // Upper-case digits are refused by default; passing false as the second argument lets them
  // through.
  EXPECT_EQ(from_hex("000FA5FF"), std::nullopt);
  EXPECT_EQ(from_hex("000FA5FF", false), data);
  // An odd number of digits cannot form whole bytes, even when the digits themselves are valid.
  EXPECT_EQ(from_hex("abc"), std::nullopt);
  EXPECT_EQ(from_hex("zz"), std::nullopt);
  EXPECT_TRUE(is_lower_hex("0123456789abcdef", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcdeF", 16));
  // The second argument is a required length, so four good digits fail where 16 are asked for.
  EXPECT_FALSE(is_lower_hex("0123", 16));
}

TEST(Sha256, KnownDigestsOneShotAndIncremental) {
  EXPECT_EQ(sha256_hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string million(1000000, 'a');
  Sha256 hasher;
  // 4099 is 64 * 64 + 3, so the pieces drift by 3 bytes against the 64-byte SHA-256 block and the
  // hasher must carry partial blocks over. substr cuts the last piece to the 3943 bytes that
  // remain.
  for (std::size_t at = 0; at < million.size(); at += 4099) {
    hasher.update(std::string_view(million).substr(at, 4099));
  }
  EXPECT_EQ(to_hex(hasher.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Starts a new message after finish; the digest of "abc" below matches only if nothing of the
  // million letters is left in the hasher.
  hasher.reset();
  hasher.update(std::string_view("ab"));
  hasher.update(std::string_view("c"));
  EXPECT_EQ(hasher.finish(), sha256(std::string_view("abc")));
}

TEST(HmacSha256, Rfc4231Vectors) {
  // Test case 2 and test case 6 (key longer than the block).
  EXPECT_EQ(to_hex(hmac_sha256(std::string_view("Jefe"),
                               std::string_view("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // HMAC-SHA-256 works with 64-byte blocks, so a 131-byte key is first hashed down to 32 bytes.
  const std::string key(131, '\xaa');
  EXPECT_EQ(to_hex(hmac_sha256(key, "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(to_hex(hmac_sha256(std::string_view(""), std::string_view(""))),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(ConstantTimeEqual, ComparesLengthAndBytes) {
  EXPECT_TRUE(constant_time_equal(std::string_view("abc"), std::string_view("abc")));
  EXPECT_FALSE(constant_time_equal(std::string_view("abc"), std::string_view("abd")));
  // A shared prefix is not enough: the lengths must match too.
  EXPECT_FALSE(constant_time_equal(std::string_view("abc"), std::string_view("abcd")));
  EXPECT_TRUE(constant_time_equal(std::string_view(""), std::string_view("")));
}

}  // namespace
}  // namespace qv::common
