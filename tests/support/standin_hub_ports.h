// Runs a test body whose stand-in hub listens on ports the test picked free,
// again on other ports when another process took one of them before the hub
// bound it.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include "support/json_lines.h"
#include "support/ports.h"

namespace qv::test {

// Runs `body(rpc, pairing)` with the hub's RPC and pairing ports picked free,
// the failures it finds set aside. When the stand-in hub's record
// (`record()`, read after the body) shows that one of the ports was taken
// before the hub bound it, `reset()` undoes what the body left and the body
// runs again on other ports; otherwise its failures are the test's. A start
// that never gets free ports fails, naming each taken port.
template <class Body>
void on_standin_hub_ports(
    Body body, const std::function<std::filesystem::path()>& record,
    const std::function<void()>& reset = [] {}) {
  auto ran = on_free_ports(
      2, [&](const std::vector<std::uint16_t>& ports) -> std::expected<bool, PortTaken> {
        testing::TestPartResultArray found;
        {
          testing::ScopedFakeTestPartResultReporter intercept(
              testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &found);
          body(ports[0], ports[1]);
        }
        if (auto taken =
                standin_port_taken(record(), {{"hub RPC", ports[0]}, {"hub pairing", ports[1]}})) {
          reset();
          return std::unexpected(*taken);
        }
        for (int i = 0; i < found.size(); ++i) {
          const auto& result = found.GetTestPartResult(i);
          if (result.failed()) {
            ADD_FAILURE_AT(result.file_name() ? result.file_name() : "(unknown file)",
                           result.line_number())
                << result.message();
          }
        }
        return true;
      });
  if (!ran) ADD_FAILURE() << ran.error();
}

}  // namespace qv::test
