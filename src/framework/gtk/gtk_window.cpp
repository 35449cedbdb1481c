/*
 * Builds a GTK top-level window around a WebKit view and carries traffic between the page and the
 * App. Page messages arrive with a reply object, are checked for origin and shape, then go to the
 * App's command dispatch, whose result answers the page, on the main thread. Events travel the
 * other way as script evaluated in the view. Signal handlers receive the window as a raw pointer,
 * and those that call out into the App or a dialog first take a shared_ptr to it, so the window
 * must be owned by one.
 */
#include "framework/gtk/gtk_window.h"

#include <algorithm>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/bridge_script.h"
#include "framework/command.h"
#include "framework/gtk/gtk_app_origin.h"
#include "framework/gtk/gtk_context_menu.h"
#include "framework/gtk/gtk_dialogs.h"
#include "framework/gtk/gtk_work_area.h"

namespace qv::framework {
namespace {

using nlohmann::json;

// The host presents itself as the Windows desktop host.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Safari/605.1.15 QuorvaneDesktop";

// The size a window opens at: its configured size where the monitor's work area (the screen less
// panels and docks) holds it, else the work area, never below the window's minimum size.
void fit_default_size(GtkWindow* window, const WindowConfig& c) {
  // Each dimension is fitted on its own, and without a known work area the configured size stands.
  // For example, width 1400 with minimum 1000 opens at 1366 on an area 1366 wide, but at 1000 on
  // an area 800 wide, where the minimum wins over the area.
  int width = static_cast<int>(c.width);
  int height = static_cast<int>(c.height);
  if (const auto area = monitor_work_area(nullptr)) {
    if (area->width < width)
      width = std::max(area->width, static_cast<int>(c.min_width.value_or(0)));
    if (area->height < height)
      height = std::max(area->height, static_cast<int>(c.min_height.value_or(0)));
  }
  gtk_window_set_default_size(window, width, height);
}

}  // namespace

GtkWebWindow::GtkWebWindow(App& app, WindowConfig config, WebKitWebContext* context, bool automated)
    : Window(app, std::move(config)), context_(context), automated_(automated) {}

GtkWebWindow::~GtkWebWindow() {
  // Drops the reference that webkit_user_content_manager_new returned in build(); the pointer is
  // still null if build() never ran.
  if (content_) g_object_unref(content_);
}

// The order matters: scripts, message handlers and signal connections are all in place before the
// load at the end, so the first document already finds the bridge and none of its load events is
// missed.
void GtkWebWindow::build() {
  const WindowConfig& c = config();
  content_ = webkit_user_content_manager_new();
  const std::string script = webkit_bridge_script(c.label);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler(kWebKitMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(),
                                                                         nullptr);
  // The signal's detail has to equal the registered handler name, otherwise the page's messages
  // would not reach on_message.
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&GtkWebWindow::on_message), this);

  // These properties can be set only while the view is constructed, hence g_object_new with all
  // three rather than setters afterwards.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                   "is-controlled-by-automation", automated_ ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_user_agent(settings, kUserAgent);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Pages are rasterised on the CPU (see init); composited through GL as well,
  // every frame waits on the software GL compositor, and the client's two
  // start-up frames took 140-215 ms instead of about 40 ms.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  input_order_.watch(view_, content_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebWindow::on_load_changed), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkWebWindow::on_script_dialog), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWebWindow::on_context_menu), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(&GtkWebWindow::on_file_chooser), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), c.title.c_str());
  fit_default_size(GTK_WINDOW(window_), c);
  // One configured limit is enough to set the hint; the missing one becomes 0, which restricts
  // nothing in that direction.
  if (c.min_width || c.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(c.min_width.value_or(0));
    hints.min_height = static_cast<int>(c.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), c.resizable);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);

  webkit_web_view_load_uri(view_, page_url(c.url).c_str());
  if (c.visible) {
    gtk_widget_show_all(window_);
    if (c.focus) gtk_window_present(GTK_WINDOW(window_));
  } else {
    // The view is marked visible while its top-level stays hidden, so showing the window later is
    // enough to bring up the page.
    gtk_widget_show(GTK_WIDGET(view_));
  }
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  // Handling the request can release the window's other owners; this reference keeps the object
  // alive until the handler returns.
  auto keep = window->shared_from_this();
  window->handle_close_request();
  return TRUE;  // the framework destroys the window itself when the close is allowed
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  // At commit the new document has replaced the old one, so listeners registered by the old page
  // have nobody to deliver to, and input held for its marker must not wait any longer.
  if (event == WEBKIT_LOAD_COMMITTED) {
    window->forget_listeners();
    window->input_order_.page_committed();
  }
  // Only the start and the finish are reported to the App; redirects and the commit end here.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  auto keep = window->shared_from_this();
  window->app().page_load(
      *window,
      PageLoadEvent{event == WEBKIT_LOAD_STARTED ? PageLoadKind::Started : PageLoadKind::Finished,
                    uri ? uri : ""});
}

gboolean GtkWebWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  // Under automation the engine shows its own dialog in the view, the one
  // the driver's prompt commands read and answer; ours would block them.
  if (window->automated_) return FALSE;
  // Holds the window object until the dialog call returns, whatever happens to its other owners
  // meanwhile.
  auto keep = window->shared_from_this();
  run_script_dialog(window->window_ ? GTK_WINDOW(window->window_) : nullptr, dialog);
  return TRUE;
}

