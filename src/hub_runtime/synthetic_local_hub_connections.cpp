// The demo hub's listener and its connection threads.
//
// Each connection thread waits on its own set of sockets: the listening
// socket, which all threads share and which wakes one waiting thread per
// connection that arrives, and the connections it took. A thread takes one
// connection at a time and answers it at once when the request is already
// there (the usual case on the loopback), so one request costs its client
// one wake-up and the hub one. A slow peer costs a descriptor and its bytes,
// never a thread: a request that is not whole within the request deadline is
// closed, and every thread stays free to serve whoever sends a whole request.
// The hub keeps at most `max_open_connections` open in all, whichever threads
// hold them: a thread takes a connection only once it holds one of that many
// places. When the whole hub is at that bound the thread about to take a new
// connection makes room: an answered connection waiting only for its peer's
// end (its own oldest, or one another thread closes at its next look at its
// answered ones, the new connection waiting in the listening socket's queue
// meanwhile), else its own connection still sending its request that has
// received nothing for the longest time, so that a client sending steadily is
// served while stalled ones make room.
// What the requests being received and the answers' own text hold is bounded
// for the whole hub (kSyntheticInFlightBytes); an answer refers to the texts
// the store keeps and is written from them as the socket takes it. Once a
// burst that took memory is over, the freed memory is handed back.
// A failed allocation ends the connection it served; the others go on.
// A thread that takes a connection whose request has yet to come moves to the
// back of the listening socket's queue of waiting threads, so that such
// connections spread over the threads instead of piling up on one.
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "hub_runtime/synthetic_local_hub.h"
#include "hub_runtime/synthetic_local_hub_internal.h"
#include "platform/file_io.h"
#include "platform/resource_limits.h"
#include "platform/socket_events.h"

namespace qv::hub_runtime {
namespace {

using platform::SocketEvents;
using SteadyTime = std::chrono::steady_clock::time_point;

// A connection whose answer is written is read and dropped until its peer
// ends it (see SyntheticHubOptions::drain_after_answer). Its thread looks at
// such connections this often rather than being woken by each peer's end.
constexpr auto kDrainSweep = std::chrono::milliseconds(10);
// A connection whose large push body waits for a turn to be read (see
// SyntheticHubState::LargeRead) is offered a turn again this often, and as
// soon as its thread gave one back; the thread serves its other connections
// meanwhile.
constexpr auto kTurnRetry = std::chrono::milliseconds(5);
// A connection whose request waits for room (see kSyntheticInFlightBytes) is
// offered room again this often.
constexpr auto kRoomRetry = std::chrono::milliseconds(5);
// A thread at the hub's bound that asked another one to close an answered
// connection takes no connection for this long: the one asked closes it at
// its next sweep.
constexpr auto kRoomAskedPause = kDrainSweep;
// Connection records (and their buffers) a thread keeps for reuse.
constexpr std::size_t kSpareConnections = 16;
// A buffer grown beyond this by a large request or answer is not kept.
constexpr std::size_t kKeptBuffer = kSyntheticReadChunk;
// Pieces of an answer shorter than this are gathered and sent together.
constexpr std::size_t kSendStage = 256 << 10;
// Freed memory is handed back once the hub has had no connection this long
// after a burst that took memory.
constexpr auto kGiveBackAfter = std::chrono::milliseconds(200);

// One connection as a connection thread serves it, without ever waiting on
// its peer: the request is read as its bytes arrive, the answer written as
// the socket takes it, then what the peer still sends is read and dropped for
// a moment (so that closing does not reset the connection before the peer has
// read the answer).
struct PeerConnection {
  using Phase = SyntheticConnectionPhase;
  platform::UniqueFd fd;
  SteadyTime deadline;  // of the current phase
  Phase phase = Phase::reading;
  bool watched = false;     // in the thread's socket set
  bool peer_ended = false;  // the peer ended its sending side
  bool held_back = false;   // reading, waiting for room (see kSyntheticInFlightBytes)
  SteadyTime progress;      // when it was taken or last received bytes
  SyntheticRequestBuffer request;
  SyntheticAnswerText answer;
  std::size_t sent = 0;
  std::size_t drained = 0;
  std::size_t charged = 0;  // bytes counted against kSyntheticInFlightBytes

  // What its buffers hold.
  std::size_t held_bytes() const { return request.capacity() + answer.held_bytes(); }

  // Ready for another connection, keeping the buffers' room unless a large
  // request or answer grew them.
  void clear() {
    fd.reset();
    phase = Phase::reading;
    watched = peer_ended = held_back = false;
    drop_request();
    answer.clear(kKeptBuffer);
    sent = drained = 0;
  }

