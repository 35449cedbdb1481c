// Scripted network sources for the hub runtime tests: the adapters and the
// hotspot address a test sets, and a runtime that reads them.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub_runtime/paired_keln_hub_runtime.h"

namespace qv::hub_runtime::fixture {

// The PC's own hosted network at `address` (the mobile hotspot's adapter).
inline AdapterEntry hosted(HubHost address) {
  return {.label = "Local Area Connection* 10 Microsoft Wi-Fi Direct Virtual Adapter #2",
          .luid = 0x99,
          .ipv4 = address,
          .if_type = kIfTypeWifi,
          .up = true,
          .hardware = false,
          .gateway = false};
}

struct Sources {
  std::vector<AdapterEntry> adapters;
  std::optional<HubHost> hotspot;
  int hotspot_questions = 0;
  NetworkSources get() {
    return {.list_adapters =
                [this] { return std::expected<std::vector<AdapterEntry>, std::string>(adapters); },
            .store_hotspot_address =
                [this] {
                  ++hotspot_questions;
                  return hotspot;
                }};
  }
};

inline PairedKelnHubRuntime& runtime_for(bool headquarters, Sources& sources,
                                         std::unique_ptr<PairedKelnHubRuntime>& holder) {
  HubRuntimeServices services = HubRuntimeServices::system();
  services.network = sources.get();
  holder =
      std::make_unique<PairedKelnHubRuntime>(HubRuntimeSetup{.resources_folder = "/nonexistent",
                                                             .hub_data_folder = "/nonexistent",
                                                             .headquarters_edition = headquarters},
                                             std::move(services));
  return *holder;
}

}  // namespace qv::hub_runtime::fixture
