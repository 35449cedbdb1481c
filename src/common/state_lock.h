// A mutex-guarded value whose lock stays failed once a holder fails.
//
// std::mutex has no poisoning: a holder that throws leaves the guarded value
// half-changed and the next caller would carry on with it. `StateLock` keeps a
// failed flag instead: a holder that leaves its scope by an exception (or calls
// `mark_failed`) fails the lock for the life of the process, and every later
// `lock`/`try_lock` answers the component's state code (for example
// `STORAGE_BUSY`, `HUB_STATE_UNAVAILABLE`, `DESKTOP_BRIDGE_ORDER_FAILED`).
//
// Safe to use from any thread. A guard must be released on the thread that
// took it. Not reentrant.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "common/error.h"

namespace qv::common {

struct NoState {};

template <class T = NoState>
class StateLock {
 public:
  // The guard of one holder. Destroyed during stack unwinding (an exception
  // leaving the holder's scope) it marks the lock failed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->failed_.store(true);
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

    // Fails the lock for good (the holder found the state unusable).
    void mark_failed() { owner_->failed_.store(true); }

    // For waits on a std::condition_variable while holding the lock.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class StateLock;
    Guard(StateLock* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    StateLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  enum class Refusal { busy, failed };

  explicit StateLock(std::string failed_code, T value = T{})
      : failed_code_(std::move(failed_code)), value_(std::move(value)) {}
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  // Waits for the lock. Fails with the state code when a holder failed.
  Result<Guard> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_.load()) return fail(failed_code_, "lock holder failed");
    return Guard(this, std::move(lock));
  }

  // Never waits: `busy` when another holder has it, `failed` when poisoned.
  std::expected<Guard, Refusal> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(failed_.load() ? Refusal::failed : Refusal::busy);
    if (failed_.load()) return std::unexpected(Refusal::failed);
    return Guard(this, std::move(lock));
  }

  // Runs fn(T&) under the lock; an exception from fn fails the lock and
  // propagates. Result<R> of fn's result, or the state code.
  template <class F>
  auto with(F&& fn) -> Result<std::invoke_result_t<F, T&>> {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      std::forward<F>(fn)(**guard);
      return {};
    } else {
      return std::forward<F>(fn)(**guard);
    }
  }

  bool failed() const { return failed_.load(); }
  const std::string& failed_code() const { return failed_code_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
  std::string failed_code_;
  T value_;
};

}  // namespace qv::common
