#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/automation.h"
#include "framework/bridge_script.h"
#include "framework/desktop_host.h"
#include "framework/gtk/gtk_context_menu.h"
#include "framework/gtk/gtk_dialogs.h"
#include "framework/gtk/gtk_language.h"
#include "framework/tray_icon_folders.h"
#include "platform/durable_write.h"
#include "platform/file_io.h"

namespace qv::framework {
namespace {

using nlohmann::json;

// The host presents itself as the Windows desktop host.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Safari/605.1.15 QuorvaneDesktop";

// The window the automation session drives.
constexpr std::string_view kAutomatedWindowLabel = "main";

std::string app_origin() { return std::string(kDesktopScheme) + "://" + std::string(kAppHost); }

std::string page_url(std::string_view relative) {
  std::string url = app_origin();
  if (relative.empty() || relative.front() != '/') url += '/';
  url += relative;
  return url;
}

// Path (with query) of an application-origin URI, or nothing for other origins.
std::optional<std::string> app_path_of(std::string_view uri) {
  const std::string origin = app_origin();
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (rest.empty()) return std::string("/");
  if (rest.front() != '/') return std::nullopt;
  return std::string(rest);
}

class GtkHost;

class GtkWebWindow final : public Window {
 public:
  GtkWebWindow(App& app, WindowConfig config, GtkHost& host, WebKitWebContext* context);
  ~GtkWebWindow() override;

  Result<> deliver_event(std::uint64_t handler, const json& message) override;
  void build();
  GtkWidget* native() const { return window_; }
  WebKitWebView* view() const { return view_; }
  WebKitWebContext* context() const { return context_; }

 protected:
  Result<> do_show() override {
    gtk_widget_show_all(window_);
    return {};
  }
  Result<> do_hide() override {
    gtk_widget_hide(window_);
    return {};
  }
  Result<> do_unminimize() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  Result<> do_focus() override {
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  Result<bool> do_is_visible() override { return gtk_widget_get_visible(window_) != FALSE; }
  Result<> do_reload() override {
    webkit_web_view_reload(view_);
    return {};
  }
  Result<std::string> do_url() override {
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri ? uri : "");
  }
  Result<> do_clear_cache(std::function<void(Result<>)> done) override;
  void do_destroy() override {
    if (window_) {
      GtkWidget* w = window_;
      window_ = nullptr;
      gtk_widget_destroy(w);
    }
  }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  GtkHost* host_;
  WebKitWebContext* context_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool automated_ = false;
};

class GtkHost final : public Host {
 public:
  std::string_view name() const override { return "gtk"; }

  Result<> init(App& app) override {
    app_ = &app;
    main_thread_ = std::this_thread::get_id();
    // The engine starts its inspector server, which a WebDriver drives pages
    // through, for whoever set its variable. Only the test option keeps it,
    // on this machine's loopback address alone.
    automation_ = automation_requested(app.options().args);
    if (automation_) {
      if (auto checked = check_automation_address(g_getenv(kInspectorServerVariable.data()));
          !checked) {
        return checked;
      }
    } else {
      g_unsetenv(kInspectorServerVariable.data());
    }
    g_unsetenv(kInspectorHttpServerVariable.data());
    // The engine rasterises pages through GL by default; without a GPU (a
    // virtual display, a software GL) that takes most of a start, and the
    // first frames of the client come seconds late. The CPU rasteriser paints
    // the same pages in a fraction of that. Set before the engine's web
    // process is started, which inherits it; a value already set is kept.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    speak_korean();
    if (!gtk_init_check(nullptr, nullptr))
      return fail("DISPLAY_UNAVAILABLE", "cannot open display");
    loop_ = g_main_loop_new(nullptr, FALSE);
    // The start-up removes what runs ended by a signal left there.
    if (auto root = tray_icon_root()) tray_icon_root_ = std::move(*root);
    return {};
  }

  void run_loop() override {
    bool run = false;
    {
      std::lock_guard lock(mutex_);
      run = !quit_;
    }
    if (run) g_main_loop_run(loop_);
    if (tray_icon_root_) remove_tray_icon_folder(*tray_icon_root_);
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      dropped.swap(queue_);
    }
  }

  void quit(int) override {
    std::lock_guard lock(mutex_);
    quit_ = true;
    // Runs inside the loop (or as soon as it runs), so a quit before the loop starts is kept.
    g_main_context_invoke(
        nullptr,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(task));
    if (!wake_pending_) {
      wake_pending_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &GtkHost::drain, this, nullptr);
    }
    return true;
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  Result<std::shared_ptr<Window>> create_window(App& app, const WindowConfig& config) override {
    auto dir = config.data_directory ? *config.data_directory / kWebViewEngineFolder
                                     : app.default_webview_data_dir();
    auto context = context_for(dir);
    if (!context) return std::unexpected(context.error());
    // The automation session drives the main window's own view, in the
    // context (and so the data) the main window uses.
    if (automation_ && config.label == kAutomatedWindowLabel && !automation_context_) {
      webkit_web_context_set_automation_allowed(*context, TRUE);
      g_signal_connect(*context, "automation-started", G_CALLBACK(&GtkHost::on_automation_started),
                       this);
      automation_context_ = *context;
    }
    auto window = std::make_shared<GtkWebWindow>(app, config, *this, *context);
    window->build();
    return std::shared_ptr<Window>(window);
  }

