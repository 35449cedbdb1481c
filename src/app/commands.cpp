/*
 * Ties each command name of the web client to the body that answers it, in two static tables that
 * `register_commands` hands to the application's dispatcher. A body reads its arguments and the
 * application's registered state from the `Call` and returns JSON or an error payload. The table a
 * row stands in decides how the body runs: on the main thread, or as a task. Rows of the first
 * table that may block are wrapped by `waiting` or `nearby`, which move them to a named queue off
 * the main thread. The bodies here keep no state of their own; they look it up at call time, so
 * the tables can be registered before the setup hook has run.
 */
#include "app/commands.h"

#include "android/android_commands.h"
#include "framework/command_queue.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_bridge/desktop_pairing_qr.h"
#include "hub_commands/android_only_commands.h"
#include "hub_commands/archive_command.h"
#include "hub_commands/charting_commands.h"
#include "hub_commands/device_commands.h"
#include "hub_commands/exchange_commands.h"
#include "hub_commands/hub_command_frame.h"
#include "hub_commands/session_commands.h"
#include "hub_commands/sync_commands.h"
#include "hub_commands/voice_commands.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "install/install_startup_observation.h"
#include "install/windows_install_received_release.h"
#include "network/ble_nearby_commands.h"
#include "network/desktop_connection_preparation.h"
#include "network/store_hotspot_commands.h"
#include "shell/administrator_identity.h"
#include "shell/desktop_addons.h"
#include "shell/desktop_external_sites.h"
#include "shell/desktop_first_run.h"
#include "shell/desktop_suite_tray.h"
#include "shell/shell_commands.h"
#include "storage/clinic_recovery.h"
#include "storage/clinic_storage_commands.h"
#include "storage/clinic_storage_edit.h"

