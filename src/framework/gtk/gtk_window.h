// A window of the GTK host: a GTK window holding one web view on the
// application origin, with the script bridge, the engine's dialogs, right-click
// menu and file chooser answered the shop's way. Included only by the GTK
// host's sources; main thread only, except `deliver_event`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

#include "framework/gtk/gtk_input_order.h"
#include "framework/window.h"

namespace qv::framework {

class GtkWebWindow final : public Window {
 public:
  // `context` is the web context (and so the data) of the window's view, owned
  // by the host; `automated`: the automation session drives that context's views.
  GtkWebWindow(App& app, WindowConfig config, WebKitWebContext* context, bool automated);
  ~GtkWebWindow() override;

  Result<> deliver_event(std::uint64_t handler, const nlohmann::json& message) override;
  // Creates the view and the window and loads the configured page.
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

  WebKitWebContext* context_;
  bool automated_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  InputOrder input_order_;
};

}  // namespace qv::framework
