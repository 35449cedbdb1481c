// The demo hub served on an ephemeral loopback port, driven by real HTTP.
#include "hub_runtime/synthetic_local_hub.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accept_failures.h"
#include "demo_push.h"
#include "http_client.h"
#include "support/eventually.h"
#include "support/load_scale.h"
#include "support/ports.h"

namespace qv::hub_runtime {
namespace {

using nlohmann::json;
using testing_http::Answer;
using testing_http::Connection;
using testing_http::http_exchange;
using testing_http::program_op;
using testing_http::push_body;
using testing_http::request;
using namespace std::chrono_literals;

constexpr std::string_view kWebView = kSyntheticWebViewOrigin;

std::string json_head(int status, std::string_view reason, std::size_t length) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(length) +
         "\r\nCache-Control: no-store\r\nX-Quorvane-Safety-Mode: synthetic_localhost_only\r\n"
         "Connection: close";
}

std::string cors_lines(std::string_view origin) {
  return "\r\nAccess-Control-Allow-Origin: " + std::string(origin) +
         "\r\nVary: Origin\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Max-Age: 600";
}

std::string exact(int status, std::string_view reason, std::string_view body,
                  std::optional<std::string_view> origin = std::nullopt) {
  return json_head(status, reason, body.size()) + (origin ? cors_lines(*origin) : "") + "\r\n\r\n" +
         std::string(body);
}

class DemoHubServer : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(SyntheticHubOptions options = {}) {
    options.port = 0;
    hub = start_synthetic_hub(std::move(options));
    const auto bound = hub.wait_listening(5s);
    ASSERT_TRUE(bound.has_value());
    port = *bound;
  }

  Answer get(std::string_view target, std::string_view headers = {}) {
    return http_exchange(port, request(port, "GET", target, {}, headers));
  }
  Answer post(std::string_view target, std::string_view body, std::string_view headers = {}) {
    return http_exchange(port, request(port, "POST", target, body, headers));
  }
  Answer pull(std::string_view query) { return get("/sync/v1/pull?" + std::string(query)); }

  SyntheticHubHandle hub;
  std::uint16_t port = 0;
};

TEST_F(DemoHubServer, HealthIsAnsweredByteForByte) {
  const std::string body = synthetic_health_body().dump();
  EXPECT_EQ(get("/health").raw, exact(200, "OK", body));
  EXPECT_EQ(get("/health?probe=1").raw, exact(200, "OK", body));
  EXPECT_EQ(get("/health", "Origin: " + std::string(kWebView) + "\r\n").raw,
            exact(200, "OK", body, kWebView));
}

TEST_F(DemoHubServer, RoutesAndServerErrors) {
  const std::string not_found =
      R"({"errorCode":"NOT_FOUND","message":"지원하지 않는 localhost 경로입니다."})";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    std::string name, request, answer;
  };
  const std::vector<Case> cases{
      {"trailing slash", request(port, "GET", "/health/"), exact(404, "Not Found", not_found)},
      {"lower-case method", request(port, "get", "/health"), exact(404, "Not Found", not_found)},
      {"POST of health", request(port, "POST", "/health", "{}"),
       exact(404, "Not Found", not_found)},
      {"GET of push", request(port, "GET", "/sync/v1/push"), exact(404, "Not Found", not_found)},
      {"method without target", "GET\r\n" + host + "\r\n", exact(404, "Not Found", not_found)},
      {"not found with origin", request(port, "GET", "/x", {}, "Origin: http://127.0.0.1:5173\r\n"),
       exact(404, "Not Found", not_found, "http://127.0.0.1:5173")},
      {"nothing sent", "",
       exact(400, "Bad Request",
             R"({"errorCode":"INVALID_REQUEST","message":"올바른 HTTP 요청이 아닙니다."})")},
      {"head cut short", "GET /health HTTP/1.1\r\n" + host,
       exact(400, "Bad Request",
             R"({"errorCode":"INVALID_REQUEST","message":"올바른 HTTP 요청이 아닙니다."})")},
      {"empty request line", "\r\n" + host + "\r\n",
       exact(400, "Bad Request",
             R"({"errorCode":"INVALID_REQUEST","message":"요청 행이 없습니다."})")},
      {"push not JSON",
       request(port, "POST", "/sync/v1/push",
               "{\"a\":", "Origin: " + std::string(kWebView) + "\r\n"),
       exact(400, "Bad Request",
             R"({"errorCode":"INVALID_JSON","message":"올바른 JSON 요청이 아닙니다."})", kWebView)},
      {"push too deep",
       request(port, "POST", "/sync/v1/push", std::string(200, '[') + std::string(200, ']')),
       exact(400, "Bad Request",
             R"({"errorCode":"INVALID_JSON","message":"올바른 JSON 요청이 아닙니다."})")},
      {"push member twice",
       request(port, "POST", "/sync/v1/push", R"({"contractVersion":1,"contractVersion":1})"),
       exact(400, "Bad Request",
             R"({"errorCode":"INVALID_JSON","message":"올바른 JSON 요청이 아닙니다."})")},
  };
  for (const auto& c : cases) EXPECT_EQ(http_exchange(port, c.request).raw, c.answer) << c.name;

  // Bytes beyond the declared length are part of the body.
  std::string extra = request(port, "POST", "/sync/v1/push", push_body(json::array())) + "x";
  EXPECT_EQ(http_exchange(port, extra).json().at("errorCode"), "INVALID_JSON");
}

