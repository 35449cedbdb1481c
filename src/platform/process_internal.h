// Shared by the sources of the process module (process.cpp and its
// process_*.cpp companions); nothing outside them includes it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/process.h"
#include "platform/unique_fd.h"

namespace qv::platform::process_detail {

inline std::string errno_text(int error) { return std::strerror(error); }

inline bool valid_variable_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Reads the captured streams of one child on a thread of its own, so a child
// that writes more than a pipe holds never waits for its parent. Streams that
// are not captured are given as invalid descriptors.
class OutputCollector {
 public:
  OutputCollector(UniqueFd out, std::size_t out_limit, UniqueFd err, std::size_t err_limit);
  ~OutputCollector();
  OutputCollector(const OutputCollector&) = delete;
  OutputCollector& operator=(const OutputCollector&) = delete;

  bool captures(int index) const { return captured_[index]; }
  void mark_captured(int index) { captured_[index] = true; }

  // What stream `index` (0 standard output, 1 standard error) collected,
  // waiting at most `grace` for its end.
  Result<CapturedOutput> result(int index, std::chrono::milliseconds grace);

 private:
  struct Stream {
    UniqueFd fd;
    std::size_t limit = 0;
    std::string bytes;
    bool exceeded = false;
    bool ended = false;
    std::optional<std::string> error;
  };

  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Stream, 2> streams_;
  std::array<bool, 2> captured_{};
  UniqueFd wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qv::platform::process_detail
