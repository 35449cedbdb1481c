// Sign-in, session and staff commands against the stand-in hub: what the
// commands send (the recorded envelopes) and what the web client receives.
#include <gtest/gtest.h>

#include "journal/storage_edits.h"
#include "standin_hub.h"

namespace qv::hub_commands::testing {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture for each test, so every test starts with its own hub and its own
// record of requests. A failed launch is fatal in SetUp, which keeps the test body from running.
// Each test's CommandsApp is a local, so it is destroyed before the hub it was given.
struct SignInStandin : ::testing::Test {
  StandinHub hub;
  void SetUp() override { ASSERT_TRUE(hub.launch().has_value()); }
};

// The wrapper expected around every recorded request. Member order does not matter to the
// comparison, but an extra or missing member makes it fail.
json envelope(std::string_view action, json payload) {
  return json{{"action", action},
              {"contractVersion", 1},
              {"payload", std::move(payload)},
              {"realCustomerDataAllowed", false},
              {"syntheticDataOnly", true}};
}

// Walks one session from signed out to signed out again. The requests are compared as an ordered
// list at the end, so adding, removing or moving a call here means changing that list too.
TEST_F(SignInStandin, ADemoStaffMemberSignsInByPinAndOut) {
  CommandsApp app(hub);

  auto before = app.invoke("hub_status");
  ASSERT_TRUE(before.has_value()) << before.error().dump();
  EXPECT_EQ((*before)["authenticated"], false);

  // The stray argument must be dropped: the expected staff-directory envelope has an empty
  // payload.
  auto directory = app.invoke("hub_staff_directory", {{"ignored", 1}});
  ASSERT_TRUE(directory.has_value()) << directory.error().dump();
  EXPECT_NE(directory->dump().find("STAFF-DEMO-DIRECTOR"), std::string::npos);

  // No session length is passed, yet the envelope below expects centralSessionHours 8.0, so the
  // command supplies that default itself.
  auto signed_in =
      app.invoke("hub_authenticate", {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}});
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error().dump();
  EXPECT_EQ((*signed_in)["authenticated"], true);

  auto during = app.invoke("hub_status");
  ASSERT_TRUE(during.has_value()) << during.error().dump();
  EXPECT_EQ((*during)["authenticated"], true);
  EXPECT_EQ((*during)["actor"]["staffId"], "STAFF-DEMO-DIRECTOR");
  EXPECT_EQ((*during)["actor"]["role"], "director");

  // Reconnecting is sent as a status request with reconnect set to true. The
  // allowStoreNetworkSwitch argument does not appear in the payload, and the director's session
  // must survive the call.
  auto reconnected = app.invoke("hub_reconnect", {{"allowStoreNetworkSwitch", true}});
  ASSERT_TRUE(reconnected.has_value()) << reconnected.error().dump();
  EXPECT_EQ((*reconnected)["authenticated"], true);

  auto setup_status =
      app.invoke("hub_manage_staff", {{"input", {{"action", "bootstrap-hq-status"}}}});
  ASSERT_TRUE(setup_status.has_value()) << setup_status.error().dump();

  auto signed_out = app.invoke("hub_logout", {{"reason", "idle_lock"}});
  ASSERT_TRUE(signed_out.has_value()) << signed_out.error().dump();
  auto after = app.invoke("hub_status");
  ASSERT_TRUE(after.has_value()) << after.error().dump();
  EXPECT_EQ((*after)["authenticated"], false);

  // One envelope per call above, in call order. The two status actions in the middle differ only
  // by payload: the plain one is hub_status, the one with reconnect is hub_reconnect.
  const std::vector<json> expected = {
      envelope("status", json::object()),
      envelope("staff-directory", json::object()),
      envelope(
          "authenticate",
          {{"centralSessionHours", 8.0}, {"pin", "222222"}, {"staffId", "STAFF-DEMO-DIRECTOR"}}),
      envelope("status", json::object()),
      envelope("status", {{"reconnect", true}}),
      envelope("manage-staff", {{"action", "bootstrap-hq-status"}}),
      envelope("logout", {{"reason", "idle_lock"}}),
      envelope("status", json::object()),
  };
  // JSON numbers compare by value, so 8.0 in the expectation would also match an integer 8.
  EXPECT_EQ(hub.request_bodies(), expected);
}

