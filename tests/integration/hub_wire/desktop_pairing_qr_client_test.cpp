/*
 * Drives the pairing client's QR, bootstrap and status calls over real loopback sockets and checks
 * both what they return and what they send. A small scripted service runs on its own thread, reads
 * a request head, stores it, counts the connection and then replies with prepared bytes or a
 * reset. The test thread makes the client call, then compares the result with the expected value
 * and reads the stored heads and the count, which is how retries become visible. Table-driven
 * tests build a new service for each row, so counts never carry over. The last test needs no
 * socket and feeds header text straight to the lookup function.
 */
#include "hub_wire/desktop_pairing_qr_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub_wire/desktop_paired_hub_errors.h"
#include "platform/loopback_tcp.h"

namespace qv::hub_wire {
namespace {

using namespace std::chrono_literals;
using platform::Ipv4Address;
using platform::TcpListener;

// The scripted answer that resets the connection instead of answering.
constexpr const char* kReset = "<reset>";

// A pairing service on an ephemeral loopback port that answers every
// connection with the next scripted answer (the last one repeats), and keeps
// the request heads it read.
class ScriptedPairingService {
 public:
  // `answers` must not be empty, because serve() computes its last index as size() - 1. Port 0
  // lets the system pick a free port, so tests running side by side do not collide. The socket is
  // already listening when the constructor returns, so a client may connect before the thread
  // first reaches accept().
  explicit ScriptedPairingService(std::vector<std::string> answers) : answers_(std::move(answers)) {
    auto listener = TcpListener::listen(Ipv4Address::loopback(), 0);
    EXPECT_TRUE(listener.has_value());
    listener_ = std::move(*listener);
    // Started in the body, not in the initializer list: serve() uses stop_, connections_, mutex_
    // and heads_, which are declared after thread_ and so are initialized after it.
    thread_ = std::thread([this] { serve(); });
  }
  // Destroying a joinable std::thread ends the program, so the thread is joined here, while the
  // members it uses still exist. The join waits for the connection in progress, if there is one,
  // and otherwise for the current 20 ms accept.
  ~ScriptedPairingService() {
    stop_ = true;
    thread_.join();
  }

  std::uint16_t port() const { return listener_.port(); }
  // This server always answers, so a long deadline: on a loaded machine the
  // exchanges' own short ones could end an exchange before the answer arrives.
  PairingServiceOptions options() const {
    // The 1 ms pause keeps tests that go through dozens of attempts short.
    return {.port = port(), .retry_pause = 1ms, .deadline = 30s};
  }
  int connections() const { return connections_; }
  // Returns a copy made under the lock, so the caller can inspect it while the service thread goes
  // on appending.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    while (!stop_) {
      // The short wait is what lets the loop look at stop_ again when no client comes. A failed
      // accept and one that yields no connection are treated alike: go round again.
      auto accepted = listener_.accept(20ms);
      if (!accepted || !*accepted) continue;
      platform::TcpStream stream = std::move(**accepted);
      stream.set_read_timeout(2s);
      std::string head;
      char buffer[4096];
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the head. On a read error, a timeout or an early close the loop stops, and whatever was
      // read is still stored, counted and answered.
      while (head.find("\r\n\r\n") == std::string::npos) {
        auto n = stream.read_some(buffer);
        if (!n || *n == 0) break;
        head.append(buffer, *n);
      }
      // Uses the count before this connection is added. With three answers, connections 1, 2 and 3
      // get indexes 0, 1 and 2, and a fourth gets min(3, 2) = 2, the last answer again.
      const std::size_t index = std::min<std::size_t>(connections_, answers_.size() - 1);
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      // The head is stored and the connection counted before any reply or reset goes out. A client
      // call that has seen the outcome can therefore be followed at once by checks on heads() and
      // connections(); counting after the write would make those checks race with this thread.
      ++connections_;
      if (answers_[index] == kReset) {
        // Closing with a zero linger time sends a reset: the client's read fails.
        const linger hard{.l_onoff = 1, .l_linger = 0};
        setsockopt(stream.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        // Leaving the loop body destroys `stream`, and that is the close which the linger option
        // turns into a reset, so the option has to be set first.
        continue;
      }
      (void)stream.write_all(answers_[index]);
    }
  }

