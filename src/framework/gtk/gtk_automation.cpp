#include "framework/gtk/gtk_automation.h"

#include <cstdio>

#include "framework/app.h"
#include "framework/automation.h"
#include "framework/gtk/gtk_window.h"
#include "platform/process.h"

namespace qv::framework {

Result<> GtkAutomation::prepare(App& app) {
  app_ = &app;
  // The engine starts its inspector server, which a WebDriver drives pages
  // through, for whoever set its variable. Only the test option keeps it,
  // on this machine's loopback address alone.
  requested_ = automation_requested(app.options().args);
  if (requested_) {
    const auto address = platform::environment_variable(std::string(kInspectorServerVariable));
    if (auto checked = check_automation_address(address ? address->c_str() : nullptr); !checked) {
      return checked;
    }
  } else {
    (void)platform::set_environment_variable(std::string(kInspectorServerVariable), std::nullopt);
  }
  (void)platform::set_environment_variable(std::string(kInspectorHttpServerVariable), std::nullopt);
  return {};
}

void GtkAutomation::offer(WebKitWebContext* context, std::string_view label) {
  // The automation session drives the main window's own view, in the
  // context (and so the data) the main window uses.
  if (!requested_ || label != kAutomatedWindowLabel || context_) return;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(&GtkAutomation::on_started), this);
  context_ = context;
}

void GtkAutomation::on_started(WebKitWebContext*, WebKitAutomationSession* session,
                               gpointer self_ptr) {
  auto* self = static_cast<GtkAutomation*>(self_ptr);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->app_->config().identifier.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  if (std::sscanf(self->app_->config().version.c_str(), "%u.%u.%u", &major, &minor, &micro) == 3) {
    webkit_application_info_set_version(info, major, minor, micro);
  }
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkAutomation::on_create_web_view),
                   self);
}

WebKitWebView* GtkAutomation::on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
  auto* self = static_cast<GtkAutomation*>(self_ptr);
  auto window = self->app_->get_window(kAutomatedWindowLabel);
  if (!window || window->closed()) return nullptr;
  auto& gtk_window = static_cast<GtkWebWindow&>(*window);
  if (!self->drives(gtk_window.context())) return nullptr;
  return gtk_window.view();
}

}  // namespace qv::framework