TEST_F(DemoHubServer, DeclaredLengthRules) {
  // A length that promises more than arrives: processed once the peer ends.
  const std::string body = push_body(json::array());
  std::string promise = request(port, "POST", "/sync/v1/push", body);
  promise.replace(promise.find("Content-Length: ") + 16, std::to_string(body.size()).size(),
                  "9999");
  const Answer answer = http_exchange(port, promise);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json().at("serverHighWatermark"), 0);

  // A length line in any capitals declares the body: the body sent after the
  // head (once the server had the head alone) is read in full.
  for (const std::string name : {"Content-length", "CONTENT-LENGTH", "content-length"}) {
    Connection connection(port);
    ASSERT_TRUE(
        connection.send("POST /sync/v1/push HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\n" + name + ": " + std::to_string(body.size()) + "\r\n\r\n"));
    // The hub must still be waiting for the body: an early answer is the fault.
    EXPECT_FALSE(connection.readable_within(300ms)) << name;
    ASSERT_TRUE(connection.send(body));
    const Answer full = testing_http::parse_answer(connection.read_all());
    EXPECT_EQ(full.status, 200) << name;
  }

  // A length that is not 1-9 ASCII digits, or declared twice, is refused.
  const std::string refused = exact(
      400, "Bad Request",
      R"({"errorCode":"INVALID_REQUEST","message":"Content-Length 헤더가 올바르지 않습니다."})");
  const std::string twice = std::to_string(body.size());
  const std::vector<std::pair<std::string, std::string>> bad_lengths{
      {"negative", "Content-Length: -1\r\n"},
      {"not digits", "Content-Length: abc\r\n"},
      {"23 digits", "Content-Length: " + std::string(23, '1') + "\r\n"},
      {"ten digits", "Content-Length: 0000000001\r\n"},
      {"signed", "Content-Length: +1\r\n"},
      {"twice", "Content-Length: " + twice + "\r\nContent-Length: " + twice + "\r\n"},
      {"twice in other capitals", "Content-Length: " + twice + "\r\ncontent-LENGTH: 1\r\n"},
  };
  for (const auto& [name, line] : bad_lengths) {
    const std::string text =
        "POST /sync/v1/push HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + line +
        "\r\n" + body;
    EXPECT_EQ(http_exchange(port, text).raw, refused) << name;
  }
}

TEST_F(DemoHubServer, PreflightAndOrigins) {
  const std::string preflight = json_head(204, "No Content", 0);
  struct Case {
    std::string header;
    std::optional<std::string> echoed;
  };
  const std::vector<Case> cases{
      {"Origin: " + std::string(kWebView), std::string(kWebView)},
      {"Origin: http://127.0.0.1:5173", "http://127.0.0.1:5173"},
      {"origin:   http://127.0.0.1:1  ", "http://127.0.0.1:1"},
      {"Origin: http://127.0.0.1:", "http://127.0.0.1:"},
      {"Origin: http://localhost:5173", std::nullopt},
      {"Origin: https://127.0.0.1:5173", std::nullopt},
      {"Origin: HTTP://127.0.0.1:5173", std::nullopt},
      {"Origin: http://127.0.0.1", std::nullopt},
      {"Origin: " + std::string(kWebView) + ".evil", std::nullopt},
      {"ORIGIN: http://127.0.0.1:5173", "http://127.0.0.1:5173"},
      {"oRiGiN: http://127.0.0.1:5173", "http://127.0.0.1:5173"},
      {"Origin: http://127.0.0.1:1\rX-Injected: 1", std::nullopt},
      {"Origin: http://evil.example\r\nOrigin: http://127.0.0.1:1", std::nullopt},
  };
  for (const auto& c : cases) {
    const Answer answer =
        http_exchange(port, request(port, "OPTIONS", "/anything?x=1", {}, c.header + "\r\n"));
    EXPECT_EQ(answer.raw, preflight + (c.echoed ? cors_lines(*c.echoed) : "") + "\r\n\r\n")
        << c.header;
  }
}

TEST_F(DemoHubServer, RequestSizeCap) {
  // Builds a push request of exactly `total` bytes (white space pads the body).
  auto sized = [&](std::size_t total) {
    const std::string json_text = push_body(json::array({program_op("a", "r1", 0)}));
    std::string head;
    std::size_t body_size = 0;
    for (int round = 0; round < 3; ++round) {
      head = "POST /sync/v1/push HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
             "\r\nOrigin: " + std::string(kWebView) +
             "\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
      body_size = total - head.size();
    }
    return head + json_text + std::string(body_size - json_text.size(), ' ');
  };
  const std::string at_cap = sized(kSyntheticRequestCap);
  ASSERT_EQ(at_cap.size(), kSyntheticRequestCap);
  const Answer accepted = http_exchange(port, at_cap);
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.json().at("acknowledgements").at(0).at("status"), "applied");

  const std::string over = sized(kSyntheticRequestCap + 1);
  ASSERT_EQ(over.size(), kSyntheticRequestCap + 1);
  EXPECT_EQ(
      http_exchange(port, over).raw,
      exact(
          413, "Payload Too Large",
          R"({"errorCode":"REQUEST_TOO_LARGE","message":"요청 본문은 1 MiB를 넘을 수 없습니다."})"));
}

