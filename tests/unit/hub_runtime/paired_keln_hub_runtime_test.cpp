// The runtime's state as other components read it: the bridge token and the
// payloads of its failures.
#include "hub_runtime/paired_keln_hub_runtime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hub_network_sources.h"

namespace qv::hub_runtime {
namespace {

using namespace fixture;

// The form of the token is checked when it is read: whatever the state holds, a malformed token
// gives the same failure as an absent one.
TEST(BridgeToken, OnlyA64DigitHexadecimalTokenIsHandedOut) {
  Sources empty;
  std::unique_ptr<PairedKelnHubRuntime> holder;
  auto& runtime = runtime_for(false, empty, holder);
  struct Case {
    std::optional<std::string> token;
    bool handed_out;
  };
  // The third token is 32 + 32 = 64 characters, so capitals and digits are accepted. Lengths 63
  // and 65 enclose the limit, and the last token has the right length but ends in a character that
  // is not hexadecimal.
  const Case cases[] = {
      {std::nullopt, false},
      {std::string(64, 'a'), true},
      {std::string(32, 'A').append(32, '9'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a').append("g"), false},
  };
  // The token is set in a statement of its own, so the temporary lock is gone before the runtime
  // is asked.
  for (const auto& c : cases) {
    (*runtime.state.lock())->bridge_token = c.token;
    auto token = desktop_bridge_token(runtime);
    EXPECT_EQ(token.has_value(), c.handed_out) << c.token.value_or("(none)");
    if (!token) {
      EXPECT_EQ(*token.error().payload,
                hub_error_payload(HUB_BRIDGE_TOKEN_UNAVAILABLE,
                                  "PC 내부 연결 토큰이 준비되지 않았습니다."));
    }
  }
}

// The dumped text is compared, so a renamed member, another order or a changed flag fails here.
TEST(HubPayloads, Shapes) {
  EXPECT_EQ(hub_update_status_payload(HUB_UPDATE_EXIT_IN_PROGRESS).dump(),
            R"({"code":"HUB_UPDATE_EXIT_IN_PROGRESS","installation":"not_started",)"
            R"("nativeAvailable":true,"servicesRestored":false})");
  EXPECT_EQ(hub_error_payload("X", "m").dump(),
            R"({"code":"X","managedByDesktopApp":true,"message":"m",)"
            R"("realCustomerDataAllowed":false,"syntheticDataOnly":true})");
}

}  // namespace
}  // namespace qv::hub_runtime
