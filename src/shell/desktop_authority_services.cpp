/*
 * Ends background child processes through their standard input and, where that does not work, by
 * force. A stop sets the registry's flag, takes the registry lock and drains one record after the
 * other; the destructor walks the same records with the same drain but leaves the flag alone. A
 * normal end and a successful kill finish in the same cleanup, which makes a later drain of that
 * record return at once.
 */
#include "shell/desktop_authority_services.h"

#include <thread>

namespace qv::shell {
namespace {

// Releases what the service's registration kept; the record counts as ended.
void clean_up(StoreServiceRecord& service) {
  service.child.reset();
  service.ended = true;
}

// A force stop after another failure: its own error when it fails, else `code`.
Result<> force_stop_then(StoreServiceRecord& service, std::string_view code, std::string detail) {
  if (auto stopped = force_stop_store_service(service); !stopped) return stopped;
  return managed_failure(code, std::move(detail));
}

}  // namespace

DesktopAuthorityServicesRuntime::~DesktopAuthorityServicesRuntime() {
  auto guard = registry.processes.lock();
  if (!guard) return;
  for (auto& [id, service] : **guard) (void)drain_store_service(service, timing);
}

bool store_services_stopped(const DesktopAuthorityServicesRuntime& services) {
  return services.registry.flag.load();
}

Result<> force_stop_store_service(StoreServiceRecord& service) {
  if (!service.child) return managed_failure(STORE_SERVICE_STOP_KILL_FAILED, "no child");
  // The kill must come first, since the wait alone would last until the service ended by itself.
  // If either step fails, the child and the unset `ended` stay, so a later stop tries this record
  // again.
  if (auto killed = service.child->kill(); !killed) {
    return managed_failure(STORE_SERVICE_STOP_KILL_FAILED, killed.error().detail);
  }
  if (auto waited = service.child->wait(); !waited) {
    return managed_failure(STORE_SERVICE_STOP_WAIT_FAILED, waited.error().detail);
  }
  clean_up(service);
  return {};
}

Result<> drain_store_service(StoreServiceRecord& service, const StoreServiceTiming& timing) {
  if (service.ended) return {};
  if (!service.child) {
    clean_up(service);
    return {};
  }
  auto& child = *service.child;
  auto status = child.try_wait();
  if (!status) {
    return force_stop_then(service, STORE_SERVICE_STOP_STATUS_FAILED, status.error().detail);
  }
  if (status->has_value()) {
    clean_up(service);
    return {};
  }

  Result<> written = child.has_stdin()
                         ? child.write_stdin(kStoreServiceDrainLine)
                         : fail(std::string(STORE_SERVICE_DRAIN_FAILED), "no standard input");
  // The input is closed even after a failed write.
  child.close_stdin();
  if (!written) return force_stop_then(service, STORE_SERVICE_DRAIN_FAILED, written.error().detail);

  // With the default times of 3000 ms and 50 ms this makes about 60 polls. The status is asked
  // before the clock, so a service that ended during the last sleep is not killed.
  const auto deadline = std::chrono::steady_clock::now() + timing.drain_wait;
  for (;;) {
    auto now_status = child.try_wait();
    if (!now_status) {
      return force_stop_then(service, STORE_SERVICE_STOP_STATUS_FAILED, now_status.error().detail);
    }
    if (now_status->has_value()) {
      clean_up(service);
      return {};
    }
    // A service that ignored the drain line but could be killed counts as stopped.
    if (std::chrono::steady_clock::now() >= deadline) return force_stop_store_service(service);
    std::this_thread::sleep_for(timing.poll);
  }
}

Result<> stop_store_services(DesktopAuthorityServicesRuntime& services) {
  // Set before the lock is taken, because the reader of the flag takes no lock and must see the
  // stop while the drain still runs.
  services.registry.flag.store(true);
  auto guard = services.registry.processes.lock();
  if (!guard) {
    services.registry.flag.store(false);
    return managed_failure(STORE_SERVICE_STATE_UNAVAILABLE, guard.error().detail);
  }
  Result<> first;
  for (auto& [id, service] : **guard) {
    auto drained = drain_store_service(service, services.timing);
    // Later failures are dropped, but their services were still drained.
    if (!drained && first) first = std::move(drained);
  }
  if (!first) services.registry.flag.store(false);
  return first;
}

}  // namespace qv::shell
