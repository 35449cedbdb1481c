// Opening an address in the user's default browser (the shell's "open" of a
// URL). The program opens addresses through `current_url_opener()`; the
// production opener runs `xdg-open`, and a host that must not reach a desktop
// (the headless host, tests) installs a recording opener instead.
//
// Every implementation is safe to call from any thread; installing an opener
// is too.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qv::platform {

inline constexpr const char* kUrlOpenFailed = "URL_OPEN_FAILED";

class UrlOpener {
 public:
  UrlOpener() = default;
  UrlOpener(const UrlOpener&) = delete;
  UrlOpener& operator=(const UrlOpener&) = delete;
  virtual ~UrlOpener() = default;

  // Hands `url` to the desktop. Blocks at most a few seconds. Error:
  // `kUrlOpenFailed` with the reason (the opener is missing, failed or refused
  // the address). Addresses that are empty, start with "-" or hold control
  // characters are refused before anything runs.
  virtual Result<void> open_url(std::string_view url) = 0;
};

// `xdg-open` found on PATH, run as a child in a session of its own. Success
// when it exits with 0, or is still running after `wait_limit` (it then goes
// on alone).
class XdgUrlOpener final : public UrlOpener {
 public:
  explicit XdgUrlOpener(std::chrono::milliseconds wait_limit = std::chrono::seconds(10))
      : wait_limit_(wait_limit) {}
  Result<void> open_url(std::string_view url) override;

 private:
  std::chrono::milliseconds wait_limit_;
};

// Records every address instead of opening it; answers success unless told
// to fail.
class RecordingUrlOpener final : public UrlOpener {
 public:
  Result<void> open_url(std::string_view url) override;
  std::vector<std::string> opened() const;
  void set_failure(bool fail_opens);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  bool fail_ = false;
};

// The check every opener applies before it opens: empty, a leading "-" (it
// would read as an option) or a control character refuse the address.
Result<void> check_openable_url(std::string_view url);

// The opener in use; the xdg-open opener until another is installed.
UrlOpener& current_url_opener();
// Installs `opener` for the rest of the process (nullptr: back to xdg-open).
void install_url_opener(std::shared_ptr<UrlOpener> opener);

}  // namespace qv::platform