gboolean GtkWebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                       WebKitHitTestResult*, gpointer) {
  return keep_shop_menu_items(menu) ? FALSE : TRUE;  // TRUE: no menu at all
}

gboolean GtkWebWindow::on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                       gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  auto keep = window->shared_from_this();
  run_file_chooser(window->window_ ? GTK_WINDOW(window->window_) : nullptr, request);
  return TRUE;
}

gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  JSCContext* js = jsc_value_get_context(value);
  // A command may finish after this handler has returned, so the lambda takes its own references
  // to the reply and the script context. It releases both at its end and must therefore run no
  // more than once.
  auto answer = [reply = webkit_script_message_reply_ref(reply),
                 js = JSC_CONTEXT(g_object_ref(js))](const json& out) {
    const std::string text = answer_text(out);
    JSCValue* reply_value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, reply_value);
    g_object_unref(reply_value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  // Only pages of the application origin reach the commands.
  const char* uri = webkit_web_view_get_uri(window->view_);
  if (!app_path_of(uri ? uri : "")) {
    answer(json{{"rejected", "the page is not on the application origin"}});
    return TRUE;
  }
  json request;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    auto read = read_command_message(text);
    g_free(text);
    // Excessive nesting gets its own rejection text. Other read errors, and values that are not
    // strings, leave `request` as JSON null, which the object check below rejects as an invalid
    // message.
    if (!read && read.error() == MessageFault::too_deep) {
      answer(json{{"rejected", too_deep_message_text()}});
      return TRUE;
    }
    if (read) request = std::move(*read);
  }
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
    answer(json{{"rejected", "invalid bridge message"}});
    return TRUE;
  }
  // A command sent without arguments is given an empty object, so its handler never sees a null in
  // their place.
  json args = request.contains("args") ? std::move(request["args"]) : json::object();
  // Copies of the completion callback share this one closure, and with it the single pair of
  // references to be released.
  auto shared_answer = std::make_shared<decltype(answer)>(std::move(answer));
  // Weak, so that a command still running does not prolong the App's life.
  std::weak_ptr<App> app = window->app().weak_from_this();
  window->app().invoke(
      window->label(), request["command"].get<std::string>(), std::move(args),
      [app, shared_answer](CommandResult result) {
        json out = result ? json{{"resolved", *result}} : json{{"rejected", result.error()}};
        auto deliver = [shared_answer, out] { (*shared_answer)(out); };
        auto a = app.lock();
        if (!a) return;
        // The reply and script context belong to the main thread, so a result from a worker is
        // queued there. `deliver` captures the JSON by value because this callback will have
        // returned by then.
        if (a->on_main_thread()) {
          deliver();
        } else {
          a->run_on_main(deliver);
        }
      });
  return TRUE;
}

Result<> GtkWebWindow::deliver_event(std::uint64_t handler, const json& message) {
  // Handler 7 with {"a":1} gives window.__qv_deliver__ && window.__qv_deliver__(7, {"a":1}); and
  // the guard makes it do nothing in a document without the bridge. The dump escapes all non-ASCII
  // characters and replaces invalid UTF-8 instead of throwing.
  const std::string script = "window.__qv_deliver__ && window.__qv_deliver__(" +
                             std::to_string(handler) + ", " +
                             message.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
  auto self = std::static_pointer_cast<GtkWebWindow>(shared_from_this());
  auto run = [self, script] {
    // Tested when the script runs, not when it is queued, since the window may close in between;
    // the captured `self` keeps the object valid for the test.
    if (self->closed() || !self->view_) return;
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  };
  if (app().on_main_thread()) {
    // Success means only that the script was handed to the engine: no completion callback is
    // passed, so an error inside the page is not reported here.
    run();
    return {};
  }
  // A refused post means the script will not run, and it is the one failure the caller gets to
  // see.
  if (!app().run_on_main(run)) return fail(std::string(kMainLoopEnded), "the event loop has ended");
  return {};
}

Result<> GtkWebWindow::do_clear_cache(std::function<void(Result<>)> done) {
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view_);
  // The C callback carries a single pointer, so `done` moves to the heap; the completion lambda
  // takes it back into a unique_ptr, which frees it after the call.
  auto* callback = new std::function<void(Result<>)>(std::move(done));
  // The time span of 0 clears entries of every age. Only the two listed data types are affected,
  // so cookies and local storage stay.
  webkit_website_data_manager_clear(
      data,
      static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DOM_CACHE |
                                          WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS),
      0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<>)>> cb(
            static_cast<std::function<void(Result<>)>*>(data));
        GError* error = nullptr;
        const bool ok = webkit_website_data_manager_clear_finish(
            WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
        Result<> outcome;
        if (!ok) {
          outcome = fail("CLEAR_FAILED", error ? error->message : "unknown error");
          if (error) g_error_free(error);
        }
        if (*cb) (*cb)(outcome);
      },
      callback);
  // This reports only that clearing has started; its outcome goes to `done` later, from the main
  // loop.
  return {};
}

}  // namespace qv::framework
