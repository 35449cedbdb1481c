// Store services: background processes that serve the store beside the
// program. Before the program exits or moves its clinic data they are drained:
// each gets the drain line on its standard input, which is then closed, and
// has a short while to end before it is killed.
//
// The registry's flag is the stopped flag: set at the start of every stop,
// cleared again when that stop fails; the close rule of "main" reads it
// without the lock. This edition registers no store service, so a stop always
// succeeds, but every operation works on a filled registry.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/process.h"
#include "shell/desktop_addons.h"

namespace qv::shell {

inline constexpr std::string_view STORE_SERVICE_STATE_UNAVAILABLE =
    "STORE_SERVICE_STATE_UNAVAILABLE";
inline constexpr std::string_view STORE_SERVICE_STOP_STATUS_FAILED =
    "STORE_SERVICE_STOP_STATUS_FAILED";
inline constexpr std::string_view STORE_SERVICE_DRAIN_FAILED = "STORE_SERVICE_DRAIN_FAILED";
inline constexpr std::string_view STORE_SERVICE_STOP_KILL_FAILED = "STORE_SERVICE_STOP_KILL_FAILED";
inline constexpr std::string_view STORE_SERVICE_STOP_WAIT_FAILED = "STORE_SERVICE_STOP_WAIT_FAILED";

// The fixed drain line, `contractVersion` first, with its line feed.
inline constexpr std::string_view kStoreServiceDrainLine =
    "{\"contractVersion\":2,\"command\":\"drain-and-shutdown\"}\n";

struct StoreServiceTiming {
  std::chrono::milliseconds drain_wait{3'000};  // after the drain line was written
  std::chrono::milliseconds poll{50};
};

// A store service: its child (standard input may be absent) and whatever else
// its registration keeps. Once it has ended and been cleaned up the record
// counts as ended and later stops skip it; records stay in the registry.
struct StoreServiceRecord {
  std::unique_ptr<platform::ChildProcess> child;
  bool ended = false;
};

// Managed state: the store services. Releasing it drains every service that
// still runs and ignores failures.
struct DesktopAuthorityServicesRuntime {
  DesktopAuthorityServicesRuntime() = default;
  explicit DesktopAuthorityServicesRuntime(StoreServiceTiming timing) : timing(timing) {}
  ~DesktopAuthorityServicesRuntime();
  DesktopAuthorityServicesRuntime(const DesktopAuthorityServicesRuntime&) = delete;
  DesktopAuthorityServicesRuntime& operator=(const DesktopAuthorityServicesRuntime&) = delete;

  ProcessRegistry<StoreServiceRecord> registry{std::string(STORE_SERVICE_STATE_UNAVAILABLE)};
  StoreServiceTiming timing;
};

// The stopped flag, read without the lock (the close rule of "main").
bool store_services_stopped(const DesktopAuthorityServicesRuntime& services);

// Sets the stopped flag, then drains every service in id order (all of them,
// even after a failure). The first failure is the answer and clears the flag
// again; so does a failed registry (STORE_SERVICE_STATE_UNAVAILABLE). Holds
// the registry lock for the whole drain: up to the drain wait per service.
Result<> stop_store_services(DesktopAuthorityServicesRuntime& services);

// Drains one service: a service that runs gets the drain line and its input
// closed, then ends within the drain wait or is killed (which still counts as
// stopped). A failed status question or a missing or broken input pipe kills
// it and answers STORE_SERVICE_STOP_STATUS_FAILED or STORE_SERVICE_DRAIN_FAILED
// (or the kill's own error).
Result<> drain_store_service(StoreServiceRecord& service, const StoreServiceTiming& timing);

// Kills the service and waits for its end.
Result<> force_stop_store_service(StoreServiceRecord& service);

}  // namespace qv::shell
