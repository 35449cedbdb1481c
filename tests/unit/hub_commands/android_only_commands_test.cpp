// Every command that only the tablet build carries out, as the program
// registers it: its input rules first, then PLATFORM_NOT_SUPPORTED with its
// own message; never a success.
#include "hub_commands/android_only_commands.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/lib.h"
#include "hub_commands/hub_command_frame.h"
#include "recording_bridge.h"

namespace qv::hub_commands {
namespace {

using nlohmann::json;
using testing::call_command;
using testing::command_error;
using testing::headless_app;

// Runs the commands through the handlers registered under their names and checks the rejection
// that comes back. The first test walks a table: registered finds the handler, call_command runs
// it in an app that holds the plugin state, and the error is compared whole, or merely checked to
// be a text. Rows with valid input expect PLATFORM_NOT_SUPPORTED, so an input rule that turns too
// strict shows up as a different error. The second test runs a list of commands in an app without
// that state, where the kind of error tells whether the command asked for it.
constexpr const char* kTransport = "paired hub transport is only available on Android builds";
constexpr const char* kSelfUpdate = "Android self update is only available on Android builds";
// Two of the update commands, android_update_runtime_info and
// hub_observe_selected_app_update_result, answer with this text and not with kSelfUpdate. The
// table compares messages exactly, so swapping the two constants in a command fails its row.
constexpr const char* kAppOnly = "Android 앱에서만 확인할 수 있습니다.";

// Searches the program's own table, so a command that is implemented but not registered fails
// here. The result refers into that table and is valid only as long as the table is.
const framework::CommandHandler& registered(std::string_view name) {
  for (const auto& row : app::asynchronous_commands()) {
    if (row.name == name) return row.handler;
  }
  // An unknown name throws, which ends the test with the name in the message; there is no handler
  // that could be returned by reference instead.
  throw std::runtime_error("no asynchronous command " + std::string(name));
}

// The code is the same for every unsupported command, so the message is what tells one group of
// commands from another in the comparison.
json unsupported(const char* message) { return command_error("PLATFORM_NOT_SUPPORTED", message); }

// A complete benefit request that passes the input rules. The refused row changes nothing but the
// action in a copy of it, so the refusal can only come from the action.
json benefit_pull() {
  return {{"action", "pull"},
          {"request", {{"customerId", "C1"}, {"after", 0}, {"limit", 10}}},
          {"expected",
           {{"realmId", "r"},
            {"storeId", "s"},
            {"deviceId", "d"},
            {"actorId", "a"},
            {"authorizationId", "z"},
            {"generation", 1}}}};
}

// An operation that sync_enqueue accepts, with payload.synthetic set to true. Repeated 100 times
// it gets as far as the platform message; at 101 copies the count is the only thing left to
// refuse.
json program_operation() {
  return {{"storeName", "programs"}, {"recordId", "p1"}, {"payload", {{"synthetic", true}}}};
}

// One call and its expected rejection. The command is both the key for registered and, with the
// name, the trace shown when the row fails.
struct Case {
  const char* command;
  const char* name;
  // A brace list whose elements are all pairs led by a text becomes a JSON object. Lists of
  // operations or receipt IDs are therefore spelled with json::array or built from a vector, or
  // they could turn into objects by accident.
  json args;
  json answer;  // the rejection; a text stands for the framework's argument error
};

TEST(AndroidOnlyCommands, InputRulesThenTheirOwnMessage) {
  // Exactly at the size limit. The accepted row puts two blanks before it and a line feed after
  // it, 8195 bytes in all, which shows that the size is taken after trimming. One more 'q' makes
  // 8193 and is refused.
  const std::string qr_8192(8192, 'q');
  // A version 4 UUID: the third group starts with 4. The "version 1" row differs only there, 12d3
  // for 42d3. The row of 101 receipts repeats this one ID, so duplicates count towards the limit
  // of 100, and the upper-case row passes the same ID twice in different case.
  const std::string receipt = "123e4567-e89b-42d3-a456-426614174000";
  const json pin_error = command_error("INVALID_PIN", "pin must be exactly 6 digits");
  // Expected when a QR field meets a manual pairing field. scanQr together with qrPayload gives
  // the same code but a message of its own, so that row spells out its error.
  const json conflict = command_error(
      "PAIRING_INPUT_CONFLICT", "QR pairing and manual pairing fields cannot be used together");
  const json receipts_error =
      command_error("INVALID_RECEIPTS", "Expected at most 100 native UUIDv4 receipt IDs");
  // Has no action, which makes it a row of its own: hub_appointment_enqueue refuses it as an
  // unknown action although the rest is well formed.
  const json appointment_exchange = {
      {"expected", json::object()},
      {"request", {{"storeId", "s"}, {"cursor", 0}, {"operations", json::array()}}}};
  json enqueue = appointment_exchange;
  // "exchange" is the action that the enqueue command takes, while hub_appointment_queue refuses
  // the same word. Both commands report an unknown action with the same code and message.
  enqueue["action"] = "exchange";
  json enqueue_no_expected = enqueue;
  // The action stays valid here, so the refusal is about the request's shape and carries the other
  // message, "Invalid appointment request".
  enqueue_no_expected.erase("expected");
  // Benefit refusals of this kind are wider than a code and a message: the code is repeated as the
  // message and two flags are added. The comparison covers the whole object, so a missing flag
  // fails the row.
  const json benefit_error = {{"code", "INVALID_BENEFIT_REQUEST"},
                              {"message", "INVALID_BENEFIT_REQUEST"},
                              {"realCustomerDataAllowed", false},
                              {"syntheticDataOnly", true}};
  json bad_benefit = benefit_pull();
  // Differs from the accepted action only in its capital P, so the row fails if actions are ever
  // matched without regard to case.
  bad_benefit["action"] = "Pull";

  // Rows with two faults fix the order of the checks. For hub_unpair a blank staffId is reported
  // before a bad pin, and a bad pin before a blank reason. The pairing code is not trimmed: "
  // 1234567" has eight characters and is still refused, as are eight full-width digits. A blank
  // value of the right type gives a coded error, while a missing required key or a value of the
  // wrong type gives the argument error, written here as a text.
  const Case cases[] = {
      // Pairing and app update.
      {"hub_pair", "nothing", json::object(),
       command_error("INVALID_ARGUMENT", "pairingOffer is required")},
      {"hub_pair", "scanQr", {{"scanQr", true}}, unsupported(kTransport)},
      {"hub_pair",
       "scanQr false",
       {{"scanQr", false}},
       command_error("INVALID_ARGUMENT", "pairingOffer is required")},
      {"hub_pair",
       "scanQr and qrPayload",
       {{"scanQr", true}, {"qrPayload", "qv-pair-v2.x"}},
       command_error("PAIRING_INPUT_CONFLICT", "scanQr and qrPayload cannot be used together")},
      {"hub_pair",
       "scanQr and fingerprint",
       {{"scanQr", true}, {"displayedFingerprint", "F"}},
       conflict},
      {"hub_pair", "offer and qrPayload", {{"pairingOffer", "o"}, {"qrPayload", "p"}}, conflict},
      {"hub_pair",
       "qrPayload of 8192",
       {{"qrPayload", "  " + qr_8192 + "\n"}},
       unsupported(kTransport)},
      {"hub_pair",
       "qrPayload of 8193",
       {{"qrPayload", qr_8192 + "q"}},
       command_error("QR_PAYLOAD_TOO_LARGE", "qrPayload exceeds the allowed size")},
      {"hub_pair",
       "qrPayload of blanks",
       {{"qrPayload", "   "}},
       command_error("INVALID_ARGUMENT", "pairingOffer is required")},
      {"hub_pair",
       "code with a leading blank",
       {{"pairingOffer", "o"}, {"pairingCode", " 1234567"}, {"displayedFingerprint", "f"}},
       command_error("INVALID_PAIRING_CODE", "pairingCode must be exactly 8 digits")},
      {"hub_pair",
       "full-width digits",
       {{"pairingOffer", "o"}, {"pairingCode", "１２３４５６７８"}, {"displayedFingerprint", "f"}},
       command_error("INVALID_PAIRING_CODE", "pairingCode must be exactly 8 digits")},
      {"hub_pair",
       "manual pairing",
       {{"pairingOffer", "o"}, {"pairingCode", "00123456"}, {"displayedFingerprint", "f"}},
       unsupported(kTransport)},
      {"hub_pair", "scanQr a text", {{"scanQr", "true"}}, "argument error"},
      {"hub_unpair",
       "blank staff and bad pin",
       {{"staffId", " "}, {"pin", "12"}, {"reason", "r"}},
       command_error("INVALID_ARGUMENT", "staffId is required")},
      {"hub_unpair",
       "bad pin and blank reason",
       {{"staffId", "S"}, {"pin", "12345a"}, {"reason", " "}},
       pin_error},
      {"hub_unpair",
       "blank reason",
       {{"staffId", "S"}, {"pin", "123456"}, {"reason", ""}},
       command_error("INVALID_ARGUMENT", "reason is required")},
      {"hub_unpair",
       "valid",
       {{"staffId", "S"}, {"pin", "123456"}, {"reason", "lost"}},
       unsupported(kTransport)},
      {"hub_unpair", "no reason key", {{"staffId", "S"}, {"pin", "123456"}}, "argument error"},
      {"hub_pair_nearby",
       "flags",
       {{"reconnect", true}, {"allowStoreNetworkSwitch", nullptr}},
       unsupported(kTransport)},
      {"hub_pair_nearby", "reconnect a number", {{"reconnect", 1}}, "argument error"},
      {"hub_refresh_profile_from_qr", "none", json::object(), unsupported(kTransport)},
      {"hub_refresh_profile_from_qr",
       "not a boolean",
       {{"confirmIdentityRecovery", "y"}},
       "argument error"},
      {"hub_open_permission_settings", "none", json::object(), unsupported(kTransport)},
      {"hub_open_update_settings", "none", json::object(), unsupported(kSelfUpdate)},
      {"hub_check_app_update", "none", json::object(), unsupported(kSelfUpdate)},
      {"hub_check_app_update",
       "a trial",
       {{"selectedTrial", {{"id", 1}}}},
       unsupported(kSelfUpdate)},
      {"hub_download_app_update",
       "package",
       {{"packageId", "p"}, {"versionCode", 12}},
       unsupported(kSelfUpdate)},
      {"hub_download_app_update", "no package", {{"versionCode", 12}}, "argument error"},
      {"hub_download_app_update",
       "version -1",
       {{"packageId", "p"}, {"versionCode", -1}},
       "argument error"},
      {"hub_install_app_update", "package", {{"packageId", "p"}}, unsupported(kSelfUpdate)},
      {"hub_install_app_update",
       "version 1.5",
       {{"packageId", "p"}, {"versionCode", 1.5}},
       "argument error"},
      {"hub_observe_selected_app_update_result",
       "null trial",
       {{"selectedTrial", nullptr}},
       unsupported(kAppOnly)},
      {"hub_observe_selected_app_update_result", "no trial", json::object(), "argument error"},
      {"android_update_runtime_info", "none", json::object(), unsupported(kAppOnly)},
      // Voice capture and playback.
      {"voice_start",
       "scope",
       {{"input", {{"scope", "visit"}}}},
       unsupported("Microphone capture is only available on Android builds")},
      {"voice_stop",
       "never started",
       {{"input", {{"recordingId", "r"}}}},
       unsupported("No Android recording is active")},
      {"voice_flush",
       "never started",
       {{"input", nullptr}},
       unsupported("No Android recording is active")},
      {"voice_play",
       "a segment",
       {{"input", {{"segmentId", "s"}}}},
       unsupported("Use bounded voice_read_chunk playback on Windows")},
      {"voice_stop_playback",
       "nothing plays",
       {{"input", json::object()}},
       unsupported("Native playback is Android-only")},
      {"voice_start", "no input key", json::object(), "argument error"},
      // Benefit queue.
      {"hub_benefit_enqueue", "valid", {{"input", benefit_pull()}}, unsupported(kTransport)},
      {"hub_benefit_enqueue", "invalid", {{"input", bad_benefit}}, benefit_error},
      {"hub_benefit_queue", "status", {{"input", {{"action", "status"}}}}, unsupported(kTransport)},
      {"hub_benefit_queue",
       "STATUS",
       {{"input", {{"action", "STATUS"}}}},
       command_error("INVALID_BENEFIT_REQUEST", "Unknown benefit queue action")},
      {"hub_benefit_queue",
       "no action",
       {{"input", json::object()}},
       command_error("INVALID_BENEFIT_REQUEST", "Unknown benefit queue action")},
      {"hub_benefit_queue",
       "null",
       {{"input", nullptr}},
       command_error("INVALID_BENEFIT_REQUEST", "Unknown benefit queue action")},
      // Sync queue.
      {"sync_enqueue",
       "101 operations",
       {{"operations", json(std::vector<json>(101, program_operation()))}},
       command_error("TOO_MANY_OPERATIONS", "sync_enqueue accepts at most 100 operations")},
      {"sync_enqueue",
       "not synthetic",
       {{"operations",
         json::array({{{"storeName", "programs"}, {"payload", {{"synthetic", false}}}}})}},
       command_error("INVALID_PAYLOAD", "sync_push only accepts payload.synthetic=true")},
      {"sync_enqueue",
       "100 operations",
       {{"operations", json(std::vector<json>(100, program_operation()))},
        {"lastPulledServerSeq", 3}},
       unsupported(kTransport)},
      {"sync_enqueue",
       "negative sequence",
       {{"operations", json::array()}, {"lastPulledServerSeq", -1}},
       "argument error"},
      {"sync_enqueue", "no operations", json::object(), "argument error"},
      {"sync_queue_acknowledge", "empty", {{"receiptIds", json::array()}}, unsupported(kTransport)},
      {"sync_queue_acknowledge",
       "upper-case hex",
       {{"receiptIds", json::array({"123E4567-E89B-42D3-A456-426614174000", receipt})}},
       unsupported(kTransport)},
      {"sync_queue_acknowledge",
       "101",
       {{"receiptIds", json(std::vector<json>(101, receipt))}},
       receipts_error},
      {"sync_queue_acknowledge",
       "version 1",
       {{"receiptIds", json::array({"123e4567-e89b-12d3-a456-426614174000"})}},
       receipts_error},
      {"sync_queue_acknowledge",
       "no hyphens",
       {{"receiptIds", json::array({"123e4567e89b42d3a456426614174000"})}},
       receipts_error},
      {"sync_queue_acknowledge",
       "braces",
       {{"receiptIds", json::array({"{" + receipt + "}"})}},
       receipts_error},
      {"sync_queue_acknowledge",
       "a number among them",
       {{"receiptIds", json::array({receipt, 1})}},
       "argument error"},
      {"sync_queue_retry", "true", {{"allowStoreNetworkSwitch", true}}, unsupported(kTransport)},
      {"sync_queue_retry", "absent", json::object(), unsupported(kTransport)},
      {"sync_queue_retry", "a text", {{"allowStoreNetworkSwitch", "no"}}, "argument error"},
      {"sync_queue_status", "none", json::object(), unsupported(kTransport)},
      {"sync_queue_results", "none", json::object(), unsupported(kTransport)},
      // Appointment widget and queue.
      {"hub_appointment_widget",
       "publish",
       {{"input", {{"action", "publish"}}}},
       unsupported(kTransport)},
      {"hub_appointment_widget",
       "consumeNavigation",
       {{"input", {{"action", "consumeNavigation"}}}},
       unsupported(kTransport)},
      {"hub_appointment_widget",
       "Publish",
       {{"input", {{"action", "Publish"}}}},
       command_error("INVALID_REQUEST", "Unknown widget action")},
      {"hub_appointment_widget",
       "action a number",
       {{"input", {{"action", 1}}}},
       command_error("INVALID_REQUEST", "Unknown widget action")},
      {"hub_appointment_queue",
       "results",
       {{"input", {{"action", "results"}}}},
       unsupported(kTransport)},
      {"hub_appointment_queue",
       "exchange",
       {{"input", {{"action", "exchange"}}}},
       command_error("INVALID_APPOINTMENT_REQUEST", "Unknown appointment queue action")},
      {"hub_appointment_enqueue",
       "valid with action",
       {{"input", enqueue}},
       unsupported(kTransport)},
      {"hub_appointment_enqueue",
       "no expected",
       {{"input", enqueue_no_expected}},
       command_error("INVALID_APPOINTMENT_REQUEST", "Invalid appointment request")},
      {"hub_appointment_enqueue",
       "no action",
       {{"input", appointment_exchange}},
       command_error("INVALID_APPOINTMENT_REQUEST", "Unknown appointment queue action")},
  };
  auto app = headless_app();
  // The state has to be in the app before the loop, since many of these commands take it as an
  // argument and would otherwise answer with the argument error before any input rule runs. One
  // app serves all rows.
  app->manage(std::make_shared<hub_commands::PairedHubPluginState>());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + ": " + c.name);
    auto answer = call_command(*app, registered(c.command), c.command, c.args);
    // Stops the whole test at the first success, because the lines below read answer.error(),
    // which exists only on a rejection.
    ASSERT_FALSE(answer.has_value()) << answer->dump();
    if (c.answer.is_string()) {
      // Only the kind of error is checked. The framework's wording is left open, and it is printed
      // if an object turns up instead.
      EXPECT_TRUE(answer.error().is_string()) << answer.error().dump();
    } else {
      EXPECT_EQ(answer.error(), c.answer);
    }
  }
}

