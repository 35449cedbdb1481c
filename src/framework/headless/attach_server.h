// The browser attach of one headless window: an HTTP server on 127.0.0.1 that
// serves the application origin, the bridge script, /__qv/invoke and the
// window's events as Server-Sent Events. Requests must name the server as
// their Host; an Origin header, when sent, must be the server's own origin;
// the bridge endpoints need the window's secret.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/error.h"

namespace qv::framework {

class App;

// Bounds on what peers may hold. Beyond `max_connections` open connections a
// new one is closed at once, unanswered. A request's head and body must arrive
// within `request_deadline` of its connection being accepted.
struct AttachLimits {
  std::size_t max_connections = 64;
  std::chrono::milliseconds request_deadline{10'000};
};

class AttachServer {
 public:
  // `port` 0 takes an ephemeral port; a given port keeps the window's origin the same across
  // runs of the program (a browser profile's storage belongs to the origin).
  static Result<std::unique_ptr<AttachServer>> start(App& app, std::string label,
                                                     AttachLimits limits = {},
                                                     std::uint16_t port = 0);
  ~AttachServer();
  AttachServer(const AttachServer&) = delete;
  AttachServer& operator=(const AttachServer&) = delete;

  std::uint16_t port() const;
  const std::string& secret() const;
  std::string origin() const;

  // Queues one event for the page: {handler, message}. Each event goes to one
  // of the window's event streams whose page is still there; it is kept until
  // such a stream takes it (the oldest are dropped beyond a bound).
  void push_event(std::uint64_t handler, const nlohmann::json& message);

 private:
  struct Impl;
  explicit AttachServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::framework
