// The benefit actions: request checks and result checks.
#include "hub_wire/desktop_paired_hub_benefits.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::hub_wire {
namespace {

// Baseline identity block for requests and for the payload that responses are checked against. Its
// realmId and storeId must stay equal to those in good_result and in the receipts, or the accepted
// response cases turn into refusals.
nlohmann::json expected_members() {
  return {{"realmId", "REALM-1"}, {"storeId", "STORE-1"},        {"deviceId", "DEV-1"},
          {"actorId", "STAFF-1"}, {"authorizationId", "AUTH-1"}, {"generation", 4}};
}

// A request that passes as it stands. The table below alters one member per case, so a refusal can
// be traced to that single change.
nlohmann::json pull_request() {
  return {{"action", "pull"},
          {"expected", expected_members()},
          {"request", {{"customerId", "CUST-1"}, {"after", 0}, {"limit", 20}}}};
}

// `code` of the error, or "" when accepted.
template <class T>
std::string outcome(const Result<T>& result) {
  // A failed result must carry a payload whose `code` is a string, because the payload is
  // dereferenced unchecked and get throws on another type.
  if (result) return "";
  return (*result.error().payload)["code"].template get<std::string>();
}

// Lookup is exact and case-sensitive. A name that already has the prefix is refused, so the
// mapping can't be applied twice.
TEST(BenefitActionName, SixNames) {
  EXPECT_EQ(benefit_action_name("pull"), "benefit-pull");
  EXPECT_EQ(benefit_action_name("snapshot"), "benefit-snapshot");
  EXPECT_EQ(benefit_action_name("Pull"), std::nullopt);
  EXPECT_EQ(benefit_action_name("benefit-pull"), std::nullopt);
  EXPECT_EQ(benefit_action_name(""), std::nullopt);
}

TEST(ValidateBenefitRequest, Rules) {
  // Each call starts from a new pull_request(), so no case sees the change made by another.
  const auto with = [](auto change) {
    auto request = pull_request();
    change(request);
    return request;
  };
  // Four bytes in UTF-8 but two units in UTF-16, which is how the customerId limit counts. 1,024
  // of these make 2,048 units and pass, 1,025 make 2,050 and fail. The Hangul syllable is one unit
  // and three bytes, so 2,048 of them pass at 6,144 bytes: neither bytes nor code points are the
  // measure.
  const std::string four_byte = "\xf0\x9f\x98\x80";  // one character outside the basic plane
  // The fill constructor of std::string repeats a single char, so a multi-byte character has to be
  // appended as a unit.
  const auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string name;
    nlohmann::json request;
    bool accepted;
  };
  // Numbers are judged by value, not by JSON form: 1.0 passes as a limit, 2.5 does not, and -0.0
  // passes as `after` because it equals zero. `limit` runs from 1 to 50 and `after` from 0 to
  // 2^53-1, the largest integer below which a double still holds every integer exactly. Member
  // sets are closed at each level and depend on the action, so the `limit` that pull needs makes a
  // push invalid.
  const std::vector<Case> cases = {
      {"pull", pull_request(), true},
      {"limit 0", with([](auto& r) { r["request"]["limit"] = 0; }), false},
      {"limit 51", with([](auto& r) { r["request"]["limit"] = 51; }), false},
      {"limit 2.5", with([](auto& r) { r["request"]["limit"] = 2.5; }), false},
      {"limit 50", with([](auto& r) { r["request"]["limit"] = 50; }), true},
      {"limit 1.0", with([](auto& r) { r["request"]["limit"] = 1.0; }), true},
      {"limit as text", with([](auto& r) { r["request"]["limit"] = "5"; }), false},
      {"after -1", with([](auto& r) { r["request"]["after"] = -1; }), false},
      {"after -0.0", with([](auto& r) { r["request"]["after"] = -0.0; }), true},
      {"after 2^53-1", with([](auto& r) { r["request"]["after"] = 9007199254740991; }), true},
      {"after 2^53", with([](auto& r) { r["request"]["after"] = 9007199254740992; }), false},
      {"customer with a leading blank", with([](auto& r) { r["request"]["customerId"] = " C"; }),
       false},
      {"empty customer", with([](auto& r) { r["request"]["customerId"] = ""; }), false},
      {"2,048 basic-plane characters",
       with([&](auto& r) { r["request"]["customerId"] = repeat("가", 2048); }), true},
      {"2,049 basic-plane characters",
       with([&](auto& r) { r["request"]["customerId"] = repeat("가", 2049); }), false},
      {"1,024 astral characters",
       with([&](auto& r) { r["request"]["customerId"] = repeat(four_byte, 1024); }), true},
      {"1,025 astral characters",
       with([&](auto& r) { r["request"]["customerId"] = repeat(four_byte, 1025); }), false},
      {"expected with a seventh member", with([](auto& r) { r["expected"]["extra"] = "x"; }),
       false},
      {"generation 1.5", with([](auto& r) { r["expected"]["generation"] = 1.5; }), false},
      {"realm with a trailing blank", with([](auto& r) { r["expected"]["realmId"] = "R "; }),
       false},
      {"unknown action", with([](auto& r) { r["action"] = "delete"; }), false},
      {"a fourth member", with([](auto& r) { r["extra"] = 1; }), false},
      {"push",
       {{"action", "push"},
        {"expected", expected_members()},
        {"request", {{"customerId", "C"}, {"transaction", nlohmann::json::object()}}}},
       true},
      {"push with an extra limit",
       {{"action", "push"},
        {"expected", expected_members()},
        {"request",
         {{"customerId", "C"}, {"transaction", nlohmann::json::object()}, {"limit", 1}}}},
       false},
      {"push with a transaction array",
       {{"action", "push"},
        {"expected", expected_members()},
        {"request", {{"customerId", "C"}, {"transaction", nlohmann::json::array()}}}},
       false},
      {"resolve",
       {{"action", "resolve"},
        {"expected", expected_members()},
        {"request",
         {{"customerId", "C"},
          {"transaction", nlohmann::json::object()},
          {"resolution", nlohmann::json::object()}}}},
       true},
      {"resolve with a text resolution",
       {{"action", "resolve"},
        {"expected", expected_members()},
        {"request",
         {{"customerId", "C"}, {"transaction", nlohmann::json::object()}, {"resolution", "x"}}}},
       false},
      {"snapshot",
       {{"action", "snapshot"},
        {"expected", expected_members()},
        {"request", {{"customerId", "C"}, {"source", nlohmann::json::object()}}}},
       true},
  };
  for (const auto& c : cases) {
    auto result = validate_benefit_request(c.request);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    // Reading error() is valid only on a failed result. A case accepted by mistake is already
    // reported above and must not reach the comparison.
    if (!c.accepted && !result) {
      // Comparing the whole payload also pins the benefit form, which has no managedByDesktopApp
      // member.
      EXPECT_EQ(*result.error().payload, benefit_error_payload("INVALID_BENEFIT_REQUEST"))
          << c.name;
    }
  }
  // value_or turns an unexpected refusal into an ordinary mismatch instead of an access to a value
  // that isn't there.
  EXPECT_EQ(validate_benefit_request(pull_request()).value_or(""), "benefit-pull");
}

