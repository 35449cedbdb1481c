// The channels between hotspot requesters and hotspot worker threads: an
// unbounded first-in-first-out queue with any number of senders (copies of a
// `Sender`) and one `Receiver`.
//
// - A send fails at once when the receiver is gone; nothing is queued then.
// - A receive answers the next value, or `disconnected` once every sender is
//   gone and nothing is queued, or `timed_out` after its limit.
// - When the receiver goes, the values still queued are destroyed, so a reply
//   sender they carry is dropped and its requester sees the channel close.
//
// Senders and the receiver may live on different threads; each object is
// used by one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv::network {

enum class ReceiveStatus { value, timed_out, disconnected };

template <class T>
struct Received {
  ReceiveStatus status = ReceiveStatus::disconnected;
  std::optional<T> value;
};

namespace channel_detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (or this sender was reset).
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_all();
    return true;
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      dropped.swap(state_->queue);
    }
  }

  // Waits without limit.
  Received<T> receive() {
    return wait([](auto& lock, auto& cv, auto pred) {
      cv.wait(lock, pred);
      return true;
    });
  }

  Received<T> receive_for(std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return wait([deadline](auto& lock, auto& cv, auto pred) {
      return cv.wait_until(lock, deadline, pred);
    });
  }

 private:
  template <class Wait>
  Received<T> wait(Wait&& wait_for_change) {
    std::unique_lock lock(state_->mutex);
    auto settled = [this] { return !state_->queue.empty() || state_->senders == 0; };
    if (!wait_for_change(lock, state_->ready, settled)) return {ReceiveStatus::timed_out, {}};
    if (state_->queue.empty()) return {ReceiveStatus::disconnected, {}};
    Received<T> received{ReceiveStatus::value, std::move(state_->queue.front())};
    state_->queue.pop_front();
    return received;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qv::network
