#include "framework/runtime.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <mutex>
#include <shared_mutex>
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

// A thread pool that can drop its queued handlers once its threads are
// joined (asio otherwise keeps them until the pool is destroyed).
struct Pool : asio::thread_pool {
  using asio::thread_pool::thread_pool;
  void drop_queued() { shutdown(); }
};

struct TaskRuntime::Pools {
  Pools(std::size_t workers, std::size_t blocking) : workers(workers), blocking(blocking) {}
  Pool workers;
  Pool blocking;
  std::once_flag stopped;
  // Set once `stop` began: work posted from then on is dropped at once.
  std::shared_mutex closing;
  bool closed = false;
};

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t blocking_threads) {
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  if (blocking_threads == 0) blocking_threads = kDefaultBlockingThreads;
  pools_ = std::make_unique<Pools>(workers, blocking_threads);
}

TaskRuntime::~TaskRuntime() { stop(); }

void TaskRuntime::spawn(std::function<void()> task) {
  auto run = [task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  };
  std::shared_lock lock(pools_->closing);
  if (pools_->closed) return;  // `run` is dropped unrun
  asio::post(pools_->workers, std::move(run));
}

void TaskRuntime::spawn_blocking(std::function<void()> step) { post_blocking(std::move(step), {}); }

void TaskRuntime::post_blocking(std::function<void()> step, std::function<void()> on_abandon) {
  auto guard = std::make_shared<AbandonGuard>();
  guard->on_abandon = std::move(on_abandon);
  auto run = [guard, step = std::move(step)] {
    guard->ran = true;
    tls_blocking_thread = true;
    try {
      step();
    } catch (...) {
    }
  };
  {
    std::shared_lock lock(pools_->closing);
    if (!pools_->closed) {
      asio::post(pools_->blocking, std::move(run));
      return;
    }
  }
  // Dropped unrun, outside the lock: the abandon step may post again.
}

// Running blocking steps end first; then the queued ones are dropped, which
// wakes every worker task waiting in `run_blocking`, so the workers can be
// joined; queued worker tasks are dropped last. Dropped work runs its
// abandon path (a command call is still answered).
void TaskRuntime::stop() {
  std::call_once(pools_->stopped, [this] {
    pools_->workers.stop();
    pools_->blocking.stop();
    pools_->blocking.join();
    {
      std::unique_lock lock(pools_->closing);
      pools_->closed = true;
    }
    pools_->blocking.drop_queued();
    pools_->workers.join();
    pools_->workers.drop_queued();
  });
}

bool TaskRuntime::on_blocking_thread() { return tls_blocking_thread; }

}  // namespace qv::framework
