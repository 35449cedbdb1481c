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
#include "hub_runtime/synthetic_local_hub_connections.h"

#include <sys/socket.h>

#include <algorithm>
#include <iostream>
#include <system_error>
#include <thread>

#include "platform/resource_limits.h"

namespace qv::hub_runtime {

using platform::SocketEvents;

void SyntheticPeerConnection::clear() {
  fd.reset();
  phase = Phase::reading;
  watched = watching_end = peer_ended = held_back = too_large = false;
  drop_request();
  answer.clear(kKeptBuffer);
  sent = drained = 0;
}

void SyntheticPeerConnection::drop_request() {
  if (request.capacity() > kKeptBuffer) {
    request.release();
  } else {
    request.clear();
  }
}

SyntheticConnectionPool::SyntheticConnectionPool(platform::TcpListener socket,
                                                 std::shared_ptr<std::atomic<bool>> stopped,
                                                 std::shared_ptr<SyntheticHubState> state,
                                                 std::shared_ptr<const SyntheticHubOptions> options)
    : socket_(std::move(socket)),
      stopped_(std::move(stopped)),
      state_(std::move(state)),
      options_(std::move(options)),
      port_(socket_.port()),
      room_(options_->max_open_connections) {}

bool SyntheticConnectionPool::start() {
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
        Thread thread(*pool, std::move(events));
        thread.run();
      }).detach();
    } catch (const std::system_error&) {
      break;
    }
    ++accepting_;
  }
  return accepting_ > 0;
}

void SyntheticConnectionPool::run_until_stopped() {
  std::unique_lock lock(mutex_);
  while (!stopped_->load()) changed_.wait_for(lock, options_->accept_poll);
  stop_signal_.raise();
  changed_.wait(lock, [this] { return accepting_ == 0; });
  socket_.close();
}

void SyntheticConnectionPool::Thread::run() noexcept {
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

bool SyntheticConnectionPool::Thread::turn(std::span<SocketEvents::Ready> ready) {
  if (accepting_ && pool_.stopped_->load()) stop_accepting();
  recycle_closed();
  if (!accepting_ && open_.empty()) return false;

  SyntheticSteadyTime now = std::chrono::steady_clock::now();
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
    auto& c = *static_cast<SyntheticPeerConnection*>(ready[i].tag);
    if (!c.fd.valid()) continue;
    // One waiting for room is watched only for its peer's end.
    if (c.held_back ? !held_back_peer_ended(c) : !step(c)) close(c);
  }
  return true;
}

void SyntheticConnectionPool::Thread::give_back_freed_memory() {
  give_back_at_.reset();
  const auto quiet_since =
      SyntheticSteadyTime(SyntheticSteadyTime::duration(pool_.last_accept_.load()));
  if (pool_.room_.open() != 0 || std::chrono::steady_clock::now() - quiet_since < kGiveBackAfter) {
    return;  // asked again once this thread has nothing open
  }
  if (pool_.room_.give_back_wanted.exchange(false)) platform::give_back_freed_memory();
}

int SyntheticConnectionPool::Thread::wait_ms(SyntheticSteadyTime now) const {
  if (live_ == 0 && !accept_paused_ && !give_back_at_) return -1;
  SyntheticSteadyTime wake = now + std::chrono::milliseconds(60000);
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

void SyntheticConnectionPool::Thread::stop_accepting() {
  accepting_ = false;
  accept_paused_ = false;
  events_.forget(pool_.socket_.fd());
  events_.forget(pool_.stop_signal_.fd());
  std::lock_guard lock(pool_.mutex_);
  --pool_.accepting_;
  pool_.changed_.notify_all();
}

void SyntheticConnectionPool::Thread::accept_one() {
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
  SyntheticPeerConnection& c = open_connection(std::move(**taken));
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

SyntheticPeerConnection& SyntheticConnectionPool::Thread::open_connection(platform::UniqueFd fd) {
  open_.reserve(open_.size() + 1);
  std::unique_ptr<SyntheticPeerConnection> c;
  if (spare_.empty()) {
    c = std::make_unique<SyntheticPeerConnection>();
  } else {
    c = std::move(spare_.back());
    spare_.pop_back();
  }
  // Nothing fails from here on.
  const SyntheticSteadyTime now = std::chrono::steady_clock::now();
  c->fd = std::move(fd);
  c->deadline = now + pool_.options_->request_deadline;
  c->progress = now;
  ++live_;  // its place in pool_.room_ is taken already
  pool_.last_accept_.store(now.time_since_epoch().count());
  return *open_.emplace_back(std::move(c));
}

void SyntheticConnectionPool::Thread::close(SyntheticPeerConnection& c, bool for_room) noexcept {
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

void SyntheticConnectionPool::Thread::recycle_closed() {
  std::erase_if(open_, [this](std::unique_ptr<SyntheticPeerConnection>& c) {
    if (c->fd.valid()) return false;
    if (spare_.size() < kSpareConnections) {
      c->clear();
      spare_.push_back(std::move(c));
    }
    return true;
  });
}

bool SyntheticConnectionPool::Thread::watch(SyntheticPeerConnection& c,
                                            SocketEvents::Interest interest) {
  const auto done = c.watched ? events_.watch_again(c.fd.get(), interest, &c)
                              : events_.watch(c.fd.get(), interest, &c);
  c.watched = done.has_value();
  c.watching_end = interest == SocketEvents::Interest::peer_end;
  return c.watched;
}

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
  auto pool = std::make_shared<SyntheticConnectionPool>(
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