TEST(ValidateBenefitRequest, SizeLimit) {
  auto push = [](std::size_t blob) {
    return nlohmann::json{
        {"action", "push"},
        {"expected", expected_members()},
        {"request", {{"customerId", "C"}, {"transaction", {{"b", std::string(blob, 'x')}}}}}};
  };
  // Size of the request with an empty blob. Each 'x' needs no escaping and adds exactly one byte,
  // so a blob of 6,291,456 - overhead brings the total to exactly 6 MiB, which passes, and one
  // more byte is refused under a code of its own.
  const std::size_t overhead = *common::compact_size(push(0));
  EXPECT_TRUE(validate_benefit_request(push(6'291'456 - overhead)).has_value());
  EXPECT_EQ(outcome(validate_benefit_request(push(6'291'457 - overhead))),
            "BENEFIT_REQUEST_TOO_LARGE");
}

// Only the set of members counts here: the values 1 and 2 are not objects and still pass. A
// refusal uses the bridge form of the payload, unlike validate_benefit_request, which answers the
// same code in the benefit form.
TEST(CheckBenefitPayload, ExactlyRequestAndExpected) {
  EXPECT_TRUE(check_benefit_payload({{"request", 1}, {"expected", 2}}).has_value());
  auto third = check_benefit_payload({{"request", 1}, {"expected", 2}, {"action", "pull"}});
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(*third.error().payload, bridge_error_payload("INVALID_BENEFIT_REQUEST"));
  EXPECT_FALSE(check_benefit_payload(nlohmann::json::array()).has_value());
}

