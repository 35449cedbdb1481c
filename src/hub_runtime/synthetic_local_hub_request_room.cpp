// The room a demo hub connection keeps for its request, within the bound of
// the whole hub (kSyntheticInFlightBytes), and its wait for more.
#include <algorithm>

#include "hub_runtime/synthetic_local_hub_connections.h"

namespace qv::hub_runtime {

using platform::SocketEvents;

std::size_t SyntheticConnectionPool::Thread::room_to_read(SyntheticPeerConnection& c) {
  SyntheticRequestBuffer& request = c.request;
  const std::size_t held = request.bytes().size();
  const std::size_t wanted = request.room_wanted();
  if (request.capacity() < wanted) {
    const std::size_t grown = std::max(wanted, 2 * request.capacity());
    if (!pool_.room_.charge(c.charged, grown + c.answer.held_bytes(), false)) return 0;
    request.reserve(wanted);
    pool_.room_.charge(c.charged, c.held_bytes(), true);
  }
  return request.capacity() - held;
}

// Puts a connection whose request needs more room than the hub's bound
// leaves aside until offer_room finds room. Its socket is not watched
// meanwhile (the peer cannot send more), and its request deadline runs on:
// connections that wait for each other's room end by their deadlines and
// give it back, whatever their peers do. (A peer that closed is not seen
// earlier: its end waits in the socket behind the bytes not read yet.)
bool SyntheticConnectionPool::Thread::hold_back(SyntheticPeerConnection& c) {
  if (c.held_back) return true;
  if (c.watched) events_.forget(c.fd.get());
  c.watched = false;
  c.held_back = true;
  ++held_back_;
  return true;
}

void SyntheticConnectionPool::Thread::offer_room(SyntheticSteadyTime now) {
  next_room_offer_ = now + kRoomRetry;
  for (auto& c : open_) {
    if (held_back_ == 0) break;
    if (!c->fd.valid() || !c->held_back) continue;
    c->held_back = false;
    --held_back_;
    if (!step(*c)) {
      close(*c);
    } else if (c->held_back) {
      break;
    }
  }
}

}  // namespace qv::hub_runtime
