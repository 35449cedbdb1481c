// The Bluetooth LE pairing bootstrap's encoding.
#include "hub_bridge/desktop_pairing_qr.h"

#include <gtest/gtest.h>

namespace qv::hub_bridge {
namespace {

TEST(BleBootstrapEncoding, UrlSafeBase64WithoutPadding) {
  EXPECT_EQ(base64url_encode("A"), "QQ");
  EXPECT_EQ(base64url_encode("AB"), "QUI");
  EXPECT_EQ(base64url_encode("ABC"), "QUJD");
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_encode("매장"), "66ek7J6l");
}

}  // namespace
}  // namespace qv::hub_bridge
