// Customer data requests as a director's client sends them to the hub for
// processing: the session identity an exchange carries, the canonical digests
// the web client and the hub compute, and the "process" request with its
// target and request hashes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "common/base64.h"
#include "common/digest.h"

namespace qv::test {

// "sha256:" + unpadded Base64url of the SHA-256 of the canonical JSON (sorted
// members, no white space) of `value`, as the web client and the hub hash.
inline std::string canonical_digest(const nlohmann::json& value) {
  const auto digest = common::sha256(value.dump());
  return "sha256:" +
         common::base64_encode(
             std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
             common::Base64Alphabet::url_safe, common::Base64Padding::unpadded);
}

// The session identity an exchange carries (its `expected`), from the
// program's `hub_status` answer after a director signed in.
inline nlohmann::json session_expected(const nlohmann::json& hub_status) {
  return {{"realmId", hub_status["realmId"]},
          {"storeId", hub_status["storeId"]},
          {"deviceId", hub_status["deviceId"]},
          {"actorId", hub_status["actorId"]},
          {"authorizationId", hub_status["attributionAuthGrantId"]},
          {"generation", hub_status["benefitSessionGeneration"]}};
}

struct DataRequest {
  std::string id;
  std::string kind;  // "general_information_delete" or "health_record_delete"
  std::string store;
  std::string customer;
  nlohmann::json scope;
  nlohmann::json targets;
};

// A request to delete `customer`'s health records, over one care record
// ("CARE-1").
inline DataRequest care_record_request(std::string id, std::string store, std::string customer) {
  const nlohmann::json target = {
      {"storeName", "careRecords"}, {"kind", "careRecord"},
      {"recordId", "CARE-1"},       {"customerId", customer},
      {"field", nullptr},           {"hash", "sha256:" + std::string(43, 'C')}};
  return {std::move(id),
          "health_record_delete",
          std::move(store),
          std::move(customer),
          {{"kind", "selected_health"}, {"categories", nlohmann::json::array({"careRecord"})}},
          nlohmann::json::array({target})};
}

// The "process" request of `request`, admitted by `expected` (the session
// identity the exchange carries).
inline nlohmann::json process_request(const DataRequest& request, const nlohmann::json& expected) {
  const std::string target_hash = canonical_digest({{"version", 1},
                                                    {"storeId", request.store},
                                                    {"customerId", request.customer},
                                                    {"scope", request.scope},
                                                    {"targets", request.targets}});
  const std::string request_hash = canonical_digest({{"version", 1},
                                                     {"requestId", request.id},
                                                     {"schema", "customer-data-request-v1"},
                                                     {"kind", request.kind},
                                                     {"storeId", request.store},
                                                     {"customerId", request.customer},
                                                     {"scope", request.scope},
                                                     {"targetHash", target_hash},
                                                     {"targets", request.targets},
                                                     {"actorId", expected["actorId"]},
                                                     {"deviceId", expected["deviceId"]}});
  return {{"action", "process"},
          {"requestId", request.id},
          {"kind", request.kind},
          {"storeId", request.store},
          {"customerId", request.customer},
          {"scope", request.scope},
          {"targets", request.targets},
          {"targetHash", target_hash},
          {"requestHash", request_hash},
          {"requestedBy",
           {{"actorId", expected["actorId"]},
            {"role", "director"},
            {"storeId", request.store},
            {"authGrantId", expected["authorizationId"]},
            {"authorizationSource", "paired-native-pin"}}},
          {"deviceId", expected["deviceId"]}};
}

}  // namespace qv::test
