// The headless host's browser attach over real sockets: secret, Host and
// Origin checks, invocations, the served origin and the event stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "../../unit/framework/headless_fixture.h"
#include "framework/assets.h"
#include "framework/headless/attach_server.h"
#include "support/load_scale.h"
#include "support/ports.h"

namespace qv::framework {
namespace {

using nlohmann::json;
using testing::RunningApp;

// One parsed answer. A status of 0 means that no complete head arrived: the connection failed, was
// closed unanswered or timed out. `head` leaves out the blank line that ends it.
struct Response {
  int status = 0;
  std::string head;
  std::string body;
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one request and reads until the server closes the connection. Content-Length is not looked
// at, so this suits only answers that end with a close; an accepted event stream stays open and
// has to be read by hand.
Response http_exchange(std::uint16_t port, const std::string& request) {
  Response out;
  int fd = connect_to(port);
  if (fd < 0) return out;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string data;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds limit each silence, not the whole exchange: every chunk received starts them
    // again.
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The first blank line divides head from body. Its four bytes belong to neither part, so a test
  // that compares the raw answer has to put them back.
  auto end = data.find("\r\n\r\n");
  if (end == std::string::npos) return out;
  out.head = data.substr(0, end);
  out.body = data.substr(end + 4);
  // The status code follows "HTTP/1.1 ", which is nine characters long: in "HTTP/1.1 403
  // Forbidden" the three characters from index 9 are "403".
  out.status = std::stoi(out.head.substr(9, 3));
  return out;
}

// Each test gets its own running application, with the attach's port, secret and origin in
// `info_`. The request builders read `info_` and `host_`, so they work only after start() has
// succeeded, and requests built before a restart are stale after it.
class Attach : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // A running application with its main window attached.
  void start() {
    auto config = testing::test_config();
    // A single page is enough for the tests of the served origin. The policy given with it is
    // expected back word for word in the page's Content-Security-Policy header.
    auto table = std::make_shared<MapAssetTable>();
    table->add("/index.html", "<!doctype html><p>start</p>");
    config.assets =
        std::make_shared<EmbeddedAssetServer>(table, "default-src 'self'; script-src 'self'");
    app_ = std::make_unique<RunningApp>(config, [](App& app, HeadlessHost&) {
      // "ping" returns the window and the arguments it was called with, so a test can see what
      // reached the command through the HTTP layer.
      app.sync_command("ping", [](Call& call) -> CommandResult {
        return json{{"window", call.window()}, {"args", call.args()}};
      });
    });
    auto info = app_->host().attach("main");
    ASSERT_TRUE(info.has_value());
    info_ = *info;
    // The server compares the Host header with this address and port. "localhost" with the same
    // port is answered with 421, so requests must carry this exact text.
    host_ = "127.0.0.1:" + std::to_string(info_.port);
  }

  // Builds a complete invoke request. Each line in `extra_headers` must end with its own "\r\n",
  // because the blank line that ends the head is added straight after it. Content-Length is the
  // size of the dumped text in bytes.
  std::string invoke_request(const json& body, const std::string& secret,
                             const std::string& extra_headers = "") {
    const std::string text = body.dump();
    return "POST /__qv/invoke HTTP/1.1\r\nHost: " + host_ + "\r\nX-QV-Window-Secret: " + secret +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\n" + extra_headers + "\r\n" + text;
  }
  std::string get_request(const std::string& target, const std::string& extra_headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra_headers + "\r\n";
  }

