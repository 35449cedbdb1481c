// The room the demo hub's connections share, whichever threads hold them, and
// which connection a thread closes to make room for a new one.
#include <algorithm>

#include "hub_runtime/synthetic_local_hub_internal.h"

namespace qv::hub_runtime {

SyntheticConnectionRoom::SyntheticConnectionRoom(std::size_t max_open)
    : max_open_(std::max<std::size_t>(1, max_open)) {}

// Only bytes beyond kSyntheticConnectionAllowance count toward the shared total, and charged holds
// what this connection already has in it. Holding 500 over the allowance with 200 charged adds
// 300; dropping back to the allowance returns all of it. On refusal neither charged nor in_flight_
// changes.
bool SyntheticConnectionRoom::charge(std::size_t& charged, std::size_t held, bool always) {
  const std::size_t wanted =
      held > kSyntheticConnectionAllowance ? held - kSyntheticConnectionAllowance : 0;
  if (wanted <= charged) {
    in_flight_.fetch_sub(charged - wanted);
    charged = wanted;
    return true;
  }
  const std::size_t more = wanted - charged;
  std::size_t now = in_flight_.load();
  // A failed exchange reloads now, so the limit is tested again against the total other threads
  // left. With always set the limit is skipped and the total may pass it.
  do {
    if (!always && now + more > kSyntheticInFlightBytes) return false;
  } while (!in_flight_.compare_exchange_weak(now, now + more));
  charged = wanted;
  give_back_wanted.store(true);
  return true;
}

bool SyntheticConnectionRoom::take_place() {
  std::size_t open = open_.load();
  do {
    if (open >= max_open_) return false;
  } while (!open_.compare_exchange_weak(open, open + 1));
  return true;
}

// A connection that closes for another reason also frees a place, so it uses up one pending
// request if there is one.
void SyntheticConnectionRoom::answered_closed(bool for_room) {
  --answered_;
  if (!for_room) take_room_request();
}

// Requests are capped by the answered connections: with two answered and two already asked, a
// third is refused.
bool SyntheticConnectionRoom::ask_for_room() {
  std::size_t asked = room_asked_.load();
  do {
    if (asked >= answered_.load()) return false;
  } while (!room_asked_.compare_exchange_weak(asked, asked + 1));
  return true;
}

bool SyntheticConnectionRoom::take_room_request() {
  std::size_t asked = room_asked_.load();
  do {
    if (asked == 0) return false;
  } while (!room_asked_.compare_exchange_weak(asked, asked - 1));
  return true;
}

// The first draining connection wins at once, even over a reading one found earlier. Otherwise the
// reading connection with the least progress is chosen, the lower index on a tie. Empty slots and
// other phases are passed over, so the result may be nothing.
std::optional<std::size_t> connection_to_close(
    std::span<const std::optional<SyntheticConnectionState>> connections) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const auto& c = connections[i];
    if (!c) continue;
    if (c->phase == SyntheticConnectionPhase::draining) return i;
    if (c->phase == SyntheticConnectionPhase::reading &&
        (!chosen || c->progress < connections[*chosen]->progress)) {
      chosen = i;
    }
  }
  return chosen;
}

}  // namespace qv::hub_runtime
