// The asynchronous task runtime: a pool of worker threads for command tasks
// and a separate blocking pool for steps that wait (hub calls, storage,
// child processes). A task puts a blocking step on the blocking pool with
// `run_blocking` and waits for it there, so workers never hold up each other's
// blocking work; a command that must not hold its worker meanwhile uses
// `Call::defer`. All members are safe to call from any thread.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

namespace qv::framework {

// Why a blocking step produced no result: it threw, or the runtime was
// stopped before it ran. The text is for logs.
struct TaskFailure {
  std::string what;
};

class TaskRuntime {
 public:
  // Zero means: the number of processors (at least 2) for workers, 32 blocking threads.
  explicit TaskRuntime(std::size_t workers = 0, std::size_t blocking_threads = 0);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` on a worker thread. An exception escaping `task` is swallowed
  // (command tasks catch their own at the task boundary).
  void spawn(std::function<void()> task);

  // Runs `step` on the blocking pool without waiting for it.
  void spawn_blocking(std::function<void()> step);

  // Runs `step` on the blocking pool and waits for its result. Called from a
  // blocking-pool thread it runs inline. An exception thrown by `step`, or a
  // runtime stopped before the step ran, gives a `TaskFailure`.
  template <class F, class R = std::invoke_result_t<F&>>
  std::expected<std::conditional_t<std::is_void_v<R>, std::monostate, R>, TaskFailure> run_blocking(
      F&& step);

  // Stops taking work, abandons queued tasks and joins the threads. Tasks that
  // are running are waited for; work queued or posted later is dropped unrun
  // (a waiting `run_blocking` gets its `TaskFailure`). Idempotent.
  void stop();

  // True on a thread of the blocking pool.
  static bool on_blocking_thread();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
  void post_blocking(std::function<void()> step, std::function<void()> on_abandon);
};

template <class F, class R>
std::expected<std::conditional_t<std::is_void_v<R>, std::monostate, R>, TaskFailure>
TaskRuntime::run_blocking(F&& step) {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  using Out = std::expected<Value, TaskFailure>;
  auto run = [&step]() -> Out {
    try {
      if constexpr (std::is_void_v<R>) {
        step();
        return Value{};
      } else {
        return Out(std::in_place, step());
      }
    } catch (const std::exception& e) {
      return std::unexpected(TaskFailure{e.what()});
    } catch (...) {
      return std::unexpected(TaskFailure{"unknown exception"});
    }
  };
  if (on_blocking_thread()) return run();
  auto promise = std::make_shared<std::promise<Out>>();
  auto future = promise->get_future();
  post_blocking(
      [promise, &run] { promise->set_value(run()); },
      [promise] { promise->set_value(std::unexpected(TaskFailure{"task runtime stopped"})); });
  return future.get();
}

}  // namespace qv::framework
