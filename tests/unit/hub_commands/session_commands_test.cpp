// Sign-in, session and staff commands: the payloads they send and the rules
// they apply before anything is sent.
#include "hub_commands/session_commands.h"

#include <gtest/gtest.h>

#include "recording_bridge.h"

namespace qv::hub_commands {
namespace {

using nlohmann::json;
using testing::call_command;
using testing::command_error;
using testing::headless_app;
using testing::RecordingBridge;

// One row of a table for run_cases. A non-null action marks an accepted call; rows that stop after
// args leave action and error null, which stands for a framework argument error.
struct Case {
  const char* name;
  BridgeBody body;
  json args;
  // Accepted: the operation and the payload text sent.
  const char* action = nullptr;
  // Compared as text, so it pins member order and number form: an 8 sent where 8.0 is expected
  // fails here, although json's == calls the two equal.
  std::string payload;
  // Refused: the error object, or (when null) the framework's argument error text.
  json error = nullptr;
};

// Runs each row against its own app and recorder. An ASSERT returns from this function, so a fatal
// failure also skips the rows after it; the trace names the row that failed.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = headless_app();
    const json hub_result = {{"answered", c.name}};
    RecordingBridge recorder(hub_result);
    auto answer = call_command(*app, bridge_command(c.body, recorder.bridge()), "cmd", c.args);
    if (c.action) {
      ASSERT_TRUE(answer.has_value()) << answer.error().dump();
      EXPECT_EQ(*answer, hub_result);
      ASSERT_EQ(recorder.sent().size(), 1u);
      EXPECT_EQ(recorder.sent()[0].action, c.action);
      EXPECT_EQ(recorder.sent()[0].payload.dump(), c.payload);
    } else {
      ASSERT_FALSE(answer.has_value());
      // Null here asks only that the error is a string; its wording is the framework's and isn't
      // pinned.
      if (c.error.is_null()) {
        EXPECT_TRUE(answer.error().is_string()) << answer.error().dump();
      } else {
        EXPECT_EQ(answer.error(), c.error);
      }
      EXPECT_TRUE(recorder.sent().empty());
    }
  }
}

const json kStaffIdRequired = command_error("INVALID_ARGUMENT", "staffId is required");
// The sign-in commands use the code INVALID_PIN, while the staff command's HQ setup answers
// PIN_INVALID; the two aren't interchangeable in expectations.
const json kPinInvalid = command_error("INVALID_PIN", "pin must be exactly 6 digits");
// Expected for a name over 120 bytes or with a space at either end; an empty name has its own
// INVALID_ARGUMENT error.
const json kLoginInvalid = command_error("HQ_MASTER_LOGIN_INVALID", "Check the account ID");

TEST(SignInCommands, StatusAndReconnect) {
  // The switch is checked for type but has no effect on what is sent: true, false, null and absent
  // all give reconnect true, and only the string "true" is refused. Reconnect shares the action
  // "status" with hub_status and differs by payload.
  run_cases({
      {"status", hub_status, {{"anything", 1}}, "status", "{}"},
      {"reconnect true",
       hub_reconnect,
       {{"allowStoreNetworkSwitch", true}},
       "status",
       R"({"reconnect":true})"},
      {"reconnect false",
       hub_reconnect,
       {{"allowStoreNetworkSwitch", false}},
       "status",
       R"({"reconnect":true})"},
      {"reconnect absent", hub_reconnect, json::object(), "status", R"({"reconnect":true})"},
      {"reconnect null",
       hub_reconnect,
       {{"allowStoreNetworkSwitch", nullptr}},
       "status",
       R"({"reconnect":true})"},
      {"reconnect with a string", hub_reconnect, {{"allowStoreNetworkSwitch", "true"}}},
  });
}

TEST(SignInCommands, EmailLoginPassesItsInputUnchanged) {
  // The key must be there but may hold null, which is sent as null. Members are sorted by byte
  // value, so "Email" with its capital comes before "action".
  run_cases({
      {"null input", hub_email_login, {{"input", nullptr}}, "email-login", "null"},
      {"object input in name order",
       hub_email_login,
       {{"input", {{"action", "login"}, {"code", "123"}, {"Email", "a@b"}}}},
       "email-login",
       R"({"Email":"a@b","action":"login","code":"123"})"},
      {"missing input", hub_email_login, json::object()},
  });
}

