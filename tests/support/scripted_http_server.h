// A scripted HTTP peer on an ephemeral loopback port: it reads each request
// (head and Content-Length body), keeps its bytes, and answers each connection
// with the next scripted reply.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/loopback_tcp.h"

namespace qv::testing {

struct ScriptedReply {
  enum class Kind {
    answer,      // write `bytes`, then close
    keep_open,   // write `bytes`, then hold the connection until the server stops
    silence,     // read the request, never answer, hold the connection
    close,       // read the request, close without an answer
    never_read,  // accept, read nothing, hold the connection
  };
  Kind kind = Kind::answer;
  std::string bytes;

  static ScriptedReply answer(std::string bytes) { return {Kind::answer, std::move(bytes)}; }
  static ScriptedReply keep_open(std::string bytes) { return {Kind::keep_open, std::move(bytes)}; }
  static ScriptedReply silence() { return {Kind::silence, {}}; }
  static ScriptedReply close() { return {Kind::close, {}}; }
  static ScriptedReply never_read() { return {Kind::never_read, {}}; }
};

// "HTTP/1.1 <status> X", the content type, Content-Length and the body.
inline std::string http_answer(int status, std::string_view body,
                               std::string_view content_type = "application/json") {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  if (!content_type.empty()) out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(std::vector<ScriptedReply> replies)
      : replies_(replies.begin(), replies.end()) {
    auto listener = platform::TcpListener::listen(platform::Ipv4Address::loopback(), 0);
    if (!listener) throw std::runtime_error("listen failed: " + listener.error().detail);
    listener_ = std::move(*listener);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedHttpServer() {
    stopping_ = true;
    thread_.join();
  }

  std::uint16_t port() const { return listener_.port(); }

  // The raw bytes of every request read so far, in order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t connections() const { return connections_.load(); }

 private:
  void serve() {
    using namespace std::chrono_literals;
    std::vector<platform::TcpStream> held;
    while (!stopping_) {
      auto accepted = listener_.accept(20ms);
      if (!accepted || !*accepted) continue;
      ++connections_;
      platform::TcpStream stream = std::move(**accepted);
      ScriptedReply reply = next_reply();
      if (reply.kind == ScriptedReply::Kind::never_read) {
        held.push_back(std::move(stream));
        continue;
      }
      std::string request = read_request(stream);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      switch (reply.kind) {
        case ScriptedReply::Kind::answer:
          (void)stream.write_all(reply.bytes);
          break;
        case ScriptedReply::Kind::keep_open:
          (void)stream.write_all(reply.bytes);
          held.push_back(std::move(stream));
          break;
        case ScriptedReply::Kind::silence:
          held.push_back(std::move(stream));
          break;
        default:
          break;
      }
    }
  }

  ScriptedReply next_reply() {
    if (replies_.empty()) return ScriptedReply::close();
    if (replies_.size() == 1) return replies_.front();  // the last reply repeats
    ScriptedReply reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

  static std::string read_request(platform::TcpStream& stream) {
    using namespace std::chrono_literals;
    stream.set_read_timeout(5s);
    std::string bytes;
    std::optional<std::size_t> total;
    char buffer[65536];
    while (!total || bytes.size() < *total) {
      auto n = stream.read_some(buffer);
      if (!n || *n == 0) break;
      bytes.append(buffer, *n);
      if (!total) {
        const auto end = bytes.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::size_t length = 0;
        const auto at = bytes.find("\r\nContent-Length: ");
        if (at != std::string::npos && at < end) {
          const auto from = at + 18;
          length = *common::parse_decimal<std::size_t>(
              std::string_view(bytes).substr(from, bytes.find("\r\n", from) - from));
        }
        total = end + 4 + length;
      }
    }
    return bytes;
  }

  platform::TcpListener listener_;
  std::deque<ScriptedReply> replies_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace qv::testing
