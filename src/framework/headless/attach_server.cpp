#include "framework/headless/attach_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/bridge_script.h"

namespace qv::framework {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxQueuedEvents = 4096;
constexpr int kReadTimeoutMs = 10'000;
constexpr std::string_view kSecretHeader = "x-qv-window-secret";

struct Request {
  std::string method;
  std::string target;                          // path with query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  std::string path() const { return target.substr(0, target.find_first_of("?#")); }
  // Value of a query parameter (percent-decoding of %XX only).
  std::string query(std::string_view key) const {
    auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::string_view rest = std::string_view(target).substr(q + 1);
    while (!rest.empty()) {
      auto amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      auto eq = pair.find('=');
      if (pair.substr(0, eq) == key && eq != std::string_view::npos) {
        std::string out;
        std::string_view v = pair.substr(eq + 1);
        for (std::size_t i = 0; i < v.size(); ++i) {
          if (v[i] == '%' && i + 2 < v.size()) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
          } else {
            out.push_back(v[i]);
          }
        }
        return out;
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    return {};
  }
};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 421:
      return "Misdirected Request";
    default:
      return "Error";
  }
}

void respond(int fd, int status, std::string_view type, std::string_view body,
             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
  head += "Content-Type: " + std::string(type) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& [k, v] : extra) head += k + ": " + v + "\r\n";
  head += "\r\n";
  send_all(fd, head);
  send_all(fd, body);
}

std::optional<Request> read_request(int fd, int& status) {
  std::string data;
  char buf[8192];
  std::size_t header_end = std::string::npos;
  status = 400;
  while (header_end == std::string::npos) {
    if (data.size() > kMaxHeaderBytes) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kReadTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
    header_end = data.find("\r\n\r\n");
  }
  Request req;
  std::string_view head = std::string_view(data).substr(0, header_end);
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto s1 = line.find(' ');
  auto s2 = line.find(' ', s1 == std::string_view::npos ? 0 : s1 + 1);
  if (s1 == std::string_view::npos || s2 == std::string_view::npos) return std::nullopt;
  req.method = std::string(line.substr(0, s1));
  req.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
  if (req.target.empty() || req.target.front() != '/') return std::nullopt;
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    auto colon = h.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name(h.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (req.headers.count(name)) return std::nullopt;  // a repeated header is refused
    req.headers.emplace(std::move(name), std::string(value));
    if (e == std::string_view::npos) break;
    rest.remove_prefix(e + 2);
  }
  std::size_t length = 0;
  if (auto cl = req.header("content-length"); !cl.empty()) {
    if (cl.find_first_not_of("0123456789") != std::string::npos || cl.size() > 9)
      return std::nullopt;
    length = std::stoul(cl);
    if (length > kMaxBodyBytes) {
      status = 413;
      return std::nullopt;
    }
  } else if (!req.header("transfer-encoding").empty()) {
    return std::nullopt;
  }
  req.body = data.substr(header_end + 4);
  while (req.body.size() < length) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kReadTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  req.body.resize(length);
  return req;
}

