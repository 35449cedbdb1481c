// The room a demo hub connection keeps for its request, within the bound of
// the whole hub (kSyntheticInFlightBytes), and its wait for more.
#include <algorithm>

#include "hub_runtime/synthetic_local_hub_connections.h"

namespace qv::hub_runtime {

using platform::SocketEvents;

std::size_t SyntheticConnectionPool::Thread::room_to_read(SyntheticPeerConnection& c) {
  SyntheticRequestBuffer& request = c.request;
  const std::size_t held = request.bytes().size();
  std::size_t wanted = request.room_wanted();
  if (request.capacity() < wanted) {
    // Room for the bytes that came, not for those a head only declares: a
    // peer that declares a large body and sends a little of it holds room for
    // that little, and a client sending its whole body finds room beside many
    // such peers.
    const auto waiting = platform::bytes_waiting(c.fd.get());
    wanted = std::min(wanted, held + waiting.value_or(0) + kSyntheticReadChunk);
  }
  if (request.capacity() < wanted) {
    const std::size_t grown = std::max(wanted, 2 * request.capacity());
    if (!pool_.room_.charge(c.charged, grown + c.answer.held_bytes(), false)) return 0;
    request.reserve(wanted);
    pool_.room_.charge(c.charged, c.held_bytes(), true);
  }
  return request.capacity() - held;
}

// Puts a connection whose request needs more room than the hub's bound
// leaves aside until offer_room finds room. Meanwhile its request deadline
// stops (the wait is the hub's), its wait ends by SyntheticHubOptions::
// room_wait, and its socket is watched only for its peer's end
// (held_back_peer_ended): connections that wait for each other's room end
// and give it back, whatever their peers do. (A peer's end is seen once it
// reached the socket; one sent behind more bytes than the socket takes waits
// behind them, and the wait's bound ends such a connection.)
bool SyntheticConnectionPool::Thread::hold_back(SyntheticPeerConnection& c) {
  if (c.held_back) return true;
  if (!watch(c, SocketEvents::Interest::peer_end)) return false;
  const SyntheticSteadyTime now = std::chrono::steady_clock::now();
  c.left = c.deadline - now;
  c.deadline = now + pool_.options_->room_wait;
  c.held_back = true;
  ++held_back_;
  return true;
}

void SyntheticConnectionPool::Thread::stop_holding_back(SyntheticPeerConnection& c) {
  c.held_back = false;
  --held_back_;
  c.deadline = std::chrono::steady_clock::now() + c.left;
}

// Its request can no longer grow: it is what the connection holds and what
// waits in its socket. Past the cap it is answered 413 as if it were read
// (what the peer sent is then read and dropped, as after any answer). A
// request that is whole there waits on for room, its peer (one that ended
// only its sending side) waiting for the answer; its socket is no longer
// watched meanwhile. Any other request can never be whole: the connection is
// closed without an answer, and its room is the hub's again at once.
bool SyntheticConnectionPool::Thread::held_back_peer_ended(SyntheticPeerConnection& c) {
  const auto waiting = platform::bytes_waiting(c.fd.get());
  if (!waiting) return false;
  if (c.request.past_cap_with(*waiting)) {
    stop_holding_back(c);
    c.too_large = true;
    return step(c);
  }
  if (!c.request.whole_with(*waiting)) return false;
  events_.forget(c.fd.get());
  c.watched = false;
  return true;
}

// Offers room to the connections waiting for it, in the order they were
// taken, until one finds none.
void SyntheticConnectionPool::Thread::offer_room(SyntheticSteadyTime now) {
  next_room_offer_ = now + kRoomRetry;
  for (auto& c : open_) {
    if (held_back_ == 0) break;
    if (!c->fd.valid() || !c->held_back) continue;
    if (!step(*c)) {
      close(*c);
    } else if (c->held_back) {
      break;
    }
  }
}

}  // namespace qv::hub_runtime
