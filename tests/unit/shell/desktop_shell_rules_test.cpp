// The pure rules of the shell: request ids and their 60-second life, the
// verdict over exit-probe replies, work-window addresses and error objects.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "shell/desktop_addons.h"
#include "shell/desktop_authority_services.h"
#include "shell/desktop_suite_windows.h"
#include "shell/desktop_work_windows.h"

namespace qv::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The regex has to match the whole string, so a longer tail or an upper-case digit would fail. The
// set drops duplicates, so a size of 20 after 20 inserts shows that no id came up twice.
TEST(ExitRequestId, IsExitAnd32LowerCaseHexDigitsAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string id = new_exit_request_id();
    EXPECT_TRUE(std::regex_match(id, std::regex("exit_[0-9a-f]{32}"))) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(ExitRequestId, MatchesByteForByteWhileAtMostSixtySecondsOld) {
  // A fixed instant stands in for the clock, so each age below is exact and the result does not
  // depend on how fast the test runs.
  const auto made = std::chrono::steady_clock::time_point{} + 1000s;
  const PendingExitRequest pending{"exit_0123456789abcdef0123456789abcdef", made};
  struct Case {
    std::string_view id;
    std::chrono::nanoseconds age;
    bool same;
  };
  // The first four rows keep the id equal and move only the age: 60 s still matches, one
  // nanosecond more does not. The last three keep the age at zero, so only the text can make them
  // fail: upper-case digits, a different last digit and a trailing space. The comparison neither
  // folds case nor trims.
  const Case cases[] = {
      {"exit_0123456789abcdef0123456789abcdef", 0s, true},
      {"exit_0123456789abcdef0123456789abcdef", 10s, true},
      {"exit_0123456789abcdef0123456789abcdef", 60s, true},
      {"exit_0123456789abcdef0123456789abcdef", 60s + 1ns, false},
      {"exit_0123456789ABCDEF0123456789ABCDEF", 0s, false},
      {"exit_0123456789abcdef0123456789abcdee", 0s, false},
      {"exit_0123456789abcdef0123456789abcdef ", 0s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_exit_request_id(pending, c.id, made + c.age), c.same)
        << c.id << " at " << c.age.count() << "ns";
  }
}

// Builds a probe from the parts the verdict depends on. The request id is the same in all rows
// because it plays no part in them. `versions` maps a window label to whether its database version
// agrees, and the full-exit rows leave it empty.
ExitProbe probe_of(ExitReason reason, std::map<std::string, WorkExitReplyState> replies,
                   std::map<std::string, bool> versions = {}) {
  ExitProbe probe;
  probe.reason = reason;
  probe.request_id = "exit_x";
  probe.replies = std::move(replies);
  probe.database_versions = std::move(versions);
  return probe;
}

// The order of precedence is tested by giving one probe two conditions at once and checking which
// one is reported.
TEST(WorkExitVerdict, BlockedBeforeMismatchBeforePendingAndUpdatesNeedEveryVersion) {
  using S = WorkExitReplyState;
  using K = WorkExitOutcome::Kind;
  const auto full = ExitReason::FullExit;
  const auto update = ExitReason::UpdateInstall;
  struct Case {
    const char* name;
    ExitProbe probe;
    K kind;
    // Filled only for BlockingWindow; the other kinds are expected to leave it empty.
    std::string window;
  };
  // An empty reply map gives Pending and not AllClear, so having heard from no window never counts
  // as consent. With work-sales and work-chart both Blocked the answer is work-chart, the smaller
  // label, even though main is still Pending. An update needs more than clear replies: with main
  // and work-chart both Clear but a version only for main, the verdict stays Pending until
  // work-chart has its entry too.
  const Case cases[] = {
      {"no windows", probe_of(full, {}), K::Pending, ""},
      {"one pending", probe_of(full, {{"main", S::Clear}, {"work-chart", S::Pending}}), K::Pending,
       ""},
      {"all clear", probe_of(full, {{"main", S::Clear}, {"work-chart", S::Clear}}), K::AllClear,
       ""},
      {"first blocked label in byte order",
       probe_of(full,
                {{"work-sales", S::Blocked}, {"work-chart", S::Blocked}, {"main", S::Pending}}),
       K::BlockingWindow, "work-chart"},
      {"blocked wins over a mismatch", probe_of(update, {{"main", S::Blocked}}, {{"main", false}}),
       K::BlockingWindow, "main"},
      {"mismatch wins over pending",
       probe_of(update, {{"main", S::Clear}, {"work-chart", S::Pending}}, {{"main", false}}),
       K::DatabaseMismatch, ""},
      {"update clear without every version",
       probe_of(update, {{"main", S::Clear}, {"work-chart", S::Clear}}, {{"main", true}}),
       K::Pending, ""},
      {"update clear with every version",
       probe_of(update, {{"main", S::Clear}, {"work-chart", S::Clear}},
                {{"main", true}, {"work-chart", true}}),
       K::AllClear, ""},
  };
  for (const auto& c : cases) {
    const auto outcome = evaluate_work_exit_replies(c.probe);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.window, c.window) << c.name;
  }
}