bool same_secret(const std::string& given, const std::string& secret) {
  return given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

std::string random_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace

struct AttachServer::Impl {
  std::weak_ptr<App> app;
  std::string label;
  int listen_fd = -1;
  int stop_fd = -1;
  std::uint16_t port = 0;
  std::string secret;
  std::thread acceptor;

  std::mutex mutex;
  std::condition_variable events_ready;
  std::deque<std::string> events;  // SSE data lines (JSON)
  bool stopping = false;
  struct Connection {
    int fd;
    std::thread thread;
    bool done = false;
  };
  std::list<Connection> connections;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      auto& c = connections.emplace_back(Connection{fd, {}, false});
      c.thread = std::thread([this, &c] { serve(c); });
    }
  }

  void serve(Connection& c) {
    const int fd = c.fd;
    int status = 400;
    auto req = read_request(fd, status);
    if (!req) {
      respond(fd, status, "text/plain", status_text(status));
    } else {
      handle(fd, *req);
    }
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mutex);
    ::close(fd);
    c.fd = -1;
    c.done = true;
  }

  void handle(int fd, const Request& req) {
    if (req.header("host") != "127.0.0.1:" + std::to_string(port)) {
      return respond(fd, 421, "text/plain", "wrong host");
    }
    if (auto o = req.header("origin"); !o.empty() && o != origin()) {
      return respond(fd, 403, "text/plain", "origin not allowed");
    }
    const std::string path = req.path();
    if (path == "/__qv/bridge.js") {
      if (req.method != "GET") return respond(fd, 405, "text/plain", "method not allowed");
      if (!same_secret(req.query("secret"), secret))
        return respond(fd, 403, "text/plain", "forbidden");
      return respond(fd, 200, "text/javascript; charset=utf-8",
                     http_bridge_script(label, origin(), secret));
    }
    if (path == "/__qv/invoke") {
      if (req.method != "POST") return respond(fd, 405, "text/plain", "method not allowed");
      if (!same_secret(req.header(std::string(kSecretHeader)), secret)) {
        return respond(fd, 403, "text/plain", "forbidden");
      }
      return invoke(fd, req);
    }
    if (path == "/__qv/events") {
      if (req.method != "GET") return respond(fd, 405, "text/plain", "method not allowed");
      if (!same_secret(req.query("secret"), secret))
        return respond(fd, 403, "text/plain", "forbidden");
      return stream_events(fd);
    }
    if (path.starts_with("/__qv/")) return respond(fd, 404, "text/plain", "not found");
    if (req.method != "GET" && req.method != "HEAD") {
      return respond(fd, 405, "text/plain", "method not allowed");
    }
    auto app_ref = app.lock();
    if (!app_ref || !app_ref->config().assets) return respond(fd, 404, "text/plain", "not found");
    auto asset = app_ref->config().assets->resolve(req.target);
    if (!asset) return respond(fd, 404, "text/plain", "not found");
    std::vector<std::pair<std::string, std::string>> extra;
    if (asset->csp) extra.emplace_back("Content-Security-Policy", *asset->csp);
    respond(fd, 200, asset->mime, req.method == "HEAD" ? std::string_view() : asset->bytes, extra);
  }

  void invoke(int fd, const Request& req) {
    json body;
    try {
      body = json::parse(req.body);
    } catch (const json::exception&) {
      return respond(fd, 400, "text/plain", "invalid JSON");
    }
    if (!body.is_object() || !body.contains("command") || !body["command"].is_string()) {
      return respond(fd, 400, "text/plain", "command missing");
    }
    json args = body.contains("args") ? body["args"] : json::object();
    auto app_ref = app.lock();
    if (!app_ref) return respond(fd, 404, "text/plain", "application ended");
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    app_ref->invoke(label, body["command"].get<std::string>(), std::move(args),
                    [answer](CommandResult result) { answer->set_value(std::move(result)); });
    app_ref.reset();
    CommandResult result = future.get();
    json out = result ? json{{"resolved", *result}} : json{{"rejected", result.error()}};
    respond(fd, 200, "application/json", out.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  void stream_events(int fd) {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n: connected\n\n";
    if (!send_all(fd, head)) return;
    std::unique_lock lock(mutex);
    for (;;) {
      events_ready.wait(lock, [this] { return stopping || !events.empty(); });
      if (stopping) return;
      std::string data = std::move(events.front());
      events.pop_front();
      lock.unlock();
      const bool sent = send_all(fd, "data: " + data + "\n\n");
      lock.lock();
      if (!sent) {
        events.push_front(std::move(data));  // the next stream gets it
        return;
      }
    }
  }
};

Result<std::unique_ptr<AttachServer>> AttachServer::start(App& app, std::string label) {
  auto impl = std::make_unique<Impl>();
  impl->app = app.weak_from_this();
  impl->label = std::move(label);
  impl->secret = random_secret();
  if (impl->secret.empty()) return fail("ATTACH_FAILED", "no random secret");
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return fail("ATTACH_FAILED", std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(impl->listen_fd, 64) != 0 ||
      ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string why = std::strerror(errno);
    ::close(impl->listen_fd);
    return fail("ATTACH_FAILED", why);
  }
  impl->port = ntohs(addr.sin_port);
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->stop_fd < 0) {
    ::close(impl->listen_fd);
    return fail("ATTACH_FAILED", std::strerror(errno));
  }
  impl->acceptor = std::thread([p = impl.get()] { p->accept_loop(); });
  return std::unique_ptr<AttachServer>(new AttachServer(std::move(impl)));
}

AttachServer::AttachServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AttachServer::~AttachServer() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(impl_->stop_fd, &one, sizeof(one));
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->events_ready.notify_all();
    for (auto& c : impl_->connections) {
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
  }
  // No new connection appears: the acceptor has ended.
  for (auto& c : impl_->connections) {
    if (c.thread.joinable()) c.thread.join();
  }
  ::close(impl_->listen_fd);
  ::close(impl_->stop_fd);
}

std::uint16_t AttachServer::port() const { return impl_->port; }
const std::string& AttachServer::secret() const { return impl_->secret; }
std::string AttachServer::origin() const { return impl_->origin(); }

void AttachServer::push_event(std::uint64_t handler, const json& message) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->events.size() >= kMaxQueuedEvents) impl_->events.pop_front();
  impl_->events.push_back(json{{"handler", handler}, {"message", message}}.dump(
      -1, ' ', false, json::error_handler_t::replace));
  impl_->events_ready.notify_all();
}

}  // namespace qv::framework