namespace qv::app {
namespace {

using framework::Call;
using framework::CommandHandler;
using framework::CommandResult;
using framework::QueueSharing;
using nlohmann::json;

using hub_commands::PLATFORM_NOT_SUPPORTED;
using shell::DESKTOP_ADDON_UNSUPPORTED_APP;
// Fixed text for `hub_local_staff_directory`. A view is enough because the literal lives as long
// as the process.
constexpr std::string_view kLocalStaffDirectoryMessage =
    "Device-local staff credentials are only available on Android builds";
// The nearby pairing's four commands run one at a time, in the order taken.
constexpr std::string_view kNearbyQueue = "ble_nearby";

// No add-on is ever started from the web client; the app id is still taken
// so a call without it gets the argument error.
CommandResult desktop_addon_launch(Call& call) {
  // The value itself is never used, and both paths return an error, so this command cannot
  // succeed. The check only decides which error the client sees: without `appId` it is the
  // getter's argument error, with any accepted id it is the fixed refusal below, where code and
  // message carry the same string.
  if (auto app_id = call.text("appId"); !app_id) return std::unexpected(app_id.error());
  return std::unexpected(json{{"code", DESKTOP_ADDON_UNSUPPORTED_APP},
                              {"message", DESKTOP_ADDON_UNSUPPORTED_APP},
                              {"managedByDesktopApp", true},
                              {"syntheticDataOnly", true},
                              {"realCustomerDataAllowed", false}});
}

// Reads no argument, so what the caller sends makes no difference: every call gets the same
// refusal. The row stays in the table so that the client receives this code and message instead of
// the framework's answer for an unknown name.
CommandResult hub_local_staff_directory(Call&) {
  return std::unexpected(
      hub_wire::command_error_payload(PLATFORM_NOT_SUPPORTED, kLocalStaffDirectoryMessage));
}

// Waits for the hub (and may launch it).
CommandResult desktop_pairing_qr_snapshot(Call& call) {
  // `setup_hook` registers the runtime only after the storage start-up, and not at all when the
  // program's end began before that. A call that finds none therefore has to end with the lookup's
  // error before anything is dereferenced. The result is kept in a local for the whole body
  // because the snapshot below may wait a long time on the runtime.
  auto runtime = call.state<hub_runtime::PairedKelnHubRuntime>();
  if (!runtime) return std::unexpected(runtime.error());
  // The result has two layers. An error ends the call, while an empty optional means the argument
  // was left out and counts as false further down. A call without `forceRefresh` thus asks for the
  // same snapshot as one that passes false; only an explicit true forces a refresh.
  auto refresh = call.optional_boolean("forceRefresh");
  if (!refresh) return std::unexpected(refresh.error());
  // The service's port moves only when the start-up options name one.
  auto moved = call.app().state<hub_wire::PairingServiceOptions>();
  // `resolve_hub_helper_paths` registers the options only when `ports.hub_pairing` is set, and
  // gives the same ones to the runtime's own probe. With 5000 set there, the probe and this
  // snapshot both dial 5000; with nothing set, `moved` is empty and default options are used.
  // Choosing another source for the port here would let the two disagree about which service they
  // talk to. The two stars open first the lookup's result, then the pointer inside it.
  auto snapshot = hub_bridge::pairing_qr_snapshot(
      **runtime, refresh->value_or(false), moved ? *moved : hub_wire::PairingServiceOptions{});
  if (!snapshot) {
    // The client expects a JSON payload, not the C++ error, so the lambda tells `to_payload` how
    // to turn a plain `Error` into one: its code and detail go into the pairing form of the
    // payload.
    return std::unexpected(to_payload(snapshot.error(), [](const Error& error) {
      return hub_wire::pairing_error_payload(error.code, error.detail);
    }));
  }
  // The explicit move matters: `*snapshot` is not a plain local name, so returning it without the
  // move would copy the whole JSON value.
  return std::move(*snapshot);
}

// A row whose body may wait: its calls run off the main thread in a queue of
// the command's own, so however often they are made (a window's session check
// every 2 s while the hub cannot start) they hold one thread of the blocking
// pool at most. A body that only reads is run once for equal calls that wait
// their turn together, each taking its answer.
CommandRow waiting(std::string_view name, CommandHandler body, QueueSharing sharing) {
  // The command's name doubles as the queue's name, so a slow command holds up only its own later
  // calls and not those of other rows. The queue gets its own string, but the row keeps `name` as
  // a view, so pass a literal or something equally long-lived. Choose `equal` only for a body
  // whose answer may be shared: if one snapshot call is running and two equal ones wait, the two
  // are served by a single further run. `hub_recovery_cancel` and `hub_recovery_verify` use
  // `none`, so each of their calls runs by itself.
  return {name, framework::queued_off_main_thread(std::string(name), std::move(body), sharing)};
}

// Unlike `waiting`, the queue is named by `kNearbyQueue` and not by the command, which is what
// puts all four in one line. A status call made while a start is still running waits for it to
// finish. A further command that touches the nearby pairing belongs here too, or it could overlap
// with these.
CommandRow nearby(std::string_view name, CommandHandler body) {
  return {name, framework::queued_off_main_thread(std::string(kNearbyQueue), std::move(body))};
}

}  // namespace

// One row per command, by exact name. The body takes its arguments from the
// call (framework::Call getters) in declaration order and answers once.
// A synchronous body that may wait (the hub, its launch or its lock, the
// hotspot worker, a lock held across one of those, the recovery files) runs
// off the main thread: the windows never wait for it.
const std::vector<CommandRow>& synchronous_commands() {
  // Built once, on the first call, and the language makes that safe even when threads race for it.
  // A row written as a bare name and body runs on the main thread and blocks the windows until it
  // returns, so a body that may wait must go through `waiting` or `nearby`. The lambda in the
  // first row only adapts a function that takes the `App` to the handler's signature.
  static const std::vector<CommandRow> rows = {
      // Desktop shell: work windows, exit, tray, add-ons.
      {"desktop_roradeve_window_show",
       [](Call& call) -> CommandResult { return shell::show_roradeve_window(call.app()); }},
      {"desktop_work_window_context", shell::commands::desktop_work_window_context},
      {"desktop_host_exit_request", shell::commands::desktop_host_exit_request},
      waiting("desktop_suite_activity", shell::commands::desktop_suite_activity,
              QueueSharing::equal),
      waiting("desktop_addon_status", shell::commands::desktop_addon_status, QueueSharing::equal),
      {"desktop_addon_launch", desktop_addon_launch},
      {"desktop_work_window_exit_reply", shell::commands::desktop_work_window_exit_reply},
      // Hub commands and pairing.
      {"hub_local_staff_directory", hub_local_staff_directory},
      waiting("desktop_pairing_qr_snapshot", desktop_pairing_qr_snapshot, QueueSharing::equal),
      // Clinic storage and recovery.
      waiting("hub_recovery_boot", storage::hub_recovery_boot, QueueSharing::equal),
      waiting("hub_recovery_cancel", storage::hub_recovery_cancel, QueueSharing::none),
      waiting("hub_recovery_verify", storage::hub_recovery_verify, QueueSharing::none),
      // Store network and nearby pairing.
      waiting("store_hotspot_capability", network::store_hotspot_capability, QueueSharing::equal),
      nearby("ble_nearby_start", network::ble_nearby_start),
      nearby("ble_nearby_stop", network::ble_nearby_stop),
      nearby("ble_nearby_status", network::ble_nearby_status),
      nearby("ble_nearby_capability", network::ble_nearby_capability),
      // Installation and update.
      waiting("windows_install_startup_probe", install::windows_install_startup_probe,
              QueueSharing::equal),
      // Android tablet installer.
      {"android_install_open_pc_wifi_settings", android::android_install_open_pc_wifi_settings},
  };
  return rows;
}

// Most hub rows pass a body to one of three wrappers, and `android_only_command` also takes the
// message that goes with the row. `hub_store_support_site()` and `hub_archive()` are different:
// they are called while the table is built, and the handler they return is what the row stores.
const std::vector<CommandRow>& asynchronous_commands() {
  namespace hc = hub_commands;
  using hc::android_only_command;
  using hc::bridge_command;
  using hc::inline_command;
  // Some bodies serve several names. The five native audio rows share `voice_native_audio` and
  // differ only in their message, for example `kMicrophoneMessage` for `voice_start` and
  // `kNoRecordingMessage` for `voice_stop` and `voice_flush`. `sync_queue_status` and
  // `sync_queue_results` share `sync_queue_state`. A change to such a body reaches each of its
  // rows.
  static const std::vector<CommandRow> rows = {
      // Desktop shell: work windows, exit, headquarters folder, hand-offs, first run.
      {"desktop_work_window_open", shell::commands::desktop_work_window_open},
      {"desktop_host_exit_respond", shell::commands::desktop_host_exit_respond},
      {"desktop_first_run", shell::desktop_first_run},
      {"desktop_open_smartplace", shell::desktop_open_smartplace},
      {"hub_administrator_identity", shell::hub_administrator_identity},
      // Hub commands: frame, sign-in, session and staff.
      {"hub_staff_directory", hub_commands::bridge_command(hub_commands::hub_staff_directory)},
      {"app_build_info", hub_commands::inline_command(hub_commands::app_build_info)},
      {"hub_status", hub_commands::bridge_command(hub_commands::hub_status)},
      {"hub_reconnect", hub_commands::bridge_command(hub_commands::hub_reconnect)},
      {"hub_email_login", hub_commands::bridge_command(hub_commands::hub_email_login)},
      {"hub_authenticate", hub_commands::bridge_command(hub_commands::hub_authenticate)},
      {"hub_authenticate_account",
       hub_commands::bridge_command(hub_commands::hub_authenticate_account)},
      {"hub_logout", hub_commands::bridge_command(hub_commands::hub_logout)},
      {"hub_local_authenticate",
       hub_commands::android_only_command(hub_commands::hub_local_authenticate,
                                          hub_commands::kLocalAuthenticateMessage)},
      {"hub_manage_staff", hub_commands::bridge_command(hub_commands::hub_manage_staff)},
      // Hub commands: charting, sync, exchanges, voice, benefits, appointments.
      {"hub_chart_live_exchange", bridge_command(hc::hub_chart_live_exchange)},
      {"hub_edit_session", bridge_command(hc::hub_edit_session)},
      {"hub_emergency", bridge_command(hc::hub_emergency)},
      {"hub_privacy", inline_command(hc::hub_privacy)},
      {"hub_device_sync", bridge_command(hc::hub_device_sync)},
      {"hub_open_update_settings",
       android_only_command(hc::hub_open_update_settings, hc::kSelfUpdateMessage)},
      {"hub_observe_selected_app_update_result",
       android_only_command(hc::hub_observe_selected_app_update_result,
                            hc::kAndroidAppOnlyMessage)},
      {"android_update_runtime_info",
       android_only_command(hc::android_update_runtime_info, hc::kAndroidAppOnlyMessage)},
      {"hub_check_app_update",
       android_only_command(hc::hub_check_app_update, hc::kSelfUpdateMessage)},
      {"hub_download_app_update",
       android_only_command(hc::hub_download_app_update, hc::kSelfUpdateMessage)},
      {"hub_install_app_update",
       android_only_command(hc::hub_download_app_update, hc::kSelfUpdateMessage)},
      {"hub_open_permission_settings",
       android_only_command(hc::hub_open_permission_settings, hc::kPairedHubTransportMessage)},
      {"hub_pair", android_only_command(hc::hub_pair, hc::kPairedHubTransportMessage)},
      {"hub_pair_nearby",
       android_only_command(hc::hub_pair_nearby, hc::kPairedHubTransportMessage)},
      {"hub_refresh_profile_from_qr",
       android_only_command(hc::hub_refresh_profile_from_qr, hc::kPairedHubTransportMessage)},
      {"hub_unpair", android_only_command(hc::hub_unpair, hc::kPairedHubTransportMessage)},
      {"hub_lan_approval", bridge_command(hc::hub_lan_approval)},
      {"hub_store_support_site", hc::hub_store_support_site()},
      {"hub_customer_data_request_exchange",
       bridge_command(hc::hub_customer_data_request_exchange)},
      {"hub_close_request_exchange", bridge_command(hc::hub_close_request_exchange)},
      {"hub_archive", hc::hub_archive()},
      {"hub_business_exchange", bridge_command(hc::hub_business_exchange)},
      {"voice_list", bridge_command(hc::voice_list)},
      {"voice_sync", bridge_command(hc::voice_sync)},
      {"voice_bind", bridge_command(hc::voice_bind)},
      {"voice_status", bridge_command(hc::voice_status)},
      {"voice_update", bridge_command(hc::voice_update)},
      {"voice_policy", bridge_command(hc::voice_policy)},
      {"voice_read_chunk", bridge_command(hc::voice_read_chunk)},
      {"voice_delete_preview", bridge_command(hc::voice_delete_preview)},
      {"voice_delete_apply", bridge_command(hc::voice_delete_apply)},
      {"voice_start", android_only_command(hc::voice_native_audio, hc::kMicrophoneMessage)},
      {"voice_stop", android_only_command(hc::voice_native_audio, hc::kNoRecordingMessage)},
      {"voice_flush", android_only_command(hc::voice_native_audio, hc::kNoRecordingMessage)},
      {"voice_play", android_only_command(hc::voice_native_audio, hc::kVoicePlayMessage)},
      {"voice_stop_playback",
       android_only_command(hc::voice_native_audio, hc::kNativePlaybackMessage)},
      {"hub_benefit_exchange", bridge_command(hc::hub_benefit_exchange)},
      {"hub_benefit_queue",
       android_only_command(hc::hub_benefit_queue, hc::kPairedHubTransportMessage)},
      {"hub_benefit_enqueue",
       android_only_command(hc::hub_benefit_enqueue, hc::kPairedHubTransportMessage)},
      {"sync_push", bridge_command(hc::sync_push)},
      {"sync_pull", bridge_command(hc::sync_pull)},
      {"workroom_pull", bridge_command(hc::workroom_pull)},
      {"workroom_push", bridge_command(hc::workroom_push)},
      {"sync_enqueue", android_only_command(hc::sync_enqueue, hc::kPairedHubTransportMessage)},
      {"sync_queue_status",
       android_only_command(hc::sync_queue_state, hc::kPairedHubTransportMessage)},
      {"sync_queue_results",
       android_only_command(hc::sync_queue_state, hc::kPairedHubTransportMessage)},
      {"sync_queue_acknowledge",
       android_only_command(hc::sync_queue_acknowledge, hc::kPairedHubTransportMessage)},
      {"sync_queue_retry",
       android_only_command(hc::sync_queue_retry, hc::kPairedHubTransportMessage)},
      {"hub_appointment_exchange", bridge_command(hc::hub_appointment_exchange)},
      {"hub_appointment_widget",
       android_only_command(hc::hub_appointment_widget, hc::kPairedHubTransportMessage)},
      {"hub_appointment_queue",
       android_only_command(hc::hub_appointment_queue, hc::kPairedHubTransportMessage)},
      {"hub_appointment_enqueue",
       android_only_command(hc::hub_appointment_enqueue, hc::kPairedHubTransportMessage)},
      // Clinic storage and recovery.
      {"desktop_storage_status", storage::desktop_storage_status},
      {"desktop_storage_approve_probe", storage::desktop_storage_approve_probe},
      {"desktop_storage_restart", storage::desktop_storage_restart},
      {"desktop_storage_prepare", storage::desktop_storage_prepare},
      {"desktop_storage_schedule", storage::desktop_storage_schedule},
      {"desktop_storage_finish_cleanup", storage::desktop_storage_finish_cleanup},
      {"desktop_storage_choose_folder", storage::desktop_storage_choose_folder},
      {"desktop_storage_edit", storage::desktop_storage_edit},
      // Store network and nearby pairing.
      {"store_hotspot_prepare", network::store_hotspot_prepare},
      {"desktop_connection_preparation", network::desktop_connection_preparation},
      {"store_hotspot_read_settings", network::store_hotspot_read_settings},
      {"store_hotspot_update_settings", network::store_hotspot_update_settings},
      // Installation and update.
      {"windows_install_startup_respond", install::windows_install_startup_respond},
      {"windows_install_received_release", install::windows_install_received_release},
      // Android tablet installer.
      {"android_usb_list_devices", android::android_usb_list_devices},
      {"android_usb_inspect_device", android::android_usb_inspect_device},
      {"android_usb_install_status", android::android_usb_install_status},
      {"android_usb_install_update", android::android_usb_install_update},
      {"android_lan_install_portal_open", android::android_lan_install_portal_open},
      {"android_lan_install_portal_close", android::android_lan_install_portal_close},
      {"android_lan_install_portal_status", android::android_lan_install_portal_status},
  };
  return rows;
}

// `start` calls this as its last step, once the `App` exists and before `run`. No registered state
// is needed yet, since the handlers look theirs up when they are called.
void register_commands(framework::App& app) {
  for (const auto& row : synchronous_commands()) {
    // The name is copied into a string because the row holds only a view. The rows are const, so a
    // handler cannot be moved out of the table and a later registration finds it intact.
    app.sync_command(std::string(row.name), row.handler);
  }
  // A row carries no mark of its kind; being in this table is what makes it a task. Moving a row
  // from one table to the other therefore changes the thread its body runs on. The loops do not
  // compare names, so keeping each name in a single row is up to whoever edits the tables.
  for (const auto& row : asynchronous_commands()) {
    app.async_command(std::string(row.name), row.handler);
  }
}

}  // namespace qv::app