TEST_F(SignInStandin, RefusedCallsNeverReachTheHub) {
  CommandsApp app(hub);
  // In order: a five-digit PIN, a blank staff ID, a missing PIN, a login name with a leading
  // space, a command that is Android-only, an unsupported staff action, and a string where a
  // boolean belongs.
  const std::vector<std::pair<std::string, json>> refused = {
      {"hub_authenticate", {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "22222"}}},
      {"hub_authenticate", {{"staffId", "  "}, {"pin", "222222"}}},
      {"hub_authenticate", {{"staffId", "STAFF-DEMO-DIRECTOR"}}},
      {"hub_authenticate_account", {{"loginName", " hq"}, {"pin", "333333"}}},
      {"hub_local_authenticate", {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}}},
      {"hub_manage_staff", {{"input", {{"action", "delete"}, {"staffId", "STAFF-DEMO-HQ"}}}}},
      {"hub_reconnect", {{"allowStoreNetworkSwitch", "yes"}}},
  };
  for (const auto& [command, args] : refused) {
    auto answer = app.invoke(command, args);
    EXPECT_FALSE(answer.has_value()) << command << " " << args.dump();
  }
  // This is what shows the refusals are made locally; the loop alone would also pass if the hub
  // had been asked and had said no.
  EXPECT_TRUE(hub.request_bodies().empty());
}

// The hub's error carries more than the web client receives: the code is
// filtered and the hub's own members (message, remaining attempts) stay behind.
TEST_F(SignInStandin, AWrongPinReachesTheWebClientAsTheFilteredHubError) {
  CommandsApp app(hub);
  auto answer =
      app.invoke("hub_authenticate", {{"staffId", "STAFF-DEMO-THERAPIST"}, {"pin", "999999"}});
  ASSERT_FALSE(answer.has_value());
  // The whole object is compared, so any further member leaking from the hub's error would fail
  // here. The message repeats the code instead of carrying the hub's own text.
  EXPECT_EQ(answer.error(), (json{{"code", "INVALID_PIN"},
                                  {"managedByDesktopApp", true},
                                  {"message", "INVALID_PIN"},
                                  {"realCustomerDataAllowed", false},
                                  {"status", 401},
                                  {"syntheticDataOnly", true}}));

  // Accounts need the maker's servers: the stand-in's refusal passes through.
  auto account =
      app.invoke("hub_authenticate_account",
                 {{"loginName", "hq.master"}, {"pin", "333333"}, {"centralSessionHours", 12}});
  ASSERT_FALSE(account.has_value());
  EXPECT_EQ(account.error()["code"], "HQ_NOT_CONFIGURED");
  // Unlike the account sign-in, the email status request resolves, and reports through its
  // available member that the feature is off.
  auto email = app.invoke("hub_email_login", {{"input", {{"action", "status"}}}});
  ASSERT_TRUE(email.has_value()) << email.error().dump();
  EXPECT_EQ((*email)["available"], false);

  const auto bodies = hub.request_bodies();
  // The refused PIN and account sign-ins count as well, since the hub received both: index 0 is
  // the wrong PIN, 1 the account and 2 the email request. An explicit session length of 12
  // replaces the default.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[2], envelope("email-login", {{"action", "status"}}));
  EXPECT_EQ(bodies[1], envelope("authenticate-account", {{"centralSessionHours", 12.0},
                                                         {"loginName", "hq.master"},
                                                         {"pin", "333333"}}));
}

