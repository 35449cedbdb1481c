// Table rows for bridge bodies: a call's arguments and what must come of it
// (exactly one operation with its payload, a refusal with its exact error
// value and nothing sent, or the framework's argument error).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "recording_bridge.h"

namespace qv::hub_commands::testing {

struct BridgeCase {
  std::string name;
  nlohmann::json args;
  // Sent: the operation and its payload. Refused: `refusal` holds the error
  // value, or a text (any) for the framework's argument error.
  std::optional<std::string> action;
  nlohmann::json payload_or_refusal;
};

inline BridgeCase sends(std::string name, nlohmann::json args, std::string action,
                        nlohmann::json payload) {
  return {std::move(name), std::move(args), std::move(action), std::move(payload)};
}
inline BridgeCase refuses(std::string name, nlohmann::json args, nlohmann::json error) {
  return {std::move(name), std::move(args), std::nullopt, std::move(error)};
}
inline BridgeCase argument_error(std::string name, nlohmann::json args) {
  return {std::move(name), std::move(args), std::nullopt, "argument error"};
}

// Runs every row through `body` with a recording bridge and checks it.
inline void run_bridge_cases(const BridgeBody& body, const std::string& command,
                             const std::vector<BridgeCase>& cases) {
  const nlohmann::json hub_result = {{"ok", true}, {"from", "hub"}};
  auto app = headless_app();
  app->manage(std::make_shared<hub_commands::PairedHubPluginState>());
  for (const auto& c : cases) {
    SCOPED_TRACE(command + ": " + c.name);
    RecordingBridge recorder(hub_result);
    auto answer = call_command(*app, bridge_command(body, recorder.bridge()), command, c.args);
    const auto sent = recorder.sent();
    if (c.action) {
      ASSERT_TRUE(answer.has_value()) << answer.error().dump();
      EXPECT_EQ(*answer, hub_result);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].action, *c.action);
      EXPECT_EQ(sent[0].payload, c.payload_or_refusal);
      continue;
    }
    ASSERT_FALSE(answer.has_value()) << answer->dump();
    EXPECT_TRUE(sent.empty());
    if (c.payload_or_refusal.is_string()) {
      EXPECT_TRUE(answer.error().is_string()) << answer.error().dump();
    } else {
      EXPECT_EQ(answer.error(), c.payload_or_refusal);
    }
  }
}

// A text of `n` copies of `c`.
inline std::string text_of(std::size_t n, char c = 'a') { return std::string(n, c); }

// `value` with the text at `pointer` (added when absent) grown so that the
// compact JSON text of the whole is exactly `bytes` long.
inline nlohmann::json padded_to(nlohmann::json value, std::size_t bytes,
                                const std::string& pointer = "/pad") {
  const nlohmann::json::json_pointer at(pointer);
  value[at] = "";
  const std::size_t base = value.dump().size();
  value[at] = std::string(bytes - base, 'x');
  return value;
}

}  // namespace qv::hub_commands::testing
