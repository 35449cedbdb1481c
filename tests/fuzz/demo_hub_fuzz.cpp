// The demo hub's answering of requests, without sockets: the input is one or
// more raw requests (head and body as received) split at kNext, answered in
// order against one fresh store, so a push can be followed by a pull of what
// it stored. Every answer is written out as it would go on the wire.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hub_runtime/synthetic_local_hub.h"

namespace hub = qv::hub_runtime;

namespace {

constexpr std::string_view kNext = "\n--next--\n";
constexpr std::size_t kMaxRequests = 8;

std::chrono::system_clock::time_point fixed_time() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  hub::SyntheticHubOptions options;
  options.clock = fixed_time;
  hub::SyntheticHubState state(options.clock);
  for (std::size_t i = 0; i < kMaxRequests; ++i) {
    const std::size_t next = rest.find(kNext);
    const std::string_view request = rest.substr(0, next);
    const auto response =
        hub::answer_synthetic_request(request, state, options, hub::kSyntheticHubPort);
    if (response) {
      const std::string body = hub::synthetic_response_body(*response);
      const std::string head = hub::synthetic_response_head(*response, body.size());
      if (head.empty()) std::abort();
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + kNext.size());
  }
  return 0;
}
