// The edit record: reading, validation, digest, the customer it concerns, and
// the actor check against the signed-in session.
#include <gtest/gtest.h>

#include <string>

#include "common/digest.h"
#include "journal/storage_edits.h"

namespace qv::journal {
namespace {

using nlohmann::json;

// Follows one edit record through its life as data: read from JSON, validated, written to fixed
// bytes, hashed, and asked for its customer and its right to act. Reading settles the member names
// and the text types, while validate_edit judges the content, so a record can read well and still
// be refused. Most tests take the JSON value below, or the Edit read from it, and change one
// member. The digest is taken over the serialised bytes, so the byte order pinned here also
// decides when two edits count as the same.
json edit_value() {
  // The nested braces make the payload {"args":["CUST-1"]}: a pair that starts with a text becomes
  // a member, and a lone text in braces becomes an array of one.
  return {{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
          {"kind", "care"},
          {"database", "quorvane-clinic"},
          {"actorId", "STAFF-1"},
          {"storeId", "STORE-1"},
          {"windowId", "work-chart"},
          {"createdAt", "2026-03-01T09:00:00Z"},
          {"payload", {{"args", {"CUST-1"}}}}};
}

// Dereferences without a check, so it relies on edit_value being readable, which the first test
// asserts.
Edit valid_edit() { return *edit_from_value(edit_value()); }

TEST(EditRecord, ReadsExactlyTheEightMembers) {
  EXPECT_TRUE(edit_from_value(edit_value()).has_value());
  // A payload of any type reads; validation refuses it later.
  for (const json& payload : {json::array(), json("text"), json(nullptr)}) {
    auto value = edit_value();
    value["payload"] = payload;
    auto edit = edit_from_value(value);
    // Must stop on failure, since the next line dereferences the edit.
    ASSERT_TRUE(edit.has_value()) << payload;
    EXPECT_EQ(validate_edit(*edit).error().code, STORAGE_EDIT_INVALID);
  }
  struct Case {
    const char* what;
    json value;
  };
  // Each case calls its lambda on the spot and so changes a fresh value of its own.
  std::vector<Case> cases;
  cases.push_back({"ninth member", [] {
                     auto v = edit_value();
                     v["note"] = "x";
                     return v;
                   }()});
  cases.push_back({"missing member", [] {
                     auto v = edit_value();
                     v.erase("windowId");
                     return v;
                   }()});
  cases.push_back({"number for text", [] {
                     auto v = edit_value();
                     v["storeId"] = 1;
                     return v;
                   }()});
  cases.push_back({"null for text", [] {
                     auto v = edit_value();
                     v["actorId"] = nullptr;
                     return v;
                   }()});
  // The count is still eight here, so counting members would not catch it; the names themselves
  // have to match.
  cases.push_back({"renamed member", [] {
                     auto v = edit_value();
                     v.erase("createdAt");
                     v["created_at"] = "2026-03-01T09:00:00Z";
                     return v;
                   }()});
  cases.push_back({"array", json::array()});
  for (const auto& c : cases) {
    auto edit = edit_from_value(c.value);
    ASSERT_FALSE(edit.has_value()) << c.what;
    EXPECT_EQ(edit.error().code, STORAGE_EDIT_INVALID) << c.what;
  }
}

TEST(EditRecord, ValidationRules) {
  struct Case {
    const char* member;
    std::string value;
    bool valid;
  };
  // "work-" and 75 more characters make 80, the longest window id accepted; the table adds one
  // more to reach 81.
  const std::string work75 = "work-" + std::string(75, 'x');
  // The bounds sit next to each other: "quorvane-" is 9 characters, so 141 more give the accepted
  // 150 and 142 give 151. The third id keeps 36 characters but moves a hyphen, so length alone
  // does not decide. A kind must match in full, as "chartxyz" shows. Times may use a space,
  // lower-case t and z, second 60 or the U+2212 minus, but need an offset, and 29 February passes
  // in 2024 and not in 2025.
  const Case cases[] = {
      {"id", "0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"id", "0f8fad5b-D9cb-469f-a165-70867728950e", true},
      {"id", "0f8fad5bd-9cb-469f-a165-70867728950e", false},
      {"id", "0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"id", "0f8fad5b-d9cb-469f-a165-70867728950e0", false},
      {"id", "0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"kind", "benefit-correct", true},
      {"kind", "appointment-settings", true},
      {"kind", "Care", false},
      {"kind", "bundles", false},
      {"kind", "chartxyz", false},
      {"kind", "", false},
      {"database", "quorvane-", true},
      {"database", "quorvane-" + std::string(141, 'd'), true},
      {"database", "quorvane-" + std::string(142, 'd'), false},
      {"database", "Quorvane-clinic", false},
      {"windowId", "main", true},
      {"windowId", "work-", true},
      {"windowId", work75, true},
      {"windowId", work75 + "x", false},
      {"windowId", "Main", false},
      {"windowId", "settings", false},
      {"createdAt", "2024-02-29 09:00:00.123456789+09:00", true},
      {"createdAt", "2026-12-31t23:59:60z", true},
      {"createdAt", "2026-03-01T09:00:00\u221205:30", true},
      {"createdAt", "2025-02-29T09:00:00Z", false},
      {"createdAt", "2026-03-01T09:00:00", false},
      {"createdAt", "2026-03-01T09:00:00+24:00", false},
      {"createdAt", "2026-03-01T24:00:00Z", false},
      {"createdAt", "2026-03-01T09:00:00Z ", false},
  };
  for (const auto& c : cases) {
    auto value = edit_value();
    value[c.member] = c.value;
    auto edit = edit_from_value(value);
    // Every value in the table is a text, so reading succeeds even for the bad ones and the
    // verdict comes from validate_edit.
    ASSERT_TRUE(edit.has_value());
    auto checked = validate_edit(*edit);
    EXPECT_EQ(checked.has_value(), c.valid) << c.member << " = " << c.value;
    if (!checked) {
      EXPECT_EQ(checked.error().code, STORAGE_EDIT_INVALID);
    }
  }
  // Actor and store are not this check's concern.
  auto value = edit_value();
  // Empty texts pass at this stage; check_edit_actor is what compares both with the session.
  value["actorId"] = "";
  value["storeId"] = "";
  EXPECT_TRUE(validate_edit(*edit_from_value(value)).has_value());
}

TEST(EditRecord, SerialisedBytesAndDigest) {
  auto value = edit_value();
  // The keys are given out of order and the text mixes short escapes, control characters, U+007F
  // and a Korean letter, so sorting and escaping are both put to work.
  value["payload"] = json::parse(
      R"({"z":1,"a":{"y":[true,null,-5],"b":"\"\\/\b\t\n\f\r\u0001\u001f\u007f한"},"m":1.5})");
  const Edit edit = *edit_from_value(value);
  // The eight outer members keep a fixed order that is not alphabetical, while the payload's keys
  // come out sorted at each depth: a, m, z, and b before y. U+0001 and U+001F stay escaped, but
  // U+007F and the Korean letter are written as raw UTF-8 bytes, 7f and ed 95 9c. Those need an
  // ordinary literal, because a raw one would not turn \x into bytes.
  const std::string expected =
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"care","database":"quorvane-clinic",)"
      R"("actorId":"STAFF-1","storeId":"STORE-1","windowId":"work-chart",)"
      R"("createdAt":"2026-03-01T09:00:00Z","payload":{"a":{"b":"\"\\/\b\t\n\f\r\u0001\u001f)"
      "\x7f\xed\x95\x9c"
      R"(","y":[true,null,-5]},"m":1.5,"z":1}})";
  auto bytes = serialize_edit(edit);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, expected);
  // Ties the digest to the serialised bytes: any change in member order or escaping changes it,
  // and with it the match to edits already staged.
  EXPECT_EQ(edit_digest(edit), common::sha256_hex(expected));

  // The same members in another order: the same digest; a byte changed: another.
  auto reordered = json::parse(
      R"({"m":1.5,"a":{"b":"\"\\/\b\t\n\f\r\u0001\u001f\u007f한","y":[true,null,-5]},"z":1})");
  // nlohmann::json keeps object keys sorted, so the order in the source text is lost on parsing
  // and the digests agree.
  Edit same = edit;
  same.payload = reordered;
  EXPECT_EQ(*edit_digest(same), *edit_digest(edit));
  Edit other = edit;
  other.windowId = "work-chars";
  EXPECT_NE(*edit_digest(other), *edit_digest(edit));

  // Written, read back and written again: the same bytes.
  auto again = edit_from_value(json::parse(*bytes));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*serialize_edit(*again), *bytes);

  Edit broken = edit;
  // These bytes are not valid UTF-8, so no JSON can be written for them. The failure has to come
  // back as an error and not as an exception from the JSON library.
  broken.payload = {{"note", std::string("\xff\xfe")}};
  EXPECT_EQ(edit_digest(broken).error().code, STORAGE_EDIT_INVALID);
}