// Rules run in order: staffId must hold something other than blanks, then the pin must be six
// ASCII digits. The row with a blank staffId and pin "12" breaks both and gets the staffId error.
TEST(SignInCommands, Authenticate) {
  // Blanks matter only to the check; " staff-1 " is sent with its spaces. The hours default to 8.0
  // when absent or null and leave as a floating number without a range check, so -3 is sent as
  // -3.0 and 0 as 0.0. The full-width row has six characters, yet 18 bytes and no ASCII digit, so
  // a digit test that followed Unicode would let it through.
  run_cases({
      {"default session length",
       hub_authenticate,
       {{"staffId", "staff-1"}, {"pin", "123456"}},
       "authenticate",
       R"({"centralSessionHours":8.0,"pin":"123456","staffId":"staff-1"})"},
      {"spaces kept",
       hub_authenticate,
       {{"staffId", " staff-1 "}, {"pin", "000000"}, {"centralSessionHours", nullptr}},
       "authenticate",
       R"({"centralSessionHours":8.0,"pin":"000000","staffId":" staff-1 "})"},
      {"fraction",
       hub_authenticate,
       {{"staffId", "s"}, {"pin", "123456"}, {"centralSessionHours", 0.5}},
       "authenticate",
       R"({"centralSessionHours":0.5,"pin":"123456","staffId":"s"})"},
      {"negative",
       hub_authenticate,
       {{"staffId", "s"}, {"pin", "123456"}, {"centralSessionHours", -3}},
       "authenticate",
       R"({"centralSessionHours":-3.0,"pin":"123456","staffId":"s"})"},
      {"zero",
       hub_authenticate,
       {{"staffId", "s"}, {"pin", "123456"}, {"centralSessionHours", 0}},
       "authenticate",
       R"({"centralSessionHours":0.0,"pin":"123456","staffId":"s"})"},
      {"blank staff id before a bad pin",
       hub_authenticate,
       {{"staffId", "   "}, {"pin", "12"}},
       nullptr,
       "",
       kStaffIdRequired},
      {"empty staff id",
       hub_authenticate,
       {{"staffId", ""}, {"pin", "123456"}},
       nullptr,
       "",
       kStaffIdRequired},
      {"five digits",
       hub_authenticate,
       {{"staffId", "s"}, {"pin", "12345"}},
       nullptr,
       "",
       kPinInvalid},
      {"seven digits",
       hub_authenticate,
       {{"staffId", "s"}, {"pin", "1234567"}},
       nullptr,
       "",
       kPinInvalid},
      {"a letter",
       hub_authenticate,
       {{"staffId", "s"}, {"pin", "12345a"}},
       nullptr,
       "",
       kPinInvalid},
      {"full-width digits",
       hub_authenticate,
       {{"staffId", "s"},
        {"pin", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96"}},
       nullptr,
       "",
       kPinInvalid},
      {"pin with a space",
       hub_authenticate,
       {{"staffId", "s"}, {"pin", "12345 "}},
       nullptr,
       "",
       kPinInvalid},
      {"missing pin", hub_authenticate, {{"staffId", "s"}}},
      {"null staff id", hub_authenticate, {{"staffId", nullptr}, {"pin", "123456"}}},
      {"session length as text",
       hub_authenticate,
       {{"staffId", "s"}, {"pin", "123456"}, {"centralSessionHours", "8"}}},
  });
}

TEST(SignInCommands, AuthenticateAccount) {
  // Parentheses give 120 copies of 'a'; braces would build a two-character string.
  const std::string name120(120, 'a');
  // 120 bytes pass and 121 fail. That last row also has the bad pin "x" and still gets the login
  // error, so the name is checked before the pin. Unlike staffId, a name with outer spaces is
  // refused rather than sent as it is.
  run_cases({
      {"default length",
       hub_authenticate_account,
       {{"loginName", "hq.master"}, {"pin", "654321"}},
       "authenticate-account",
       R"({"centralSessionHours":8.0,"loginName":"hq.master","pin":"654321"})"},
      {"120 bytes",
       hub_authenticate_account,
       {{"loginName", name120}, {"pin", "654321"}, {"centralSessionHours", 12}},
       "authenticate-account",
       (R"({"centralSessionHours":12.0,"loginName":")" + name120 + R"(","pin":"654321"})")},
      {"121 bytes before the pin",
       hub_authenticate_account,
       {{"loginName", name120 + "a"}, {"pin", "x"}},
       nullptr,
       "",
       kLoginInvalid},
      {"leading space",
       hub_authenticate_account,
       {{"loginName", " hq"}, {"pin", "654321"}},
       nullptr,
       "",
       kLoginInvalid},
      {"trailing space",
       hub_authenticate_account,
       {{"loginName", "hq "}, {"pin", "654321"}},
       nullptr,
       "",
       kLoginInvalid},
      {"empty name",
       hub_authenticate_account,
       {{"loginName", ""}, {"pin", "654321"}},
       nullptr,
       "",
       command_error("INVALID_ARGUMENT", "loginName is required")},
      {"bad pin",
       hub_authenticate_account,
       {{"loginName", "hq"}, {"pin", "65432"}},
       nullptr,
       "",
       kPinInvalid},
  });
}

TEST(SignInCommands, LogoutReason) {
  // Only the exact text idle_lock is kept. Case and spaces count, and other text, null or no
  // reason becomes explicit_logout; a number fails as an argument error instead of falling back.
  run_cases({
      {"idle lock", hub_logout, {{"reason", "idle_lock"}}, "logout", R"({"reason":"idle_lock"})"},
      {"other case",
       hub_logout,
       {{"reason", "IDLE_LOCK"}},
       "logout",
       R"({"reason":"explicit_logout"})"},
      {"leading space",
       hub_logout,
       {{"reason", " idle_lock"}},
       "logout",
       R"({"reason":"explicit_logout"})"},
      {"other text", hub_logout, {{"reason", "user"}}, "logout", R"({"reason":"explicit_logout"})"},
      {"absent", hub_logout, json::object(), "logout", R"({"reason":"explicit_logout"})"},
      {"null", hub_logout, {{"reason", nullptr}}, "logout", R"({"reason":"explicit_logout"})"},
      {"a number", hub_logout, {{"reason", 1}}},
  });
}

TEST(SignInCommands, LocalAuthenticateIsAndroidOnlyAfterItsRules) {
  struct LocalCase {
    json args;
    json error;  // null: the framework's argument error
  };
  // The first row satisfies the rules and still fails, with the platform error; the third breaks
  // both rules and shows staffId checked before the pin; the last lacks staffId altogether.
  const LocalCase cases[] = {
      {{{"staffId", "s"}, {"pin", "123456"}},
       command_error("PLATFORM_NOT_SUPPORTED",
                     "Device-local PIN authentication is only available on Android builds")},
      {{{"staffId", "s"}, {"pin", "1234"}}, kPinInvalid},
      {{{"staffId", " "}, {"pin", "1234"}}, kStaffIdRequired},
      {{{"pin", "123456"}}, nullptr},
  };
  auto app = headless_app();
  auto handler = android_only_command(hub_local_authenticate, kLocalAuthenticateMessage);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = call_command(*app, handler, "hub_local_authenticate", c.args);
    ASSERT_FALSE(answer.has_value());
    if (c.error.is_null()) {
      EXPECT_TRUE(answer.error().is_string());
    } else {
      EXPECT_EQ(answer.error(), c.error);
    }
  }
}

// The validator's own rules are tested with it; here: the command sends the
// input unchanged once it passes and sends nothing when it does not.
TEST(StaffCommand, SendsTheInputUnchangedOrNothing) {
  // The spaces around the display name must survive to the payload, and the members are built in
  // another order than the sorted one in which they are expected.
  const json hq_setup = {{"action", "bootstrap-hq"},
                         {"input",
                          {{"pin", "123456"},
                           {"managerPin", "654321"},
                           {"displayName", "  본사  "},
                           {"confirmed", true}}}};
  // "input" appears twice: the outer one is the command's argument, the inner one belongs to the
  // staff action. A null outer input gets as far as the rules and lacks an action, whereas a
  // missing key is refused by the framework. With no inner input, update fails for want of
  // staffId.
  run_cases({
      {"create",
       hub_manage_staff,
       {{"input",
         {{"action", "create"}, {"input", {{"displayName", "A"}, {"role", "therapist"}}}}}},
       "manage-staff",
       R"({"action":"create","input":{"displayName":"A","role":"therapist"}})"},
      {"hq setup",
       hub_manage_staff,
       {{"input", hq_setup}},
       "manage-staff",
       R"({"action":"bootstrap-hq","input":{"confirmed":true,"displayName":"  본사  ","managerPin":"654321","pin":"123456"}})"},
      {"director recovery",
       hub_manage_staff,
       {{"input",
         {{"action", "director-recovery-request"}, {"input", {{"staffId", "director-1"}}}}}},
       "manage-staff",
       R"({"action":"director-recovery-request","input":{"staffId":"director-1"}})"},
      {"update without staff id",
       hub_manage_staff,
       {{"input", {{"action", "update"}}}},
       nullptr,
       "",
       command_error("INVALID_ARGUMENT", "staffId is required")},
      {"null input",
       hub_manage_staff,
       {{"input", nullptr}},
       nullptr,
       "",
       command_error("INVALID_ARGUMENT", "manage staff action is required")},
      {"hq setup pin",
       hub_manage_staff,
       {{"input",
         {{"action", "bootstrap-hq"},
          {"input",
           {{"pin", "12345a"},
            {"managerPin", "654321"},
            {"displayName", "HQ"},
            {"confirmed", true}}}}}},
       nullptr,
       "",
       command_error("PIN_INVALID", "HQ setup requires six digit PINs")},
      {"missing input", hub_manage_staff, json::object()},
  });
}

}  // namespace
}  // namespace qv::hub_commands
