// The hand-off commands as the web client calls them, on the headless host
// (which records every URL the program opens) with a scripted hub behind the
// bridge: window rules before any hub call, checked addresses opened, refused
// ones never opened, and `nativeOpenUrl` never returned.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "common/text.h"
#include "framework/app.h"
#include "framework/headless/headless_host.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "platform/loopback_tcp.h"
#include "shell/desktop_external_sites.h"

namespace qv::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// 26 small letters, 11 capitals, two signs and four digits make the 43 characters.
const std::string kToken43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJK-_0123";

// A hub whose desktop RPC answers every request with `answer(its port, the request)`.
class FakeHub {
 public:
  using Answer = std::function<json(std::uint16_t port, const std::string& request)>;
  // Port 0 lets the system pick a free port, which port() then reports, so test processes running
  // side by side do not collide. The thread starts last because serve() uses the listener at once.
  explicit FakeHub(Answer answer) : answer_(std::move(answer)) {
    auto listener = platform::TcpListener::listen(platform::Ipv4Address::loopback(), 0);
    if (!listener) throw std::runtime_error(listener.error().detail);
    listener_ = std::move(*listener);
    thread_ = std::thread([this] { serve(); });
  }
  // serve() looks at the flag between connections and waits at most 20 ms for a new one, so the
  // join is short when the hub is idle. The join must come before the members go, since the thread
  // uses them.
  ~FakeHub() {
    stopping_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }
  // Returns a copy made under the lock, because the serving thread may append while the test
  // reads.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      auto accepted = listener_.accept(20ms);
      if (!accepted || !*accepted) continue;
      platform::TcpStream stream = std::move(**accepted);
      stream.set_read_timeout(5s);
      std::string request;
      std::array<char, 4096> buffer;
      for (;;) {
        // A request may arrive in pieces, so the header end is looked for again after each read.
        // With the blank line found at 100 and a Content-Length of 20, reading stops once 124
        // bytes are in: the header, its four closing bytes and the body. Without a Content-Length
        // the body counts as empty.
        const auto end = request.find("\r\n\r\n");
        if (end != std::string::npos) {
          const auto at = request.find("Content-Length: ");
          const std::size_t length =
              at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
          if (request.size() >= end + 4 + length) break;
        }
        auto got = stream.read_some(buffer);
        // A closed, failed or timed-out read ends the request early; what has arrived is still
        // recorded and answered.
        if (!got || *got == 0) break;
        request.append(buffer.data(), *got);
      }
      {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is written, so a test that has its command's answer also finds
        // the request in requests().
        requests_.push_back(request);
      }
      // The callback runs on the serving thread and outside the lock. Its value becomes the
      // "result" of a reply that has status 200 and "ok" true whatever the callback returns.
      const std::string body = json{{"ok", true}, {"result", answer_(port(), request)}}.dump();
      (void)stream.write_all(
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
  }

  Answer answer_;
  platform::TcpListener listener_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The program's command table on a headless host, its loop on a thread.
class Program {
 public:
  explicit Program(FakeHub::Answer hub) : hub_(std::move(hub)) {
    framework::AppConfig config;
    // The process id keeps the identifiers of test processes running at the same time apart.
    config.identifier = "org.example.qv-hand-off-" + std::to_string(::getpid());
    auto host = std::make_unique<framework::HeadlessHost>();
    host_ = host.get();
    app_ = framework::App::create(std::move(host), std::move(config));
    auto access = std::make_shared<hub_wire::HubRuntimeAccess>();
    access->ensure_hub_running = []() -> Result<void> { return {}; };
    access->desktop_bridge_token = []() -> Result<std::string> { return std::string(64, 'c'); };
    access->desktop_rpc_port = [this] { return hub_.port(); };
    app_->manage(access);
    app::register_commands(*app_);
    std::promise<void> ready;
    // Posted before the loop starts, so the wait below ends once the loop is running tasks. The
    // constructor does not return earlier, which also keeps the captured local alive long enough.
    host_->post([&] { ready.set_value(); });
    thread_ = std::thread([this] { app_->run(); });
    ready.get_future().wait();
  }
  ~Program() {
    app_->exit(0);
    thread_.join();
  }

