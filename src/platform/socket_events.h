// Non-blocking servers on loopback sockets: one thread's set of sockets it
// waits on (the listening socket it shares with other threads, and the
// connections it took), and the calls that accept, receive and send without
// ever waiting. Every call that a signal can interrupt is retried here.
//
// Functions are safe to call from any thread. One `SocketEvents` belongs to one
// thread at a time; it only watches descriptors, it never owns or closes them
// (closing a descriptor takes it out of every set).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace qv::platform {

// Error codes of this module; `detail` carries the system's error text.
inline constexpr const char* kSocketEventsFailed = "SOCKET_EVENTS_FAILED";
inline constexpr const char* kSocketAcceptFailed = "SOCKET_ACCEPT_FAILED";
inline constexpr const char* kSocketReceiveFailed = "SOCKET_RECEIVE_FAILED";
inline constexpr const char* kSocketSendFailed = "SOCKET_SEND_FAILED";

class WakeSignal;

class SocketEvents {
 public:
  // `peer_end`: the peer ended its sending side (its end reached the socket,
  // whatever bytes before it are still unread) or the connection failed; for
  // a connection that reads nothing for a while yet must see its peer go.
  enum class Interest { readable, writable, peer_end };
  // One descriptor that is ready, by the tag it was watched with; `ended`
  // once its peer ended its sending side or the connection failed.
  struct Ready {
    void* tag = nullptr;
    bool ended = false;
  };

  // Error: `kSocketEventsFailed` (out of descriptors or memory).
  static Result<SocketEvents> create();
  SocketEvents(SocketEvents&&) noexcept = default;
  SocketEvents& operator=(SocketEvents&&) noexcept = default;
  SocketEvents(const SocketEvents&) = delete;
  SocketEvents& operator=(const SocketEvents&) = delete;

  // Watches a listening socket that other threads' sets watch too: a
  // connection that arrives wakes one waiting thread, not all of them.
  Result<void> watch_shared_listener(int fd, void* tag);
  // Watches a signal that wakes every set watching it once raised.
  Result<void> watch_signal(const WakeSignal& signal, void* tag);
  // Watches `fd` for `interest`, or changes what it is watched for.
  Result<void> watch(int fd, Interest interest, void* tag);
  Result<void> watch_again(int fd, Interest interest, void* tag);
  // Stops watching `fd` (still open); an fd not watched is no error.
  void forget(int fd);

  // Waits at most `timeout_ms` (negative: without limit) until a watched
  // descriptor is ready (readable also at the end of the stream or an error);
  // fills `ready` from the front and answers how many, 0 when the time ran out.
  Result<std::size_t> wait(std::span<Ready> ready, int timeout_ms);

 private:
  SocketEvents() = default;
  Result<void> control(int operation, int fd, std::uint32_t events, void* tag);
  UniqueFd fd_;
};

// A signal raised once, for every thread whose set watches it (an event
// descriptor that stays readable once raised).
class WakeSignal {
 public:
  // Error: `kSocketEventsFailed` (out of descriptors).
  static Result<WakeSignal> create();
  int fd() const { return fd_.get(); }
  void raise();

 private:
  UniqueFd fd_;
};

// Puts a socket into non-blocking mode. Error: `kSocketEventsFailed`.
Result<void> make_non_blocking(int fd);

// A connection waiting at the non-blocking listening socket `listener`, taken
// non-blocking and close-on-exec; nullopt when none waits (or one was reset
// before it was taken). Error: `kSocketAcceptFailed` (out of descriptors, ...).
Result<std::optional<UniqueFd>> accept_available(int listener);

// Receives what is there now, at most `into.size()` bytes: the count, 0 at the
// end of the stream, nullopt when nothing is there yet. Error:
// `kSocketReceiveFailed` (reset by the peer, ...).
Result<std::optional<std::size_t>> receive_available(int fd, std::span<char> into);

// The bytes received on a connected socket and not read yet. Error:
// `kSocketReceiveFailed`.
Result<std::size_t> bytes_waiting(int fd);

// Sends what the socket takes now without blocking, as the last bytes before
// `end_sending`: a part short of a full segment is held back to leave with the
// end of the stream, so the peer wakes once for both. The bytes sent, 0 when
// the socket is full. Error: `kSocketSendFailed` (the peer has gone, ...);
// never SIGPIPE.
Result<std::size_t> send_before_end(int fd, std::string_view bytes);

// Ends the sending side of a connected socket (the peer reads the end of the
// stream once it has read what was sent); failures are ignored.
void end_sending(int fd);

}  // namespace qv::platform
