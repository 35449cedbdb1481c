// What the demo hub's request handling, its store and its connection threads
// share (synthetic_local_hub*.cpp); not for other modules.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>

#include "hub_runtime/synthetic_local_hub.h"
#include "platform/loopback_tcp.h"

namespace qv::hub_runtime {

struct SyntheticHubListener {
  // The `listener` slot: the join handle of the listener thread.
  std::mutex slot_mutex;
  std::optional<std::thread> thread;

  // Progress of the listener thread, for stop and for callers that need the
  // bound port (an ephemeral one in tests).
  enum class Phase { starting, listening, ended };
  std::mutex phase_mutex;
  std::condition_variable phase_changed;
  Phase phase = Phase::starting;
  std::uint16_t port = 0;

  void set_phase(Phase next, std::uint16_t bound_port = 0) {
    {
      std::lock_guard lock(phase_mutex);
      phase = next;
      if (bound_port != 0) port = bound_port;
    }
    phase_changed.notify_all();
  }
};

// After the answer is written, at most this many bytes the client still
// sends are read and dropped (see SyntheticHubOptions::drain_after_answer).
inline constexpr std::size_t kDrainCap = 4 << 20;

// Where a connection of the listener's threads is: its request being
// received, its whole request waiting for a turn to read its large push body
// (SyntheticHubState::LargeRead), its answer being written, then what its
// peer still sends being read and dropped until the peer ends it (see
// SyntheticHubOptions::drain_after_answer).
enum class SyntheticConnectionPhase { reading, waiting, writing, draining };

// What decides which connection a thread closes to make room: its phase and
// when it last made progress (taken, or bytes received; a connection waiting
// for the hub's room counts as progressing, the wait being the hub's).
struct SyntheticConnectionState {
  SyntheticConnectionPhase phase;
  std::chrono::steady_clock::time_point progress;
};

// Which of a connection thread's connections is closed to make room for a new
// one when the hub is at its bound and no thread has an answered connection
// to give up (one that waits only for its peer's end), given their states in
// the order the thread took them (nullopt for one closed already): its oldest
// answered one, else the one still sending its request whose last progress is
// the oldest (the first taken of equals). Nothing when every open one has its
// whole request (waiting for its turn or having its answer written): the new
// connection then waits.
std::optional<std::size_t> connection_to_close(
    std::span<const std::optional<SyntheticConnectionState>> connections);

// The room the connections of all of a listener's threads share
// (synthetic_local_hub_room.cpp): the places for open connections
// (SyntheticHubOptions::max_open_connections), the answered connections a
// thread at that bound may ask another to close, and the bytes they hold of
// requests and answers' own text beyond their allowance each
// (kSyntheticInFlightBytes).
class SyntheticConnectionRoom {
 public:
  explicit SyntheticConnectionRoom(std::size_t max_open);

  // Moves a connection's charge against kSyntheticInFlightBytes to what
  // holding `held` bytes costs (beyond its allowance). A larger charge is
  // taken only while the hub stays within the bound, unless `always`.
  bool charge(std::size_t& charged, std::size_t held, bool always);

  // Takes one of the places for a connection; false at the bound.
  bool take_place();
  void give_place() { --open_; }
  // Connections open in all the threads.
  std::size_t open() const { return open_.load(); }

  // A connection answered, waiting only for its peer's end; one closed
  // (`for_room`: to make room, the request for it taken already).
  void answered() { ++answered_; }
  void answered_closed(bool for_room);
  // Asks another thread to close one of its answered connections to make
  // room for a new one; false when every answered connection is promised.
  bool ask_for_room();
  // Takes one request for room, made by closing an answered connection.
  bool take_room_request();

  // Set when memory was taken (a charge, a large read, a failure) and not yet
  // handed back.
  std::atomic<bool> give_back_wanted{false};

 private:
  const std::size_t max_open_;
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> answered_{0};
  std::atomic<std::size_t> room_asked_{0};  // of the answered ones, promised
  std::atomic<std::size_t> in_flight_{0};
};

// The hub's address; only loopback addresses are accepted.
std::optional<platform::Ipv4Address> hub_address(const std::string& host);

// The 413 answer to a request past kSyntheticRequestCap.
SyntheticResponse synthetic_request_too_large();

// Runs `build` under the store's lock. A failed allocation in it ends the
// request without failing the lock: `build` leaves the store whole then (an
// operation is kept whole or not at all; a pull changes nothing).
template <class Build>
auto under_lock_keeping_the_store(SyntheticHubState& state, Build build)
    -> Result<std::invoke_result_t<Build, SyntheticHubData&>> {
  std::exception_ptr failed;
  {
    auto store = state.lock();
    if (!store) return std::unexpected(store.error());
    try {
      return build(**store);
    } catch (const std::bad_alloc&) {
      failed = std::current_exception();
    }
  }
  std::rethrow_exception(failed);
}

}  // namespace qv::hub_runtime
