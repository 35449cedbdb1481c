/*
 * Checks an address and then either runs `xdg-open` on it or notes it in a list. Both openers call
 * `check_openable_url` before anything else. The opener in use sits in a process-wide slot that is
 * read and replaced under one mutex; an empty slot means the xdg-open opener.
 */
#include "platform/url_opener.h"

#include "platform/process.h"

namespace qv::platform {
namespace {

// Created on first use, as is the slot below, so the order in which static objects are initialised
// does not matter.
std::mutex& slot_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<UrlOpener>& slot() {
  static std::shared_ptr<UrlOpener> opener;
  return opener;
}

}  // namespace

Result<void> check_openable_url(std::string_view url) {
  if (url.empty()) return fail(kUrlOpenFailed, "empty address");
  if (url.front() == '-') return fail(kUrlOpenFailed, "address starts with '-'");
  // Read as unsigned so that UTF-8 bytes from 0x80 up are not negative and refused as control
  // characters.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return fail(kUrlOpenFailed, "control character in address");
  }
  return {};
}

Result<void> XdgUrlOpener::open_url(std::string_view url) {
  if (auto ok = check_openable_url(url); !ok) return ok;
  auto program = find_program_on_path("xdg-open");
  if (!program) return fail(kUrlOpenFailed, "xdg-open is not installed");
  LaunchSpec spec;
  spec.program = *program;
  spec.arguments = {std::string(url)};
  auto child = system_process_launcher().start(spec);
  if (!child) return fail(kUrlOpenFailed, child.error().detail);
  auto status = (*child)->wait_for(wait_limit_);
  if (!status) return fail(kUrlOpenFailed, status.error().detail);
  // No value means the child outlasted the limit, which counts as success.
  if (status->has_value() && !(*status)->success()) {
    return fail(kUrlOpenFailed,
                "xdg-open ended with code " + std::to_string((*status)->code_or_signal()));
  }
  return {};
}

Result<void> RecordingUrlOpener::open_url(std::string_view url) {
  if (auto ok = check_openable_url(url); !ok) return ok;
  std::lock_guard lock(mutex_);
  if (fail_) return fail(kUrlOpenFailed, "refused by the test");
  // Refused addresses never get here, so the list holds only opens that were answered with
  // success.
  opened_.emplace_back(url);
  return {};
}

std::vector<std::string> RecordingUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingUrlOpener::set_failure(bool fail_opens) {
  std::lock_guard lock(mutex_);
  fail_ = fail_opens;
}

UrlOpener& current_url_opener() {
  static XdgUrlOpener xdg;
  std::lock_guard lock(slot_mutex());
  // An installed opener lives until the process ends once installed: callers
  // hold plain references, so replaced openers are kept as well.
  return slot() ? *slot() : xdg;
}

void install_url_opener(std::shared_ptr<UrlOpener> opener) {
  static std::vector<std::shared_ptr<UrlOpener>> retired;
  std::lock_guard lock(slot_mutex());
  if (slot()) retired.push_back(slot());
  slot() = std::move(opener);
}

}  // namespace qv::platform
