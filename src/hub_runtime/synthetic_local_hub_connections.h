// The demo hub's connection threads, shared by their files and not for other
// modules: the pool of one listener and its threads' loop
// (synthetic_local_hub_connections.cpp), the step that moves one connection
// on (synthetic_local_hub_connection_step.cpp), the room for requests a
// connection keeps and waits for (synthetic_local_hub_request_room.cpp), and
// the making of room at the bound on open connections
// (synthetic_local_hub_making_room.cpp). The room all threads share is
// SyntheticConnectionRoom (synthetic_local_hub_room.cpp).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub_runtime/synthetic_local_hub.h"
#include "hub_runtime/synthetic_local_hub_internal.h"
#include "platform/loopback_tcp.h"
#include "platform/socket_events.h"
#include "platform/unique_fd.h"

namespace qv::hub_runtime {

using SyntheticSteadyTime = std::chrono::steady_clock::time_point;

// A connection whose answer is written is read and dropped until its peer
// ends it (see SyntheticHubOptions::drain_after_answer). Its thread looks at
// such connections this often rather than being woken by each peer's end.
inline constexpr auto kDrainSweep = std::chrono::milliseconds(10);
// A connection whose large push body waits for a turn to be read (see
// SyntheticHubState::LargeRead) is offered a turn again this often, and as
// soon as its thread gave one back; the thread serves its other connections
// meanwhile.
inline constexpr auto kTurnRetry = std::chrono::milliseconds(5);
// A connection whose request waits for room (see kSyntheticInFlightBytes) is
// offered room again this often.
inline constexpr auto kRoomRetry = std::chrono::milliseconds(5);
// A thread at the hub's bound that asked another one to close an answered
// connection takes no connection for this long: the one asked closes it at
// its next sweep.
inline constexpr auto kRoomAskedPause = kDrainSweep;
// Connection records (and their buffers) a thread keeps for reuse.
inline constexpr std::size_t kSpareConnections = 16;
// A buffer grown beyond this by a large request or answer is not kept.
inline constexpr std::size_t kKeptBuffer = kSyntheticReadChunk;
// Pieces of an answer shorter than this are gathered and sent together.
inline constexpr std::size_t kSendStage = 256 << 10;
// Freed memory is handed back once the hub has had no connection this long
// after a burst that took memory.
inline constexpr auto kGiveBackAfter = std::chrono::milliseconds(200);

// One connection as a connection thread serves it, without ever waiting on
// its peer: the request is read as its bytes arrive, the answer written as
// the socket takes it, then what the peer still sends is read and dropped for
// a moment (so that closing does not reset the connection before the peer has
// read the answer).
struct SyntheticPeerConnection {
  using Phase = SyntheticConnectionPhase;
  platform::UniqueFd fd;
  SyntheticSteadyTime deadline;  // of the current phase
  Phase phase = Phase::reading;
  bool watched = false;                  // in the thread's socket set
  bool watching_end = false;             // of it, only for its peer's end
  bool peer_ended = false;               // the peer ended its sending side
  bool held_back = false;                // reading, waiting for room (see kSyntheticInFlightBytes)
  bool too_large = false;                // its request is answered 413 without reading on
  SyntheticSteadyTime progress;          // when it was taken or last received bytes
  SyntheticSteadyTime::duration left{};  // of its request deadline, while held back
  SyntheticRequestBuffer request;
  SyntheticAnswerText answer;
  std::size_t sent = 0;
  std::size_t drained = 0;
  std::size_t charged = 0;  // bytes counted against kSyntheticInFlightBytes

  // What its buffers hold.
  std::size_t held_bytes() const { return request.capacity() + answer.held_bytes(); }

  // Ready for another connection, keeping the buffers' room unless a large
  // request or answer grew them.
  void clear();
  void drop_request();
};

// The connection threads of one listener. Threads end once the listener
// stops and their open connections are done; they hold the pool, which
// outlives the listener in them.
class SyntheticConnectionPool : public std::enable_shared_from_this<SyntheticConnectionPool> {
 public:
  SyntheticConnectionPool(platform::TcpListener socket, std::shared_ptr<std::atomic<bool>> stopped,
                          std::shared_ptr<SyntheticHubState> state,
                          std::shared_ptr<const SyntheticHubOptions> options);

  std::uint16_t port() const { return port_; }

  // Starts the connection threads; false when none could be started.
  bool start();

  // Returns once the hub is stopped and no thread watches the listening socket
  // any more; the socket is then closed. Connections being served go on to
  // their end in their threads.
  void run_until_stopped();

 private:
  class Thread;

  // The tag of the listening socket in every thread's set (no connection has
  // the pool's address).
  void* listener_tag() { return this; }
  void* stop_tag() { return &stop_signal_; }

  platform::TcpListener socket_;
  std::shared_ptr<std::atomic<bool>> stopped_;
  std::shared_ptr<SyntheticHubState> state_;
  std::shared_ptr<const SyntheticHubOptions> options_;
  std::uint16_t port_;
  // What the connections of every thread share: places and bytes.
  SyntheticConnectionRoom room_;
  // When the last connection was taken (steady clock ticks).
  std::atomic<SyntheticSteadyTime::rep> last_accept_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t accepting_ = 0;  // threads that still watch the listening socket
  // Raised once the hub is stopped: wakes every thread waiting for a connection.
  platform::WakeSignal stop_signal_;
};

// One connection thread: its socket set and the connections it took, in the
// order it took them.
class SyntheticConnectionPool::Thread {
 public:
  using Phase = SyntheticConnectionPhase;
  using SocketEvents = platform::SocketEvents;

