// The step of one demo hub connection: its request read as its bytes
// arrive, its answer made (a large push body in its turn) and written as the
// socket takes it, then what its peer still sends read and dropped.
#include <algorithm>
#include <optional>

#include "hub_runtime/synthetic_local_hub_connections.h"
#include "platform/socket_events.h"

namespace qv::hub_runtime {

using platform::SocketEvents;

bool SyntheticConnectionPool::Thread::step(SyntheticPeerConnection& c) noexcept {
  try {
    return progress(c);
  } catch (...) {
    pool_.room_.give_back_wanted.store(true);
    return false;
  }
}

bool SyntheticConnectionPool::Thread::progress(SyntheticPeerConnection& c) {
  std::optional<SyntheticResponse> response;
  if (c.phase == Phase::reading) {
    if (c.too_large) response = synthetic_request_too_large();
    while (!response) {
      const std::size_t room = room_to_read(c);
      if (room == 0) return hold_back(c);
      if (c.held_back) stop_holding_back(c);
      const auto n = platform::receive_available(
          c.fd.get(), std::span(chunk_).first(std::min(room, chunk_.size())));
      if (!n) return false;  // failed: closed without an answer
      if (!*n) return (c.watched && !c.watching_end) || watch(c, SocketEvents::Interest::readable);
      if (**n == 0) {  // the peer ended its side: answered as received
        c.peer_ended = true;
        break;
      }
      c.progress = std::chrono::steady_clock::now();
      const auto state = c.request.append(chunk_.data(), **n);
      if (state == SyntheticRequestBuffer::State::too_large) {
        response = synthetic_request_too_large();
        break;
      }
      if (state == SyntheticRequestBuffer::State::complete) break;
    }
  }
  if (c.phase == Phase::reading || c.phase == Phase::waiting) {
    if (!response) {
      // A large push body is read in a turn; without a free one the
      // connection waits for it and the thread goes on with the others.
      const bool large = synthetic_request_needs_large_read(c.request.bytes());
      std::optional<SyntheticHubState::LargeRead> turn =
          large ? SyntheticHubState::LargeRead::try_take(*pool_.state_) : std::nullopt;
      if (large && !turn) return wait_for_turn(c);
      if (large) pool_.room_.give_back_wanted.store(true);
      turn_given_back_ = turn_given_back_ || large;
      // A failure while answering ends the connection without an answer.
      response =
          answer_synthetic_request(c.request.bytes(), *pool_.state_, *pool_.options_, pool_.port_);
      if (!response) return false;
    }
    if (c.phase == Phase::waiting) --waiting_;
    c.phase = Phase::writing;
    c.deadline = std::chrono::steady_clock::now() + pool_.options_->write_deadline;
    write_synthetic_answer(*response, body_, c.answer);
    c.drop_request();
    // Counted whatever the bound: the request it answers was.
    pool_.room_.charge(c.charged, c.held_bytes(), true);
  }
  if (c.phase == Phase::writing) {
    while (c.sent < c.answer.size()) {
      const auto sent = platform::send_before_end(c.fd.get(), next_to_send(c));
      if (!sent) return false;
      if (*sent == 0) return watch(c, SocketEvents::Interest::writable);
      c.sent += *sent;
    }
    platform::end_sending(c.fd.get());
    // A peer that ended its side sends nothing more to drain.
    if (c.peer_ended) return false;
    // Drained at the next sweeps, without a wake-up for each peer's end.
    if (c.watched) events_.forget(c.fd.get());
    c.watched = false;
    c.answer.clear(kKeptBuffer);
    pool_.room_.charge(c.charged, c.held_bytes(), true);
    c.phase = Phase::draining;
    c.deadline = std::chrono::steady_clock::now() + pool_.options_->drain_after_answer;
    ++draining_;
    pool_.room_.answered();
    return true;
  }
  return drain(c);
}

std::string_view SyntheticConnectionPool::Thread::next_to_send(SyntheticPeerConnection& c) {
  const std::string_view piece = c.answer.piece_at(c.sent);
  if (piece.size() >= kSendStage || piece.size() == c.answer.size() - c.sent) return piece;
  return std::string_view(stage_.data(), c.answer.copy(c.sent, stage_));
}

// Puts a connection whose whole request needs a turn that is not free
// aside until offer_turns gives it one. Its socket is not watched
// meanwhile: the request is whole, and what the peer may still send is
// read once the answer is written. It has no deadline: a turn is held
// only while a body is read and applied, never while a peer is waited
// on, so one comes.
bool SyntheticConnectionPool::Thread::wait_for_turn(SyntheticPeerConnection& c) {
  if (c.phase == Phase::waiting) return true;
  if (c.watched) events_.forget(c.fd.get());
  c.watched = false;
  c.phase = Phase::waiting;
  c.deadline = SyntheticSteadyTime::max();
  ++waiting_;
  return true;
}

void SyntheticConnectionPool::Thread::offer_turns(SyntheticSteadyTime now) {
  turn_given_back_ = false;
  next_turn_offer_ = now + kTurnRetry;
  for (auto& c : open_) {
    if (waiting_ == 0) break;
    if (!c->fd.valid() || c->phase != Phase::waiting) continue;
    if (!step(*c)) {
      close(*c);
    } else if (c->phase == Phase::waiting) {
      break;
    }
  }
}

bool SyntheticConnectionPool::Thread::drain(SyntheticPeerConnection& c) {
  for (;;) {
    const auto n = platform::receive_available(c.fd.get(), chunk_);
    if (!n || **n == 0) return false;
    if (!*n) return true;
    c.drained += **n;
    if (c.drained >= kDrainCap) return false;
  }
}

}  // namespace qv::hub_runtime