  MessageBoxAnswer message_box(const MessageBox& box) override {
    return run_message_box(parent_of(box.parent), box);
  }

  std::optional<std::filesystem::path> pick_folder(const FolderPicker& picker) override {
    return run_folder_picker(parent_of(picker.parent), picker);
  }

  Result<> add_tray(const TraySpec& tray) override {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : tray.items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      auto* click = new TrayClick{this, tray.id, item.id};
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* c = static_cast<TrayClick*>(data);
            c->host->app_->tray_menu_clicked(c->tray, c->item);
          }),
          click, [](gpointer data, GClosure*) { delete static_cast<TrayClick*>(data); },
          GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    std::string icon_name = "application-x-executable";
    std::string icon_dir;
    if (tray.icon_rgba.size() == 32 * 32 * 4) {
      if (auto written = write_icon(tray.id, tray.icon_rgba)) {
        icon_dir = written->first;
        icon_name = written->second;
      }
    }
    AppIndicator* indicator = app_indicator_new(tray.id.c_str(), icon_name.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) {
      gtk_widget_destroy(menu);
      return fail("TRAY_FAILED", "the tray icon could not be created");
    }
    if (!icon_dir.empty()) app_indicator_set_icon_theme_path(indicator, icon_dir.c_str());
    app_indicator_set_title(indicator, tray.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    trays_[tray.id] = indicator;
    return {};
  }

  bool remove_tray(std::string_view id) override {
    auto it = trays_.find(std::string(id));
    if (it == trays_.end()) return false;
    app_indicator_set_status(it->second, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(it->second);
    trays_.erase(it);
    return true;
  }

  Result<> open_url(std::string_view url) override {
    GError* error = nullptr;
    const std::string text(url);
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
      std::string why = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return fail("OPEN_URL_FAILED", why);
    }
    return {};
  }