  framework::CommandResult invoke(const std::string& window, const std::string& command,
                                  json args = json::object()) {
    // The callback shares ownership of the promise and remains copyable, which a promise held by
    // value would prevent. The caller blocks until the command answers, so a command that gives no
    // answer hangs the test.
    auto answer = std::make_shared<std::promise<framework::CommandResult>>();
    auto future = answer->get_future();
    app_->invoke(window, command, std::move(args),
                 [answer](framework::CommandResult r) { answer->set_value(std::move(r)); });
    return future.get();
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> urls;
    for (const auto& r : host_->records()) {
      if (r["kind"] == "open_url") urls.push_back(r["url"]);
    }
    return urls;
  }
  std::uint16_t hub_port() const { return hub_.port(); }
  std::size_t hub_requests() const { return hub_.requests().size(); }
  std::string last_request() const { return hub_.requests().back(); }

 private:
  // Declared first and so destroyed last: the port callback given to the app refers to it.
  FakeHub hub_;
  framework::HeadlessHost* host_ = nullptr;
  std::shared_ptr<framework::App> app_;
  std::thread thread_;
};

FakeHub::Answer answering(json result) {
  return [result](std::uint16_t, const std::string&) { return result; };
}

json code(std::string_view c) { return json{{"code", c}}; }

TEST(HandOffCommands, BookingSiteFromTheAllowedWindows) {
  Program program(answering(json::object()));
  EXPECT_EQ(program.invoke("work-chart", "desktop_open_smartplace"),
            std::unexpected(code("SMARTPLACE_WINDOW_INVALID")));
  EXPECT_TRUE(program.opened().empty());
  EXPECT_EQ(program.invoke("work-appointments", "desktop_open_smartplace"),
            (json{{"state", "requested"}}));
  EXPECT_EQ(program.invoke("main", "desktop_open_smartplace"), (json{{"state", "requested"}}));
  // The refused call added nothing, so the two entries come from work-appointments and main.
  EXPECT_EQ(program.opened(), std::vector<std::string>(2, std::string(kSmartPlaceUrl)));
}

TEST(HandOffCommands, FirstRunRoutesFromMainOnly) {
  Program program(answering(json{{"ok", true}, {"configured", false}}));
  EXPECT_EQ(program.invoke("work-customers", "desktop_first_run", {{"action", "status"}}),
            std::unexpected(code("FIRST_OWNER_MAIN_REQUIRED")));
  EXPECT_EQ(program.invoke("main", "desktop_first_run", {{"action", "Status"}}),
            std::unexpected(code("FIRST_OWNER_INVALID_ACTION")));
  // The hub's own name for the action is not accepted from the web client; the command takes
  // "status" and translates it, as the request checked at the end shows.
  EXPECT_EQ(program.invoke("main", "desktop_first_run", {{"action", "first-owner-status"}}),
            std::unexpected(code("FIRST_OWNER_INVALID_ACTION")));
  EXPECT_EQ(program.invoke("main", "desktop_first_run", {{"action", "pc-policy"}}),
            std::unexpected(code("PC_POLICY_DOCUMENT_INVALID")));
  EXPECT_EQ(program.hub_requests(), 0u);
  EXPECT_TRUE(program.opened().empty());
  auto missing = program.invoke("main", "desktop_first_run", json::object());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().get<std::string>().starts_with("invalid args `action`"));

  EXPECT_EQ(program.invoke("main", "desktop_first_run",
                           {{"action", "pc-policy"}, {"input", {{"document", "privacy"}}}}),
            (json{{"opened", true}}));
  EXPECT_EQ(program.opened(), std::vector<std::string>{std::string(kPrivacyUrl)});

  // Without input the hub gets an empty object.
  EXPECT_EQ(program.invoke("main", "desktop_first_run", {{"action", "status"}}),
            (json{{"ok", true}, {"configured", false}}));
  // One request in total also proves that opening the policy page went without the hub.
  ASSERT_EQ(program.hub_requests(), 1u);
  EXPECT_NE(program.last_request().find("\"action\":\"first-owner-status\""), std::string::npos);
  EXPECT_NE(program.last_request().find("\"payload\":{}"), std::string::npos);
}