TEST_F(DemoHubServer, PushOutcomesAndPullOverHttp) {
  const std::string origin = "Origin: http://127.0.0.1:1420\r\n";
  json rejected = program_op("bad", "r9", 0);
  rejected["operationSignature"] = "signed";
  const Answer first =
      post("/sync/v1/push",
           push_body(json::array({program_op("a", "r1", 0), program_op("a", "r1", 0),
                                  program_op("c", "r1", 0), rejected})),
           origin);
  ASSERT_EQ(first.status, 200);
  EXPECT_TRUE(first.has_header("Access-Control-Allow-Origin: http://127.0.0.1:1420"));
  const json acks = first.json().at("acknowledgements");
  EXPECT_EQ(acks.at(0).at("status"), "applied");
  EXPECT_EQ(acks.at(1).at("status"), "duplicate");
  EXPECT_EQ(acks.at(2).at("conflictType"), "SAME_BASE_REVISION");
  EXPECT_EQ(acks.at(3).at("errorCode"), "UNSIGNED_SYNTHETIC_ONLY");
  EXPECT_EQ(first.json().at("serverHighWatermark"), 1);

  // A request-level error still has status 200.
  const Answer wrong_realm = post("/sync/v1/push", R"({"contractVersion":1.0})");
  EXPECT_EQ(wrong_realm.status, 200);
  EXPECT_EQ(wrong_realm.json().at("errorCode"), "REALM_MISMATCH");

  for (int batch = 0; batch < 3; ++batch) {
    json ops = json::array();
    for (int i = 0; i < 100; ++i) {
      ops.push_back(program_op("p" + std::to_string(batch * 100 + i),
                               "n" + std::to_string(batch * 100 + i), 0));
    }
    ASSERT_EQ(post("/sync/v1/push", push_body(ops)).status, 200);
  }
  // 301 changes: page through them under a fixed high watermark.
  const json page = pull("realmId=demo-localhost&highWatermarkServerSeq=250").json();
  EXPECT_EQ(page.at("changes").size(), 200u);
  EXPECT_TRUE(page.at("hasMore"));
  EXPECT_EQ(page.at("nextAfterServerSeq"), 200);
  EXPECT_EQ(page.at("highWatermarkServerSeq"), 250);
  const json rest =
      pull("realmId=demo-localhost&afterServerSeq=200&highWatermarkServerSeq=250").json();
  EXPECT_EQ(rest.at("changes").size(), 50u);
  EXPECT_FALSE(rest.at("hasMore"));
  EXPECT_EQ(rest.at("nextAfterServerSeq"), 250);
  EXPECT_EQ(pull("realmId=demo-localhost&afterServerSeq=250").json().at("changes").size(), 51u);

  const Answer refused = pull("realmId=demo-lan");
  EXPECT_EQ(
      refused.raw,
      exact(
          200, "OK",
          R"({"errorCode":"REALM_MISMATCH","message":"pull Realm이 허브와 일치하지 않습니다."})"));
}

TEST_F(DemoHubServer, HostMustNameTheHub) {
  const std::string forbidden =
      exact(403, "Forbidden",
            R"({"errorCode":"HOST_NOT_ALLOWED","message":"허용되지 않은 Host 헤더입니다."})");
  const std::string own = "127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> heads{
      "GET /health HTTP/1.1\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: rebind.example:" + std::to_string(port) + "\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1:1" + std::to_string(port) + "\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: " + own + "\r\nHost: evil.example\r\n\r\n",
      "OPTIONS / HTTP/1.1\r\nHost: evil.example\r\nOrigin: http://127.0.0.1:1\r\n\r\n",
      "POST /sync/v1/push HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 2\r\n\r\n{}",
  };
  for (const auto& head : heads) EXPECT_EQ(http_exchange(port, head).raw, forbidden) << head;
  EXPECT_EQ(http_exchange(port, "GET /health HTTP/1.1\r\nhost:  " + own + " \r\n\r\n").status, 200);
}

TEST_F(DemoHubServer, PushFromAForeignPageIsRefused) {
  const std::string forbidden =
      exact(403, "Forbidden",
            R"({"errorCode":"ORIGIN_NOT_ALLOWED","message":"허용되지 않은 출처의 요청입니다."})");
  const std::string body = push_body(json::array({program_op("a", "r1", 0)}));
  for (const std::string origin :
       {"Origin: https://evil.example\r\n", "Origin: null\r\n", "ORIGIN: http://localhost:1\r\n",
        "Origin: http://127.0.0.1:1\r\nOrigin: https://evil.example\r\n"}) {
    EXPECT_EQ(post("/sync/v1/push", body, origin).raw, forbidden) << origin;
    EXPECT_EQ(post("/nowhere", body, origin).raw, forbidden) << origin;
  }
  EXPECT_EQ(pull("realmId=demo-localhost").json().at("changes").size(), 0u);

  // Reads and preflights carry no cross-origin lines for it; a push without
  // Origin (not from a browser) or from an allowed page is served.
  const Answer read = get("/health", "Origin: https://evil.example\r\n");
  EXPECT_EQ(read.status, 200);
  EXPECT_FALSE(read.has_cors());
  EXPECT_EQ(post("/sync/v1/push", body).status, 200);
  const Answer allowed = post("/sync/v1/push", body, "Origin: " + std::string(kWebView) + "\r\n");
  EXPECT_EQ(allowed.json().at("acknowledgements").at(0).at("status"), "duplicate");
  EXPECT_TRUE(allowed.has_cors());
}