TEST(WorkWindowUrl, FormEncodesThePairsInOrder) {
  // The colon turns into %3A while the hyphen stays as it is.
  EXPECT_EQ(work_window_url("chart", std::string("c-1:2"), std::nullopt),
            "index.html?mode=staff&page=chart&customer=c-1%3A2");
  // A value that is absent drops its whole pair, so no empty `customer=` is left in the address.
  EXPECT_EQ(work_window_url("sales", std::nullopt, std::nullopt),
            "index.html?mode=staff&page=sales");
  // Dot and underscore pass unescaped, and customer comes before visit.
  EXPECT_EQ(work_window_url("records", std::string("A.b_c"), std::string("v:1")),
            "index.html?mode=staff&page=records&customer=A.b_c&visit=v%3A1");
  // The two optional values are independent: a visit may appear without a customer.
  EXPECT_EQ(work_window_url("benefits", std::nullopt, std::string("x")),
            "index.html?mode=staff&page=benefits&visit=x");
}

TEST(AppWindowLabels, MainAndTheSevenWorkWindowsByteForByte) {
  for (auto label : {"main", "work-chart", "work-sales", "work-records", "work-benefits",
                     "work-programs", "work-customers", "work-appointments"}) {
    EXPECT_TRUE(is_app_window_label(label)) << label;
  }
  // Near misses, each wrong in one way: case, a trailing space, an empty or unknown name after the
  // prefix, a missing prefix, and no text at all. A check for the `work-` prefix alone would let
  // three of them through.
  for (auto label : {"Main", "main ", "work-", "work-Chart", "work-settings", "chart", ""}) {
    EXPECT_FALSE(is_app_window_label(label)) << label;
  }
}

TEST(ErrorObjects, EachFamilyHasItsShape) {
  // Comparing parsed JSON ignores key order and spacing but still fails on an extra or missing
  // member, so each family's set of members is pinned.
  EXPECT_EQ(
      managed_error_payload("STORE_SERVICE_DRAIN_FAILED"),
      json::parse(R"({"code":"STORE_SERVICE_DRAIN_FAILED","message":"STORE_SERVICE_DRAIN_FAILED",
              "managedByDesktopApp":true,"syntheticDataOnly":true,"realCustomerDataAllowed":false})"));
  EXPECT_EQ(suite_error_payload("DESKTOP_HOST_EXIT_IN_PROGRESS"),
            json::parse(R"({"code":"DESKTOP_HOST_EXIT_IN_PROGRESS",
              "message":"DESKTOP_HOST_EXIT_IN_PROGRESS","nativeAvailable":true})"));
  EXPECT_EQ(roradeve_window_unavailable_error(),
            json::parse(R"({"code":"DESKTOP_RORADEVE_WINDOW_UNAVAILABLE",
              "message":"차팅 창을 다시 열 수 없습니다.","nativeAvailable":true})"));
  // This family carries no message member, unlike the others here.
  EXPECT_EQ(work_window_error_payload("WORK_WINDOW_BUSY"),
            json::parse(R"({"code":"WORK_WINDOW_BUSY","nativeAvailable":true})"));
  // Here the serialized text is compared, so key order and spacing count as well. The two adjacent
  // raw literals join into one string.
  EXPECT_EQ(storage_busy_refusal().dump(),
            R"({"code":"WORK_WINDOWS_STORAGE_BUSY","message":"추가 업무 창의 작성을 저장한 뒤 )"
            R"(프로그램을 전체 종료하고, 본체 창만 다시 열어 자료 전환을 진행해주세요."})");
}

