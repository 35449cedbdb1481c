#include "framework/headless/attach_server.h"

#include <openssl/crypto.h>

#include <chrono>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "common/http_head.h"
#include "common/url.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "framework/bridge_script.h"
#include "platform/file_io.h"
#include "platform/loopback_tcp.h"
#include "platform/random.h"
#include "platform/thread_name.h"
#include "platform/user_socket.h"

namespace qv::framework {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxQueuedEvents = 4096;
constexpr std::size_t kSecretBytes = 32;
constexpr int kListenBacklog = 64;
constexpr std::string_view kSecretHeader = "x-qv-window-secret";
// The reason phrase of a status the shared table does not name.
constexpr std::string_view kUnknownStatusText = "Error";
constexpr std::string_view kAcceptThreadName = "qv-attach";
constexpr std::string_view kRequestThreadName = "qv-attach-conn";

using SteadyTime = std::chrono::steady_clock::time_point;

struct Request : common::http::RequestHead {
  std::string body;

  std::string header(const std::string& name) const { return field(name); }
  std::string path() const { return target.substr(0, target.find_first_of("?#")); }
  // Value of a query parameter; nothing when it holds a bad percent escape.
  std::optional<std::string> query(std::string_view key) const {
    return common::target_query_value(target, key);
  }
};

bool send_all(platform::TcpStream& stream, std::string_view data) {
  return stream.write_all(data).has_value();
}

std::string_view status_text(int status) {
  return common::http::status_text(status).value_or(kUnknownStatusText);
}

void respond(platform::TcpStream& stream, int status, std::string_view type, std::string_view body,
             const std::vector<common::http::Field>& extra = {}) {
  const std::string length = std::to_string(body.size());
  std::vector<common::http::Field> fields = {{"Content-Type", type},
                                             {"Content-Length", length},
                                             {"Cache-Control", "no-store"},
                                             {"Connection", "close"}};
  fields.insert(fields.end(), extra.begin(), extra.end());
  send_all(stream, common::http::response_head(status, status_text(status), fields));
  send_all(stream, body);
}

// A request's head under the strict rule, with whatever of the body arrived
// with it; every read ends by `deadline`.
std::optional<Request> read_head(platform::TcpStream& stream, SteadyTime deadline, int& status) {
  std::string data;
  char buf[8192];
  status = 400;
  common::http::HeadScan scan;
  while (!scan.end) {
    auto n = platform::read_some_before(stream, buf, deadline);
    if (!n || *n == 0) return std::nullopt;
    data.append(buf, *n);
    scan = common::http::scan_head(data, kMaxHeaderBytes);
    if (scan.too_long) return std::nullopt;
  }
  auto head =
      common::http::parse_request_head(std::string_view(data).substr(0, *scan.end), kMaxBodyBytes);
  if (!head) {
    if (head.error() == common::http::RequestFault::too_large) status = 413;
    return std::nullopt;
  }
  return Request{std::move(*head), data.substr(*scan.end + common::http::kHeadEnd.size())};
}

// The rest of the declared body (the head bounds it to kMaxBodyBytes).
bool read_body(platform::TcpStream& stream, SteadyTime deadline, Request& req) {
  char buf[8192];
  const std::size_t length = req.content_length;
  while (req.body.size() < length) {
    auto n = platform::read_some_before(stream, buf, deadline);
    if (!n || *n == 0) return false;
    req.body.append(buf, *n);
  }
  req.body.resize(length);
  return true;
}

bool same_secret(const std::string& given, const std::string& secret) {
  return given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace

struct AttachServer::Impl {
  std::weak_ptr<App> app;
  std::string label;
  platform::TcpListener listener;
  platform::UniqueFd stop_fd;
  std::uint16_t port = 0;
  std::string secret;
  AttachLimits limits;
  std::thread acceptor;

  std::mutex mutex;
  std::deque<std::string> events;  // SSE data lines (JSON), kept until an open stream takes them
  // Readable while `events` holds one or the server stops (changed under `mutex`):
  // every event stream waits on it beside its own socket.
  platform::UniqueFd events_waiting;
  bool stopping = false;
  struct Connection {
    platform::TcpStream stream;
    SteadyTime deadline;  // for the request's head and body
    std::thread thread;
    bool done = false;
  };
  std::list<Connection> connections;

  std::string origin() const { return platform::loopback_http_origin(port); }

  void accept_loop() {
    platform::set_current_thread_name(kAcceptThreadName);
    for (;;) {
      pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {stop_fd.get(), POLLIN, 0}};
      const auto ready = platform::system_file_io().wait(fds, -1);
      if (!ready || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      auto accepted = listener.accept(std::chrono::milliseconds(0));
      if (!accepted || !*accepted) continue;
      const SteadyTime deadline = std::chrono::steady_clock::now() + limits.request_deadline;
      std::lock_guard lock(mutex);
      if (stopping) return;
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      // At the cap the new connection is closed unanswered (it leaves scope).
      if (connections.size() >= limits.max_connections) continue;
      auto& c = connections.emplace_back(Connection{std::move(**accepted), deadline, {}, false});
      try {
        c.thread = std::thread([this, &c] { serve(c); });
      } catch (const std::system_error&) {
        connections.pop_back();  // no thread to serve it: the peer sees it end
      }
    }
  }

  void serve(Connection& c) {
    platform::set_current_thread_name(kRequestThreadName);
    platform::TcpStream& fd = c.stream;
    try {
      exchange(fd, c.deadline);
    } catch (...) {
      // A failure while answering ends this connection, never the process.
    }
    platform::shutdown_stream(fd.fd());
    std::lock_guard lock(mutex);
    fd.close();
    c.done = true;
  }

  void exchange(platform::TcpStream& fd, SteadyTime deadline) {
    int status = 400;
    auto req = read_head(fd, deadline, status);
    if (!req) return respond(fd, status, "text/plain", status_text(status));
    // Refusals the head decides are sent before any body is read.
    if (refuse(fd, *req)) return;
    if (!read_body(fd, deadline, *req)) return respond(fd, 400, "text/plain", status_text(400));
    handle(fd, *req);
  }

  // Answers a request its head alone refuses: a wrong Host or Origin, or a
  // bridge endpoint asked with the wrong method or without the secret.
  bool refuse(platform::TcpStream& fd, const Request& req) {
    auto refused = [&](int status, std::string_view text) {
      respond(fd, status, "text/plain", text);
      return true;
    };
    if (req.header("host") != platform::loopback_host(port)) return refused(421, "wrong host");
    if (auto o = req.header("origin"); !o.empty() && o != origin()) {
      return refused(403, "origin not allowed");
    }
    const std::string path = req.path();
    if (path == "/__qv/bridge.js" || path == "/__qv/events") {
      if (req.method != "GET") return refused(405, "method not allowed");
      const auto given = req.query("secret");
      if (!given) return refused(400, "bad percent escape");
      if (!same_secret(*given, secret)) return refused(403, "forbidden");
      return false;
    }
    if (path == "/__qv/invoke") {
      if (req.method != "POST") return refused(405, "method not allowed");
      if (!same_secret(req.header(std::string(kSecretHeader)), secret)) {
        return refused(403, "forbidden");
      }
    }
    return false;
  }

  // A request `refuse` let through, with its body.
  void handle(platform::TcpStream& fd, const Request& req) {
    const std::string path = req.path();
    if (path == "/__qv/bridge.js") {
      return respond(fd, 200, "text/javascript; charset=utf-8",
                     http_bridge_script(label, origin(), secret));
    }
    if (path == "/__qv/invoke") return invoke(fd, req);
    if (path == "/__qv/events") return stream_events(fd);
    if (path.starts_with("/__qv/")) return respond(fd, 404, "text/plain", "not found");
    if (req.method != "GET" && req.method != "HEAD") {
      return respond(fd, 405, "text/plain", "method not allowed");
    }
    auto app_ref = app.lock();
    if (!app_ref || !app_ref->config().assets) return respond(fd, 404, "text/plain", "not found");
    auto asset = app_ref->config().assets->resolve(req.target);
    if (!asset) return respond(fd, 404, "text/plain", "not found");
    std::vector<common::http::Field> extra;
    if (asset->csp) extra.push_back({"Content-Security-Policy", *asset->csp});
    respond(fd, 200, asset->mime, req.method == "HEAD" ? std::string_view() : asset->bytes, extra);
  }

  void invoke(platform::TcpStream& fd, const Request& req) {
    auto read = read_command_message(req.body);
    if (!read && read.error() == MessageFault::too_deep) {
      const json out{{"rejected", too_deep_message_text()}};
      return respond(fd, 200, "application/json", out.dump());
    }
    if (!read) return respond(fd, 400, "text/plain", "invalid JSON");
    json body = std::move(*read);
    if (!body.is_object() || !body.contains("command") || !body["command"].is_string()) {
      return respond(fd, 400, "text/plain", "command missing");
    }
    json args = body.contains("args") ? std::move(body["args"]) : json::object();
    auto app_ref = app.lock();
    if (!app_ref) return respond(fd, 404, "text/plain", "application ended");
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    app_ref->invoke(label, body["command"].get<std::string>(), std::move(args),
                    [answer](CommandResult result) { answer->set_value(std::move(result)); });
    app_ref.reset();
    CommandResult result = future.get();
    json out = result ? json{{"resolved", *result}} : json{{"rejected", result.error()}};
    respond(fd, 200, "application/json", answer_text(out));
  }

  // Whether the peer of the event stream `fd` has closed it (or it failed). A
  // page sends nothing after its request, so what it does send is passed over.
  static bool peer_closed(platform::TcpStream& fd) {
    pollfd peer{fd.fd(), POLLIN, 0};
    const auto ready = platform::system_file_io().wait(std::span(&peer, 1), 0);
    if (!ready) return true;
    if (*ready == 0 || !(peer.revents & (POLLIN | POLLHUP | POLLERR))) return false;
    char ignored[512];
    const auto read = fd.read_some(ignored);
    return !read || *read == 0;
  }

  // The window's events go to its open event streams, each event to one of
  // them: a stream takes the next event only while its peer is still there, so
  // a page that closed takes none and its stream ends as soon as it notices;
  // an event whose sending failed goes back to the front for another stream.
  void stream_events(platform::TcpStream& fd) {
    const common::http::Field fields[] = {{"Content-Type", "text/event-stream"},
                                          {"Cache-Control", "no-store"},
                                          {"Connection", "close"}};
    const std::string head = common::http::response_head(200, status_text(200), fields);
    if (!send_all(fd, head + ": connected\n\n")) return;
    for (;;) {
      pollfd fds[2] = {{fd.fd(), POLLIN, 0}, {events_waiting.get(), POLLIN, 0}};
      if (!platform::system_file_io().wait(fds, -1)) return;
      if ((fds[0].revents != 0) && peer_closed(fd)) return;
      if (!(fds[1].revents & POLLIN)) continue;
      std::string data;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        if (events.empty()) continue;  // another stream took it
        if (peer_closed(fd)) return;
        data = std::move(events.front());
        events.pop_front();
        if (events.empty()) platform::clear_wake_event(events_waiting.get());
      }
      if (!send_all(fd, "data: " + data + "\n\n")) {
        std::lock_guard lock(mutex);
        events.push_front(std::move(data));
        platform::signal_wake_event(events_waiting.get());
        return;
      }
    }
  }
};

Result<std::unique_ptr<AttachServer>> AttachServer::start(App& app, std::string label,
                                                          AttachLimits limits, std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->app = app.weak_from_this();
  impl->label = std::move(label);
  auto secret = platform::random_hex(kSecretBytes);
  if (!secret) return fail("ATTACH_FAILED", "no random secret");
  impl->secret = std::move(*secret);
  auto listener =
      platform::TcpListener::listen(platform::Ipv4Address::loopback(), port, kListenBacklog);
  if (!listener) return fail("ATTACH_FAILED", listener.error().detail);
  impl->listener = std::move(*listener);
  impl->port = impl->listener.port();
  auto stop = platform::create_wake_event();
  if (!stop) return fail("ATTACH_FAILED", stop.error().detail);
  impl->stop_fd = std::move(*stop);
  auto waiting = platform::create_wake_event();
  if (!waiting) return fail("ATTACH_FAILED", waiting.error().detail);
  impl->events_waiting = std::move(*waiting);
  impl->acceptor = std::thread([p = impl.get()] { p->accept_loop(); });
  return std::unique_ptr<AttachServer>(new AttachServer(std::move(impl)));
}

AttachServer::AttachServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AttachServer::~AttachServer() {
  platform::signal_wake_event(impl_->stop_fd.get());
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    platform::signal_wake_event(impl_->events_waiting.get());
    for (auto& c : impl_->connections) {
      if (c.stream.valid()) platform::shutdown_stream(c.stream.fd());
    }
  }
  // No new connection appears: the acceptor has ended.
  for (auto& c : impl_->connections) {
    if (c.thread.joinable()) c.thread.join();
  }
  impl_->listener.close();
}

std::uint16_t AttachServer::port() const { return impl_->port; }
const std::string& AttachServer::secret() const { return impl_->secret; }
std::string AttachServer::origin() const { return impl_->origin(); }

void AttachServer::push_event(std::uint64_t handler, const json& message) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->events.size() >= kMaxQueuedEvents) impl_->events.pop_front();
  impl_->events.push_back(json{{"handler", handler}, {"message", message}}.dump(
      -1, ' ', false, json::error_handler_t::replace));
  platform::signal_wake_event(impl_->events_waiting.get());
}

}  // namespace qv::framework
