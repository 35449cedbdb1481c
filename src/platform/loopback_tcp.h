// TCP on the loopback network only. Every connection the program makes and
// every listener it opens goes through this module, and the module refuses any
// address outside 127.0.0.0/8: nothing in the program can dial or serve the LAN.
//
// Functions are safe to call from any thread. A `TcpStream` or `TcpListener`
// belongs to one thread at a time (moving it hands it over); its descriptor is
// close-on-exec and is closed when the object goes away.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace qv::platform {

// Error codes of this module; `detail` carries the system's error text.
inline constexpr const char* kTcpAddressNotLoopback = "TCP_ADDRESS_NOT_LOOPBACK";
inline constexpr const char* kTcpConnectFailed = "TCP_CONNECT_FAILED";
inline constexpr const char* kTcpTimedOut = "TCP_TIMED_OUT";
inline constexpr const char* kTcpIoFailed = "TCP_IO_FAILED";
inline constexpr const char* kTcpListenFailed = "TCP_LISTEN_FAILED";

// An IPv4 address; `value` holds the four octets with the first in the highest
// byte (so comparing values orders addresses as big-endian numbers).
struct Ipv4Address {
  std::uint32_t value = 0;

  static constexpr Ipv4Address from_octets(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                           std::uint8_t d) {
    return {(std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d};
  }
  static constexpr Ipv4Address loopback() { return from_octets(127, 0, 0, 1); }

  // Strict dotted-quad text: four decimal numbers 0-255 without signs, leading
  // zeros or white space.
  static std::optional<Ipv4Address> parse(std::string_view text);
  std::string to_string() const;
  bool is_loopback() const { return (value >> 24) == 127; }

  friend auto operator<=>(const Ipv4Address&, const Ipv4Address&) = default;
};

// The loopback address as HTTP names it: "127.0.0.1:<port>" is a request's
// Host, and the prefix followed by the port is the origin of a server there.
inline constexpr std::string_view kLoopbackHttpPrefix = "http://127.0.0.1:";
std::string loopback_host(std::uint16_t port);
std::string loopback_http_origin(std::uint16_t port);

// A connected TCP stream.
class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(UniqueFd fd) : fd_(std::move(fd)) {}

  // Connects to `address`:`port`, giving up after `timeout`. Errors:
  // `kTcpAddressNotLoopback` (nothing is sent), `kTcpTimedOut`,
  // `kTcpConnectFailed`.
  static Result<TcpStream> connect(Ipv4Address address, std::uint16_t port,
                                   std::chrono::milliseconds timeout);

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Limits for each single read and each single write; zero means no limit.
  void set_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ = timeout; }
  void set_write_timeout(std::chrono::milliseconds timeout) { write_timeout_ = timeout; }

  // Reads what is there (at least one byte), or 0 at the peer's end of stream.
  // Errors: `kTcpTimedOut` when nothing arrived within the read time-out,
  // `kTcpIoFailed`.
  Result<std::size_t> read_some(std::span<char> buffer);

  // Writes all of `bytes`; each write waits at most the write time-out. Never
  // raises SIGPIPE. Errors: `kTcpTimedOut`, `kTcpIoFailed`.
  Result<void> write_all(std::string_view bytes);

  struct ReadToEnd {
    std::string bytes;
    bool exceeded = false;  // more than the limit arrived; reading stopped there
  };
  // Reads in chunks of up to `chunk` bytes until the peer closes. Stops as soon
  // as the total passes `limit` (the bytes then hold what was read so far).
  Result<ReadToEnd> read_to_end(std::size_t limit, std::size_t chunk = 8192);

  // Ends the sending direction (the peer reads end of stream).
  void shutdown_write();
  void close() { fd_.reset(); }

  std::uint16_t local_port() const;

 private:
  UniqueFd fd_;
  std::chrono::milliseconds read_timeout_{0};
  std::chrono::milliseconds write_timeout_{0};
};

// Reads what is there before `deadline`, as `read_some` does. One deadline for
// a whole request gives a peer that trickles bytes no more time than one that
// stays silent. Errors: `kTcpTimedOut` once the deadline has passed or nothing
// arrived before it, `kTcpIoFailed`.
Result<std::size_t> read_some_before(TcpStream& stream, std::span<char> buffer,
                                     std::chrono::steady_clock::time_point deadline);

// Ends both directions of the connected socket `fd`, which another thread may
// be reading or writing: its reads see the end of the stream and its writes
// fail. The descriptor stays open for its owner to close.
void shutdown_stream(int fd);

// A listening TCP socket on a loopback address.
class TcpListener {
 public:
  TcpListener() = default;

  // Listens on `address`:`port`; port 0 takes an ephemeral port (see `port`).
  // A fixed port is reused at once after an earlier listener closed. Errors:
  // `kTcpAddressNotLoopback`, `kTcpListenFailed` (the port is taken, ...).
  static Result<TcpListener> listen(Ipv4Address address, std::uint16_t port, int backlog = 64);

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  std::uint16_t port() const { return port_; }

  // Waits at most `timeout` for a connection; absent when none came. The
  // accepted stream is blocking, close-on-exec, without time-outs.
  Result<std::optional<TcpStream>> accept(std::chrono::milliseconds timeout);

  struct Accepted {
    TcpStream stream;
    Ipv4Address peer;
    std::uint16_t peer_port = 0;
  };
  // As `accept`, with the peer's address.
  Result<std::optional<Accepted>> accept_from(std::chrono::milliseconds timeout);

  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace qv::platform
