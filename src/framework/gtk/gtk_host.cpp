#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "framework/app.h"
#include "framework/desktop_host.h"
#include "framework/gtk/gtk_app_origin.h"
#include "framework/gtk/gtk_automation.h"
#include "framework/gtk/gtk_dialogs.h"
#include "framework/gtk/gtk_language.h"
#include "framework/gtk/gtk_time_zone.h"
#include "framework/gtk/gtk_tray.h"
#include "framework/gtk/gtk_window.h"
#include "framework/tray_icon_folders.h"
#include "platform/durable_write.h"
#include "platform/file_io.h"
#include "platform/process.h"

namespace qv::framework {
namespace {

class GtkHost final : public Host {
 public:
  std::string_view name() const override { return "gtk"; }

  Result<> init(App& app) override {
    app_ = &app;
    main_thread_ = std::this_thread::get_id();
    if (auto prepared = automation_.prepare(app); !prepared) return prepared;
    // The engine rasterises pages through GL by default; without a GPU (a
    // virtual display, a software GL) that takes most of a start, and the
    // first frames of the client come seconds late. The CPU rasteriser paints
    // the same pages in a fraction of that. Set before the engine's web
    // process is started, which inherits it; a value already set is kept.
    if (!platform::environment_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) {
      (void)platform::set_environment_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    }
    speak_korean();
    use_shop_time_zone();
    if (!gtk_init_check(nullptr, nullptr))
      return fail("DISPLAY_UNAVAILABLE", "cannot open display");
    loop_ = g_main_loop_new(nullptr, FALSE);
    // The session's end (log-out, shut-down) sends SIGTERM; it reaches the
    // program as an event of the main loop, which ends it in order. Nobody
    // answers a dialog any more: an open one is closed first, so that a page's
    // question no longer holds its page from answering the end.
    g_unix_signal_add(
        SIGTERM,
        [](gpointer self) -> gboolean {
          end_running_dialogs();
          static_cast<GtkHost*>(self)->app_->terminate();
          return G_SOURCE_CONTINUE;
        },
        this);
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
    // A running dialog's nested loop would hold the main loop until answered: it is closed.
    g_main_context_invoke(
        nullptr,
        [](gpointer loop) -> gboolean {
          end_running_dialogs();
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
    automation_.offer(*context, config.label);
    auto window =
        std::make_shared<GtkWebWindow>(app, config, *context, automation_.drives(*context));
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
    AppIndicator* indicator = new_tray_indicator(tray.id.c_str(), icon_name.c_str());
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

  bool tray_shown(std::string_view id) const override {
    auto it = trays_.find(std::string(id));
    return it != trays_.end() && tray_indicator_shown(it->second);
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
    // Returns only when the new run could not be started; the program ends.
    if (auto again = platform::run_own_executable_again(args); !again) {
      std::cerr << "restarting the program failed: " << again.error().detail << "\n";
    }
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
    register_app_origin(context, *app_);
    // The page's language list: date fields in Korean order, Korean texts of the engine.
    const gchar* const languages[] = {"ko-KR", "ko", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    contexts_.emplace(key, context);
    return context;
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
  GtkAutomation automation_;
};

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