// What a response is matched against: realmId and storeId come from `expected`, customerId from
// `request`. The action is left out, since this payload holds exactly those two members.
nlohmann::json sent_payload() {
  return {{"request", pull_request()["request"]}, {"expected", expected_members()}};
}

// The smallest accepted result. All eight members are required, and cleanupReceipts is the one
// optional addition the table accepts.
nlohmann::json good_result() {
  return {{"ok", true},
          {"contractVersion", 1},
          {"realmId", "REALM-1"},
          {"storeId", "STORE-1"},
          {"customerId", "CUST-1"},
          {"syntheticDataOnly", true},
          {"realCustomerDataAllowed", false},
          {"data", {{"items", nlohmann::json::array()}}}};
}

TEST(ValidateBenefitResponse, Rules) {
  const auto with = [](auto change) {
    auto result = good_result();
    change(result);
    return result;
  };
  // Store and customer sit at the top of a receipt, the realm inside `proof`. The cases copy it
  // before changing it, so it stays valid for the others.
  const nlohmann::json receipt = {
      {"storeId", "STORE-1"}, {"customerId", "CUST-1"}, {"proof", {{"realmId", "REALM-1"}}}};
  struct Case {
    std::string name;
    nlohmann::json result;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"eight members", good_result(), true},
      {"contractVersion 1.0", with([](auto& r) { r["contractVersion"] = 1.0; }), true},
      {"contractVersion 2", with([](auto& r) { r["contractVersion"] = 2; }), false},
      {"an extra member", with([](auto& r) { r["extra"] = 1; }), false},
      {"a missing member", with([](auto& r) { r.erase("data"); }), false},
      {"another store", with([](auto& r) { r["storeId"] = "STORE-2"; }), false},
      {"another realm", with([](auto& r) { r["realmId"] = "REALM-2"; }), false},
      {"another customer", with([](auto& r) { r["customerId"] = "CUST-2"; }), false},
      {"data an array", with([](auto& r) { r["data"] = nlohmann::json::array(); }), false},
      {"ok false", with([](auto& r) { r["ok"] = false; }), false},
      {"receipts", with([&](auto& r) {
         // Two objects in a brace list become a JSON array. The library builds an object only when
         // each element is itself a pair that starts with a string.
         r["cleanupReceipts"] = {receipt, receipt};
       }),
       true},
      {"empty receipts", with([](auto& r) { r["cleanupReceipts"] = nlohmann::json::array(); }),
       false},
      {"receipt of another realm", with([&](auto& r) {
         // The foreign receipt comes second, after a valid one, so a check that stopped at the
         // first receipt would fail this case.
         auto other = receipt;
         other["proof"]["realmId"] = "REALM-2";
         r["cleanupReceipts"] = {receipt, other};
       }),
       false},
      {"receipt without proof", with([&](auto& r) {
         // A missing `proof` has to end as a normal refusal, not as an exception from the nested
         // lookup.
         auto other = receipt;
         other.erase("proof");
         r["cleanupReceipts"] = {other};
       }),
       false},
      {"receipt not an object", with([](auto& r) { r["cleanupReceipts"] = {1}; }), false},
      {"not an object", nlohmann::json::array(), false},
  };
  for (const auto& c : cases) {
    auto checked = validate_benefit_response(c.result, sent_payload());
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    if (!c.accepted && !checked) {
      EXPECT_EQ(*checked.error().payload, benefit_error_payload("BENEFIT_RESPONSE_INVALID"))
          << c.name;
    }
  }
  // `data` is still an object and the rest is untouched, so size is the sole reason to refuse. The
  // blob alone is 10 MiB, and the other members push the total above that.
  auto huge = with([](auto& r) { r["data"] = {{"blob", std::string(10'485'760, 'x')}}; });
  EXPECT_EQ(outcome(validate_benefit_response(huge, sent_payload())), "BENEFIT_RESPONSE_TOO_LARGE");
}

}  // namespace
}  // namespace qv::hub_wire