TEST_F(DemoHubServer, ListenerOutlivesExhaustedDescriptors) {
  // The client's socket exists before the process runs out of descriptors;
  // the hub's accept then fails (EMFILE) until the limit is raised again.
  const int failed_before = testing_http::accepts_out_of_descriptors();
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit exhausted = original;
  exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const std::string text = request(port, "GET", "/health");
  ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
  const bool accept_failed =
      test::eventually([&] { return testing_http::accepts_out_of_descriptors() > failed_before; });
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_EQ(connected, 0);
  ASSERT_TRUE(accept_failed) << "no accept of the hub failed for want of a descriptor ("
                             << test::load_note() << ")";

  pollfd p{client, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  char buffer[64] = {};
  ASSERT_GT(::recv(client, buffer, sizeof buffer - 1, 0), 12);
  EXPECT_TRUE(std::string_view(buffer).starts_with("HTTP/1.1 200 OK"));
  ::close(client);
  EXPECT_EQ(get("/health").status, 200);
}

class DemoHubDeadline : public DemoHubServer {
 protected:
  void SetUp() override {
    SyntheticHubOptions options;
    options.request_deadline = 300ms;
    start(std::move(options));
  }
};

TEST_F(DemoHubDeadline, SilentPeerIsClosedWithoutAnswer) {
  Connection connection(port);
  connection.send("GET /health HTTP/1.1\r\n");
  EXPECT_EQ(connection.read_all(), "");
}

TEST_F(DemoHubDeadline, TricklingPeerIsCutOffByTheOverallDeadline) {
  // Sends a byte every 20 ms, far more often than the deadline: a per-read
  // time-out would never fire. Gives up after 5 s.
  Connection connection(port);
  ASSERT_TRUE(connection.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Slow: "));
  bool cut_off = false;
  std::string received;
  for (int i = 0; i < 250 && !cut_off; ++i) {
    if (connection.readable_within(20ms)) {
      char buffer[256];
      const ssize_t n = ::recv(connection.fd(), buffer, sizeof buffer, 0);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      cut_off = n <= 0;
    } else if (!connection.send("a")) {
      cut_off = true;
    }
  }
  EXPECT_TRUE(cut_off);
  EXPECT_EQ(received, "");
}

// One row of the kernel's table of IPv4 TCP sockets (/proc/net/tcp).
struct TcpSocket {
  unsigned long local_port = 0;
  unsigned long remote_port = 0;
  std::string state;         // "01" established, "0A" listening
  unsigned long unread = 0;  // bytes received and not yet read
  unsigned long inode = 0;   // 0 for a connection not accepted yet
};

std::vector<TcpSocket> tcp_sockets() {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  const auto port_of = [](const std::string& address) {
    const auto colon = address.find(':');
    return colon == std::string::npos ? 0ul : std::stoul(address.substr(colon + 1), nullptr, 16);
  };
  std::vector<TcpSocket> sockets;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid,
        timeout;
    unsigned long inode = 0;
    fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >>
        uid >> timeout >> inode;
    const auto queue_colon = queues.find(':');
    if (!fields || queue_colon == std::string::npos) continue;
    sockets.push_back({port_of(local_address), port_of(remote_address), state,
                       std::stoul(queues.substr(queue_colon + 1), nullptr, 16), inode});
  }
  return sockets;
}

// Whether the hub has accepted the connection `client` opened: the kernel
// gives the hub's end of it a socket inode only once it is accepted.
bool accepted(const Connection& client) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  const unsigned long client_port = ntohs(local.sin_port);
  return std::ranges::any_of(tcp_sockets(), [&](const TcpSocket& socket) {
    return socket.remote_port == client_port && socket.inode != 0;
  });
}

// The connections the hub on `port` holds open: its ends of connections that
// it accepted and has not closed (the kernel shows a socket inode only for
// those), read from one pass over the kernel's table.
std::size_t held_by_hub(std::uint16_t port) {
  return std::ranges::count_if(tcp_sockets(), [&](const TcpSocket& socket) {
    return socket.local_port == port && socket.state != "0A" && socket.inode != 0;
  });
}

// The hub's ends of the connections it holds on `port` and the bytes waiting
// in them that it has not read yet.
struct HubEnds {
  std::size_t held = 0;
  std::size_t unread = 0;
};
HubEnds hub_ends(std::uint16_t port) {
  HubEnds ends;
  for (const auto& socket : tcp_sockets()) {
    if (socket.local_port != port || socket.state != "01") continue;
    ++ends.held;
    ends.unread += socket.unread;
  }
  return ends;
}