  // An event stream of the window as a page holds it, once its greeting came;
  // what came after the greeting is left in `rest`.
  int open_event_stream(std::string& rest) {
    const int fd = connect_to(info_.port);
    if (fd < 0) return fd;
    // The secret travels in the query here and not in a header, as it does for the bridge script.
    const std::string request = get_request("/__qv/events?secret=" + info_.secret);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    constexpr std::string_view kGreeting = ": connected\n\n";
    std::string data;
    char buf[4096];
    // The greeting comes after the response head and may be split between two reads, so the search
    // runs over everything received so far.
    while (data.find(kGreeting) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      // A timeout is turned into -1, so that timeout, read error and early close all leave through
      // the same branch, which closes the descriptor.
      ssize_t n = ::poll(&p, 1, 10000) > 0 ? ::recv(fd, buf, sizeof(buf), 0) : -1;
      if (n <= 0) {
        ::close(fd);
        return -1;
      }
      data.append(buf, static_cast<std::size_t>(n));
    }
    // One read can bring the greeting and the first events together. Those bytes are gone from the
    // socket, so the caller must pass `rest` on to stream_messages or it loses the events.
    rest = data.substr(data.find(kGreeting) + kGreeting.size());
    return fd;
  }

  // A listener of `event` registered by a page, as its bridge does; the listener's id.
  json listen(std::string_view event, int handler) {
    // `handler` is the number the page gives its callback; it comes back with each event sent to
    // this listener. The id returned here is a different number, chosen by the application.
    auto answer = http_exchange(
        info_.port, invoke_request(json{{"command", "plugin:event|listen"},
                                        {"args", {{"event", event}, {"handler", handler}}}},
                                   info_.secret));
    // A refused call has no "resolved" key and gives null, which callers detect with is_number().
    return json::parse(answer.body, nullptr, false).value("resolved", json());
  }

  // Owns the application and its attach server. Resetting it ends both, which the test that runs
  // several cases does before each new start.
  std::unique_ptr<RunningApp> app_;
  AttachInfo info_;
  std::string host_;
};

// A missing Origin and the window's own origin are accepted, while another site's or the literal
// "null" is refused. Browsers send "null" for pages with an opaque origin, such as sandboxed
// frames, so it must not be treated like a missing header.
TEST_F(Attach, InvokeNeedsTheSecretTheRightHostAndNoForeignOrigin) {
  const json ping{{"command", "ping"}, {"args", {{"a", 1}}}};
  const std::string origin = "Origin: " + info_.origin + "\r\n";
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {invoke_request(ping, info_.secret), 200},
      {invoke_request(ping, info_.secret, origin), 200},
      {invoke_request(ping, ""), 403},
      {invoke_request(ping, std::string(info_.secret.size(), '0')), 403},
      {invoke_request(ping, info_.secret, "Origin: http://evil.example\r\n"), 403},
      {invoke_request(ping, info_.secret, "Origin: null\r\n"), 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_exchange(info_.port, c.request).status, c.status) << c.request;
  }
  std::string wrong_host = invoke_request(ping, info_.secret);
  // Only the first occurrence is replaced, which is the Host header. Port and secret stay right,
  // so the 421 can come only from the host name.
  wrong_host.replace(wrong_host.find(host_), host_.size(),
                     "localhost:" + std::to_string(info_.port));
  EXPECT_EQ(http_exchange(info_.port, wrong_host).status, 421);

  auto ok = http_exchange(info_.port, invoke_request(ping, info_.secret, origin));
  // The request names no window; "main" comes from the window that this server was attached to.
  EXPECT_EQ(json::parse(ok.body), (json{{"resolved", {{"window", "main"}, {"args", {{"a", 1}}}}}}));
  auto unknown = http_exchange(info_.port, invoke_request(json{{"command", "nope"}}, info_.secret));
  EXPECT_EQ(json::parse(unknown.body), (json{{"rejected", "Command nope not found"}}));

