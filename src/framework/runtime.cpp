#include "framework/runtime.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <mutex>
#include <thread>

namespace qv::framework {
namespace {

constexpr std::size_t kDefaultBlockingThreads = 32;

thread_local bool tls_blocking_thread = false;

// Runs `on_abandon` when a queued step is destroyed without having run (the
// pool was stopped), so a waiter is never left hanging.
struct AbandonGuard {
  std::function<void()> on_abandon;
  bool ran = false;
  ~AbandonGuard() {
    if (!ran && on_abandon) on_abandon();
  }
};

}  // namespace

struct TaskRuntime::Pools {
  Pools(std::size_t workers, std::size_t blocking) : workers(workers), blocking(blocking) {}
  asio::thread_pool workers;
  asio::thread_pool blocking;
  std::once_flag stopped;
};

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t blocking_threads) {
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  if (blocking_threads == 0) blocking_threads = kDefaultBlockingThreads;
  pools_ = std::make_unique<Pools>(workers, blocking_threads);
}

TaskRuntime::~TaskRuntime() { stop(); }

void TaskRuntime::spawn(std::function<void()> task) {
  asio::post(pools_->workers, [task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  });
}

void TaskRuntime::spawn_blocking(std::function<void()> step) { post_blocking(std::move(step), {}); }

void TaskRuntime::post_blocking(std::function<void()> step, std::function<void()> on_abandon) {
  auto guard = std::make_shared<AbandonGuard>();
  guard->on_abandon = std::move(on_abandon);
  asio::post(pools_->blocking, [guard, step = std::move(step)] {
    guard->ran = true;
    tls_blocking_thread = true;
    try {
      step();
    } catch (...) {
    }
  });
}

void TaskRuntime::stop() {
  std::call_once(pools_->stopped, [this] {
    pools_->workers.stop();
    pools_->blocking.stop();
    pools_->workers.join();
    pools_->blocking.join();
  });
}

bool TaskRuntime::on_blocking_thread() { return tls_blocking_thread; }

}  // namespace qv::framework
