// The demo channel's suite tray and the close rule of "main": closing "main"
// hides it while the program keeps running in the notification area; the
// tray brings it back or starts the host exit. Where the desktop shows no
// tray, closing "main" asks whether to end the program instead.
//
// The setup hook calls `install_main_close_handler` and then
// `build_suite_tray` right after it created "main". Handlers run on the main
// thread.
#pragma once

#include <string_view>

#include "common/error.h"
#include "framework/command.h"
#include "framework/window.h"

namespace qv::framework {
class App;
}  // namespace qv::framework

namespace qv::shell {

inline constexpr std::string_view kSuiteTrayTooltip = "쿼베인 업무";
inline constexpr std::string_view kShowChartingItem = "show-charting";
inline constexpr std::string_view kShowChartingText = "차팅 열기";
inline constexpr std::string_view kExitSuiteItem = "exit-suite";
inline constexpr std::string_view kExitSuiteText = "전체 종료\u2026";

// Registers the tray "quorvane-suite" with its two menu items; the
// framework's error unchanged.
Result<> build_suite_tray(framework::App& app);

// "show-charting": `show_main_window`; "exit-suite": `begin_host_exit`, its
// error dropped; any other id: nothing.
void suite_tray_menu_handler(framework::App& app, std::string_view item);

// {state: "visible", nativeAvailable: true} once "main" was shown and
// focused, else `roradeve_window_unavailable_error`.
framework::CommandResult show_roradeve_window(framework::App& app);

// Puts `main_window_event_handler` on "main"; nothing when it does not exist.
void install_main_close_handler(framework::App& app);

// The close request of "main": kept while an add-on runs, a work window
// exists or the store services were not stopped by an exit; else the tray is
// removed and the window closes. A kept "main" is hidden while the desktop
// shows the tray (which brings it back); where no notification area shows it,
// "main" stays and the full exit is started instead (`begin_host_exit`: the
// web client asks whether to end the program).
framework::CloseDecision main_window_event_handler(framework::App& app, framework::Window& main);

}  // namespace qv::shell