  void drop_request() {
    if (request.capacity() > kKeptBuffer) {
      request.release();
    } else {
      request.clear();
    }
  }
};

// The connection threads of one listener. Threads end once the listener
// stops and their open connections are done; they hold the pool, which
// outlives the listener in them.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  ConnectionPool(platform::TcpListener socket, std::shared_ptr<std::atomic<bool>> stopped,
                 std::shared_ptr<SyntheticHubState> state,
                 std::shared_ptr<const SyntheticHubOptions> options)
      : socket_(std::move(socket)),
        stopped_(std::move(stopped)),
        state_(std::move(state)),
        options_(std::move(options)),
        port_(socket_.port()),
        room_(options_->max_open_connections) {}

  std::uint16_t port() const { return port_; }

  // Starts the connection threads; false when none could be started.
  bool start() {
    if (!platform::make_non_blocking(socket_.fd())) return false;
    auto stop_signal = platform::WakeSignal::create();
    if (!stop_signal) return false;
    stop_signal_ = std::move(*stop_signal);
    const std::size_t threads = std::max<std::size_t>(1, options_->threads);
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < threads; ++i) {
      auto events = SocketEvents::create();
      if (!events || !events->watch_shared_listener(socket_.fd(), listener_tag()) ||
          !events->watch_signal(stop_signal_, stop_tag())) {
        break;
      }
      try {
        std::thread([pool = shared_from_this(), events = std::move(*events)]() mutable {
          ConnectionThread thread(*pool, std::move(events));
          thread.run();
        }).detach();
      } catch (const std::system_error&) {
        break;
      }
      ++accepting_;
    }
    return accepting_ > 0;
  }

  // Returns once the hub is stopped and no thread watches the listening socket
  // any more; the socket is then closed. Connections being served go on to
  // their end in their threads.
  void run_until_stopped() {
    std::unique_lock lock(mutex_);
    while (!stopped_->load()) changed_.wait_for(lock, options_->accept_poll);
    stop_signal_.raise();
    changed_.wait(lock, [this] { return accepting_ == 0; });
    socket_.close();
  }

 private:
  using Phase = PeerConnection::Phase;

  // The tag of the listening socket in every thread's set (no connection has
  // the pool's address).
  void* listener_tag() { return this; }
  void* stop_tag() { return &stop_signal_; }

  // One connection thread: its socket set and the connections it took, in the
  // order it took them.
  class ConnectionThread {
   public:
    ConnectionThread(ConnectionPool& pool, SocketEvents events) noexcept
        : pool_(pool), events_(std::move(events)) {}
    ConnectionThread(const ConnectionThread&) = delete;

    // Serves until the hub is stopped and its own connections are done. A
    // failure (a failed allocation) ends the connection being served, or
    // else the turn: the thread goes on.
    void run() noexcept {
      std::array<SocketEvents::Ready, 64> ready;
      for (;;) {
        try {
          if (!turn(ready)) return;
        } catch (...) {
          pool_.room_.give_back_wanted.store(true);
          std::this_thread::sleep_for(pool_.options_->accept_poll);
        }
      }
    }

   private:
    // One wait for the sockets and what follows it; false once the thread is done.
    bool turn(std::span<SocketEvents::Ready> ready) {
      if (accepting_ && pool_.stopped_->load()) stop_accepting();
      recycle_closed();
      if (!accepting_ && open_.empty()) return false;

      SteadyTime now = std::chrono::steady_clock::now();
      // A phase whose time ran out ends the connection (a request never
      // completed is closed without an answer).
      for (auto& c : open_) {
        if (c->deadline <= now) close(*c);
      }
      if (draining_ > 0 && now >= next_sweep_) sweep_drains(now);
      if (waiting_ > 0 && (turn_given_back_ || now >= next_turn_offer_)) offer_turns(now);
      if (held_back_ > 0 && now >= next_room_offer_) offer_room(now);
      if (give_back_at_ && now >= *give_back_at_) give_back_freed_memory();
      // Only a thread that still accepts watches the listening socket again:
      // once none does, the socket is closed and its number may be reused.
      if (accepting_ && accept_paused_ && now >= accept_paused_until_) {
        accept_paused_ = !events_.watch_shared_listener(pool_.socket_.fd(), pool_.listener_tag());
        if (accept_paused_) accept_paused_until_ = now + pool_.options_->accept_poll;
      }
      // What the connections closed since the last wait held goes before this
      // one, which may last until the next connection arrives.
      recycle_closed();
      if (!give_back_at_ && live_ == 0 && pool_.room_.give_back_wanted.load() &&
          pool_.room_.open() == 0) {
        give_back_at_ = now + kGiveBackAfter;
      }
      const auto ready_count = events_.wait(ready, wait_ms(now));
      if (!ready_count) {
        std::this_thread::sleep_for(pool_.options_->accept_poll);
        return true;
      }
      for (std::size_t i = 0; i < *ready_count; ++i) {
        if (ready[i].tag == pool_.listener_tag()) {
          if (accepting_ && !accept_paused_) accept_one();
          continue;
        }
        if (ready[i].tag == pool_.stop_tag()) continue;  // seen at the next turn
        auto& c = *static_cast<PeerConnection*>(ready[i].tag);
        if (c.fd.valid() && !step(c)) close(c);
      }
      return true;
    }

    // Hands freed memory back when the hub has taken no connection for a
    // while since the burst that asked for it.
    void give_back_freed_memory() {
      give_back_at_.reset();
      const auto quiet_since = SteadyTime(SteadyTime::duration(pool_.last_accept_.load()));
      if (pool_.room_.open() != 0 ||
          std::chrono::steady_clock::now() - quiet_since < kGiveBackAfter) {
        return;  // asked again once this thread has nothing open
      }
      if (pool_.room_.give_back_wanted.exchange(false)) platform::give_back_freed_memory();
    }

    // Until the next deadline of a connection being read or written, the next
    // look at the draining ones or the end of an accept pause; without any,
    // until something arrives (the stop signal included).
    int wait_ms(SteadyTime now) const {
      if (live_ == 0 && !accept_paused_ && !give_back_at_) return -1;
      SteadyTime wake = now + std::chrono::milliseconds(60000);
      for (const auto& c : open_) {
        if (c->fd.valid() && c->phase != Phase::draining) wake = std::min(wake, c->deadline);
      }
      if (draining_ > 0) wake = std::min(wake, next_sweep_);
      if (waiting_ > 0) wake = std::min(wake, turn_given_back_ ? now : next_turn_offer_);
      if (held_back_ > 0) wake = std::min(wake, next_room_offer_);
      if (accept_paused_) wake = std::min(wake, accept_paused_until_);
      if (give_back_at_) wake = std::min(wake, *give_back_at_);
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      return static_cast<int>(std::clamp<long long>(ms, 0, 60000));
    }

    void stop_accepting() {
      accepting_ = false;
      accept_paused_ = false;
      events_.forget(pool_.socket_.fd());
      events_.forget(pool_.stop_signal_.fd());
      std::lock_guard lock(pool_.mutex_);
      --pool_.accepting_;
      pool_.changed_.notify_all();
    }

    // Takes one connection waiting at the listening socket; another one
    // waiting wakes this or another thread again. A failure (a failed
    // allocation) closes the new connection.
    void accept_one() {
      // A place first: at the bound the connection waits in the listening
      // socket's queue until room is made, never open beside the others.
      if (!pool_.room_.take_place() && !make_room()) return;
      auto taken = platform::accept_available(pool_.socket_.fd());
      if (!taken || !*taken || pool_.stopped_->load()) {
        pool_.room_.give_place();  // the place taken
        // Out of descriptors (or another accept error): room is made by
        // closing a connection (see connection_to_close); without one,
        // accepting pauses for a poll interval and the listener keeps serving.
        if (!taken && !close_for_room()) pause_accepting(pool_.options_->accept_poll);
        // Otherwise nothing was waiting, or it was the stop's wake-up
        // connection (or one after the stop), closed as it goes.
        return;
      }
      PeerConnection& c = open_connection(std::move(**taken));
      // The request is usually there already.
      if (!step(c)) {
        close(c);
      } else if (c.phase == Phase::reading) {
        // Waits for its request: the next connection goes to another thread.
        events_.forget(pool_.socket_.fd());
        accept_paused_ = !events_.watch_shared_listener(pool_.socket_.fd(), pool_.listener_tag());
        if (accept_paused_) {
          accept_paused_until_ = std::chrono::steady_clock::now() + pool_.options_->accept_poll;
        }
      }
    }

    PeerConnection& open_connection(platform::UniqueFd fd) {
      open_.reserve(open_.size() + 1);
      std::unique_ptr<PeerConnection> c;
      if (spare_.empty()) {
        c = std::make_unique<PeerConnection>();
      } else {
        c = std::move(spare_.back());
        spare_.pop_back();
      }
      // Nothing fails from here on.
      const SteadyTime now = std::chrono::steady_clock::now();
      c->fd = std::move(fd);
      c->deadline = now + pool_.options_->request_deadline;
      c->progress = now;
      ++live_;  // its place in pool_.room_ is taken already
      pool_.last_accept_.store(now.time_since_epoch().count());
      return *open_.emplace_back(std::move(c));
    }

    // Closes one connection; its record leaves the list at the next turn.
    // Closing an answered one makes the room another thread asked for, unless
    // it is closed `for_room` (the room is then taken already).
    void close(PeerConnection& c, bool for_room = false) noexcept {
      if (!c.fd.valid()) return;
      if (c.phase == Phase::draining) {
        --draining_;
        pool_.room_.answered_closed(for_room);
      }
      if (c.phase == Phase::waiting) --waiting_;
      if (c.held_back) --held_back_;
      c.held_back = false;
      c.fd.reset();
      pool_.room_.charge(c.charged, 0, true);
      --live_;
      pool_.room_.give_place();
    }

    // Moves one connection on (see progress); false once it is done, failed
    // or an allocation for it failed.
    bool step(PeerConnection& c) noexcept {
      try {
        return progress(c);
      } catch (...) {
        pool_.room_.give_back_wanted.store(true);
        return false;
      }
    }

    void recycle_closed() {
      std::erase_if(open_, [this](std::unique_ptr<PeerConnection>& c) {
        if (c->fd.valid()) return false;
        if (spare_.size() < kSpareConnections) {
          c->clear();
          spare_.push_back(std::move(c));
        }
        return true;
      });
    }

    // A place for one more connection when the hub is at its bound: first
    // the drained connections whose peers are done, then an answered
    // connection (this thread's oldest, else one another thread closes at its
    // next look at its answered ones), then this thread's connection still
    // sending its request that received nothing for the longest time (see
    // connection_to_close). False, with accepting paused for a moment, when
    // no place is free now: the new connection waits in the listening
    // socket's queue meanwhile.
    bool make_room() {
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

    // Stops watching the listening socket for `pause`; other threads go on
    // taking connections.
    void pause_accepting(SteadyTime::duration pause) {
      events_.forget(pool_.socket_.fd());
      accept_paused_ = true;
      accept_paused_until_ = std::chrono::steady_clock::now() + pause;
    }

    // Closes this thread's oldest answered connection (after reading what its
    // peer sent); false when it has none.
    bool close_oldest_answered() {
      for (auto& c : open_) {
        if (c->fd.valid() && c->phase == Phase::draining) {
          drain(*c);
          close(*c, true);
          return true;
        }
      }
      return false;
    }

    // Closes the connection connection_to_close picks; false when none.
    bool close_for_room() {
      const SteadyTime now = std::chrono::steady_clock::now();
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

    bool watch(PeerConnection& c, SocketEvents::Interest interest) {
      const auto done = c.watched ? events_.watch_again(c.fd.get(), interest, &c)
                                  : events_.watch(c.fd.get(), interest, &c);
      c.watched = done.has_value();
      return c.watched;
    }

    // Moves one connection on as far as its socket allows now; false once it
    // is done (or failed) and is to be closed.
    bool progress(PeerConnection& c) {
      std::optional<SyntheticResponse> response;
      if (c.phase == Phase::reading) {
        for (;;) {
          const std::size_t room = room_to_read(c);
          if (room == 0) return hold_back(c);
          const auto n = platform::receive_available(
              c.fd.get(), std::span(chunk_).first(std::min(room, chunk_.size())));
          if (!n) return false;  // failed: closed without an answer
          if (!*n) return c.watched || watch(c, SocketEvents::Interest::readable);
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
          response = answer_synthetic_request(c.request.bytes(), *pool_.state_, *pool_.options_,
                                              pool_.port_);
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

    // The bytes of the answer to send next: a long piece as it is, shorter
    // ones gathered, so that a small answer leaves in one send.
    std::string_view next_to_send(PeerConnection& c) {
      const std::string_view piece = c.answer.piece_at(c.sent);
      if (piece.size() >= kSendStage || piece.size() == c.answer.size() - c.sent) return piece;
      return std::string_view(stage_.data(), c.answer.copy(c.sent, stage_));
    }

    // Room in the request's buffer for the next bytes: what it has, else what
    // it wants if the hub's bound allows (the buffer grows to at least twice
    // its room); 0 when it must wait for room.
    std::size_t room_to_read(PeerConnection& c) {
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
    bool hold_back(PeerConnection& c) {
      if (c.held_back) return true;
      if (c.watched) events_.forget(c.fd.get());
      c.watched = false;
      c.held_back = true;
      ++held_back_;
      return true;
    }

    // Offers room to the connections waiting for it, in the order they were
    // taken, until one finds none.
    void offer_room(SteadyTime now) {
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

    // Puts a connection whose whole request needs a turn that is not free
    // aside until offer_turns gives it one. Its socket is not watched
    // meanwhile: the request is whole, and what the peer may still send is
    // read once the answer is written. It has no deadline: a turn is held
    // only while a body is read and applied, never while a peer is waited
    // on, so one comes.
    bool wait_for_turn(PeerConnection& c) {
      if (c.phase == Phase::waiting) return true;
      if (c.watched) events_.forget(c.fd.get());
      c.watched = false;
      c.phase = Phase::waiting;
      c.deadline = SteadyTime::max();
      ++waiting_;
      return true;
    }

    // Offers a turn to the connections waiting for one, in the order they
    // were taken, until one finds none free.
    void offer_turns(SteadyTime now) {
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

    // Reads and drops what the peer still sends; false once it ended its side,
    // failed or sent more than kDrainCap.
    bool drain(PeerConnection& c) {
      for (;;) {
        const auto n = platform::receive_available(c.fd.get(), chunk_);
        if (!n || **n == 0) return false;
        if (!*n) return true;
        c.drained += **n;
        if (c.drained >= kDrainCap) return false;
      }
    }

    // Closes the answered connections whose peers are done, and one for each
    // request for room another thread made while this one has any.
    void sweep_drains(SteadyTime now) {
      for (auto& c : open_) {
        if (c->fd.valid() && c->phase == Phase::draining && !drain(*c)) close(*c);
      }
      while (draining_ > 0 && pool_.room_.take_room_request()) close_oldest_answered();
      next_sweep_ = now + kDrainSweep;
    }

    ConnectionPool& pool_;
    SocketEvents events_;
    std::array<char, kSyntheticReadChunk> chunk_;
    std::array<char, kSendStage> stage_;  // an answer's short pieces, gathered
    std::string body_;                    // scratch for answers' bodies
    std::vector<std::unique_ptr<PeerConnection>> open_;
    std::vector<std::unique_ptr<PeerConnection>> spare_;
    std::vector<std::optional<SyntheticConnectionState>> states_;  // scratch for close_for_room
    std::size_t live_ = 0;                                         // open and not closed
    std::size_t draining_ = 0;                                     // of them, in the draining phase
    std::size_t waiting_ = 0;                                      // of them, waiting for a turn
    std::size_t held_back_ = 0;                                    // of them, waiting for room
    SteadyTime next_room_offer_{};
    std::optional<SteadyTime> give_back_at_;
    bool turn_given_back_ = false;  // by this thread, since it last offered one
    SteadyTime next_turn_offer_{};
    SteadyTime next_sweep_{};
    bool accepting_ = true;
    bool accept_paused_ = false;
    SteadyTime accept_paused_until_{};
  };

  platform::TcpListener socket_;
  std::shared_ptr<std::atomic<bool>> stopped_;
  std::shared_ptr<SyntheticHubState> state_;
  std::shared_ptr<const SyntheticHubOptions> options_;
  std::uint16_t port_;
  // What the connections of every thread share: places and bytes.
  SyntheticConnectionRoom room_;
  // When the last connection was taken (steady clock ticks).
  std::atomic<SteadyTime::rep> last_accept_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t accepting_ = 0;  // threads that still watch the listening socket
  // Raised once the hub is stopped: wakes every thread waiting for a connection.
  platform::WakeSignal stop_signal_;
};

}  // namespace

void serve_synthetic_hub(std::shared_ptr<std::atomic<bool>> stopped,
                         std::shared_ptr<SyntheticHubListener> listener,
                         SyntheticHubOptions options) {
  using Phase = SyntheticHubListener::Phase;
  const auto address = hub_address(options.host);
  auto bound = address ? platform::TcpListener::listen(*address, options.port, SOMAXCONN)
                       : fail(platform::kTcpAddressNotLoopback, options.host);
  if (!bound) {
    std::cerr << "the demo hub could not listen on port " << options.port << ": "
              << bound.error().detail << "\n";
    listener->set_phase(Phase::ended);
    return;
  }
  auto pool = std::make_shared<ConnectionPool>(
      std::move(*bound), stopped, std::make_shared<SyntheticHubState>(options.clock),
      std::make_shared<const SyntheticHubOptions>(options));
  if (!pool->start()) {
    // Without a connection thread this instance serves nothing.
    listener->set_phase(Phase::ended);
    return;
  }
  listener->set_phase(Phase::listening, pool->port());
  pool->run_until_stopped();
  listener->set_phase(Phase::ended);
}

}  // namespace qv::hub_runtime
