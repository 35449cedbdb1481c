// Room for a new connection when the demo hub is at its bound on open
// connections: an answered connection closed (this thread's own or one
// another thread closes when asked), else a connection still sending its
// request that has received nothing for the longest time.
#include <optional>

#include "hub_runtime/synthetic_local_hub_connections.h"

namespace qv::hub_runtime {

using platform::SocketEvents;

// A place for one more connection when the hub is at its bound: first
// the drained connections whose peers are done, then an answered
// connection (this thread's oldest, else one another thread closes at its
// next look at its answered ones), then this thread's connection still
// sending its request that received nothing for the longest time (see
// connection_to_close). False, with accepting paused for a moment, when
// no place is free now: the new connection waits in the listening
// socket's queue meanwhile.
bool SyntheticConnectionPool::Thread::make_room() {
  sweep_drains(std::chrono::steady_clock::now());
  if (pool_.room_.take_place()) return true;
  if (close_oldest_answered() && pool_.room_.take_place()) return true;
  if (pool_.room_.ask_for_room()) {
    pause_accepting(kRoomAskedPause);
    return false;
  }
  if (close_for_room() && pool_.room_.take_place()) return true;
  pause_accepting(kRoomRetry);
  return false;
}

void SyntheticConnectionPool::Thread::pause_accepting(SyntheticSteadyTime::duration pause) {
  events_.forget(pool_.socket_.fd());
  accept_paused_ = true;
  accept_paused_until_ = std::chrono::steady_clock::now() + pause;
}

bool SyntheticConnectionPool::Thread::close_oldest_answered() {
  for (auto& c : open_) {
    if (c->fd.valid() && c->phase == Phase::draining) {
      drain(*c);
      close(*c, true);
      return true;
    }
  }
  return false;
}

bool SyntheticConnectionPool::Thread::close_for_room() {
  const SyntheticSteadyTime now = std::chrono::steady_clock::now();
  states_.clear();
  for (const auto& c : open_) {
    // One waiting for room is held back by the hub, not by its peer.
    states_.push_back(c->fd.valid() ? std::optional(SyntheticConnectionState{
                                          c->phase, c->held_back ? now : c->progress})
                                    : std::nullopt);
  }
  const auto chosen = connection_to_close(states_);
  if (!chosen) return false;
  close(*open_[*chosen]);
  return true;
}

void SyntheticConnectionPool::Thread::sweep_drains(SyntheticSteadyTime now) {
  for (auto& c : open_) {
    if (c->fd.valid() && c->phase == Phase::draining && !drain(*c)) close(*c);
  }
  while (draining_ > 0 && pool_.room_.take_room_request()) close_oldest_answered();
  next_sweep_ = now + kDrainSweep;
}

}  // namespace qv::hub_runtime
