/*
 * Gives the tray menu and the close button of "main" the same two outcomes: bringing that window
 * to the front, or starting the host exit. Menu clicks arrive as item ids, and close requests
 * arrive through a handler that holds the app only weakly. Both end in functions shared with the
 * web client's commands, whose errors are dropped here because a click has no caller to report to.
 */
#include "shell/desktop_suite_tray.h"

#include "config/app_config.h"
#include "framework/app.h"
#include "shell/desktop_addons.h"
#include "shell/desktop_authority_services.h"
#include "shell/desktop_suite_windows.h"
#include "shell/desktop_work_windows.h"

namespace qv::shell {

using nlohmann::json;

Result<> build_suite_tray(framework::App& app) {
  framework::TraySpec tray;
  tray.id = std::string(kSuiteTrayId);
  tray.tooltip = std::string(kSuiteTrayTooltip);
  tray.icon_rgba = app.config().default_icon_rgba;
  tray.items = {{std::string(kShowChartingItem), std::string(kShowChartingText), true},
                {std::string(kExitSuiteItem), std::string(kExitSuiteText), true}};
  // Captures nothing, since the app comes in as an argument; the tray therefore holds no reference
  // to it.
  tray.on_menu = [](framework::App& a, const std::string& item) {
    suite_tray_menu_handler(a, item);
  };
  return app.add_tray(std::move(tray));
}

void suite_tray_menu_handler(framework::App& app, std::string_view item) {
  if (item == kShowChartingItem) {
    (void)show_main_window(app);
  } else if (item == kExitSuiteItem) {
    (void)begin_host_exit(app);
  }
}

framework::CommandResult show_roradeve_window(framework::App& app) {
  if (!show_main_window(app)) return std::unexpected(roradeve_window_unavailable_error());
  return json{{"nativeAvailable", true}, {"state", "visible"}};
}

void install_main_close_handler(framework::App& app) {
  auto main = app.get_window(config::kMainWindowLabel);
  if (!main) return;
  // The app hands out the window that stores this handler, so a strong pointer here could keep
  // both alive for good.
  std::weak_ptr<framework::App> weak = app.shared_from_this();
  main->on_close_requested([weak](framework::Window& window) {
    auto held = weak.lock();
    if (!held) return framework::CloseDecision::Allow;
    return main_window_event_handler(*held, window);
  });
}

framework::CloseDecision main_window_event_handler(framework::App& app, framework::Window& main) {
  auto addons = app.state<DesktopAddonsRuntime>();
  auto services = app.state<DesktopAuthorityServicesRuntime>();
  // Missing add-on state counts as nothing running, but missing services state counts as not
  // stopped and keeps "main".
  const bool keep = (addons && any_addon_running(*addons)) || any_work_window_open(app) ||
                    !services || !store_services_stopped(*services);
  if (keep) {
    if (app.tray_shown(kSuiteTrayId)) {
      (void)main.hide();
    } else {
      // No notification area shows the tray, so a hidden "main" could not be
      // brought back: the close asks whether to end the program, as the full
      // exit does (its error is dropped, as the tray's is; "main" stays open).
      (void)begin_host_exit(app);
    }
    return framework::CloseDecision::Prevent;
  }
  (void)app.remove_tray(kSuiteTrayId);
  return framework::CloseDecision::Allow;
}

}  // namespace qv::shell