TEST(EditRecord, ValueFormKeepsEveryMember) {
  const Edit edit = valid_edit();
  const json value = edit_to_value(edit);
  EXPECT_EQ(value, edit_value());
  // The value form sorts its keys, so actorId comes first, where serialize_edit starts with id.
  // The compared prefix is exactly 20 characters long.
  EXPECT_EQ(value.dump().substr(0, 20), R"({"actorId":"STAFF-1")");
  EXPECT_EQ(edit_from_value(value), edit);
}

TEST(EditRecord, CustomerTheEditConcerns) {
  struct Case {
    const char* kind;
    json payload;
    std::optional<std::string> customer;
  };
  // Where the id is looked for depends on the kind. The care and chart kinds take the first
  // argument when it is a non-empty text, intake takes the payload's own customerId, and
  // voice-summary looks inside the first argument's scope. customer-basic falls back to id when
  // customerId is missing or not a text, but an empty customerId ends the search. The other known
  // kinds here read customerId from the first argument, and an unknown kind yields nothing.
  const Case cases[] = {
      {"care", {{"args", {"CUST-1", "x"}}}, "CUST-1"},
      {"chart", {{"args", {"CUST-2"}}}, "CUST-2"},
      {"care-complete", {{"args", {""}}}, std::nullopt},
      {"care", {{"args", {{{"customerId", "CUST-1"}}}}}, std::nullopt},
      {"care", {{"args", json::array()}}, std::nullopt},
      {"care", {{"args", "CUST-1"}}, std::nullopt},
      {"intake", {{"customerId", "CUST-3"}, {"args", {"OTHER"}}}, "CUST-3"},
      {"intake", {{"args", {{{"customerId", "CUST-3"}}}}}, std::nullopt},
      {"voice-summary", {{"args", {{{"scope", {{"customerId", "CUST-4"}}}}}}}, "CUST-4"},
      {"voice-summary", {{"args", {{{"customerId", "CUST-4"}}}}}, std::nullopt},
      {"customer-basic", {{"args", {{{"customerId", "CUST-5"}, {"id", "ID-5"}}}}}, "CUST-5"},
      {"customer-basic", {{"args", {{{"customerId", ""}, {"id", "ID-5"}}}}}, std::nullopt},
      {"customer-basic", {{"args", {{{"id", "ID-5"}}}}}, "ID-5"},
      {"customer-basic", {{"args", {{{"customerId", 7}, {"id", "ID-5"}}}}}, "ID-5"},
      {"bundle-exchange", {{"args", {{{"customerId", "CUST-6"}}}}}, "CUST-6"},
      {"appointment-settings", {{"args", {{{"customerId", "CUST-7"}}}}}, "CUST-7"},
      {"sale-record", {{"args", {"CUST-8"}}}, std::nullopt},
      {"sale-record", {{"args", {{{"customerId", 8}}}}}, std::nullopt},
      {"unknown-kind", {{"args", {{{"customerId", "CUST-9"}}}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Edit edit = valid_edit();
    edit.kind = c.kind;
    edit.payload = c.payload;
    const auto found = edit_customer_id(edit);
    // Presence is compared first, so the value is read only when both sides have one.
    EXPECT_EQ(found.has_value(), c.customer.has_value()) << c.kind << " " << c.payload;
    if (found && c.customer) {
      EXPECT_EQ(*found, *c.customer) << c.kind;
    }
  }
}

TEST(EditRecord, ActorCheckAgainstTheSession) {
  const EditSession session{"STAFF-1", "STORE-1", "therapist", 0};
  struct Case {
    const char* what;
    std::string actor;
    std::string store;
    std::string kind;
    std::optional<std::string_view> error;
  };
  // The last two cases fix the order of the checks. Both carry the invalid kind "Care", yet
  // another actor gets the sign-in error, so identity is compared before the content is validated.
  // The comparison is exact: "staff-1" is not "STAFF-1".
  const Case cases[] = {
      {"same actor and store", "STAFF-1", "STORE-1", "care", std::nullopt},
      {"other store", "STAFF-1", "STORE-2", "care", STORAGE_EDIT_AUTH_REQUIRED},
      {"other actor", "STAFF-2", "STORE-1", "care", STORAGE_EDIT_AUTH_REQUIRED},
      {"actor in other case", "staff-1", "STORE-1", "care", STORAGE_EDIT_AUTH_REQUIRED},
      {"invalid edit of the actor", "STAFF-1", "STORE-1", "Care", STORAGE_EDIT_INVALID},
      {"invalid edit of another actor", "STAFF-2", "STORE-1", "Care", STORAGE_EDIT_AUTH_REQUIRED},
  };
  for (const auto& c : cases) {
    Edit edit = valid_edit();
    edit.actorId = c.actor;
    edit.storeId = c.store;
    edit.kind = c.kind;
    auto checked = check_edit_actor(edit, session);
    EXPECT_EQ(checked.has_value(), !c.error.has_value()) << c.what;
    if (!checked && c.error) {
      EXPECT_EQ(checked.error().code, *c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace qv::journal