  std::vector<std::string> answers_;
  TcpListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

// A port that nothing listens on (taken, then released).
std::uint16_t closed_port() {
  // The port number is read before the local listener is destroyed, so it outlives the socket that
  // held it.
  auto listener = TcpListener::listen(Ipv4Address::loopback(), 0);
  return listener->port();
}

// Joins the parts into a raw HTTP answer, with a blank line between head and body. No
// Content-Length is added, so the body ends where the service closes the connection. Nothing is
// checked or escaped, which lets the tests pass broken status lines and bytes that are not UTF-8.
std::string answer(std::string status_line, std::vector<std::string> headers, std::string body) {
  std::string text = status_line + "\r\n";
  for (const auto& header : headers) text += header + "\r\n";
  return text + "\r\n" + body;
}

// A complete set of headers that the client accepts. Most refusal rows start from it and spoil one
// thing, so that the expected error can be put down to that one change.
const std::vector<std::string> kGoodQrHeaders = {
    "Content-Type: image/svg+xml",
    "X-Quorvane-Pairing-QR: synthetic-v1",
    "X-Quorvane-Pairing-Expires-At: 2026-12-13T20:10:00Z",
    "X-Quorvane-Hub-Endpoint: https://192.168.0.10:43181",
    "X-Quorvane-Store-Network: included",
};
constexpr const char* kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect/></svg>";

// Drops the lines for the header `replaced` and appends `line`, or only drops them when `line` is
// empty. The match is case-sensitive and includes the colon, so a name that is merely the
// beginning of a longer one does not remove the longer one. The vector is taken by value, so the
// shared good set stays as it is.
std::vector<std::string> with_header(std::vector<std::string> headers, std::string replaced,
                                     std::string line) {
  std::erase_if(headers, [&](const std::string& h) { return h.starts_with(replaced + ":"); });
  if (!line.empty()) headers.push_back(line);
  return headers;
}

// The answer is untidy on purpose: names in other cases, spaces around names and values, a charset
// after the content type and a line without a colon must all be tolerated. Passing true shows up
// as `refresh=1` in the request.
TEST(PairingQr, AcceptedAnswerBuildsTheQrObjectAndSendsTheExactRequest) {
  // Leading blank space and an upper-case tag are accepted, and the text must come back unchanged,
  // not trimmed or lower-cased.
  const std::string svg = "\n\n  <SVG viewBox=\"0 0 1 1\"><rect/></SVG>";
  ScriptedPairingService service({answer(
      "HTTP/1.1 200 OK",
      {"content-type:  IMAGE/SVG+XML; charset=utf-8 ", "x-quorvane-pairing-qr: synthetic-v1",
       "  X-Quorvane-Pairing-Expires-At  :  2026-12-13T20:10:00Z  ",
       "X-Quorvane-Hub-Endpoint: https://192.168.0.10:43181",
       "X-Quorvane-Store-Network: not-included", "a line without colon"},
      svg)});
  auto qr = fetch_pairing_qr(true, service.options());
  ASSERT_TRUE(qr.has_value()) << qr.error().detail;
  // Compares the whole object, so an additional or missing field fails the test as well as a wrong
  // value.
  EXPECT_EQ(*qr, (nlohmann::json{{"available", true},
                                 {"expiresAt", "2026-12-13T20:10:00Z"},
                                 {"hubEndpoint", "https://192.168.0.10:43181"},
                                 {"managedByDesktopApp", true},
                                 {"realCustomerDataAllowed", false},
                                 {"storeNetworkIncluded", false},
                                 {"svg", svg},
                                 {"syntheticDataOnly", true}}));
  ASSERT_EQ(service.heads().size(), 1u);
  EXPECT_EQ(service.heads()[0], "GET /desktop-pairing.svg?refresh=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(service.port()) +
                                    "\r\nAccept: image/svg+xml\r\nConnection: close\r\n\r\n");
}

// One refused answer; `code` and `message` together form the error payload the client must return.
struct QrCase {
  const char* name;
  std::string response;
  std::string_view code;
  std::string message;
};

// Some rows also pin the order of the checks. A 410 without the marker header gives the
// untrusted-source code, while the same status with the marker gives the expired code, so the
// marker is judged before the status is interpreted. Error codes in the header are compared
// exactly: `auth_required` in lower case falls through to the general unavailable error.
TEST(PairingQr, RefusedAnswersGiveTheirCodeAndTextWithoutRetry) {
  // The body alone is 5 + 1,048,576 = 1,048,581 bytes, over the limit of 1,048,576 before the head
  // is counted.
  const std::string big_svg = "<svg>" + std::string(1'048'576, ' ');
  const QrCase cases[] = {
      {"no head end", "HTTP/1.1 200 OK\r\nX-Quorvane-Pairing-QR: synthetic-v1\r\n",
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR 응답을 확인하지 못했습니다."},
      {"head not UTF-8", answer("HTTP/1.1 200 \xff", kGoodQrHeaders, kSvg),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR 응답 헤더가 올바르지 않습니다."},
      {"status unreadable", answer("HTTP/1.1 OK", kGoodQrHeaders, kSvg),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR 응답 상태를 확인하지 못했습니다."},
      {"status out of range", answer("HTTP/1.1 70000 OK", kGoodQrHeaders, kSvg),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR 응답 상태를 확인하지 못했습니다."},
      {"marker missing",
       answer("HTTP/1.1 200 OK", with_header(kGoodQrHeaders, "X-Quorvane-Pairing-QR", ""), kSvg),
       PAIRING_QR_UNTRUSTED_SOURCE, "쿼베인 PC 연결 QR 허브를 확인하지 못했습니다."},
      {"marker value case differs",
       answer("HTTP/1.1 200 OK",
              with_header(kGoodQrHeaders, "X-Quorvane-Pairing-QR",
                          "X-Quorvane-Pairing-QR: Synthetic-v1"),
              kSvg),
       PAIRING_QR_UNTRUSTED_SOURCE, "쿼베인 PC 연결 QR 허브를 확인하지 못했습니다."},
      {"expired without marker", answer("HTTP/1.1 410 Gone", {}, ""), PAIRING_QR_UNTRUSTED_SOURCE,
       "쿼베인 PC 연결 QR 허브를 확인하지 못했습니다."},
      {"expired", answer("HTTP/1.1 410 Gone", {"X-Quorvane-Pairing-QR: synthetic-v1"}, ""),
       PAIRING_QR_EXPIRED, "연결 QR이 만료되었습니다. PC 연결 허브를 다시 시작해 주세요."},
      {"role refused",
       answer("HTTP/1.1 403 Forbidden",
              {"X-Quorvane-Pairing-QR: synthetic-v1",
               "X-Quorvane-Pairing-Error-Code: ROLE_NOT_ALLOWED"},
              "{}"),
       PAIRING_MANAGER_ROLE_REQUIRED,
       "새 기기 연결은 재직 중인 실장·원장 또는 본사 관리자만 열 수 있습니다."},
      {"sign-in required",
       answer(
           "HTTP/1.1 403 Forbidden",
           {"X-Quorvane-Pairing-QR: synthetic-v1", "X-Quorvane-Pairing-Error-Code: AUTH_REQUIRED"},
           "{}"),
       PAIRING_MANAGER_AUTH_REQUIRED,
       "새 기기 연결은 PC에서 재직 중인 실장·원장 또는 본사 관리자로 로그인한 뒤 열 수 있습니다."},
      {"unknown refusal code",
       answer(
           "HTTP/1.1 403 Forbidden",
           {"X-Quorvane-Pairing-QR: synthetic-v1", "X-Quorvane-Pairing-Error-Code: auth_required"},
           "{}"),
       PAIRING_QR_UNAVAILABLE, "PC 연결 QR을 불러오지 못했습니다."},
      {"wrong content type",
       answer("HTTP/1.1 200 OK",
              with_header(kGoodQrHeaders, "Content-Type", "Content-Type: text/html"), kSvg),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR 형식이 올바르지 않습니다."},
      {"store network in capitals",
       answer("HTTP/1.1 200 OK",
              with_header(kGoodQrHeaders, "X-Quorvane-Store-Network",
                          "X-Quorvane-Store-Network: Included"),
              kSvg),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR의 연결 방식 응답이 올바르지 않습니다."},
      {"empty expiry",
       answer("HTTP/1.1 200 OK",
              with_header(kGoodQrHeaders, "X-Quorvane-Pairing-Expires-At",
                          "X-Quorvane-Pairing-Expires-At:   "),
              kSvg),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR의 만료 시각 또는 허브 주소가 올바르지 않습니다."},
      {"plain http endpoint",
       answer("HTTP/1.1 200 OK",
              with_header(kGoodQrHeaders, "X-Quorvane-Hub-Endpoint",
                          "X-Quorvane-Hub-Endpoint: http://192.168.0.10:43181"),
              kSvg),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR의 만료 시각 또는 허브 주소가 올바르지 않습니다."},
      {"body not UTF-8", answer("HTTP/1.1 200 OK", kGoodQrHeaders, "<svg>\xc3</svg>"),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR 이미지가 올바르지 않습니다."},
      {"not an svg", answer("HTTP/1.1 200 OK", kGoodQrHeaders, "<html><svg/></html>"),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR 이미지의 안전성을 확인하지 못했습니다."},
      {"script tag in any case",
       answer("HTTP/1.1 200 OK", kGoodQrHeaders, "<svg><g><ScRiPt>x()</script></g></svg>"),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR 이미지의 안전성을 확인하지 못했습니다."},
      {"foreign object",
       answer("HTTP/1.1 200 OK", kGoodQrHeaders, "<svg><foreignObject></foreignObject></svg>"),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR 이미지의 안전성을 확인하지 못했습니다."},
      {"onload attribute", answer("HTTP/1.1 200 OK", kGoodQrHeaders, "<svg ONLOAD=\"x()\"></svg>"),
       PAIRING_QR_INVALID_RESPONSE, "PC 연결 QR 이미지의 안전성을 확인하지 못했습니다."},
      {"one byte over the cap", answer("HTTP/1.1 200 OK", kGoodQrHeaders, big_svg),
       PAIRING_QR_TOO_LARGE, "PC 연결 도우미 응답이 허용 크기를 초과했습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPairingService service({c.response});
    auto qr = fetch_pairing_qr(false, service.options());
    ASSERT_FALSE(qr.has_value());
    ASSERT_TRUE(qr.error().payload.has_value());
    EXPECT_EQ(*qr.error().payload, pairing_error_payload(c.code, c.message));
    // The service repeats its last answer, so a retry would end in the same error and show only in
    // this count.
    EXPECT_EQ(service.connections(), 1);
  }
}

// The limit covers head and body together. The good head is 227 bytes, so the body gets 1,048,576
// - 227 - 5 = 1,048,344 spaces after the 5 bytes of `<svg>`, and the sum is exactly 1,048,576. The
// acceptance also shows that a closing tag is not required.
TEST(PairingQr, AnswerOfExactlyTheCapIsAccepted) {
  const std::string head = answer("HTTP/1.1 200 OK", kGoodQrHeaders, "");
  const std::string body = "<svg>" + std::string(1'048'576 - head.size() - 5, ' ');
  ScriptedPairingService service({head + body});
  auto qr = fetch_pairing_qr(false, service.options());
  ASSERT_TRUE(qr.has_value()) << qr.error().detail;
  EXPECT_EQ((*qr)["svg"], body);
}

// A connection that breaks before an answer is retried, unlike a complete answer that is refused:
// two resets and one good answer make three connections.
TEST(PairingQr, ResetConnectionsAreRetriedUntilAnAnswerComes) {
  ScriptedPairingService service({kReset, kReset, answer("HTTP/1.1 200 OK", kGoodQrHeaders, kSvg)});
  auto qr = fetch_pairing_qr(false, service.options());
  ASSERT_TRUE(qr.has_value()) << qr.error().detail;
  EXPECT_EQ(service.connections(), 3);
}

TEST(PairingQr, ResetOnEveryAttemptGivesTheReadFailureAfter24Attempts) {
  ScriptedPairingService service({kReset});
  auto qr = fetch_pairing_qr(false, service.options());
  ASSERT_FALSE(qr.has_value());
  EXPECT_EQ(*qr.error().payload, pairing_error_payload(PAIRING_QR_READ_FAILED,
                                                       "PC 연결 도우미 응답을 읽지 못했습니다."));
  // The single scripted reset repeats for every connection, so the count is the client's full
  // number of QR attempts. The bootstrap call has a different budget, 40.
  EXPECT_EQ(service.connections(), 24);
}

// Loopback refuses a connection to a port without a listener, so no attempt gets as far as sending
// a request. The bootstrap call reports the same offline code as the QR call, while the probe has
// no error to give and simply returns false.
TEST(PairingClient, OfflineServiceSpendsTheWholeRetryBudget) {
  const PairingServiceOptions options{.port = closed_port(), .retry_pause = 1ms};
  auto qr = fetch_pairing_qr(false, options);
  ASSERT_FALSE(qr.has_value());
  EXPECT_EQ(
      *qr.error().payload,
      pairing_error_payload(PAIRING_QR_HUB_OFFLINE, "PC 연결 도우미가 아직 준비되지 않았습니다."));
  auto bootstrap = fetch_pairing_bootstrap(false, options);
  ASSERT_FALSE(bootstrap.has_value());
  EXPECT_EQ(bootstrap.error().code, PAIRING_QR_HUB_OFFLINE);
  EXPECT_FALSE(probe_pairing_service(options));
}

// The default headers carry the marker the client looks for; a test that needs it absent passes
// its own list.
std::string bootstrap_answer(const nlohmann::json& body,
                             std::vector<std::string> headers = {
                                 "Content-Type: application/json; charset=utf-8",
                                 "X-Quorvane-Pairing-Bootstrap: synthetic-v1"}) {
  return answer("HTTP/1.1 200 OK", std::move(headers), body.dump());
}

// The spaces around the token and before the endpoint are there to be trimmed by the client, and
// `extra` shows that an unknown field does not cause a refusal.
nlohmann::json good_bootstrap(std::string token = "qv-pair-v2.abc") {
  return {{"pairingBootstrap", "  " + token + " "},
          {"expiresAt", "2026-12-13T20:10:00Z"},
          {"hubEndpoint", " https://192.168.0.10:43181"},
          {"syntheticDataOnly", true},
          {"realCustomerDataAllowed", false},
          {"extra", 1}};
}

TEST(PairingBootstrapFetch, AcceptedAnswerGivesTheTrimmedTexts) {
  // The two ends of the accepted token length. The prefix is 11 bytes and may stand alone; with
  // 501 more the token is 512 bytes, the longest accepted. The length is judged after trimming,
  // since the padded text sent here is 515 bytes.
  for (const std::string& token :
       {std::string("qv-pair-v2."), "qv-pair-v2." + std::string(501, 'x')}) {
    ScriptedPairingService service({bootstrap_answer(good_bootstrap(token))});
    auto record = fetch_pairing_bootstrap(true, service.options());
    ASSERT_TRUE(record.has_value()) << record.error().detail;
    EXPECT_EQ(record->bootstrap, token);
    EXPECT_EQ(record->expires_at, "2026-12-13T20:10:00Z");
    EXPECT_EQ(record->hub_endpoint, "https://192.168.0.10:43181");
    EXPECT_TRUE(service.heads()[0].starts_with("GET /desktop-pairing.json?refresh=1 HTTP/1.1\r\n"));
    EXPECT_NE(service.heads()[0].find("\r\nAccept: application/json\r\n"), std::string::npos);
  }
}

// Here a complete but unacceptable answer is tried again, which the QR call does not do. The first
// has the wrong token prefix, the second lacks the marker, and the third is accepted.
TEST(PairingBootstrapFetch, RefusedAnswersAreRetriedUntilOneIsAccepted) {
  ScriptedPairingService service({bootstrap_answer(good_bootstrap("qv-pair-v1.abc")),
                                  answer("HTTP/1.1 200 OK", {}, "{}"),
                                  bootstrap_answer(good_bootstrap())});
  auto record = fetch_pairing_bootstrap(false, service.options());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(service.connections(), 3);
}

struct BootstrapCase {
  const char* name;
  std::string response;
  std::string_view code;
  std::string message;
  int connections;  // 40: retried to the end of the budget
};

// The rows fall into two groups. A refusal named in the error-code header and an oversized answer
// end the call after one connection; an answer that is merely invalid is retried through all 40
// attempts. The error-code header is heeded even with status 200 and no marker, so it is looked at
// before either can refuse the answer.
TEST(PairingBootstrapFetch, FailureRows) {
  // Applies one change to a fresh good body before it is serialized, so a row differs from an
  // accepted answer in that field only.
  auto body = [](auto change) {
    nlohmann::json b = good_bootstrap();
    change(b);
    return bootstrap_answer(b);
  };
  const BootstrapCase cases[] = {
      {"role refused",
       answer("HTTP/1.1 403 Forbidden", {"X-Quorvane-Pairing-Error-Code: ROLE_NOT_ALLOWED"}, ""),
       PAIRING_MANAGER_ROLE_REQUIRED,
       "새 기기 연결은 재직 중인 실장·원장 또는 본사 관리자만 열 수 있습니다.", 1},
      {"sign-in required (even on a 200 without marker)",
       answer("HTTP/1.1 200 OK", {"X-Quorvane-Pairing-Error-Code: AUTH_REQUIRED"}, "{}"),
       PAIRING_MANAGER_AUTH_REQUIRED,
       "새 기기 연결은 PC에서 재직 중인 실장·원장 또는 본사 관리자로 로그인한 뒤 열 수 있습니다.",
       1},
      {"oversize", bootstrap_answer({{"pad", std::string(1'048'576, 'x')}}), PAIRING_QR_TOO_LARGE,
       "PC 연결 도우미 응답이 허용 크기를 초과했습니다.", 1},
      {"marker missing", bootstrap_answer(good_bootstrap(), {"Content-Type: application/json"}),
       PAIRING_BOOTSTRAP_INVALID_RESPONSE, "PC 연결정보의 출처 또는 형식이 올바르지 않습니다.", 40},
      {"no head end", "HTTP/1.1 200 OK\r\n", PAIRING_BOOTSTRAP_INVALID_RESPONSE,
       "PC 연결정보 응답을 확인하지 못했습니다.", 40},
      {"body not JSON",
       answer("HTTP/1.1 200 OK",
              {"Content-Type: application/json", "X-Quorvane-Pairing-Bootstrap: synthetic-v1"},
              "{"),
       PAIRING_BOOTSTRAP_INVALID_RESPONSE, "PC 연결정보 JSON이 올바르지 않습니다.", 40},
      {"513-byte token",
       body([](auto& b) { b["pairingBootstrap"] = "qv-pair-v2." + std::string(502, 'x'); }),
       PAIRING_BOOTSTRAP_INVALID_RESPONSE, "PC 연결정보의 안전 경계를 확인하지 못했습니다.", 40},
      {"safety flag as text", body([](auto& b) { b["syntheticDataOnly"] = "true"; }),
       PAIRING_BOOTSTRAP_INVALID_RESPONSE, "PC 연결정보의 안전 경계를 확인하지 못했습니다.", 40},
      {"real data flag missing", body([](auto& b) { b.erase("realCustomerDataAllowed"); }),
       PAIRING_BOOTSTRAP_INVALID_RESPONSE, "PC 연결정보의 안전 경계를 확인하지 못했습니다.", 40},
      {"endpoint not https", body([](auto& b) { b["hubEndpoint"] = "http://x"; }),
       PAIRING_BOOTSTRAP_INVALID_RESPONSE, "PC 연결정보의 안전 경계를 확인하지 못했습니다.", 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPairingService service({c.response});
    auto record = fetch_pairing_bootstrap(false, service.options());
    ASSERT_FALSE(record.has_value());
    ASSERT_TRUE(record.error().payload.has_value());
    EXPECT_EQ(*record.error().payload, pairing_error_payload(c.code, c.message));
    // Tells the two groups apart: a change that made a final refusal retryable, or the reverse,
    // could leave the payload the same and would fail only here.
    EXPECT_EQ(service.connections(), c.connections);
  }
}

// The probe reduces every outcome to true or false, so a row cannot tell why an answer was
// rejected. Each row therefore departs from the ready answer in a single point.
TEST(PairingStatusProbe, ReadyOnlyForTheExactAnswer) {
  const std::vector<std::string> headers = {"Content-Type: application/json",
                                            "X-Quorvane-Pairing-Service: synthetic-v1"};
  const nlohmann::json ready = {
      {"ready", true}, {"syntheticDataOnly", true}, {"realCustomerDataAllowed", false}};
  struct Case {
    const char* name;
    std::string response;
    bool ready;
  };
  nlohmann::json ready_as_text = ready;
  // The text "true" is not the JSON value true; the flag must have the boolean type.
  ready_as_text["ready"] = "true";
  nlohmann::json without_flag = ready;
  without_flag.erase("realCustomerDataAllowed");
  // In the oversized row the padding is spaces after the object, which JSON permits, so the size
  // of more than 65,536 bytes is the only ground for rejecting it.
  const Case cases[] = {
      {"ready", answer("HTTP/1.1 200 OK", headers, ready.dump()), true},
      {"ready as text", answer("HTTP/1.1 200 OK", headers, ready_as_text.dump()), false},
      {"flag missing", answer("HTTP/1.1 200 OK", headers, without_flag.dump()), false},
      {"marker missing",
       answer("HTTP/1.1 200 OK", {"Content-Type: application/json"}, ready.dump()), false},
      {"status 503", answer("HTTP/1.1 503 Busy", headers, ready.dump()), false},
      {"over 64 KiB", answer("HTTP/1.1 200 OK", headers, ready.dump() + std::string(65'536, ' ')),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPairingService service({c.response});
    EXPECT_EQ(probe_pairing_service(service.options()), c.ready);
    const auto heads = service.heads();
    // One request even for the rejected answers: the probe does not retry once it has been
    // answered.
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("GET /desktop-pairing-status.json HTTP/1.1\r\n"));
  }
}

TEST(PairingHeaders, NamesMatchInAnyCaseAndTheFirstLineWins) {
  // Both X-Test lines match once case and surrounding spaces are ignored, so getting "first"
  // proves that the earlier line is taken. The line without a colon must be passed over without
  // ending the search.
  const std::string head =
      "HTTP/1.1 200 OK\r\nX-Test: first\r\n  x-TEST :  second \r\nno colon here\r\n";
  EXPECT_EQ(find_response_header(head, "x-test"), "first");
  // Lines that end in a bare newline, without the carriage return, are split as well.
  EXPECT_EQ(find_response_header("HTTP/1.1 200 OK\n  x-other :  spaced value \n", "X-Other"),
            "spaced value");
  EXPECT_EQ(find_response_header(head, "X-Missing"), std::nullopt);
  // The status line is never a header, even when it holds a colon.
  EXPECT_EQ(find_response_header("X-Test: status line\r\n", "X-Test"), std::nullopt);
}

}  // namespace
}  // namespace qv::hub_wire
