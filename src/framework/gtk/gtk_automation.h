// The GTK host's side of the test option (framework/automation.h): the
// engine's automation session, offered on the main window's web context only,
// whose browsing context is the main window's own view. Included only by the
// GTK host's sources; main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "common/error.h"

namespace qv::framework {

class App;

// The window the automation session drives.
inline constexpr std::string_view kAutomatedWindowLabel = "main";

class GtkAutomation {
 public:
  GtkAutomation() = default;
  GtkAutomation(const GtkAutomation&) = delete;
  GtkAutomation& operator=(const GtkAutomation&) = delete;

  // Before GTK and the engine start: with the test option on `app`'s command
  // line, checks the inspector address the driver named (failing with
  // `kAutomationAddressRefused`); without it, drops the address so no inspector
  // listens. The engine's HTTP inspector is never offered. `app` outlives this.
  Result<> prepare(App& app);

  // Called for each window's web context as the window is created: the first
  // context of the automated window becomes the one the session may drive.
  void offer(WebKitWebContext* context, std::string_view label);

  // Whether the views of `context` are driven by the automation session.
  bool drives(WebKitWebContext* context) const {
    return context_ != nullptr && context == context_;
  }

 private:
  static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  // A browsing context the driver asks for is the main window's view: the
  // program has no other, and the driver's session starts by asking for one.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  App* app_ = nullptr;
  bool requested_ = false;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace qv::framework