// The commands that take the plugin state refuse the call when the plugin
// never registered it; the others do not need it.
TEST(AndroidOnlyCommands, PluginStateIsAnArgument) {
  // The flag says whether the command takes the plugin state. It does not follow from the name:
  // hub_open_permission_settings needs the state and hub_open_update_settings does not.
  const std::pair<const char*, bool> commands[] = {
      {"hub_pair", true},
      {"hub_unpair", true},
      {"hub_pair_nearby", true},
      {"hub_refresh_profile_from_qr", true},
      {"hub_open_permission_settings", true},
      {"android_update_runtime_info", true},
      {"hub_benefit_queue", true},
      {"hub_benefit_enqueue", true},
      {"sync_enqueue", true},
      {"sync_queue_status", true},
      {"sync_queue_results", true},
      {"sync_queue_acknowledge", true},
      {"sync_queue_retry", true},
      {"hub_appointment_widget", true},
      {"hub_appointment_queue", true},
      {"hub_appointment_enqueue", true},
      {"hub_open_update_settings", false},
      {"hub_check_app_update", false},
      {"voice_stop_playback", false},
  };
  auto app = headless_app();  // no plugin state
  for (const auto& [command, needs_state] : commands) {
    SCOPED_TRACE(command);
    // The input key is present though null, because a command that requires it answers a missing
    // key with a text too, as the voice_start row above shows. That would look the same as missing
    // state.
    auto answer = call_command(*app, registered(command), command, {{"input", nullptr}});
    ASSERT_FALSE(answer.has_value());
    // A text is the framework's argument error, raised before the command's own code runs; an
    // object is the command's own coded answer. With the state missing, the first means that the
    // command asked for it.
    EXPECT_EQ(answer.error().is_string(), needs_state) << answer.error().dump();
  }
}

}  // namespace
}  // namespace qv::hub_commands