  // Content-Length matches the three bytes of "{x}", so the body arrives complete and the 400 is
  // for its invalid JSON, not for a short read.
  std::string bad = "POST /__qv/invoke HTTP/1.1\r\nHost: " + host_ +
                    "\r\nX-QV-Window-Secret: " + info_.secret + "\r\nContent-Length: 3\r\n\r\n{x}";
  EXPECT_EQ(http_exchange(info_.port, bad).status, 400);
}

// A hundred thousand levels of arguments are refused with the argument error
// instead of being copied recursively; the server answers the next call.
TEST_F(Attach, InvokeRefusesArgumentsNestedTooDeeply) {
  // The text is put together by hand, so the test never holds a json value of that depth itself.
  // The two closing braces end "args" and the outer object.
  const std::string deep = R"({"command":"ping","args":{"a":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}}";
  const std::string request =
      "POST /__qv/invoke HTTP/1.1\r\nHost: " + host_ + "\r\nX-QV-Window-Secret: " + info_.secret +
      "\r\nContent-Length: " + std::to_string(deep.size()) + "\r\n\r\n" + deep;
  const auto refused = http_exchange(info_.port, request);
  // The refusal travels as an ordinary command answer: the HTTP status is 200 and the body holds
  // "rejected". Checking the status alone would take it for a success.
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(
      json::parse(refused.body),
      (json{{"rejected", "invalid args `args` for command ``: nested deeper than 128 levels"}}));
  const json ping{{"command", "ping"}, {"args", {{"a", 1}}}};
  const auto ok = http_exchange(info_.port, invoke_request(ping, info_.secret));
  EXPECT_EQ(json::parse(ok.body), (json{{"resolved", {{"window", "main"}, {"args", {{"a", 1}}}}}}));
}

TEST_F(Attach, AWindowAttachedOnANamedPortServesThatOriginAndATakenPortIsRefused) {
  // A second application, so that the fixture's server still holds info_.port while this one asks
  // for the same port.
  RunningApp other(testing::test_config(), [](App&, HeadlessHost&) {});
  auto taken = other.host().attach("main", info_.port);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().code, "ATTACH_FAILED");

  RunningApp later(testing::test_config(), [](App&, HeadlessHost&) {});
  // The port picked for it, and taken by another process before the attach
  // bound it (take_next_pick): the attach is tried again on another.
  std::vector<std::uint16_t> tried;
  // Makes the first port that on_free_ports picks a taken one, so the retry is certain to run and
  // does not depend on chance.
  test::take_next_pick(0);
  auto named = test::on_free_ports(
      1,
      [&](const std::vector<std::uint16_t>& ports) -> std::expected<AttachInfo, test::PortTaken> {
        // Recorded before the attach, so that refused ports are counted too.
        tried.push_back(ports[0]);
        auto attached = later.host().attach("main", ports[0]);
        if (!attached) {
          const auto& error = attached.error();
          // Returning PortTaken is what makes on_free_ports pick again. The error's code and
          // detail go along so that a final failure can be explained.
          return std::unexpected(
              test::PortTaken{"attach", ports[0], error.code + ": " + error.detail});
        }
        return *attached;
      });
  ASSERT_TRUE(named.has_value()) << named.error();
  // Exactly two tries: the first port was taken, the second was bound. The attach must then report
  // the second one, not a port of its own choice.
  ASSERT_EQ(tried.size(), 2u);
  const std::uint16_t port = tried[1];
  EXPECT_EQ(named->port, port);
  EXPECT_EQ(named->origin, "http://127.0.0.1:" + std::to_string(port));
  const auto script =
      http_exchange(port, "GET /__qv/bridge.js?secret=" + named->secret +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(script.status, 200);
}

// The bridge script carries the window's secret in its text, which is why a wrong secret and a
// missing one are both answered with 403. The page itself is served without a secret.
TEST_F(Attach, ServesTheBridgeScriptOnlyWithTheSecretAndTheOriginWithItsPolicy) {
  auto script = http_exchange(info_.port, get_request("/__qv/bridge.js?secret=" + info_.secret));
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.body.find("__QV_HOST__"), std::string::npos);
  EXPECT_NE(script.body.find(info_.secret), std::string::npos);
  EXPECT_NE(script.body.find("'windows'"), std::string::npos);
  EXPECT_EQ(http_exchange(info_.port, get_request("/__qv/bridge.js?secret=x")).status, 403);
  EXPECT_EQ(http_exchange(info_.port, get_request("/__qv/bridge.js")).status, 403);
  // A refused event stream is closed like any other answer, so http_exchange can read it to its
  // end.
  EXPECT_EQ(http_exchange(info_.port, get_request("/__qv/events?secret=x")).status, 403);