// Looks at how many connections the hub holds, again and again, until it is
// dropped: the most it saw.
class HeldSampler {
 public:
  explicit HeldSampler(std::uint16_t port)
      : thread_([this, port] {
          while (!done_) {
            most_ = std::max(most_.load(), held_by_hub(port));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~HeldSampler() { stop(); }
  std::size_t stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return most_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> most_{0};
  std::thread thread_;
};

class DemoHubCap : public DemoHubServer {
 protected:
  void SetUp() override {
    SyntheticHubOptions options;
    options.threads = 1;
    options.max_open_connections = 2;
    options.request_deadline = 10s;
    start(std::move(options));
  }
};

// Beyond the open connections a thread keeps, the oldest connection still
// sending its request makes room: a whole request is never kept waiting.
TEST_F(DemoHubCap, TheOldestUnfinishedRequestMakesRoomForANewConnection) {
  for (int i = 0; i < 12; ++i) {
    Connection connection(port);
    ASSERT_TRUE(connection.send(request(port, "GET", "/health"))) << i;
    EXPECT_EQ(testing_http::parse_answer(connection.read_all()).status, 200) << i;
  }
  Connection idle_a(port);
  ASSERT_TRUE(idle_a.send("G"));
  ASSERT_TRUE(test::eventually([&] { return accepted(idle_a); }))
      << "the hub did not accept the first unfinished request (" << test::load_note() << ")";
  Connection idle_b(port);
  ASSERT_TRUE(idle_b.send("G"));
  Connection whole(port);
  ASSERT_TRUE(whole.send(request(port, "GET", "/health")));
  EXPECT_EQ(testing_http::parse_answer(whole.read_all()).status, 200);
  EXPECT_EQ(idle_a.read_all(), "") << "the oldest unfinished request was not closed";
  EXPECT_FALSE(idle_b.readable_within(200ms)) << "a newer unfinished request was closed";
}

// At the bound, a new connection that comes to a thread holding no answered
// connection of its own makes room from another thread's answered ones (and
// waits in the listening socket's queue until that one is closed): a request
// still coming is never closed while an answered connection waits only for
// its peer's end.
TEST_F(DemoHubServer, RoomIsMadeFromTheAnsweredConnectionsOfEveryThread) {
  SyntheticHubOptions options;
  options.threads = 2;
  options.max_open_connections = 4;
  options.request_deadline = 120s;
  options.drain_after_answer = 120s;
  start(std::move(options));
  testing_http::reset_most_accepted(port);
  // Three answered connections whose peers keep them open, on the thread
  // that took them as their requests came with them.
  std::vector<std::unique_ptr<Connection>> answered;
  for (int i = 0; i < 3; ++i) {
    answered.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(answered.back()->send(request(port, "GET", "/health"))) << i;
    ASSERT_EQ(testing_http::parse_answer(answered.back()->read_all()).status, 200) << i;
  }
  // A request still coming: its thread moves behind the other one, which
  // takes the next connection with nothing answered of its own.
  Connection coming(port);
  ASSERT_TRUE(coming.send("GET /health HTTP/1.1\r\n"));
  ASSERT_TRUE(test::eventually([&] { return accepted(coming); }))
      << "the hub did not accept the request still coming (" << test::load_note() << ")";
  for (int i = 0; i < 4; ++i) {
    Connection next(port);
    ASSERT_TRUE(next.send(request(port, "GET", "/health"))) << i;
    EXPECT_EQ(testing_http::parse_answer(next.read_all()).status, 200) << "new connection " << i;
  }
  ASSERT_TRUE(coming.send("Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
  coming.shutdown_write();
  EXPECT_EQ(testing_http::parse_answer(coming.read_all()).status, 200)
      << "the request still coming was closed to make room";
  // Counted by the accepts and closes of the hub, never more than its bound
  // at once: a new connection waits in the listening socket's queue while
  // another thread closes an answered one for it.
  EXPECT_LE(testing_http::most_accepted_open(port), 4u);
}

// Clients that keep their answered connections open, one after another, to a
// hub of many threads: a connection that comes to a thread holding no
// answered connection of its own waits until another thread closed one for
// it. The hub never holds more than its bound, counted by its accepts and
// closes, and every client is answered.
TEST_F(DemoHubServer, TheBoundHoldsWhileOtherThreadsCloseAnsweredConnectionsForRoom) {
  constexpr std::size_t kBound = 8;
  SyntheticHubOptions options;
  options.threads = 16;
  options.max_open_connections = kBound;
  options.drain_after_answer = 120s;
  start(std::move(options));
  testing_http::reset_most_accepted(port);
  std::vector<std::unique_ptr<Connection>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(clients.back()->send(request(port, "GET", "/health"))) << i;
    const auto answer = testing_http::parse_answer(clients.back()->read_all(
        std::chrono::duration_cast<std::chrono::milliseconds>(test::scaled_limit(10s))));
    ASSERT_EQ(answer.status, 200) << "client " << i << " (" << test::load_note() << ")";
  }
  EXPECT_LE(testing_http::most_accepted_open(port), kBound);
}

// At the bound, stalled requests make room before one whose client sends
// steadily: a push sent in pieces from the first connection is answered while
// newer connections, each sending part of its request and then nothing, keep
// coming.
TEST_F(DemoHubCap, StalledRequestsMakeRoomBeforeOneStillSending) {
  SyntheticHubOptions options;
  options.threads = 1;
  options.max_open_connections = 8;
  options.request_deadline = 120s;
  start(std::move(options));
  json op = program_op("steady");
  op["payload"]["name"] = std::string(600'000, 's');
  const std::string push = request(port, "POST", "/sync/v1/push", push_body(json::array({op})));
  const std::string stalled =
      "POST /sync/v1/push HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(20'000, ' ');
  Connection steady(port);
  ASSERT_TRUE(steady.send(std::string_view(push).substr(0, 1000)));
  ASSERT_TRUE(test::eventually([&] { return accepted(steady); }))
      << "the hub did not accept the steady client (" << test::load_note() << ")";
  // Newer stalled connections come far less often than the steady client's
  // pieces, however loaded the machine.
  const auto pause = std::chrono::milliseconds(static_cast<int>(20 * test::load_factor()));
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    std::vector<std::unique_ptr<Connection>> peers;
    while (flooding) {
      peers.push_back(std::make_unique<Connection>(port));
      peers.back()->send(stalled);
      std::this_thread::sleep_for(pause);
    }
  });
  bool sent = true;
  for (std::size_t at = 1000; sent && at < push.size(); at += 5000) {
    sent = steady.send(std::string_view(push).substr(at, 5000));
    std::this_thread::sleep_for(pause / 4);
  }
  const auto answer = testing_http::parse_answer(steady.read_all(
      std::chrono::duration_cast<std::chrono::milliseconds>(test::scaled_limit(15s))));
  flooding = false;
  flood.join();
  EXPECT_TRUE(sent) << "the steady client was cut off while sending";
  EXPECT_EQ(answer.status, 200) << answer.raw.substr(0, 300);
}

// How many times longer than on an idle machine a wait may take here: the
// load average per processor, at least 1.
double load_factor() {
  double load[1] = {0};
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (::getloadavg(load, 1) != 1 || cpus <= 0) return 4;
  return std::max(1.0, load[0] / static_cast<double>(cpus));
}

// Room for `peers` connections whose descriptors and the hub's live in this
// one process.
void make_room_for_peers(std::size_t peers) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 4 * peers) {
    rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4 * peers);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_GE(raised.rlim_cur, 4 * peers) << "the descriptor limit cannot be raised for the test";
  }
}