TEST(HandOffCommands, HubPagesOpenOnTheHubsOwnPortAndNeverReachTheWebClient) {
  const auto page = [](std::string_view path, std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path) + kToken43;
  };
  const std::string identity_path = "/desktop/v1/store-self-registration/identity?token=";
  const std::string admin_path = "/desktop/v1/administrator-identity/verify?token=";
  // The hub answers with pages on its own port, or on another one when told.
  std::atomic<int> port_shift = 0;
  Program program([&](std::uint16_t port, const std::string& request) {
    const auto shown = static_cast<std::uint16_t>(port + port_shift.load());
    // The address is offered whatever the inner action is, so the "status" call further down
    // receives one too and the command has to drop it.
    if (request.find("\"administrator-identity\"") != std::string::npos) {
      return json{{"nativeOpenUrl", page(admin_path, shown)},
                  {"identityOpened", true},
                  {"state", "identity_pending"}};
    }
    return json{{"nativeOpenUrl", page(identity_path, shown)},
                {"identityOpened", true},
                {"state", "pending"}};
  });
  const json identity_args = {{"action", "self-registration"},
                              {"input", {{"action", "open-identity"}}}};
  auto answer = program.invoke("main", "desktop_first_run", identity_args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->contains("nativeOpenUrl"));
  EXPECT_EQ(program.opened(), std::vector<std::string>{page(identity_path, program.hub_port())});

  // The hub now names the port one above its own. Everything else in the address is unchanged, so
  // the port mismatch alone causes the refusal.
  port_shift = 1;
  EXPECT_EQ(program.invoke("main", "desktop_first_run", identity_args),
            std::unexpected(code("HQ_SELF_REGISTRATION_BROWSER_INVALID")));
  EXPECT_EQ(program.opened().size(), 1u) << "a refused address is never opened";

  // The administrator identity: main only, input checked before the hub.
  const std::size_t before = program.hub_requests();
  EXPECT_EQ(program.invoke("work-chart", "hub_administrator_identity",
                           {{"input", {{"action", "open-identity"}}}}),
            std::unexpected(code("HQ_ADMIN_IDENTITY_MAIN_REQUIRED")));
  // The same action without the email is accepted further down, so the extra field is what makes
  // this input invalid.
  EXPECT_EQ(program.invoke("main", "hub_administrator_identity",
                           {{"input", {{"action", "status"}, {"email", "a@b"}}}}),
            std::unexpected(code("HQ_ADMIN_IDENTITY_INPUT_INVALID")));
  EXPECT_EQ(program.hub_requests(), before);
  port_shift = 0;
  auto opened = program.invoke("main", "hub_administrator_identity",
                               {{"input", {{"action", "open-identity"}}}});
  EXPECT_EQ(opened, (json{{"identityOpened", true}, {"state", "identity_pending"}}));
  EXPECT_EQ(program.opened().back(), page(admin_path, program.hub_port()));
  port_shift = 1;
  EXPECT_EQ(program.invoke("main", "hub_administrator_identity",
                           {{"input", {{"action", "open-identity"}}}}),
            std::unexpected(code("HQ_ADMIN_IDENTITY_BROWSER_INVALID")));
  EXPECT_EQ(program.opened().size(), 2u);
  // Any other action returns the answer without the address and opens nothing.
  auto status =
      program.invoke("main", "hub_administrator_identity", {{"input", {{"action", "status"}}}});
  // port_shift is still 1, so the hub again sent an address on the wrong port. That does not
  // matter to "status", which drops the address without opening it.
  EXPECT_EQ(status, (json{{"identityOpened", true}, {"state", "identity_pending"}}));
  EXPECT_EQ(program.opened().size(), 2u);
  EXPECT_NE(program.last_request().find("\"action\":\"administrator-identity\""),
            std::string::npos);
}

}  // namespace
}  // namespace qv::shell
