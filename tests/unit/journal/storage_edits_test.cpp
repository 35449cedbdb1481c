// The edit session slot: filled by the two session-reporting actions, checked by the journal.
#include "journal/storage_edits.h"

#include <gtest/gtest.h>

namespace qv::journal {
namespace {

// 2026-03-01T00:00:00Z in Unix milliseconds.
constexpr std::int64_t kMarch1 = 1'772'323'200'000;

// The defaults make a result that qualifies, with a deadline 5 minutes (300,000 ms) after kMarch1.
// Tests change one part at a time from here.
nlohmann::json signed_in(std::string role = "therapist",
                         std::string deadline = "2026-03-01T00:05:00Z") {
  return {{"authenticated", true},
          {"state", "active"},
          {"idleDeadline", deadline},
          {"actor",
           {{"staffId", "STAFF-1"},
            {"storeId", "STORE-1"},
            {"role", role},
            {"employmentState", "active"}}}};
}

// Both reporting actions must fill the slot alike. The deadline text comes back as Unix
// milliseconds, here kMarch1 + 300,000.
TEST(EditSessionSlot, QualifyingResultsFillIt) {
  for (const auto* action : {"suite-activity", "app-session-status"}) {
    EditSessionSlot slot;
    apply_app_session_state(action, signed_in(), slot);
    auto session = require_edit_session(slot, kMarch1);
    ASSERT_TRUE(session.has_value()) << action;
    EXPECT_EQ(*session, (EditSession{"STAFF-1", "STORE-1", "therapist", kMarch1 + 300'000}));
  }
}

TEST(EditSessionSlot, OtherActionsLeaveItAlone) {
  EditSessionSlot slot;
  apply_app_session_state("suite-activity", signed_in(), slot);
  // The last name differs from a reporting action in its capitals alone, so action names are
  // matched exactly.
  for (const auto* action : {"staff-directory", "status", "authenticate", "App-Session-Status"}) {
    // This result would empty the slot if it were looked at, so a session that is still there
    // proves that the action was ignored.
    apply_app_session_state(action, nlohmann::json{{"authenticated", false}}, slot);
  }
  EXPECT_TRUE(require_edit_session(slot, kMarch1).has_value());
}

TEST(EditSessionSlot, ResultsThatDoNotQualifyEmptyIt) {
  // Copies a good result and spoils one member, so each refusal has a single cause.
  const auto with = [](auto change) {
    auto result = signed_in();
    change(result);
    return result;
  };
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"authenticated false", with([](auto& r) { r["authenticated"] = false; })},
      {"authenticated as text", with([](auto& r) { r["authenticated"] = "true"; })},
      {"state closed", with([](auto& r) { r["state"] = "closed"; })},
      {"actor null", with([](auto& r) { r["actor"] = nullptr; })},
      {"employment ended", with([](auto& r) { r["actor"]["employmentState"] = "ended"; })},
      {"deadline a number", with([](auto& r) { r["idleDeadline"] = kMarch1; })},
      {"deadline not a date", with([](auto& r) { r["idleDeadline"] = "2026-02-29T00:00:00Z"; })},
      {"deadline without offset", with([](auto& r) { r["idleDeadline"] = "2026-03-01T00:05:00"; })},
      {"role missing", with([](auto& r) { r["actor"].erase("role"); })},
      {"store a number", with([](auto& r) { r["actor"]["storeId"] = 7; })},
      {"not an object", nlohmann::json::array()},
  };
  for (const auto& [name, result] : cases) {
    EditSessionSlot slot;
    // The slot is filled first. Otherwise a result that was merely ignored would look the same as
    // one that emptied the slot.
    apply_app_session_state("suite-activity", signed_in(), slot);
    apply_app_session_state("app-session-status", result, slot);
    auto session = require_edit_session(slot, kMarch1);
    ASSERT_FALSE(session.has_value()) << name;
    EXPECT_EQ(session.error().code, STORAGE_EDIT_AUTH_REQUIRED) << name;
  }
}

TEST(EditSessionSlot, ChecksRefuseUnusableSessions) {
  struct Case {
    std::string name;
    nlohmann::json result;
    // The moment at which the session is checked, in Unix milliseconds; the deadline itself comes
    // from the result.
    std::int64_t now;
    bool accepted;
  };
  auto empty_staff = signed_in();
  empty_staff["actor"]["staffId"] = "";
  // The session ends at its deadline: 299,999 ms after kMarch1 passes, 300,000 does not. The
  // fraction .0009999 is 0.9999 ms and is cut to 0, so the deadline stays at 300,000; rounding up
  // would have accepted that case. Before the epoch, half a second to midnight is -500, and -501
  // is still earlier. Second 60 is accepted as a time. Roles are matched exactly, so "Director" is
  // refused although "director" passes.
  const std::vector<Case> cases = {
      {"before the deadline", signed_in(), kMarch1 + 299'999, true},
      {"at the deadline", signed_in(), kMarch1 + 300'000, false},
      {"past deadline", signed_in("director", "2026-02-28T23:59:59Z"), kMarch1, false},
      {"empty staff id", empty_staff, kMarch1, false},
      {"hq", signed_in("hq"), kMarch1, true},
      {"director", signed_in("director"), kMarch1, true},
      {"manager", signed_in("manager"), kMarch1, false},
      {"upper case", signed_in("Director"), kMarch1, false},
      {"offset +09:00 is the same instant", signed_in("hq", "2026-03-01T09:05:00+09:00"),
       kMarch1 + 299'999, true},
      {"fraction cut, not rounded", signed_in("hq", "2026-03-01T00:05:00.0009999Z"),
       kMarch1 + 300'000, false},
      {"leap second", signed_in("hq", "2026-02-28T23:59:60Z"), kMarch1 - 1, true},
      {"far future", signed_in("hq", "9999-12-31T23:59:59Z"), kMarch1, true},
      {"before the epoch", signed_in("hq", "1969-12-31T23:59:59.5Z"), -501, true},
  };
  for (const auto& c : cases) {
    EditSessionSlot slot;
    apply_app_session_state("suite-activity", c.result, slot);
    // Just the outcome of the check is compared, so a case does not say whether the slot refused
    // the result or the check refused the session.
    EXPECT_EQ(require_edit_session(slot, c.now).has_value(), c.accepted) << c.name;
  }
}

TEST(EditSessionSlot, ClearEmptiesIt) {
  EditSessionSlot slot;
  apply_app_session_state("suite-activity", signed_in(), slot);
  clear_edit_session(slot);
  // A cleared slot gives the same answer as one emptied by a result that did not qualify.
  EXPECT_EQ(require_edit_session(slot, kMarch1).error().code, STORAGE_EDIT_AUTH_REQUIRED);
}

TEST(EditSessionSlot, AFailedLockKeepsTheSlotAndAnswersBusy) {
  EditSessionSlot slot;
  apply_app_session_state("suite-activity", signed_in(), slot);
  try {
    // The exception leaves the scope while the guard is held, and that is what marks the slot's
    // state as failed.
    auto guard = slot.state().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(require_edit_session(slot, kMarch1).error().code, STORAGE_BUSY);
  // Neither clearing nor a new result repairs a failed state. Both calls must return normally, and
  // the slot goes on answering busy rather than asking for a sign-in.
  clear_edit_session(slot);
  apply_app_session_state("suite-activity", nlohmann::json{{"authenticated", false}}, slot);
  EXPECT_TRUE(slot.state().failed());
  EXPECT_EQ(require_edit_session(slot, kMarch1).error().code, STORAGE_BUSY);
}

}  // namespace
}  // namespace qv::journal