  // The path "/" is answered with index.html and the query does not affect the lookup.
  auto page = http_exchange(info_.port, get_request("/?mode=staff"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<!doctype html><p>start</p>");
  EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'; script-src 'self'"),
            std::string::npos);
}

TEST_F(Attach, AnswersAreWrittenByteForByte) {
  // Builds the expected answer with its headers in the order the server writes them. `extra`
  // stands after "Connection: close" and must bring its own line ending.
  auto answer = [](int status, std::string_view text, std::string_view type, std::string_view body,
                   std::string_view extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(text) +
           "\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n" + std::string(extra) + "\r\n" +
           std::string(body);
  };
  struct Case {
    std::string request;
    std::string response;
  };
  // The declared length 16777217 is 16 × 1024 × 1024 + 1, one byte over 16 MiB. That request sends
  // no body and no secret, yet gets 413 and not 403: the size is judged from the head alone,
  // before the secret. Changing the order of the server's checks changes which of these answers a
  // request gets.
  const Case cases[] = {
      {get_request("/index.html"),
       answer(200, "OK", "text/html; charset=utf-8", "<!doctype html><p>start</p>",
              "Content-Security-Policy: default-src 'self'; script-src 'self'\r\n")},
      {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",
       answer(421, "Misdirected Request", "text/plain", "wrong host")},
      {"GET / HTTP/1.1\r\nHost: " + host_ + "\r\nno colon\r\n\r\n",
       answer(400, "Bad Request", "text/plain", "Bad Request")},
      {"POST /__qv/invoke HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 16777217\r\n\r\n",
       answer(413, "Payload Too Large", "text/plain", "Payload Too Large")},
      {"DELETE / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n",
       answer(405, "Method Not Allowed", "text/plain", "method not allowed")},
      {get_request("/__qv/nothing"), answer(404, "Not Found", "text/plain", "not found")},
      {get_request("/__qv/bridge.js"), answer(403, "Forbidden", "text/plain", "forbidden")},
  };
  for (const Case& c : cases) {
    const Response got = http_exchange(info_.port, c.request);
    // http_exchange cut the blank line out, so it is put back before the comparison. An answer
    // without a complete head leaves both parts empty and fails here.
    EXPECT_EQ(got.head + "\r\n\r\n" + got.body, c.response) << c.request;
  }

  // The event stream's head, then its greeting comment.
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n: connected\n\n";
  // The server keeps an event stream open, so the answer has no end to wait for. The loop below
  // reads until as many bytes have come as are expected; differing or surplus bytes in the last
  // read then fail the comparison.
  int stream = connect_to(info_.port);
  ASSERT_GE(stream, 0);
  const std::string request = get_request("/__qv/events?secret=" + info_.secret);
  ::send(stream, request.data(), request.size(), MSG_NOSIGNAL);
  std::string data;
  char buf[4096];
  while (data.size() < expected.size()) {
    pollfd p{stream, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0) << data;
    ssize_t n = ::recv(stream, buf, sizeof(buf), 0);
    ASSERT_GT(n, 0);
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(stream);
  EXPECT_EQ(data, expected);
}

TEST_F(Attach, EventsReachThePageThroughTheEventStream) {
  int stream = connect_to(info_.port);
  ASSERT_GE(stream, 0);
  const std::string request = get_request("/__qv/events?secret=" + info_.secret);
  ::send(stream, request.data(), request.size(), MSG_NOSIGNAL);

  // The listener must exist before the event is emitted, since each copy is addressed to a
  // registered listener. Its id is kept to compare with the id inside the message.
  auto listened = http_exchange(
      info_.port,
      invoke_request(json{{"command", "plugin:event|listen"},
                          {"args", {{"event", "desktop-host-exit-requested"}, {"handler", 5}}}},
                     info_.secret));
  const auto event_id = json::parse(listened.body)["resolved"];
  ASSERT_TRUE(event_id.is_number()) << listened.body;
  ASSERT_TRUE(app_->app().emit("desktop-host-exit-requested",
                               json{{"contractVersion", 1}, {"requestId", "exit_1"}}));

  std::string data;
  char buf[4096];
  // Waits for a whole message: a data line and the blank line after it. The second search starts
  // at the data line because the greeting also ends with a blank line and would satisfy it too
  // early.
  while (data.find("\ndata: ") == std::string::npos ||
         data.find("\n\n", data.find("\ndata: ")) == std::string::npos) {
    pollfd p{stream, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0) << data;
    ssize_t n = ::recv(stream, buf, sizeof(buf), 0);
    ASSERT_GT(n, 0);
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(stream);
  EXPECT_NE(data.find("Content-Type: text/event-stream"), std::string::npos);
  // "\ndata: " is seven characters long, so `start` is the first byte of the JSON text, which runs
  // up to the next blank line.
  auto start = data.find("\ndata: ") + 7;
  auto message = json::parse(data.substr(start, data.find("\n\n", start) - start));
  json expected_message;
  expected_message["event"] = "desktop-host-exit-requested";
  expected_message["id"] = event_id;
  expected_message["payload"] = json{{"contractVersion", 1}, {"requestId", "exit_1"}};
  // The page receives the handler number it registered, with the event's name, listener id and
  // payload under "message".
  EXPECT_EQ(message, (json{{"handler", 5}, {"message", expected_message}}));
}

// The messages of the event stream `fd` (after the bytes `data` read from it
// already) that arrive until `enough` holds for them, or until `bound` passed.
std::vector<json> stream_messages(int fd, std::string data,
                                  const std::function<bool(const std::vector<json>&)>& enough,
                                  std::chrono::milliseconds bound) {
  std::vector<json> messages;
  char buf[4096];
  // The bound covers the whole call, however many messages arrive in between.
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Takes out each complete block; an unfinished one stays in `data` until later reads complete
    // it. This runs before the first read, so messages that came with the greeting are counted
    // without touching the socket.
    for (auto end = data.find("\n\n"); end != std::string::npos; end = data.find("\n\n")) {
      const std::string block = data.substr(0, end);
      data.erase(0, end + 2);
      // Comment blocks such as ": connected" are dropped. "data: " is six characters long, and the
      // rest of the block must be one JSON text.
      if (block.starts_with("data: ")) messages.push_back(json::parse(block.substr(6)));
    }
    if (enough(messages) || std::chrono::steady_clock::now() >= until) return messages;
    pollfd p{fd, POLLIN, 0};
    // The short poll brings the loop back to the time check at least every 50 ms while the stream
    // is silent.
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    // When the stream closes early, what has arrived so far is returned and the caller's
    // comparison decides.
    if (n <= 0) return messages;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

TEST_F(Attach, EveryEventReachesAnOpenStreamOfTheWindow) {
  // Pages attached to one window share its event streams; a page that closed
  // leaves its stream behind for the server to notice.
  enum class Step { closed_stream, open_stream, event };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the first and last case an event is emitted while no live stream exists, and the stream
  // opened later must still deliver it. The last case has events at steps 2 and 4, so "exit_2" and
  // "exit_4" go to two listeners each and four copies are expected on the one open stream.
  const Case cases[] = {
      {"a stream closed, an event, then a new stream",
       {Step::closed_stream, Step::event, Step::open_stream}},
      {"a stream closed before an open one", {Step::closed_stream, Step::open_stream, Step::event}},
      {"an open stream and one closed after it",
       {Step::open_stream, Step::closed_stream, Step::event}},
      {"two streams closed, then events on either side of an open one",
       {Step::closed_stream, Step::closed_stream, Step::event, Step::open_stream, Step::event}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old application is ended first. Without the reset, start() would build the new one while
    // the old one and its streams were still alive.
    app_.reset();
    start();
    // Two pages listened for the event and the host sends one copy to each listener.
    const std::vector<json> listeners = {listen("desktop-host-exit-requested", 1),
                                         listen("desktop-host-exit-requested", 1)};
    ASSERT_TRUE(listeners[0].is_number() && listeners[1].is_number());
    int open = -1;
    std::string opened_with;  // what came with the open stream's greeting
    std::vector<json> sent;   // {listener id, request id} of every copy
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      switch (c.steps[i]) {
        case Step::closed_stream: {
          std::string ignored;
          // open_event_stream returns only after the greeting, so the server has already answered
          // this stream when the page closes it.
          const int fd = open_event_stream(ignored);
          ASSERT_GE(fd, 0);
          ::close(fd);
          break;
        }
        case Step::open_stream:
          open = open_event_stream(opened_with);
          ASSERT_GE(open, 0);
          break;
        case Step::event: {
          // The step's index makes the request id unique within a case, so a lost copy cannot be
          // hidden by a repeat of another event.
          const std::string request = "exit_" + std::to_string(i);
          ASSERT_TRUE(app_->app().emit("desktop-host-exit-requested",
                                       json{{"contractVersion", 1}, {"requestId", request}}));
          for (const json& id : listeners) sent.push_back(json::array({id, request}));
          break;
        }
      }
    }
    ASSERT_GE(open, 0);
    // Reduces messages to sorted pairs of listener id and request id. The order of arrival does
    // not matter, but the number does: a copy that comes twice makes the list differ from `sent`.
    const auto copies = [](const std::vector<json>& messages) {
      std::vector<json> seen;
      for (const json& m : messages) {
        seen.push_back(json::array({m["message"]["id"], m["message"]["payload"]["requestId"]}));
      }
      std::ranges::sort(seen);
      return seen;
    };
    std::ranges::sort(sent);
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(
        test::scaled_limit(std::chrono::seconds(10)));
    // Stops as soon as all copies are there, so only a failing case uses up the bound.
    const auto received = stream_messages(
        open, opened_with,
        [&](const std::vector<json>& messages) { return copies(messages) == sent; }, bound);
    ::close(open);
    EXPECT_EQ(json(copies(received)), json(sent))
        << "within " << bound.count() << " ms (" << test::load_note() << ")";
  }
}

TEST_F(Attach, ABadPercentEscapeIsRefusedAndTheServerGoesOn) {
  // The values cover characters that are not hex digits, an escape cut short, and signs that a
  // lenient number parser would accept, as in "%+1". The last one is the right secret with a stray
  // "%" after it.
  const std::string bad_values[] = {"%zz", "%4", "%", "%+1", "%-1", "%g0", info_.secret + "%"};
  for (const char* path : {"/__qv/bridge.js", "/__qv/events"}) {
    for (const auto& value : bad_values) {
      const auto answer =
          http_exchange(info_.port, get_request(std::string(path) + "?secret=" + value));
      // A malformed escape is answered with 400 and not with the 403 of a wrong secret, so it is
      // refused before any secret is compared.
      EXPECT_EQ(answer.status, 400) << path << "?secret=" << value;
    }
  }
  EXPECT_EQ(http_exchange(info_.port, get_request("/__qv/bridge.js?secret=" + info_.secret)).status,
            200);
}

TEST_F(Attach, InvokeWithoutTheSecretIsRefusedBeforeItsBodyIsRead) {
  // The declared body never comes: an answer at all shows the body was not
  // waited for (the server would otherwise wait until its request deadline).
  for (const std::string& secret : {std::string(), std::string(info_.secret.size(), '0')}) {
    // A million bytes is below the size limit of 16 MiB, so the refusal cannot be the 413 for a
    // body that is too large.
    const std::string head =
        "POST /__qv/invoke HTTP/1.1\r\nHost: " + host_ + "\r\nX-QV-Window-Secret: " + secret +
        "\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
    EXPECT_EQ(http_exchange(info_.port, head).status, 403) << "secret '" << secret << "'";
  }
}

// An attach server of its own, on the running application's window, with
// limits a test can reach.
std::unique_ptr<AttachServer> limited_server(RunningApp& app, AttachLimits limits) {
  // This server runs beside the fixture's own, with its own port and secret, so requests to it
  // must not use info_ or host_. A failed start is recorded here and returned as null, which the
  // caller must check before using it.
  auto server = AttachServer::start(app.app(), "main", limits);
  EXPECT_TRUE(server.has_value());
  return server ? std::move(*server) : nullptr;
}

// Waits up to `bound` for the peer to close `fd`; true when it did. What
// arrived before is appended to `received`.
bool closed_by_peer(int fd, std::chrono::milliseconds bound, std::string& received) {
  // A read error such as a reset counts as closed, just like an orderly end. The descriptor
  // remains the caller's to close.
  const auto until = std::chrono::steady_clock::now() + bound;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // One poll may outlast a small bound: with 20 ms the loop is entered once and waits up to 50
    // ms.
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return true;
    received.append(buf, static_cast<std::size_t>(n));
  }
  return false;
}

TEST_F(Attach, ConnectionsBeyondTheCapAreClosedAndTheServerServesOnceTheyEnd) {
  constexpr std::size_t kCap = 4;
  // The deadline of 60 seconds is far beyond the test's own waits, so idle connections are not
  // ended by it and only the cap can close one.
  auto server = limited_server(
      *app_, {.max_connections = kCap, .request_deadline = std::chrono::seconds(60)});
  ASSERT_NE(server, nullptr);
  const std::uint16_t port = server->port();
  const std::string bridge = "GET /__qv/bridge.js?secret=" + server->secret() +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";

  std::vector<int> idle;
  for (std::size_t i = 0; i < kCap; ++i) {
    // These connections send nothing, yet each takes one of the four places for as long as it is
    // open.
    idle.push_back(connect_to(port));
    ASSERT_GE(idle.back(), 0);
  }
  // Connections are accepted in order, so this one finds the cap reached.
  const int beyond = connect_to(port);
  ASSERT_GE(beyond, 0);
  std::string answer;
  // The surplus connection is closed without a single byte, not even an error status, so a client
  // sees only the close.
  EXPECT_TRUE(closed_by_peer(beyond, std::chrono::seconds(10), answer));
  EXPECT_EQ(answer, "") << "closed unanswered";
  ::close(beyond);
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    // A poll with no waiting time returns 0 only when nothing is pending. A connection closed by
    // the server would be readable and give 1.
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "an idle connection under the cap stays open";
  }

  for (int fd : idle) ::close(fd);
  // The closed connections' threads end on their own; until then the cap may
  // still be reached.
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (status != 200 && std::chrono::steady_clock::now() < until) {
    // An attempt that still meets the cap is closed unanswered and gives status 0, so the loop
    // tries again after a short pause.
    status = http_exchange(port, bridge).status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 200);
}

TEST_F(Attach, ARequestTrickledAByteAtATimeIsClosedByItsDeadline) {
  // The deadline covers the request as a whole. Bytes come about 50 ms apart, well within 200 ms,
  // so a limit on the silence between bytes would never end this connection.
  auto server = limited_server(*app_, {.request_deadline = std::chrono::milliseconds(200)});
  ASSERT_NE(server, nullptr);
  const std::uint16_t port = server->port();
  // Long enough that trickling it whole takes far longer than the bound below.
  const std::string request =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nX-Padding: " + std::string(2000, 'p') + "\r\n\r\n";
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  bool closed = false;
  std::size_t sent = 0;
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!closed && sent < request.size() && std::chrono::steady_clock::now() < until) {
    // MSG_NOSIGNAL makes a send on a closed connection fail instead of ending the test with
    // SIGPIPE. A failed send is not counted in `sent`.
    if (::send(fd, request.data() + sent, 1, MSG_NOSIGNAL) == 1) ++sent;
    // This call also sets the pace: with nothing to read it takes about 50 ms, so the 2000 padding
    // bytes alone would need some 100 seconds against the 10 allowed.
    closed = closed_by_peer(fd, std::chrono::milliseconds(20), answer);
  }
  ::close(fd);
  EXPECT_TRUE(closed) << "still open after " << sent << " bytes";
  // The server also closes after a normal answer. Bytes left unsent show that it closed on an
  // unfinished request.
  EXPECT_LT(sent, request.size());

  // A request sent whole within the deadline is answered.
  const std::string whole =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  EXPECT_EQ(http_exchange(port, whole).status, 200);
}

}  // namespace
}  // namespace qv::framework