  Thread(SyntheticConnectionPool& pool, SocketEvents events) noexcept
      : pool_(pool), events_(std::move(events)) {}
  Thread(const Thread&) = delete;

  // Serves until the hub is stopped and its own connections are done. A
  // failure (a failed allocation) ends the connection being served, or
  // else the turn: the thread goes on.
  void run() noexcept;

 private:
  // --- The thread's loop (synthetic_local_hub_connections.cpp) ---

  // One wait for the sockets and what follows it; false once the thread is done.
  bool turn(std::span<SocketEvents::Ready> ready);
  // Hands freed memory back when the hub has taken no connection for a
  // while since the burst that asked for it.
  void give_back_freed_memory();
  // Until the next deadline of a connection being read or written, the next
  // look at the draining ones or the end of an accept pause; without any,
  // until something arrives (the stop signal included).
  int wait_ms(SyntheticSteadyTime now) const;
  void stop_accepting();
  // Takes one connection waiting at the listening socket; another one
  // waiting wakes this or another thread again. A failure (a failed
  // allocation) closes the new connection.
  void accept_one();
  SyntheticPeerConnection& open_connection(platform::UniqueFd fd);
  // Closes one connection; its record leaves the list at the next turn.
  // Closing an answered one makes the room another thread asked for, unless
  // it is closed `for_room` (the room is then taken already).
  void close(SyntheticPeerConnection& c, bool for_room = false) noexcept;
  void recycle_closed();
  bool watch(SyntheticPeerConnection& c, SocketEvents::Interest interest);

  // --- A connection's step (synthetic_local_hub_connection_step.cpp) ---

  // Moves one connection on (see progress); false once it is done, failed
  // or an allocation for it failed.
  bool step(SyntheticPeerConnection& c) noexcept;
  // Moves one connection on as far as its socket allows now; false once it
  // is done (or failed) and is to be closed.
  bool progress(SyntheticPeerConnection& c);
  // The bytes of the answer to send next: a long piece as it is, shorter
  // ones gathered, so that a small answer leaves in one send.
  std::string_view next_to_send(SyntheticPeerConnection& c);
  // Puts a connection whose whole request needs a turn that is not free
  // aside until offer_turns gives it one.
  bool wait_for_turn(SyntheticPeerConnection& c);
  // Offers a turn to the connections waiting for one, in the order they
  // were taken, until one finds none free.
  void offer_turns(SyntheticSteadyTime now);
  // Reads and drops what the peer still sends; false once it ended its side,
  // failed or sent more than kDrainCap.
  bool drain(SyntheticPeerConnection& c);

  // --- The room a connection keeps (synthetic_local_hub_request_room.cpp) ---

  // Room in the request's buffer for the next bytes: what it has, else what
  // it wants (as far as the bytes waiting in the socket go) if the hub's
  // bound allows (the buffer grows to at least twice its room); 0 when it
  // must wait for room.
  std::size_t room_to_read(SyntheticPeerConnection& c);
  // Puts a connection whose request needs more room than the hub's bound
  // leaves aside until offer_room finds room.
  bool hold_back(SyntheticPeerConnection& c);
  // A connection waiting for room whose peer ended its side (or whose
  // connection failed); false once it is to be closed.
  bool held_back_peer_ended(SyntheticPeerConnection& c);
  // Ends a connection's wait for room: its request deadline runs on.
  void stop_holding_back(SyntheticPeerConnection& c);
  // Offers room to the connections waiting for it, in the order they were
  // taken, until one finds none.
  void offer_room(SyntheticSteadyTime now);

  // --- Making room at the bound (synthetic_local_hub_making_room.cpp) ---

  // A place for one more connection when the hub is at its bound; false,
  // with accepting paused for a moment, when no place is free now.
  bool make_room();
  // Stops watching the listening socket for `pause`; other threads go on
  // taking connections.
  void pause_accepting(SyntheticSteadyTime::duration pause);
  // Closes this thread's oldest answered connection (after reading what its
  // peer sent); false when it has none.
  bool close_oldest_answered();
  // Closes the connection connection_to_close picks; false when none.
  bool close_for_room();
  // Closes the answered connections whose peers are done, and one for each
  // request for room another thread made while this one has any.
  void sweep_drains(SyntheticSteadyTime now);

  SyntheticConnectionPool& pool_;
  SocketEvents events_;
  std::array<char, kSyntheticReadChunk> chunk_;
  std::array<char, kSendStage> stage_;  // an answer's short pieces, gathered
  std::string body_;                    // scratch for answers' bodies
  std::vector<std::unique_ptr<SyntheticPeerConnection>> open_;
  std::vector<std::unique_ptr<SyntheticPeerConnection>> spare_;
  std::vector<std::optional<SyntheticConnectionState>> states_;  // scratch for close_for_room
  std::size_t live_ = 0;                                         // open and not closed
  std::size_t draining_ = 0;                                     // of them, in the draining phase
  std::size_t waiting_ = 0;                                      // of them, waiting for a turn
  std::size_t held_back_ = 0;                                    // of them, waiting for room
  SyntheticSteadyTime next_room_offer_{};
  std::optional<SyntheticSteadyTime> give_back_at_;
  bool turn_given_back_ = false;  // by this thread, since it last offered one
  SyntheticSteadyTime next_turn_offer_{};
  SyntheticSteadyTime next_sweep_{};
  bool accepting_ = true;
  bool accept_paused_ = false;
  SyntheticSteadyTime accept_paused_until_{};
};

}  // namespace qv::hub_runtime