// Opens `count` peers that each send `head` (a request head without its
// blank line): first 250 KB each, taking about all of the hub's room for
// requests between them, until the hub stops reading them; then the rest,
// each until the hub stops taking its bytes for a moment, so that every
// connection holding room waits for more.
std::vector<std::unique_ptr<Connection>> peers_waiting_for_room(std::uint16_t port,
                                                                std::size_t count,
                                                                const std::string& head) {
  std::vector<std::unique_ptr<Connection>> peers;
  for (std::size_t i = 0; i < count; ++i) {
    peers.push_back(std::make_unique<Connection>(port));
    EXPECT_TRUE(peers.back()->connected()) << i;
  }
  constexpr std::size_t kFirst = 250'000;
  for (auto& peer : peers) EXPECT_TRUE(peer->send(std::string_view(head).substr(0, kFirst)));
  const auto look_again = std::chrono::milliseconds(static_cast<int>(200 * test::load_factor()));
  std::size_t unread = SIZE_MAX;
  EXPECT_TRUE(test::eventually([&] {
    const HubEnds ends = hub_ends(port);
    const bool still = ends.held == count && ends.unread == unread;
    unread = ends.unread;
    if (!still) std::this_thread::sleep_for(look_again);
    return still;
  })) << "the hub went on reading the first parts ("
      << test::load_note() << ")";
  std::vector<std::thread> senders;
  for (auto& peer : peers) {
    senders.emplace_back([&head, fd = peer->fd()] {
      const timeval timeout{0, 300'000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      std::string_view rest = std::string_view(head).substr(kFirst);
      while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    });
  }
  for (auto& sender : senders) sender.join();
  return peers;
}

// A push of one operation whose payload holds 100 KB: the hub's answer.
Answer push_of_100_kb(std::uint16_t port, const std::string& name) {
  json op = program_op(name);
  op["payload"]["name"] = std::string(100'000, 'n');
  Connection pusher(port);
  EXPECT_TRUE(pusher.send(request(port, "POST", "/sync/v1/push", push_body(json::array({op})))));
  return testing_http::parse_answer(pusher.read_all(
      std::chrono::duration_cast<std::chrono::milliseconds>(test::scaled_limit(15s))));
}

// Peers that send a long request head (no blank line, longer than a request
// may be) as fast as the hub reads it, more of them than the hub's room for
// requests takes, each waiting for more room than is left: once they close,
// or while they stay, their request deadline ends them, the room they held is
// the hub's again and a push of 100 KB is answered.
TEST_F(DemoHubServer, RoomHeldByRequestsWaitingForRoomComesBackByTheirDeadline) {
  constexpr std::size_t kPeers = 128;
  ASSERT_NO_FATAL_FAILURE(make_room_for_peers(kPeers));
  struct Case {
    const char* name;
    bool peers_close;
  };
  // Long enough for the peers to take the room first, however loaded the
  // machine.
  const auto deadline = std::chrono::milliseconds(static_cast<int>(8000 * test::load_factor()));
  for (const Case& c : {Case{"peers that close", true}, Case{"peers that stay", false}}) {
    SCOPED_TRACE(c.name);
    SyntheticHubOptions options;
    options.request_deadline = deadline;
    options.room_wait = deadline;
    start(std::move(options));
    const std::string head = "GET /health HTTP/1.1\r\nX-Long: " + std::string(1'200'000, 'a');
    auto peers = peers_waiting_for_room(port, kPeers, head);
    if (c.peers_close) peers.clear();

    const auto answer = push_of_100_kb(port, "pushed-meanwhile");
    EXPECT_EQ(answer.status, 200) << answer.raw.substr(0, 300);
    EXPECT_NE(answer.body.find(R"("status":"applied")"), std::string::npos)
        << answer.body.substr(0, 300);
    // The hub ended each peer by its deadline (or once it answered it).
    EXPECT_TRUE(test::eventually([&] { return hub_ends(port).held == 0; }))
        << hub_ends(port).held << " connections still held (" << test::load_note() << ")";
  }
}

// Peers that send a long request head (no blank line), more of them than
// the hub's room for requests takes, and then close, with a request deadline
// of ten minutes: the room comes back long before it, so a push of 100 KB is
// answered and the hub holds nothing. The heads come in two steps: the first
// 250 KB each, taking the room between them, then more than any connection
// has room for, so that every connection that holds room waits for more.
// Heads within the cap: the connections waiting for room see their peers
// close, even with no bound on their wait. Heads past the cap: the peers'
// ends wait behind more bytes than the hub's sockets take, and the bound on
// a wait for room ends those connections.
TEST_F(DemoHubServer, RoomOfRequestsWaitingForRoomComesBackWhenTheirPeersClose) {
  constexpr std::size_t kPeers = 128;
  ASSERT_NO_FATAL_FAILURE(make_room_for_peers(kPeers));
  // Long enough for the peers to take the room first, however loaded the
  // machine, and far shorter than the request deadline.
  const auto bounded = std::chrono::milliseconds(static_cast<int>(8000 * test::load_factor()));
  struct Case {
    const char* name;
    std::size_t head;  // bytes of the head's one long line
    std::chrono::milliseconds room_wait;
  };
  for (const Case& c : {Case{"heads within the cap", 600'000, 10min},
                        Case{"heads past the cap", 1'200'000, bounded}}) {
    SCOPED_TRACE(c.name);
    SyntheticHubOptions options;
    options.request_deadline = 10min;
    options.room_wait = c.room_wait;
    start(std::move(options));
    const std::string head = "GET /health HTTP/1.1\r\nX-Long: " + std::string(c.head, 'a');
    auto peers = peers_waiting_for_room(port, kPeers, head);
    // Then the peers close.
    peers.clear();

    const auto answer = push_of_100_kb(port, "pushed-after-the-peers-closed");
    EXPECT_EQ(answer.status, 200) << answer.raw.substr(0, 300) << " (" << test::load_note() << ")";
    // Their ends closed too, not only answered (the peers' ends are gone).
    EXPECT_TRUE(test::eventually([&] { return held_by_hub(port) == 0; }))
        << held_by_hub(port) << " connections still held (" << test::load_note() << ")";
  }
}

// Below the bound on open connections, 300 peers each declare a push body of
// 1 MB, send 100 KB of it and then nothing, and connect again once the hub
// closed them (by the request deadline): a push of 600 KB sent meanwhile at
// full speed is answered. The room for requests being received is held for
// the bytes that came, so those peers leave room for it.
TEST_F(DemoHubServer, APushIsAnsweredBesidePeersThatDeclareLargeBodiesAndStall) {
  constexpr std::size_t kPeers = 300;
  ASSERT_NO_FATAL_FAILURE(make_room_for_peers(kPeers));
  const std::string stalled =
      "POST /sync/v1/push HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Length: 1000000\r\n\r\n" + std::string(100'000, ' ');
  std::atomic<bool> stalling{true};
  std::atomic<std::size_t> stalled_once{0};
  std::vector<std::thread> peers;
  for (std::size_t i = 0; i < kPeers; ++i) {
    peers.emplace_back([&] {
      while (stalling) {
        Connection peer(port);
        const timeval timeout{1, 0};
        ::setsockopt(peer.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        peer.send(stalled);
        ++stalled_once;
        peer.read_all(std::chrono::duration_cast<std::chrono::milliseconds>(
            test::scaled_limit(10s)));  // until the hub closes it
      }
    });
  }
  EXPECT_TRUE(test::eventually([&] { return stalled_once >= 2 * kPeers; }))
      << "the peers did not send their parts twice (" << test::load_note() << ")";
  json op = program_op("sent-at-full-speed");
  op["payload"]["name"] = std::string(600'000, 's');
  Connection pusher(port);
  const bool sent =
      pusher.send(request(port, "POST", "/sync/v1/push", push_body(json::array({op}))));
  const auto answer = testing_http::parse_answer(pusher.read_all(
      std::chrono::duration_cast<std::chrono::milliseconds>(test::scaled_limit(15s))));
  stalling = false;
  for (auto& peer : peers) peer.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(answer.status, 200) << answer.raw.substr(0, 300) << " (" << test::load_note() << ")";
}

// Clients that connect first and send their requests a moment later (as a
// browser opening connections ahead does) all get their answers: the hub's
// bound on open connections is the whole hub's, not each thread's share.
TEST_F(DemoHubServer, ClientsThatSendTheirRequestsAfterConnectingAreAllAnswered) {
  constexpr std::size_t kClients = 256;
  ASSERT_NO_FATAL_FAILURE(make_room_for_peers(kClients));
  std::vector<std::unique_ptr<Connection>> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  // Every client is connected before the first one sends.
  for (std::size_t i = 0; i < kClients; ++i) {
    ASSERT_TRUE(clients[i]->send(request(port, "GET", "/health"))) << i;
  }
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
      qv::test::scaled_limit(std::chrono::seconds(10)));
  std::vector<std::size_t> unanswered;
  for (std::size_t i = 0; i < kClients; ++i) {
    if (testing_http::parse_answer(clients[i]->read_all(limit)).status != 200) {
      unanswered.push_back(i);
    }
  }
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " of " << kClients
                                  << " clients got no answer, the first being client "
                                  << (unanswered.empty() ? 0 : unanswered.front());
}

TEST_F(DemoHubServer, HealthIsAnsweredWhileAThousandPeersTrickleTheirRequests) {
  constexpr std::size_t kPeers = 1000;
  ASSERT_NO_FATAL_FAILURE(make_room_for_peers(kPeers));
  std::vector<std::unique_ptr<Connection>> peers;
  for (std::size_t i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(peers.back()->connected()) << i;
    ASSERT_TRUE(peers.back()->send("GET /health HTTP/1.1\r\nX-Slow: ")) << i;
  }
  // The peers go on sending a byte each, every few milliseconds, from here on.
  std::atomic<bool> trickling{true};
  std::atomic<std::size_t> rounds{0};
  std::thread trickler([&] {
    while (trickling) {
      for (auto& peer : peers) ::send(peer->fd(), "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++rounds;
      std::this_thread::sleep_for(5ms);
    }
  });
  while (rounds < 2) std::this_thread::sleep_for(1ms);

  const auto limit_ms = std::chrono::milliseconds(static_cast<int>(1000 * load_factor()));
  Connection health(port);
  ASSERT_TRUE(health.send(request(port, "GET", "/health")));
  const bool answered = health.readable_within(limit_ms);
  trickling = false;
  trickler.join();
  EXPECT_TRUE(answered) << "no answer within " << limit_ms.count() << " ms while " << kPeers
                        << " peers trickled";
  EXPECT_EQ(testing_http::parse_answer(health.read_all()).status, 200);
}

// The time of applying, from a test: throws `T` once armed.
template <class T>
struct FailingClock {
  std::atomic<bool> armed{false};
  std::chrono::system_clock::time_point operator()() {
    if (armed.exchange(false)) throw T();
    return std::chrono::system_clock::now();
  }
};

// A push whose applying fails while it holds the store (a holder that failed
// for a reason the store cannot vouch for) fails the store: its connection
// and every later push and pull end without an answer, /health, which reads
// nothing shared, is still answered.
TEST_F(DemoHubServer, PoisonedStoreEndsTheConnectionWithoutAnswer) {
  struct ClockFailed {};
  auto clock = std::make_shared<FailingClock<ClockFailed>>();
  SyntheticHubOptions options;
  options.clock = [clock] { return (*clock)(); };
  start(std::move(options));
  clock->armed = true;
  const std::string push =
      request(port, "POST", "/sync/v1/push", push_body(json::array({program_op("failing")})));
  EXPECT_EQ(http_exchange(port, push).raw, "");
  EXPECT_EQ(http_exchange(port, push).raw, "");
  EXPECT_EQ(pull("realmId=demo-localhost").raw, "");
  EXPECT_EQ(get("/health").status, 200);
}

// A failed allocation while a push is applied ends that connection without
// an answer; the store stays as it was and serves the next requests.
TEST_F(DemoHubServer, AFailedAllocationEndsOnlyItsConnection) {
  auto clock = std::make_shared<FailingClock<std::bad_alloc>>();
  SyntheticHubOptions options;
  options.clock = [clock] { return (*clock)(); };
  start(std::move(options));
  ASSERT_EQ(post("/sync/v1/push", push_body(json::array({program_op("first")}))).status, 200);
  clock->armed = true;
  const std::string failing = push_body(json::array({program_op("failing")}));
  EXPECT_EQ(http_exchange(port, request(port, "POST", "/sync/v1/push", failing)).raw, "");
  const Answer again = post("/sync/v1/push", failing);
  ASSERT_EQ(again.status, 200);
  const json ack = again.json().at("acknowledgements").at(0);
  EXPECT_EQ(ack.at("status"), "applied") << ack;
  EXPECT_EQ(ack.at("serverSeq"), 2) << "the failed push changed the store";
  const json pulled = pull("realmId=demo-localhost").json();
  ASSERT_EQ(pulled.at("changes").size(), 2u) << pulled;
  EXPECT_EQ(pulled.at("changes").at(1).at("operationId"), "failing");
}

// A one-shot server answering every connection with fixed bytes.
class FixedAnswerServer {
 public:
  explicit FixedAnswerServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    if (!answer_.empty()) {
      thread_ = std::thread([this] {
        for (;;) {
          const int client = ::accept(fd_, nullptr, nullptr);
          if (client < 0) return;
          char buffer[4096];
          ::recv(client, buffer, sizeof buffer, 0);
          ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
          ::close(client);
        }
      });
    }
  }
  ~FixedAnswerServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port = 0;

 private:
  std::string answer_;
  int fd_ = -1;
  std::thread thread_;
};

TEST(DemoHubStart, SecondInstanceDefersToAnAnsweringHub) {
  SyntheticHubOptions options;
  options.port = 0;
  SyntheticHubHandle first = start_synthetic_hub(options);
  const auto port = first.wait_listening(5s);
  ASSERT_TRUE(port);
  {
    const std::string body = push_body(json::array({program_op("a", "r1", 0)}));
    ASSERT_EQ(http_exchange(*port, request(*port, "POST", "/sync/v1/push", body)).status, 200);
  }

  options.port = *port;
  SyntheticHubHandle second = start_synthetic_hub(options);
  EXPECT_FALSE(second.has_listener());
  EXPECT_TRUE(second.stopped());
  stop_synthetic_hub(second);

  // The first instance still serves, with its records.
  const Answer pulled =
      http_exchange(*port, request(*port, "GET", "/sync/v1/pull?realmId=demo-localhost"));
  EXPECT_EQ(pulled.json().at("changes").size(), 1u);

  stop_synthetic_hub(first);
  EXPECT_TRUE(first.stopped());
  EXPECT_FALSE(Connection(*port).connected());
}

// The demo hub on a port of this test's own (the program's is fixed, and a
// running demo program may hold it): it serves there, a second start defers
// to it, and once it has stopped a new start serves the port again.
// A port the test picked and another process took before the demo hub bound
// it: the demo hub starts again on another (test::on_free_ports).
std::expected<SyntheticHubHandle, test::PortTaken> demo_hub_on(SyntheticHubOptions& options,
                                                               std::uint16_t port) {
  options.port = port;
  SyntheticHubHandle started = start_synthetic_hub(options);
  if (!started.has_listener()) {
    return std::unexpected(test::PortTaken{"demo hub", port, "a demo hub answers there already"});
  }
  if (started.wait_listening(5s) != port) {
    stop_synthetic_hub(started);
    return std::unexpected(test::PortTaken{"demo hub", port, "it could not listen there"});
  }
  return started;
}

TEST(DemoHubStart, ServesItsPortAndANewStartTakesItOnceFree) {
  SyntheticHubOptions options;
  auto started = test::on_free_ports(
      1, [&](const std::vector<std::uint16_t>& ports) { return demo_hub_on(options, ports[0]); });
  ASSERT_TRUE(started) << started.error();
  SyntheticHubHandle first = std::move(*started);

  const Answer health = http_exchange(options.port, request(options.port, "GET", "/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.json(), synthetic_health_body());

  SyntheticHubHandle second = start_synthetic_hub(options);
  EXPECT_FALSE(second.has_listener());
  EXPECT_TRUE(second.stopped());

  stop_synthetic_hub(first);
  EXPECT_FALSE(Connection(options.port).connected());

  SyntheticHubHandle third = start_synthetic_hub(options);
  EXPECT_TRUE(third.has_listener());
  EXPECT_EQ(third.wait_listening(5s), options.port);
}

TEST(DemoHubStart, APortTakenBeforeItsStartIsLeftForAnother) {
  SyntheticHubOptions options;
  std::vector<std::uint16_t> tried;
  const auto start = [&](const std::vector<std::uint16_t>& ports) {
    tried.push_back(ports[0]);
    return demo_hub_on(options, ports[0]);
  };
  test::take_next_pick(0);
  auto started = test::on_free_ports(1, start);
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_NE(tried[1], tried[0]);
  EXPECT_FALSE(Connection(tried[0]).connected()) << "the demo hub serves the taken port";
  EXPECT_EQ(http_exchange(tried[1], request(tried[1], "GET", "/health")).status, 200);
  stop_synthetic_hub(*started);

  // Taken at every attempt: the failure names each.
  tried.clear();
  test::take_next_pick(0);
  test::take_next_pick(0);
  auto refused = test::on_free_ports(1, start, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(tried.size(), 2u);
  for (const auto port : tried) {
    EXPECT_NE(refused.error().find("the demo hub port " + std::to_string(port) +
                                   " was taken before the program bound it: it could not listen"),
              std::string::npos)
        << refused.error();
  }
}

TEST(DemoHubStart, OtherProgramsOnThePortAreNotTakenOver) {
  const std::string health_body = synthetic_health_body().dump();
  struct Case {
    std::string name, answer;
  };
  const std::vector<Case> cases{
      {"silent", ""},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: " +
                        std::to_string(health_body.size()) + "\r\n\r\n" + health_body},
      {"other hub", "HTTP/1.1 200 OK\r\n\r\n{\"status\":\"ok\",\"realmId\":\"demo-localhost\"}"},
      {"spaced members",
       "HTTP/1.1 200 OK\r\n\r\n{\"status\": \"demo_only\", \"realmId\": "
       "\"demo-localhost\"}"},
      {"not UTF-8", "HTTP/1.1 200 OK\r\n\r\n\xff" + health_body},
  };
  for (const auto& c : cases) {
    FixedAnswerServer other(c.answer);
    SyntheticHubOptions options;
    options.port = other.port;
    options.probe_timeout = 200ms;
    SyntheticHubHandle handle = start_synthetic_hub(options);
    EXPECT_TRUE(handle.has_listener()) << c.name;
    EXPECT_FALSE(handle.wait_listening(5s).has_value()) << c.name;  // its bind failed
  }
  FixedAnswerServer demo("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + health_body);
  SyntheticHubOptions options;
  options.port = demo.port;
  EXPECT_FALSE(start_synthetic_hub(options).has_listener());
}

}  // namespace
}  // namespace qv::hub_runtime
