#include "app/commands.h"

#include "hub_bridge/desktop_paired_hub.h"
#include "hub_commands/hub_command_frame.h"
#include "hub_commands/session_commands.h"
#include "shell/shell_commands.h"

namespace qv::app {
namespace {

using framework::Call;
using framework::CommandResult;
using nlohmann::json;

constexpr std::string_view DESKTOP_ADDON_UNSUPPORTED_APP = "DESKTOP_ADDON_UNSUPPORTED_APP";
constexpr std::string_view PLATFORM_NOT_SUPPORTED = "PLATFORM_NOT_SUPPORTED";
constexpr std::string_view kLocalStaffDirectoryMessage =
    "Device-local staff credentials are only available on Android builds";

// No add-on is ever started from the web client; the app id is still taken
// so a call without it gets the argument error.
CommandResult desktop_addon_launch(Call& call) {
  if (auto app_id = call.text("appId"); !app_id) return std::unexpected(app_id.error());
  return std::unexpected(json{{"code", DESKTOP_ADDON_UNSUPPORTED_APP},
                              {"message", DESKTOP_ADDON_UNSUPPORTED_APP},
                              {"managedByDesktopApp", true},
                              {"syntheticDataOnly", true},
                              {"realCustomerDataAllowed", false}});
}

CommandResult hub_local_staff_directory(Call&) {
  return std::unexpected(
      hub_bridge::command_error_payload(PLATFORM_NOT_SUPPORTED, kLocalStaffDirectoryMessage));
}

}  // namespace

// One row per command, by exact name. The body takes its arguments from the
// call (framework::Call getters) in declaration order and answers once.
const std::vector<CommandRow>& synchronous_commands() {
  static const std::vector<CommandRow> rows = {
      // Desktop shell: work windows, exit, tray, add-ons.
      {"desktop_work_window_context", shell::commands::desktop_work_window_context},
      {"desktop_host_exit_request", shell::commands::desktop_host_exit_request},
      {"desktop_suite_activity", shell::commands::desktop_suite_activity},
      {"desktop_addon_status", shell::commands::desktop_addon_status},
      {"desktop_addon_launch", desktop_addon_launch},
      {"desktop_work_window_exit_reply", shell::commands::desktop_work_window_exit_reply},
      // Hub commands and pairing.
      {"hub_local_staff_directory", hub_local_staff_directory},
      // Clinic storage and recovery.
      // Store network and nearby pairing.
      // Installation and update.
      // Android tablet installer.
  };
  return rows;
}

const std::vector<CommandRow>& asynchronous_commands() {
  static const std::vector<CommandRow> rows = {
      // Desktop shell: work windows, exit, headquarters folder, hand-offs, first run.
      {"desktop_work_window_open", shell::commands::desktop_work_window_open},
      {"desktop_host_exit_respond", shell::commands::desktop_host_exit_respond},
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
      // Clinic storage and recovery.
      // Store network and nearby pairing.
      // Installation and update.
      // Android tablet installer.
  };
  return rows;
}

void register_commands(framework::App& app) {
  for (const auto& row : synchronous_commands()) {
    app.sync_command(std::string(row.name), row.handler);
  }
  for (const auto& row : asynchronous_commands()) {
    app.async_command(std::string(row.name), row.handler);
  }
}

}  // namespace qv::app
