// The demo hub's push requests as its tests write them: a program upsert of
// the demo realm's tablet and the push body that carries operations.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qv::testing_http {

// An upsert of program `record` at `base` revision, its operation and payload
// hash named after `id`.
inline nlohmann::json program_op(const std::string& id, const std::string& record, int base) {
  return nlohmann::json{{"operationId", id},
                        {"payloadHash", "h-" + id},
                        {"realmId", "demo-localhost"},
                        {"deviceId", "tablet"},
                        {"storeName", "programs"},
                        {"operation", "upsert"},
                        {"recordId", record},
                        {"transactionIndex", 0},
                        {"transactionSize", 1},
                        {"baseRevision", base},
                        {"operationSignature", nullptr},
                        {"payload", {{"synthetic", true}, {"id", record}, {"name", "관리"}}}};
}

// A new program "rec-<id>" (base revision 0).
inline nlohmann::json program_op(const std::string& id) { return program_op(id, "rec-" + id, 0); }

inline std::string push_body(const nlohmann::json& operations) {
  return nlohmann::json{{"contractVersion", 1},
                        {"realmId", "demo-localhost"},
                        {"deviceId", "tablet"},
                        {"operations", operations}}
      .dump();
}

}  // namespace qv::testing_http