  void restart(const std::vector<std::string>& args) override {
    std::vector<std::string> argv{"/proc/self/exe"};
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n > 0) argv[0].assign(buf, static_cast<std::size_t>(n));
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
  }

  App& app() { return *app_; }

  // Whether the views of `context` are driven by the automation session.
  bool automated(WebKitWebContext* context) const {
    return automation_context_ != nullptr && context == automation_context_;
  }

 private:
  struct TrayClick {
    GtkHost* host;
    std::string tray;
    std::string item;
  };

  static gboolean drain(gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(self->mutex_);
      self->wake_pending_ = false;
      tasks.swap(self->queue_);
    }
    for (auto& task : tasks) task();
    return G_SOURCE_REMOVE;
  }

  GtkWindow* parent_of(const std::optional<std::string>& label);

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->app_->config().identifier.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    if (std::sscanf(self->app_->config().version.c_str(), "%u.%u.%u", &major, &minor, &micro) ==
        3) {
      webkit_application_info_set_version(info, major, minor, micro);
    }
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkHost::on_automation_view), self);
  }

  // A browsing context the driver asks for is the main window's view: the
  // program has no other, and the driver's session starts by asking for one.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self_ptr);

  Result<WebKitWebContext*> context_for(const std::filesystem::path& dir) {
    const std::string key = dir.string();
    if (auto it = contexts_.find(key); it != contexts_.end()) return it->second;
    if (auto made = platform::create_private_folders(dir); !made) {
      return fail("WEBVIEW_DATA_DIR_FAILED", dir.string() + ": " + made.error().detail);
    }
    const std::string cache = (dir / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", key.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    const std::string scheme(kDesktopScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkHost::serve, this, nullptr);
    // The page's language list: date fields in Korean order, Korean texts of the engine.
    const gchar* const languages[] = {"ko-KR", "ko", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    contexts_.emplace(key, context);
    return context;
  }

  static void serve(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto path = app_path_of(uri ? uri : "");
    std::optional<Asset> asset;
    if (path && self->app_->config().assets) asset = self->app_->config().assets->resolve(*path);
    if (!asset) {
      static constexpr char kNotFound[] = "not found";
      GInputStream* stream =
          g_memory_input_stream_new_from_data(kNotFound, sizeof(kNotFound) - 1, nullptr);
      WebKitURISchemeResponse* response =
          webkit_uri_scheme_response_new(stream, sizeof(kNotFound) - 1);
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(response, "text/plain");
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      return;
    }
    auto* bytes_owner = new std::string(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        bytes_owner->data(), bytes_owner->size(),
        [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", app_origin().c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    if (asset->csp)
      soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  std::optional<std::pair<std::string, std::string>> write_icon(const std::string& id,
                                                                const std::string& rgba) {
    if (!tray_icon_root_) return std::nullopt;
    auto dir = tray_icon_folder(*tray_icon_root_);
    if (!platform::create_private_folders(dir)) return std::nullopt;
    const std::string name = "tray-" + id;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgba.data()), GDK_COLORSPACE_RGB,
                                 TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gchar* png = nullptr;
    gsize png_size = 0;
    const bool encoded =
        gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) return std::nullopt;
    // The indicator reads the file by name at any time: it sees the old image
    // or the whole new one, never a half-written file.
    const auto written =
        platform::write_metadata_durably(dir / (name + ".png"), std::string_view(png, png_size));
    g_free(png);
    if (!written) return std::nullopt;
    return std::make_pair(dir.string(), name);
  }

  App* app_ = nullptr;
  std::thread::id main_thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
  bool quit_ = false;
  bool ended_ = false;
  std::map<std::string, WebKitWebContext*> contexts_;
  std::map<std::string, AppIndicator*> trays_;
  std::optional<std::filesystem::path> tray_icon_root_;
  bool automation_ = false;
  WebKitWebContext* automation_context_ = nullptr;

  friend class GtkWebWindow;
};

// --- window ------------------------------------------------------------------

GtkWebWindow::GtkWebWindow(App& app, WindowConfig config, GtkHost& host, WebKitWebContext* context)
    : Window(app, std::move(config)), host_(&host), context_(context) {}

GtkWebWindow::~GtkWebWindow() {
  if (content_) g_object_unref(content_);
}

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
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&GtkWebWindow::on_message), this);

  automated_ = host_->automated(context_);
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
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebWindow::on_load_changed), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkWebWindow::on_script_dialog), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWebWindow::on_context_menu), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(&GtkWebWindow::on_file_chooser), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), c.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(c.width),
                              static_cast<int>(c.height));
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
    gtk_widget_show(GTK_WIDGET(view_));
  }
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  auto keep = window->shared_from_this();
  window->handle_close_request();
  return TRUE;  // the framework destroys the window itself when the close is allowed
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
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
  json args = request.contains("args") ? std::move(request["args"]) : json::object();
  auto shared_answer = std::make_shared<decltype(answer)>(std::move(answer));
  std::weak_ptr<App> app = window->app().weak_from_this();
  window->app().invoke(
      window->label(), request["command"].get<std::string>(), std::move(args),
      [app, shared_answer](CommandResult result) {
        json out = result ? json{{"resolved", *result}} : json{{"rejected", result.error()}};
        auto deliver = [shared_answer, out] { (*shared_answer)(out); };
        auto a = app.lock();
        if (!a) return;
        if (a->on_main_thread()) {
          deliver();
        } else {
          a->run_on_main(deliver);
        }
      });
  return TRUE;
}

Result<> GtkWebWindow::deliver_event(std::uint64_t handler, const json& message) {
  const std::string script = "window.__qv_deliver__ && window.__qv_deliver__(" +
                             std::to_string(handler) + ", " +
                             message.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
  auto self = std::static_pointer_cast<GtkWebWindow>(shared_from_this());
  auto run = [self, script] {
    if (self->closed() || !self->view_) return;
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  };
  if (app().on_main_thread()) {
    run();
    return {};
  }
  if (!app().run_on_main(run)) return fail(std::string(kMainLoopEnded), "the event loop has ended");
  return {};
}

Result<> GtkWebWindow::do_clear_cache(std::function<void(Result<>)> done) {
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view_);
  auto* callback = new std::function<void(Result<>)>(std::move(done));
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
  return {};
}

WebKitWebView* GtkHost::on_automation_view(WebKitAutomationSession*, gpointer self_ptr) {
  auto* self = static_cast<GtkHost*>(self_ptr);
  auto window = self->app_->get_window(kAutomatedWindowLabel);
  if (!window || window->closed()) return nullptr;
  auto& gtk_window = static_cast<GtkWebWindow&>(*window);
  if (!self->automated(gtk_window.context())) return nullptr;
  return gtk_window.view();
}

GtkWindow* GtkHost::parent_of(const std::optional<std::string>& label) {
  if (!label) return nullptr;
  auto window = app_->get_window(*label);
  if (!window) return nullptr;
  GtkWidget* native = static_cast<GtkWebWindow&>(*window).native();
  return native ? GTK_WINDOW(native) : nullptr;
}

}  // namespace

std::unique_ptr<Host> make_desktop_host() { return std::make_unique<GtkHost>(); }

}  // namespace qv::framework
