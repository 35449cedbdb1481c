// The browser attach of one headless window: an HTTP server on 127.0.0.1 that
// serves the application origin, the bridge script, /__qv/invoke and the
// window's events as Server-Sent Events. Requests must name the server as
// their Host; an Origin header, when sent, must be the server's own origin;
// the bridge endpoints need the window's secret.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/error.h"

namespace qv::framework {

class App;

class AttachServer {
 public:
  static Result<std::unique_ptr<AttachServer>> start(App& app, std::string label);
  ~AttachServer();
  AttachServer(const AttachServer&) = delete;
  AttachServer& operator=(const AttachServer&) = delete;

  std::uint16_t port() const;
  const std::string& secret() const;
  std::string origin() const;

  // Queues one event for the page: {handler, message}. Kept until an event
  // stream is connected (bounded).
  void push_event(std::uint64_t handler, const nlohmann::json& message);

 private:
  struct Impl;
  explicit AttachServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::framework
