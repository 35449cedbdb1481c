// The reading of a child's captured streams (process_internal.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/process_internal.h"

namespace qv::platform::process_detail {

using std::chrono::milliseconds;

// A descriptor that is not valid marks its stream as ended at once, so run() skips it and result()
// answers without waiting, with no bytes and complete true.
OutputCollector::OutputCollector(UniqueFd out, std::size_t out_limit, UniqueFd err,
                                 std::size_t err_limit)
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  streams_[0].fd = std::move(out);
  streams_[0].limit = out_limit;
  streams_[0].ended = !streams_[0].fd.valid();
  streams_[1].fd = std::move(err);
  streams_[1].limit = err_limit;
  streams_[1].ended = !streams_[1].fd.valid();
  for (auto& s : streams_) {
    // Non-blocking, so a read after a wake-up without data returns EAGAIN instead of holding the
    // thread where the destructor could not stop it.
    if (s.fd.valid()) ::fcntl(s.fd.get(), F_SETFL, ::fcntl(s.fd.get(), F_GETFL) | O_NONBLOCK);
  }
  // Started last, because run() uses the streams and the wake descriptor immediately.
  thread_ = std::thread([this] { run(); });
}

OutputCollector::~OutputCollector() {
  // The flag is set before the wake-up, so the woken thread finds it when it loops.
  stop_.store(true);
  std::uint64_t one = 1;
  if (wake_.valid()) {
    ssize_t n = ::write(wake_.get(), &one, sizeof one);
    (void)n;
  }
  thread_.join();
}

Result<CapturedOutput> OutputCollector::result(int index, milliseconds grace) {
  std::unique_lock lock(mutex_);
  Stream& s = streams_[index];
  // Running out of grace is not an error: the bytes so far are returned with complete false.
  changed_.wait_for(lock, grace, [&] { return s.ended || s.error.has_value(); });
  if (s.error) return fail(kProcessOutputFailed, *s.error);
  return CapturedOutput{.bytes = s.bytes, .exceeded = s.exceeded, .complete = s.ended};
}

void OutputCollector::run() {
  std::array<char, 65536> buffer;
  for (;;) {
    std::array<pollfd, 3> fds{};
    std::array<int, 3> which{};
    nfds_t count = 0;
    {
      std::lock_guard lock(mutex_);
      for (int i = 0; i < 2; ++i) {
        if (!streams_[i].ended && !streams_[i].error) {
          fds[count] = {streams_[i].fd.get(), POLLIN, 0};
          which[count++] = i;
        }
      }
    }
    if (count == 0 || stop_.load()) return;
    // The wake descriptor goes after the streams. Without one, poll ignores the -1 and the 50 ms
    // timeout lets the loop look at stop_.
    fds[count] = {wake_.valid() ? wake_.get() : -1, POLLIN, 0};
    auto ready =
        system_file_io().wait(std::span<pollfd>(fds.data(), count + 1), wake_.valid() ? -1 : 50);
    if (!ready) {
      std::lock_guard lock(mutex_);
      for (nfds_t k = 0; k < count; ++k) streams_[which[k]].error = ready.error().detail;
      changed_.notify_all();
      return;
    }
    for (nfds_t k = 0; k < count; ++k) {
      // A hang-up may come without POLLIN, so whatever event is reported leads to a read, which
      // then returns 0 at the end.
      if (fds[k].revents == 0) continue;
      Stream& s = streams_[which[k]];
      ssize_t n = ::read(s.fd.get(), buffer.data(), buffer.size());
      std::lock_guard lock(mutex_);
      if (n > 0) {
        // Bytes past the limit are read and dropped, so the child does not block: with limit 100
        // and 90 held, a read of 30 keeps 10 and sets exceeded.
        std::size_t room = s.limit > s.bytes.size() ? s.limit - s.bytes.size() : 0;
        std::size_t keep = std::min(room, static_cast<std::size_t>(n));
        s.bytes.append(buffer.data(), keep);
        if (keep < static_cast<std::size_t>(n)) s.exceeded = true;
      } else if (n == 0) {
        s.ended = true;
        s.fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        s.error = errno_text(errno);
        s.fd.reset();
      }
      changed_.notify_all();
    }
  }
}

}  // namespace qv::platform::process_detail
