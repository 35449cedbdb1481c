// A raw HTTP/1.1 client on 127.0.0.1 for the demo hub's tests: sends exact
// bytes and reads the exact answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

namespace qv::testing_http {

class Connection {
 public:
  explicit Connection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  Connection(const Connection&) = delete;
  ~Connection() { close(); }

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Whether bytes or the end of the stream arrive within `timeout`.
  bool readable_within(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
  }

  // Everything the server writes until it closes (at most `limit` waiting).
  std::string read_all(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + limit;
    char chunk[65536];
    while (std::chrono::steady_clock::now() < until) {
      if (!readable_within(std::chrono::milliseconds(100))) continue;
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
    }
    return answer;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct Answer {
  std::string raw;
  std::string head;  // status line and header lines, without the empty line
  std::string body;
  int status = 0;

  bool has_header(std::string_view line) const {
    return head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos ||
           head.ends_with("\r\n" + std::string(line));
  }
  bool has_cors() const { return head.find("Access-Control-") != std::string::npos; }
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

inline Answer parse_answer(std::string raw) {
  Answer answer;
  answer.raw = std::move(raw);
  const std::size_t end = answer.raw.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  answer.head = answer.raw.substr(0, end);
  answer.body = answer.raw.substr(end + 4);
  if (answer.head.size() >= 12) answer.status = std::stoi(answer.head.substr(9, 3));
  return answer;
}

// Sends the request bytes, ends the sending side and reads the answer.
inline Answer http_exchange(std::uint16_t port, std::string_view request) {
  Connection connection(port);
  connection.send(request);
  connection.shutdown_write();
  return parse_answer(connection.read_all());
}

// A well-formed request with the Host header of the hub at `port`.
inline std::string request(std::uint16_t port, std::string_view method, std::string_view target,
                           std::string_view body = {}, std::string_view extra_headers = {}) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  text += extra_headers;
  if (!body.empty() || method == "POST") {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n";
  text += body;
  return text;
}

}  // namespace qv::testing_http