TEST_F(SignInStandin, ADirectorAddsAStaffMemberWhoThenSignsIn) {
  CommandsApp app(hub);
  ASSERT_TRUE(
      app.invoke("hub_authenticate", {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}}));
  // Kept in a variable because it is used three times: to create the member, to try again as a
  // therapist, and to check that the nested input reaches the hub unchanged.
  const json create = {{"action", "create"},
                       {"input",
                        {{"staffId", "STAFF-NEW-1"},
                         {"displayName", "새 관리사"},
                         {"role", "therapist"},
                         {"pin", "456456"}}}};
  auto created = app.invoke("hub_manage_staff", {{"input", create}});
  ASSERT_TRUE(created.has_value()) << created.error().dump();
  // The staff ID stands beside the action, while the new PIN goes in the nested input.
  auto reset = app.invoke(
      "hub_manage_staff",
      {{"input",
        {{"action", "reset-pin"}, {"staffId", "STAFF-NEW-1"}, {"input", {{"pin", "789789"}}}}}});
  ASSERT_TRUE(reset.has_value()) << reset.error().dump();

  auto directory = app.invoke("hub_staff_directory");
  ASSERT_TRUE(directory.has_value());
  EXPECT_NE(directory->dump().find("STAFF-NEW-1"), std::string::npos);

  // After the reset the first PIN, 456456, must stop working; only 789789 may sign the new member
  // in.
  EXPECT_EQ(app.invoke("hub_authenticate", {{"staffId", "STAFF-NEW-1"}, {"pin", "456456"}})
                .error()["code"],
            "INVALID_PIN");
  // The session length may be a fraction of an hour: 0.5 is accepted.
  auto signed_in =
      app.invoke("hub_authenticate",
                 {{"staffId", "STAFF-NEW-1"}, {"pin", "789789"}, {"centralSessionHours", 0.5}});
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error().dump();
  EXPECT_EQ((*signed_in)["actor"]["role"], "therapist");

  // A therapist may not manage staff: the hub's refusal passes through.
  auto refused = app.invoke("hub_manage_staff", {{"input", create}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error()["code"], "ROLE_NOT_ALLOWED");
  // Index 0 is the director's sign-in, so index 1 is the first create request.
  EXPECT_EQ(hub.request_bodies()[1], envelope("manage-staff", create));
}

// The process-wide edit session slot: untouched by refused calls, emptied
// before a sign-in or sign-out is sent.
TEST_F(SignInStandin, OnlyCallsThatReachTheHubEmptyTheEditSessionSlot) {
  CommandsApp app(hub);
  // Signs in first and asks for the session status second. The order matters, because a sign-in
  // empties the slot and would discard a session stored earlier. An ASSERT failing in here leaves
  // only the lambda, not the test.
  auto fill_slot = [&] {
    ASSERT_TRUE(app.invoke("hub_authenticate", {{"staffId", "STAFF-DEMO-HQ"}, {"pin", "333333"}}));
    ASSERT_TRUE(hub_bridge::call_desktop_bridge(app.app(), "app-session-status", json::object()));
    auto session = journal::require_edit_session();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->actorId, "STAFF-DEMO-HQ");
  };
  fill_slot();

  // Three calls stopped before the hub: a five-digit PIN, a numeric logout reason and an
  // Android-only command. The session stored by fill_slot must still be there afterwards.
  EXPECT_FALSE(app.invoke("hub_authenticate", {{"staffId", "STAFF-DEMO-HQ"}, {"pin", "33333"}}));
  EXPECT_FALSE(app.invoke("hub_logout", {{"reason", 7}}));
  EXPECT_FALSE(
      app.invoke("hub_local_authenticate", {{"staffId", "STAFF-DEMO-HQ"}, {"pin", "333333"}}));
  EXPECT_TRUE(journal::require_edit_session().has_value());

  ASSERT_TRUE(app.invoke("hub_logout", json::object()));
  EXPECT_FALSE(journal::require_edit_session().has_value());

  // The logout has just emptied the slot, so it is filled again; otherwise the last check would
  // hold whatever the refused sign-in did.
  fill_slot();
  // A sign-in the hub refuses has emptied the slot all the same.
  EXPECT_FALSE(app.invoke("hub_authenticate", {{"staffId", "STAFF-DEMO-HQ"}, {"pin", "000000"}}));
  // The PIN 000000 has six digits, so it passes the local rule that stopped 33333 and the refusal
  // comes from the hub, after the slot was emptied.
  EXPECT_FALSE(journal::require_edit_session().has_value());
}

}  // namespace
}  // namespace qv::hub_commands::testing
