// The hub's plan checked against the whitelist of change paths: one table of
// accepted and refused paths, and the plan's own bounds.
#include "journal/storage_edit_cleanup_projection.h"

#include <gtest/gtest.h>

#include "unit/journal/journal_test_support.h"

namespace qv::journal {
namespace {

using namespace testing;
using nlohmann::json;

// Sets a text at `path` inside `root`, making the objects and arrays on the way.
void put_text(json& root, const json& path) {
  // The pointer goes down one segment at a time and the text is written where it ends. With
  // {"payload", "args", 2, "beforeNote"} and an args array of one object, the walk pads args to
  // three objects and sets beforeNote in the third.
  json* at = &root;
  for (const auto& segment : path) {
    if (segment.is_string()) {
      // A value of the wrong type is replaced, which includes the null that operator[] has just
      // made for a missing key. It also means that the segment "1", given as text, turns the args
      // array into an object with the key "1", so that row's place does exist in the edit.
      if (!at->is_object()) *at = json::object();
      at = &(*at)[segment.get<std::string>()];
    } else if (segment.is_number_unsigned() || segment.is_number_integer()) {
      // The numbers in the paths below are int literals, which nlohmann stores as signed integers.
      const auto index = segment.get<std::size_t>();
      if (!at->is_array()) *at = json::array();
      while (at->size() <= index) at->push_back(json::object());
      at = &(*at)[index];
    } else {
      return;  // a segment no walk can take: the edit simply lacks the place
    }
  }
  *at = "고객 자료";
}

// Builds an edit that really holds a text at `path`, then lets `arrange` add what else the row
// needs. The payload starts with args[0] as an object, so an arrange function can write there even
// when the path leads to args[1] or args[2].
Edit edit_of(std::string kind, const json& path, const std::function<void(json&)>& arrange) {
  Edit edit = make_edit(1);
  edit.kind = std::move(kind);
  json root = {{"payload", {{"args", json::array({json::object()})}}}};
  put_text(root, path);
  // It gets the payload, not the root, so its keys start at "args". Rows without an arrangement
  // leave the function empty, and calling an empty std::function would throw.
  if (arrange) arrange(root["payload"]);
  edit.payload = root["payload"];
  return edit;
}

// Builds a plan whose projection is the edit with null at `path` and whose single change names
// that same path. The two agree by construction, so a refusal in the table comes from the kind,
// the path, the selections or the arranged payload.
json plan_for(const Edit& edit, const json& path, json selections) {
  Edit projected = edit;
  json value = edit_to_value(edit);
  json* at = &value;
  for (const auto& segment : path) {
    if (segment.is_string() && at->is_object() && at->contains(segment.get<std::string>())) {
      at = &(*at)[segment.get<std::string>()];
    } else if (segment.is_number() && at->is_array() && segment.get<std::size_t>() < at->size()) {
      at = &(*at)[segment.get<std::size_t>()];
    } else {
      // The walk ends at the deepest place that exists, and that place is nulled instead of the
      // named one.
      break;
    }
  }
  *at = nullptr;
  // Only the payload is taken over, so kind, id and the other members of the projection stay equal
  // to those of the edit.
  projected.payload = value["payload"];
  // An empty selection list is refused whatever the changes are, as the "no selections" case below
  // shows. Rows that leave theirs out therefore get one selection of a store called "other",
  // without which their accepted paths would fail too.
  if (selections.empty()) selections = json::array({{{"storeName", "other"}}});
  return {{"projection", edit_to_value(projected)},
          {"selections", selections},
          {"evidenceSource", "pc-request-manifest"},
          {"changes", json::array({{{"path", path}, {"targetHash", "sha256:t"}}})}};
}

// Many rows come in pairs that differ in one point, so that an accepted row shows that the refused
// one beside it fails for that point alone.
TEST(CleanupProjection, TheWhitelistOfChangePaths) {
  // The phone row is accepted with this selection and refused with the next one: the emptied field
  // must be one that the selections name.
  const json intakes_phone = json::array({{{"storeName", "intakes"}, {"field", "form.phone"}}});
  const json intakes_name = json::array({{{"storeName", "intakes"}, {"field", "form.name"}}});
  // The sales selections carry the same targetHash as the change that plan_for writes. The
  // sale-record row on args[0].note passes with this one and fails with ledger_reason, where only
  // the field differs.
  const json ledger_note = json::array(
      {{{"storeName", "salesLedgerEntries"}, {"field", "note"}, {"targetHash", "sha256:t"}}});
  const json ledger_reason = json::array({{{"storeName", "salesLedgerEntries"},
                                           {"field", "decisionReason"},
                                           {"targetHash", "sha256:t"}}});
  // Has the same field and hash as ledger_reason but another store. The sale-proposal row passes
  // with this one and fails with ledger_reason, so the store counts as well as the field.
  const json proposals_reason = json::array(
      {{{"storeName", "salesProposals"}, {"field", "decisionReason"}, {"targetHash", "sha256:t"}}});
  // Both region rows use this selection. It names workRegion, so the change of workRegion passes
  // and the change of residenceRegion does not.
  const json regions = json::array(
      {{{"storeName", "customers"}, {"recordId", "CUSTOMER-1"}, {"field", "workRegion"}}});
  // Puts into the payload the same customer id that the regions selection has as its recordId.
  const auto customer = [](json& p) { p["args"][0]["customerId"] = "CUSTOMER-1"; };
  // Names the field that the first snapshot question asks about. The returned function holds
  // `field` by value, because it is called long after this call has ended.
  const auto question = [](std::string field) {
    return
        [field](json& p) { p["args"][0]["consultationSnapshot"]["questions"][0]["field"] = field; };
  };
  // An edit-draft carries its record kind in args[0] and the record itself in args[1]. The same
  // draft.beforeNote passes for "careRecord" and is refused for "note".
  const auto record_kind = [](std::string kind) {
    return [kind](json& p) { p["args"][0]["recordKind"] = kind; };
  };
  // An empty pair of braces gives null for the selections and an empty function for the
  // arrangement; plan_for and edit_of test for these.
  struct Row {
    const char* kind;
    json path;
    json selections;
    std::function<void(json&)> arrange;
    bool accepted;
  };
  // The argument position belongs to the kind: care texts sit in args[2], chart texts in args[1],
  // and the same field name in args[0] is refused. List indexes have a bound too: 3 passes for
  // voiceSummaryRefs and for records, 2000 does not. In a chartSession baseRecord, payload.memo
  // and assessment pass while a memo directly in the record is refused.
  const std::vector<Row> rows = {
      {"care", {"payload", "args", 2, "beforeNote"}, {}, {}, true},
      {"care-complete", {"payload", "args", 2, "voiceSummaryRefs", 3, "text"}, {}, {}, true},
      {"care", {"payload", "args", 2, "voiceSummaryRefs", 2000, "text"}, {}, {}, false},
      {"care", {"payload", "args", 2, "price"}, {}, {}, false},
      {"care", {"payload", "args", 0, "beforeNote"}, {}, {}, false},
      {"chart", {"payload", "args", 1, "memo"}, {}, {}, true},
      {"chart", {"payload", "args", 1, "document", "originals"}, {}, {}, true},
      {"chart", {"payload", "args", 1, "document", "title"}, {}, {}, false},
      {"chart", {"payload", "args", 0, "memo"}, {}, {}, false},
      {"chart", {"payload", "args", "1", "memo"}, {}, {}, false},
      {"chart", {"payload", "arguments", 1, "memo"}, {}, {}, false},
      {"intake", {"payload", "args", 0, "heat"}, {}, {}, true},
      {"intake", {"payload", "args", 0, "phone"}, intakes_phone, {}, true},
      {"intake", {"payload", "args", 0, "phone"}, intakes_name, {}, false},
      {"intake",
       {"payload", "args", 0, "consultationSnapshot", "questions", 0, "answer"},
       intakes_name,
       question("name"),
       true},
      {"intake",
       {"payload", "args", 0, "consultationSnapshot", "questions", 0, "answerLabels"},
       intakes_name,
       question("goals"),
       false},
      {"return-cycle", {"payload", "args", 0, "priorityCare", "goalIds"}, {}, {}, true},
      {"return-checkin", {"payload", "args", 0, "recommendation"}, {}, {}, true},
      {"return-checkin", {"payload", "args", 0, "priorityCare", "goalIds"}, {}, {}, false},
      {"shared-note", {"payload", "args", 0, "text"}, {}, {}, true},
      {"voice-summary", {"payload", "args", 0, "text"}, {}, {}, true},
      {"sale-record", {"payload", "args", 0, "note"}, ledger_note, {}, true},
      {"sale-record", {"payload", "args", 0, "note"}, ledger_reason, {}, false},
      {"sale-proposal", {"payload", "args", 0, "decisionReason"}, proposals_reason, {}, true},
      {"sale-proposal", {"payload", "args", 0, "decisionReason"}, ledger_reason, {}, false},
      {"benefit-correct", {"payload", "args", 0, "reasonNote"}, {}, {}, true},
      {"customer-regions",
       {"payload", "args", 0, "changes", "workRegion"},
       regions,
       customer,
       true},
      {"customer-regions",
       {"payload", "args", 0, "changes", "residenceRegion"},
       regions,
       customer,
       false},
      {"customer-basic", {"payload", "args", 0, "name"}, {}, {}, false},
      {"appointment", {"payload", "args", 0, "memo"}, {}, {}, false},
      {"edit-draft",
       {"payload", "args", 1, "draft", "beforeNote"},
       {},
       record_kind("careRecord"),
       true},
      {"edit-draft", {"payload", "args", 1, "draft", "beforeNote"}, {}, record_kind("note"), false},
      {"edit-draft",
       {"payload", "args", 1, "baseRecord", "payload", "memo"},
       {},
       record_kind("chartSession"),
       true},
      {"edit-draft",
       {"payload", "args", 1, "baseRecord", "memo"},
       {},
       record_kind("chartSession"),
       false},
      {"edit-draft",
       {"payload", "args", 1, "baseRecord", "assessment"},
       {},
       record_kind("chartSession"),
       true},
      {"edit-draft",
       {"payload", "args", 1, "draft", "memo"},
       {},
       record_kind("chartSession"),
       true},
      {"chart-draft",
       {"payload", "args", 1, "records", 3, "draft", "undo", 5, "drawings"},
       {},
       {},
       true},
      {"chart-draft",
       {"payload", "args", 1, "records", 2000, "draft", "undo", 5, "drawings"},
       {},
       {},
       false},
      {"chart-draft",
       {"payload", "args", 1, "records", 0, "draft", "content", "blocks"},
       {},
       {},
       true},
      {"chart-draft",
       {"payload", "args", 1, "records", 0, "saved", "payload", "memo"},
       {},
       {},
       true},
      {"chart-draft",
       {"payload", "args", 1, "records", 0, "draft", "content", "notes"},
       {},
       {},
       false},
  };
  // The message prints the kind and the path, because a row has no name of its own.
  for (const auto& row : rows) {
    const Edit edit = edit_of(row.kind, row.path, row.arrange);
    const json plan = plan_for(edit, row.path, row.selections);
    auto projected = project_customer_cleanup(edit, plan);
    EXPECT_EQ(projected.has_value(), row.accepted) << row.kind << " " << row.path.dump();
    if (!projected) {
      // Every refusal in the table gives this one code, whichever point it fails on.
      EXPECT_EQ(projected.error().code, "STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID")
          << row.path.dump();
    } else {
      // An accepted plan yields its own projection, read back as an Edit, and not the edit that
      // was passed in.
      EXPECT_EQ(*projected, *edit_from_value(plan["projection"]));
    }
  }
}

// Starts from one plan that is accepted and spoils it in one way per case, so each refusal can be
// put down to that change.
TEST(CleanupProjection, ThePlanMustEmptyExactlyItsChanges) {
  const json path = {"payload", "args", 2, "beforeNote"};
  // specialNote is a second text beside beforeNote. The plan does not declare it, which gives the
  // "one field more emptied" case something to null without a matching change.
  const Edit edit = edit_of("care", path, [](json& p) { p["args"][2]["specialNote"] = "메모"; });
  const json good = plan_for(edit, path, {});
  ASSERT_TRUE(project_customer_cleanup(edit, good));
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  const std::vector<Case> cases = {
      {"a second change of the same path",
       [&](json& p) { p["changes"].push_back(p["changes"][0]); }},
      {"one field more emptied",
       [](json& p) { p["projection"]["payload"]["args"][2]["specialNote"] = nullptr; }},
      {"createdAt changed", [](json& p) { p["projection"]["createdAt"] = "2026-03-02T00:00:00Z"; }},
      {"a change of a missing field",
       [](json& p) {
         // The payload has no responseNote, so this change names a place where there is nothing to
         // empty.
         p["changes"].push_back({{"path", {"payload", "args", 2, "responseNote"}}});
       }},
      {"no changes, not cleaned", [](json& p) { p["changes"] = json::array(); }},
      {"no selections", [](json& p) { p["selections"] = json::array(); }},
      {"2001 selections",
       [](json& p) {
         // One more than the 2000 selections that are accepted at the end of this test.
         p["selections"] = json::array();
         for (int i = 0; i < 2001; ++i) p["selections"].push_back(json::object());
       }},
      {"projection no edit", [](json& p) { p["projection"].erase("kind"); }},
  };
  // Each case changes a fresh copy, so the damage of one does not carry over into the next.
  for (const auto& c : cases) {
    json plan = good;
    c.change(plan);
    EXPECT_FALSE(project_customer_cleanup(edit, plan)) << c.name;
  }
  // A change whose field is already null.
  Edit emptied = edit;
  // The projection in `good` now equals the edit, as both have null here. What is left to refuse
  // is a change that would change nothing.
  emptied.payload["args"][2]["beforeNote"] = nullptr;
  json plan = good;
  EXPECT_FALSE(project_customer_cleanup(emptied, plan));
  // Nothing to change: only an already cleaned copy with its projection unchanged.
  plan["changes"] = json::array();
  // The flag makes the difference: an empty change list without it is refused in the cases above.
  // The projection is set back to the edit itself, since no change accounts for a difference.
  plan["alreadyCleaned"] = true;
  plan["projection"] = edit_to_value(edit);
  EXPECT_TRUE(project_customer_cleanup(edit, plan));
  plan["selections"] = json::array();
  // The upper bound itself, 2000, still passes.
  for (int i = 0; i < 2000; ++i) plan["selections"].push_back(json::object());
  EXPECT_TRUE(project_customer_cleanup(edit, plan));
}

// The edit holds 129 texts, so the plan of 128 and the plan of 129 can be made from the same edit.
TEST(CleanupProjection, AtMost128Changes) {
  Edit edit = make_edit(1);
  edit.kind = "care";
  json refs = json::array();
  for (int i = 0; i < 129; ++i) refs.push_back({{"text", "음성 요약"}});
  edit.payload = {
      {"args", json::array({"CUSTOMER-1", json::object(), {{"voiceSummaryRefs", refs}}})}};
  // Declares and nulls the first `count` texts together, so that changes and projection agree at
  // either size. The plans differ only in the 129th text, at index 128.
  const auto plan_of = [&](int count) {
    json value = edit_to_value(edit);
    json changes = json::array();
    for (int i = 0; i < count; ++i) {
      changes.push_back({{"path", {"payload", "args", 2, "voiceSummaryRefs", i, "text"}}});
      value["payload"]["args"][2]["voiceSummaryRefs"][i]["text"] = nullptr;
    }
    return json{
        {"projection", value}, {"selections", json::array({json::object()})}, {"changes", changes}};
  };
  EXPECT_TRUE(project_customer_cleanup(edit, plan_of(128)));
  EXPECT_FALSE(project_customer_cleanup(edit, plan_of(129)));
}

// This kind follows a rule of its own: the plan is accepted although its "changes" is a text and
// not a list, so the result rests on the projection alone.
TEST(CleanupProjection, BundleExchangeEmptiesItsReasonAlone) {
  Edit edit = make_edit(1);
  edit.kind = "bundle-exchange";
  edit.payload = {{"args", json::array({{{"reason", "고객 요청"}, {"customerId", "CUSTOMER-1"}}})}};
  json projection = edit_to_value(edit);
  projection["payload"]["args"][0]["reason"] = nullptr;
  const json plan = {{"projection", projection},
                     {"selections", json::array({json::object()})},
                     {"changes", "ignored"}};
  EXPECT_TRUE(project_customer_cleanup(edit, plan));
  // The plan stays as it was and still nulls the reason; only the original value is now a number
  // instead of a text, and that is refused.
  edit.payload["args"][0]["reason"] = 3;
  EXPECT_FALSE(project_customer_cleanup(edit, plan));
}

// Checks the evidence apart from the projection: the selection has to repeat the request's ids and
// the cleanup target hash given to the call.
TEST(CleanupProjection, SalesEvidenceBelongsToTheRequest) {
  Edit edit = make_edit(1);
  edit.kind = "sale-record";
  const json request = {{"requestId", "REQ-1"}, {"customerId", "CUSTOMER-1"}};
  // The prefix has 7 characters and the rest 43, which makes 50. The refused hash below drops the
  // first character, leaving 49 and a broken prefix.
  const std::string hash = "sha256:" + std::string(43, 'a');
  const json selection = {{"requestId", "REQ-1"},       {"cleanupTargetHash", "TH"},
                          {"customerId", "CUSTOMER-1"}, {"revision", 1},
                          {"requestHash", hash},        {"targetHash", hash}};
  const json plan = {{"selections", json::array({selection})},
                     {"evidenceSource", "pc-request-manifest"}};
  EXPECT_TRUE(check_plan_evidence(edit, plan, request, "TH"));
  const std::vector<std::pair<const char*, std::function<void(json&)>>> refusals = {
      {"revision 2", [](json& s) { s["revision"] = 2; }},
      {"revision 1.0", [](json& s) { s["revision"] = 1.0; }},
      {"request hash of 49", [&](json& s) { s["requestHash"] = hash.substr(1); }},
      {"another target hash", [](json& s) { s["cleanupTargetHash"] = "OTHER"; }},
      {"another customer", [](json& s) { s["customerId"] = "CUSTOMER-2"; }},
  };
  // Each refusal changes one member of the only selection in a copy of the accepted plan.
  for (const auto& [name, change] : refusals) {
    json changed = plan;
    change(changed["selections"][0]);
    EXPECT_FALSE(check_plan_evidence(edit, changed, request, "TH")) << name;
  }
  json other_source = plan;
  other_source["evidenceSource"] = "hub";
  EXPECT_FALSE(check_plan_evidence(edit, other_source, request, "TH"));
  // For a care edit even an empty plan passes, so the evidence is asked of the sale-record and not
  // of this kind.
  edit.kind = "care";
  EXPECT_TRUE(check_plan_evidence(edit, json::object(), request, "TH"));
}

}  // namespace
}  // namespace qv::journal
