/*
 * Decides which fields of an edit may be emptied and proves that a plan empties exactly those.
 * project_customer_cleanup drives the work: each changed path passes a whitelist for the edit's
 * kind, then change_covered looks for the selection that justifies it, then the field becomes null
 * in a working value that must finally equal the plan's projection. Draft kinds first lose the
 * draft's own segments and then share the whitelist of the record inside. check_plan_evidence is
 * not part of that run and has to be called on its own. Nothing is remembered between calls.
 */
#include "journal/storage_edit_cleanup_projection.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "common/json.h"
#include "journal/storage_edit_cleanup.h"

namespace qv::journal {
namespace {

using nlohmann::json;

std::unexpected<Error> plan_invalid() {
  return fail(std::string(STORAGE_CUSTOMER_CLEANUP_RECEIPT_INVALID));
}

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// The text of a segment, or nothing.
std::optional<std::string_view> text_segment(const json& segment) {
  if (!segment.is_string()) return std::nullopt;
  return std::string_view(segment.get_ref<const std::string&>());
}

// An unsigned integer segment of at most `kPathIndexMax`.
std::optional<std::uint64_t> index_segment(const json& segment) {
  auto value = common::unsigned_integer_form(segment);
  if (!value || *value > kPathIndexMax) return std::nullopt;
  return value;
}

// False for a segment that is not a string, so callers can test a segment without asking for its
// type first.
bool text_is(const json& segment, std::string_view expected) {
  auto text = text_segment(segment);
  return text && *text == expected;
}

// The argument that holds a kind's record: the second for charts, the third
// for care records, the first for every other kind.
std::uint64_t argument_index(std::string_view kind) {
  if (kind == "chart") return 1;
  if (kind == "care" || kind == "care-complete") return 2;
  return 0;
}

// Lists the fields that can be emptied whole, directly under the record's argument. A kind without
// an entry ends at false, so a new kind stays uncleanable until it is added. "customer-regions"
// has none because its fields lie one level deeper, in five_segment_field.
bool four_segment_field(std::string_view kind, std::string_view field) {
  static constexpr std::array<std::string_view, 8> care = {
      "beforeNote",    "specialNote",   "responseTags",   "responseNote",
      "responseLevel", "nextVisitNote", "assessmentType", "beforeAfterNote"};
  static constexpr std::array<std::string_view, 5> chart = {"memo", "records", "assessment",
                                                            "customFields", "annotationsByView"};
  static constexpr std::array<std::string_view, 17> intake = {"job",
                                                              "name",
                                                              "heat",
                                                              "birth",
                                                              "phone",
                                                              "goals",
                                                              "aroma",
                                                              "allergy",
                                                              "referral",
                                                              "concerns",
                                                              "pressure",
                                                              "specialNote",
                                                              "dislikedCare",
                                                              "sectionNotes",
                                                              "preferredCare",
                                                              "customAnswers",
                                                              "consultationSnapshot"};
  static constexpr std::array<std::string_view, 5> return_cycle = {
      "precautions", "priorityCare", "recommendation", "overrideReasonCode", "overrideReasonNote"};
  static constexpr std::array<std::string_view, 5> benefits = {
      "benefit-use", "benefit-adjust", "benefit-reverse", "benefit-correct", "benefit-register"};
  if (kind == "care" || kind == "care-complete") return one_of(field, care);
  if (kind == "chart") return one_of(field, chart);
  if (kind == "intake") return one_of(field, intake);
  if (kind == "return-cycle" || kind == "return-checkin") return one_of(field, return_cycle);
  if (kind == "shared-note" || kind == "voice-summary") return field == "text";
  if (kind == "sale-record" || kind == "sale-reverse" || kind == "sale-correct") {
    return field == "note" || field == "reasonNote";
  }
  if (kind == "sale-proposal") return field == "decisionReason";
  if (one_of(kind, benefits)) return field == "reasonNote";
  return false;
}

// Field and member must fit together. For "return-cycle" either the whole `priorityCare` or one of
// its two id lists can go, while "return-checkin" has only the whole field.
bool five_segment_field(std::string_view kind, std::string_view field, std::string_view member) {
  if (kind == "chart") return field == "document" && (member == "originals" || member == "blocks");
  if (kind == "return-cycle") {
    return field == "priorityCare" && (member == "bodyAreaIds" || member == "goalIds");
  }
  if (kind == "customer-regions") {
    return field == "changes" && (member == "workRegion" || member == "residenceRegion");
  }
  return false;
}

// A start at or past the end gives an empty array. A chart path of just "payload" is thereby
// rebuilt with three segments and fails the minimum length of four in cleanup_path_allowed.
json tail_of(const json& path, std::size_t from) {
  json rest = json::array();
  for (std::size_t i = from; i < path.size(); ++i) rest.push_back(path[i]);
  return rest;
}

// The first argument of the edit's payload, null when there is none.
const json& first_argument(const Edit& edit) {
  const json& args = member_or_null(edit.payload, "args");
  // Static because a reference is returned and the null has to outlive the call. In the other case
  // the reference points into the edit's payload, so the edit must outlive its use.
  static const json null_value;
  return args.is_array() && !args.empty() ? args.front() : null_value;
}

bool selection_matches(const json& selection, std::string_view store_name) {
  return common::text_member_is(selection, "storeName", store_name);
}

// The covering selection the kind asks for; an intake answer of a question
// that is no customer field refuses the plan.
Result<bool> change_covered(const Edit& edit, const json& plan, const json& change,
                            const json& path) {
  // Has to run after the whitelist: the code below indexes `path` and dereferences its segments
  // unchecked, which holds only for a path that has passed. A result of true can also mean that
  // the kind needs no selection.
  const json& selections = member_or_null(plan, "selections");
  if (edit.kind == "customer-regions") {
    // The customer id is taken from the edit and not from the plan, so a selection for a different
    // customer does not cover the change.
    return customer_region_selected(selections, member_or_null(first_argument(edit), "customerId"),
                                    path[4]);
  }
  if (edit.kind == "intake") {
    std::optional<std::string_view> field;
    if (path.size() == 4) {
      // Only the five customer fields need a selection. "phone" must be covered, while "allergy"
      // gives no name and passes as it is.
      field = customer_field_name(*text_segment(path[3]));
      if (!field) return true;
    } else if (path.size() == 7) {
      const json& questions =
          member_or_null(member_or_null(first_argument(edit), "consultationSnapshot"), "questions");
      // The path names only a position, so the field is looked up in the edit: for index 2 it is
      // the `field` of questions[2], and "birth" there calls for a selection of "form.birth". The
      // bound is tested here because the whitelist knows only the general maximum for an index,
      // not the length of this array.
      const auto index = *index_segment(path[5]);
      if (!questions.is_array() || index >= questions.size()) return plan_invalid();
      const auto* name = common::string_member(questions[index], "field");
      if (name == nullptr) return plan_invalid();
      field = customer_field_name(*name);
      if (!field) return plan_invalid();
    } else {
      return true;
    }
    return intake_field_selected(selections, *field);
  }
  if (is_sales_kind(edit.kind)) {
    // path[3] is the emptied field, such as "note". The change's own target hash ties it to one
    // entry, so a selection of the same field for another entry does not count.
    return sales_entry_selected(selections, edit.kind, path[3],
                                member_or_null(change, "targetHash"));
  }
  return true;
}

bool is_sha256_hash_text(const json& value) {
  const auto* text = value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
  return text != nullptr && text->size() == 50 && text->starts_with("sha256:");
}

}  // namespace

bool is_sales_kind(std::string_view kind) {
  return kind == "sale-record" || kind == "sale-reverse" || kind == "sale-correct" ||
         kind == "sale-proposal";
}

std::optional<std::string_view> customer_field_name(std::string_view text) {
  static constexpr std::array<std::string_view, 5> names = {"job", "name", "birth", "phone",
                                                            "referral"};
  const auto found = std::find(names.begin(), names.end(), text);
  if (found == names.end()) return std::nullopt;
  // Returns the table's own text and not the caller's, so the result stays valid after the string
  // behind `text` is gone.
  return *found;
}

// Reads a path as "payload", "args", the argument index, the field and up to three more segments;
// the length picks the rule. For kind "care", ["payload", "args", 2, "specialNote"] passes, the
// same path with index 0 fails, and ["payload", "args", 2, "voiceSummaryRefs", 3, "text"] passes
// as a six-segment path.
bool cleanup_path_allowed(std::string_view kind, const json& path) {
  if (!path.is_array() || path.size() < 4 || path.size() > 7) return false;
  if (!text_is(path[0], "payload") || !text_is(path[1], "args")) return false;
  const auto argument = index_segment(path[2]);
  if (!argument || *argument != argument_index(kind)) return false;
  const auto field = text_segment(path[3]);
  if (!field) return false;
  switch (path.size()) {
    case 4:
      return four_segment_field(kind, *field);
    case 5: {
      const auto member = text_segment(path[4]);
      return member && five_segment_field(kind, *field, *member);
    }
    case 6:
      return (kind == "care" || kind == "care-complete") && *field == "voiceSummaryRefs" &&
             index_segment(path[4]) && text_is(path[5], "text");
    default:  // 7
      return kind == "intake" && *field == "consultationSnapshot" &&
             text_is(path[4], "questions") && index_segment(path[5]) &&
             (text_is(path[6], "answerLabels") || text_is(path[6], "answer"));
  }
}

// Rebuilds a full path around the segments so that drafts share the whitelist of finished records.
// With `record_root` a chart's ["payload", "memo"] becomes ["payload", "args", 1, "memo"] and
// passes, while ["memo"] is refused. "assessment" is the one chart field accepted outside
// "payload" there. Care segments are used as they stand, at the root or not.
bool record_cleanup_path_allowed(std::string_view record_kind, const json& rest, bool record_root) {
  if (!rest.is_array() || rest.empty()) return false;
  json segments = rest;
  if (record_root && record_kind == "chart") {
    if (text_is(segments[0], "payload")) {
      segments = tail_of(segments, 1);
    } else if (!(segments.size() == 1 && text_is(segments[0], "assessment"))) {
      return false;
    }
  }
  json full = json::array({"payload", "args", argument_index(record_kind)});
  for (const auto& segment : segments) full.push_back(segment);
  return cleanup_path_allowed(record_kind, full);
}

bool draft_cleanup_path_allowed(const Edit& edit, const json& path) {
  if (!path.is_array() || path.size() < 5) return false;
  if (!text_is(path[0], "payload") || !text_is(path[1], "args")) return false;
  // Both draft kinds hold the draft in the second argument, whatever argument_index says for the
  // record inside it.
  const auto argument = index_segment(path[2]);
  if (!argument || *argument != 1) return false;
  if (edit.kind == "edit-draft") {
    // The record kind comes from the edit's first argument. When it is absent or has some other
    // value, `kind` stays empty and no path is allowed.
    const auto* record_kind = common::string_member(first_argument(edit), "recordKind");
    std::string_view kind;
    if (record_kind != nullptr && *record_kind == "careRecord") kind = "care";
    if (record_kind != nullptr && *record_kind == "chartSession") kind = "chart";
    if (kind.empty()) return false;
    // Only `baseRecord` falls under the record-root rule. For a chart the memo is reached by
    // "baseRecord", "payload", "memo" on one side and by "draft", "memo" on the other.
    const bool base = text_is(path[3], "baseRecord");
    if (!base && !text_is(path[3], "draft")) return false;
    return record_cleanup_path_allowed(kind, tail_of(path, 4), base);
  }
  if (edit.kind == "chart-draft") {
    // The shortest valid path has seven segments: "payload", "args", 1, "records", 0, "saved",
    // "assessment". The segment after the record's index chooses between the saved record and the
    // draft.
    if (path.size() < 7 || !text_is(path[3], "records") || !index_segment(path[4])) return false;
    if (text_is(path[5], "saved"))
      return record_cleanup_path_allowed("chart", tail_of(path, 6), true);
    if (!text_is(path[5], "draft")) return false;
    // In a chart's draft only whole drawing lists can be emptied. Eight segments reach the list in
    // `baseline` or `content`; nine reach it in one step of the history, as in "draft", "undo", 0,
    // "drawings".
    const auto drawn = [](const json& s) { return text_is(s, "drawings") || text_is(s, "blocks"); };
    if (path.size() == 8) {
      return (text_is(path[6], "baseline") || text_is(path[6], "content")) && drawn(path[7]);
    }
    if (path.size() == 9) {
      return (text_is(path[6], "undo") || text_is(path[6], "redo")) && index_segment(path[7]) &&
             drawn(path[8]);
    }
    return false;
  }
  return false;
}

// Selections name intake fields with a prefix, so "phone" is searched as "form.phone". One match
// is enough, and an empty list gives false.
bool intake_field_selected(const json& selections, std::string_view field) {
  if (!selections.is_array()) return false;
  const std::string wanted = "form." + std::string(field);
  return std::any_of(selections.begin(), selections.end(), [&](const json& s) {
    return selection_matches(s, "intakes") && common::text_member_is(s, "field", wanted);
  });
}

bool customer_region_selected(const json& selections, const json& customer, const json& field) {
  if (!selections.is_array()) return false;
  return std::any_of(selections.begin(), selections.end(), [&](const json& s) {
    return selection_matches(s, "customers") &&
           journal_values_equal(member_or_null(s, "recordId"), customer) &&
           journal_values_equal(member_or_null(s, "field"), field);
  });
}

bool sales_entry_selected(const json& selections, std::string_view kind, const json& field,
                          const json& target_hash) {
  if (!selections.is_array()) return false;
  // Proposals are selected from a store of their own, the other sales kinds share one. Store,
  // field and hash must all match within the same selection; matches spread over several do not
  // add up.
  const std::string_view store = kind == "sale-proposal" ? "salesProposals" : "salesLedgerEntries";
  return std::any_of(selections.begin(), selections.end(), [&](const json& s) {
    return selection_matches(s, store) && journal_values_equal(member_or_null(s, "field"), field) &&
           journal_values_equal(member_or_null(s, "targetHash"), target_hash);
  });
}

Result<void> check_plan_evidence(const Edit& edit, const json& plan, const json& request,
                                 std::string_view target_hash) {
  if (!is_sales_kind(edit.kind)) return {};
  const json& selections = member_or_null(plan, "selections");
  // The empty list is refused explicitly, since the loop below would accept it without having
  // tested anything.
  if (!selections.is_array() || selections.empty() ||
      !common::text_member_is(plan, "evidenceSource", kRequestManifestEvidence)) {
    return plan_invalid();
  }
  for (const auto& selection : selections) {
    // One selection that fails any of these tests refuses the whole plan, even if the others would
    // cover every change. The revision must be exactly 1.
    const bool belongs =
        journal_values_equal(member_or_null(selection, "requestId"),
                             member_or_null(request, "requestId")) &&
        common::text_member_is(selection, "cleanupTargetHash", target_hash) &&
        journal_values_equal(member_or_null(selection, "customerId"),
                             member_or_null(request, "customerId")) &&
        common::integer_form(member_or_null(selection, "revision"), 1, 1).has_value() &&
        is_sha256_hash_text(member_or_null(selection, "requestHash")) &&
        is_sha256_hash_text(member_or_null(selection, "targetHash"));
    if (!belongs) return plan_invalid();
  }
  return {};
}

// The plan's projection is parsed and validated first and is also what gets returned; `working`
// only serves to prove it right. An invalid projection therefore reports its own code before
// selections or changes are looked at.
Result<Edit> project_customer_cleanup(const Edit& edit, const json& plan) {
  auto projection = edit_from_value(member_or_null(plan, "projection"));
  if (!projection) return plan_invalid();
  if (auto valid = validate_edit(*projection); !valid) return std::unexpected(valid.error());
  const json& selections = member_or_null(plan, "selections");
  if (!selections.is_array() || selections.empty() || selections.size() > kPlanSelectionsMax) {
    return plan_invalid();
  }
  if (is_sales_kind(edit.kind) &&
      !common::text_member_is(plan, "evidenceSource", kRequestManifestEvidence)) {
    return plan_invalid();
  }
  // The fields are emptied in a separate value, so `edit` stays untouched and a refusal halfway
  // leaves nothing to undo.
  json working = edit_to_value(edit);
  // This kind does not use the list of changes: `reason` in the first argument is the one field
  // emptied. It must still be a string, so an edit whose reason is already null is refused.
  if (edit.kind == "bundle-exchange") {
    json& args = working["payload"]["args"];
    if (!args.is_array() || args.empty() || !args[0].is_object()) return plan_invalid();
    const auto reason = args[0].find("reason");
    if (reason == args[0].end() || !reason->is_string()) return plan_invalid();
    *reason = nullptr;
  } else {
    const json& changes = member_or_null(plan, "changes");
    if (!changes.is_array() || changes.size() > kPlanChangesMax) return plan_invalid();
    // Without changes the plan must say `alreadyCleaned`, and the final comparison then demands a
    // projection equal to the unchanged edit.
    if (changes.empty() && !common::bool_member_is(plan, "alreadyCleaned", true)) {
      return plan_invalid();
    }
    const bool draft = edit.kind == "edit-draft" || edit.kind == "chart-draft";
    std::set<std::string> seen;
    for (const auto& change : changes) {
      const json& path = member_or_null(change, "path");
      if (!path.is_array()) return plan_invalid();
      const bool allowed =
          draft ? draft_cleanup_path_allowed(edit, path) : cleanup_path_allowed(edit.kind, path);
      if (!allowed) return plan_invalid();
      // Paths are compared by their serialized text, and a repeated one refuses the plan.
      if (!seen.insert(path.dump()).second) return plan_invalid();
      auto covered = change_covered(edit, plan, change, path);
      if (!covered) return std::unexpected(covered.error());
      if (!*covered) return plan_invalid();
      // Follows the path from the edit's root and adds nothing on the way. find is used because
      // the non-const operator[] would insert a missing member instead of exposing the wrong path.
      json* at = &working;
      for (const auto& segment : path) {
        if (segment.is_string()) {
          if (!at->is_object()) return plan_invalid();
          const auto found = at->find(segment.get<std::string>());
          if (found == at->end()) return plan_invalid();
          at = &*found;
        } else if (auto index = common::unsigned_integer_form(segment); index) {
          if (!at->is_array() || *index >= at->size()) return plan_invalid();
          at = &(*at)[static_cast<std::size_t>(*index)];
        } else {
          return plan_invalid();
        }
      }
      // A field that is already null refuses the plan, so each change has to remove something.
      // Order matters when paths overlap: once `consultationSnapshot` is null, a later path to one
      // of its answers finds no object to enter, while the answer first and the snapshot second
      // works.
      if (at->is_null()) return plan_invalid();
      *at = nullptr;
    }
  }
  // Compares the entire edit, so a projection fails if it leaves a listed field filled or alters
  // anything beyond the listed ones.
  if (!journal_values_equal(edit_to_value(*projection), working)) return plan_invalid();
  return projection;
}

}  // namespace qv::journal