TEST(ControlLines, AddOnLineIsSortedCompactJsonAndDrainLineIsFixed) {
  // The final newline is part of the line, and `action` sorts before `protocol`.
  EXPECT_EQ(addon_close_line(), "{\"action\":\"request-close\",\"protocol\":1}\n");
  // contractVersion stands before command, which is not sorted order, so building this line with a
  // key-sorting JSON dump would change its bytes.
  EXPECT_EQ(kStoreServiceDrainLine, "{\"contractVersion\":2,\"command\":\"drain-and-shutdown\"}\n");
  // The 53 bytes are 52 characters of JSON and the newline.
  EXPECT_EQ(kStoreServiceDrainLine.size(), 53u);
}

TEST(UpdateExitFailurePayload, TellsWhatBecameOfTheServices) {
  const json error{{"code", "WINDOWS_INSTALL_FAILED"}, {"message", "m"}};
  struct Case {
    const char* name;
    json error;
    // Three answers in one value: false means no recovery was needed, true means the services are
    // back, and an error means the recovery is still pending.
    Result<bool> recovery;
    json expected;
  };
  // An error that is not an object is replaced by the DESKTOP_UPDATE_EXIT_UNCONFIRMED object; an
  // object keeps its own members. The exit members are then written over it: the third row comes
  // in with installation "started" and servicesRestored true and must leave with "not_started" and
  // false. recoveryCode appears only when recovery failed. It takes the code as it is, even the
  // number 7, and falls back to HUB_UPDATE_RECOVERY_UNCONFIRMED when the recovery error has no
  // code or is not an object.
  const Case cases[] = {
      {"text error, nothing needed", json("oops"), false,
       json{{"code", "DESKTOP_UPDATE_EXIT_UNCONFIRMED"},
            {"message", "DESKTOP_UPDATE_EXIT_UNCONFIRMED"},
            {"nativeAvailable", true},
            {"reason", "update_install"},
            {"installation", "not_started"},
            {"servicesRestored", false},
            {"recoveryState", "not_needed"}}},
      {"restored", error, true,
       json{{"code", "WINDOWS_INSTALL_FAILED"},
            {"message", "m"},
            {"reason", "update_install"},
            {"installation", "not_started"},
            {"servicesRestored", true},
            {"recoveryState", "restored"}}},
      {"recovery failed with a code",
       json{{"code", "X"}, {"installation", "started"}, {"servicesRestored", true}},
       fail_with_payload(json{{"code", "HUB_UPDATE_EXIT_STALE"}}),
       json{{"code", "X"},
            {"reason", "update_install"},
            {"installation", "not_started"},
            {"servicesRestored", false},
            {"recoveryState", "pending"},
            {"recoveryCode", "HUB_UPDATE_EXIT_STALE"}}},
      {"recovery code of another JSON type is copied", json::object(),
       fail_with_payload(json{{"code", 7}}),
       json{{"reason", "update_install"},
            {"installation", "not_started"},
            {"servicesRestored", false},
            {"recoveryState", "pending"},
            {"recoveryCode", 7}}},
      {"recovery error without code", json::object(), fail_with_payload(json{{"message", "m"}}),
       json{{"reason", "update_install"},
            {"installation", "not_started"},
            {"servicesRestored", false},
            {"recoveryState", "pending"},
            {"recoveryCode", "HUB_UPDATE_RECOVERY_UNCONFIRMED"}}},
      {"recovery error not an object", json::object(), fail_with_payload(json("gone")),
       json{{"reason", "update_install"},
            {"installation", "not_started"},
            {"servicesRestored", false},
            {"recoveryState", "pending"},
            {"recoveryCode", "HUB_UPDATE_RECOVERY_UNCONFIRMED"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_exit_failure_payload(c.error, c.recovery), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qv::shell
