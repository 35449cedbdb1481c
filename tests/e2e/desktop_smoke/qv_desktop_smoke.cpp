// Desktop smoke program: the GTK host with a tiny test page, served with the
// program's content security policy; the page holds an inline script that the
// policy must refuse. The page calls
// commands through the bridge; the program clears the web view's cache storage
// and service workers once and reloads the page, then answers it with an
// event. The page's confirm() and alert() calls are answered by clicking the
// dialog the host shows, which is recorded with what it showed. Messages
// nested far too deep, posted by the page to the host's message handler, are
// refused while later calls are answered. What it
// received goes to <out-dir>/smoke-<run>.json; it exits when the page has seen
// the event, or gives up after <limit-seconds> with exit code 4, naming on
// standard error the step it waited for.
//
// Usage: qv-desktop-smoke <webview-data-dir> <out-dir> <run-name> <limit-seconds>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "config/app_config.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "framework/desktop_host.h"

namespace {

using nlohmann::json;
using qv::framework::App;
using qv::framework::Call;
using qv::framework::CommandResult;

// The step the program waits for, named when it gives up.
std::atomic<const char*> awaited{"the page's first report"};

constexpr const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>smoke</title>
<script src="/smoke.js"></script>
</head><body>smoke
<script>window.inlineRan = true;</script>
</body></html>
)HTML";

// Counts launches in IndexedDB and localStorage, reports the bridge's view of
// the page, then waits for one event from the host.
constexpr const char* kScript = R"JS(
const host = window.__QV_HOST__;
// Registered before the body's inline script is parsed, so its refusal is heard.
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample });
});
const parsed = new Promise((resolve) => {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', resolve);
  else resolve();
});
function openDb() {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open('smoke', 1);
    req.onupgradeneeded = () => req.result.createObjectStore('kv');
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}
function bump(db) {
  return new Promise((resolve, reject) => {
    const tx = db.transaction('kv', 'readwrite', { durability: 'strict' });
    const store = tx.objectStore('kv');
    const get = store.get('launches');
    let next = 0;
    get.onsuccess = () => { next = (get.result || 0) + 1; store.put(next, 'launches'); };
    tx.oncomplete = () => resolve(next);
    tx.onerror = () => reject(tx.error);
  });
}
async function main() {
  const report = {
    hasHost: !!host, label: host && host.label, platform: host && host.platform,
    frozen: host ? Object.isFrozen(host) : false,
    userAgent: navigator.userAgent, origin: location.origin, secure: window.isSecureContext,
    broadcastChannel: typeof BroadcastChannel === 'function',
    locks: !!(navigator.locks && navigator.locks.request),
  };
  await parsed;
  report.scriptFileRan = true;
  report.inlineRan = !!window.inlineRan;
  try { report.launches = await bump(await openDb()); } catch (e) { report.idbError = String(e); }
  try {
    const n = Number(localStorage.getItem('smoke-launches') || '0') + 1;
    localStorage.setItem('smoke-launches', String(n));
    report.localStorage = n;
  } catch (e) { report.localStorageError = String(e); }
  try { report.lockRan = await navigator.locks.request('smoke', async () => true); } catch (e) { report.lockError = String(e); }
  report.confirmAccepted = confirm('<b>저장</b>하지 않은 변경이 있습니다 & 계속할까요?');
  report.confirmRefused = confirm('이 창을 닫을까요?');
  report.alertAnswer = String(alert('저장했습니다.'));
  // Messages nested 100,000 and 1,000,000 levels deep, posted as the page's
  // own text straight to the host's handler: each is refused, and the next
  // call is answered.
  report.deepMessages = [];
  for (const depth of [100000, 1000000]) {
    const deep = '{"command":"smoke_args","args":{"needed":' + '['.repeat(depth) + ']'.repeat(depth) + '}}';
    try {
      report.deepMessages.push(JSON.parse(await window.webkit.messageHandlers.qv.postMessage(deep)));
    } catch (e) { report.deepMessages.push(String(e)); }
  }
  try { report.afterDeep = await host.invoke('smoke_args', { needed: 'x' }); } catch (e) { report.afterDeepError = e; }
  try { await host.invoke('no_such_command'); } catch (e) { report.unknown = e; }
  try { await host.invoke('smoke_args', {}); } catch (e) { report.invalidArgs = e; }
  try { await host.invoke('plugin:event|emit', { event: 'x' }); } catch (e) { report.emitRefused = e; }
  const cb = host.registerCallback(async (message) => {
    await host.invoke('smoke_event_seen', { message });
  });
  report.violations = violations;
  report.eventId = await host.invoke('plugin:event|listen', { event: 'smoke-ping', handler: cb });
  report.answer = await host.invoke('smoke_record', { report });
}
main().catch((e) => host && host.invoke('smoke_failed', { error: String(e && e.message || e) }));
)JS";

std::mutex file_mutex;

void write_out(const std::string& path, const json& value) {
  std::lock_guard lock(file_mutex);
  std::ofstream(path) << value.dump(2) << "\n";
}

constexpr const char* kWindowTitle = "스모크 창";

// The button the program clicks for each question of the page.
const std::map<std::string, std::string>& answers() {
  static const std::map<std::string, std::string> table = {
      {"<b>저장</b>하지 않은 변경이 있습니다 & 계속할까요?", "확인"},
      {"이 창을 닫을까요?", "취소"},
      {"저장했습니다.", "확인"},
  };
  return table;
}

bool holds_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool found = false;
  for (GList* c = children; c && !found; c = c->next) found = holds_web_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// The texts and buttons a dialog shows, in widget order.
void collect(GtkWidget* widget, json& texts, json& markup, std::vector<GtkButton*>& buttons) {
  if (GTK_IS_BUTTON(widget)) {
    buttons.push_back(GTK_BUTTON(widget));
    return;
  }
  if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget)) {
    texts.push_back(gtk_label_get_text(GTK_LABEL(widget)));
    markup.push_back(gtk_label_get_use_markup(GTK_LABEL(widget)) != FALSE);
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c; c = c->next) collect(GTK_WIDGET(c->data), texts, markup, buttons);
  g_list_free(children);
}

// Answers every shown window that is not a web view's with the button the
// table names for its message, and records what it showed.
void answer_dialogs(const std::shared_ptr<json>& result, const std::string& out) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t; t = t->next) {
    GtkWidget* window = GTK_WIDGET(t->data);
    if (!gtk_widget_get_visible(window) || holds_web_view(window) ||
        g_object_get_data(G_OBJECT(window), "smoke-answered")) {
      continue;
    }
    json texts = json::array();
    json markup = json::array();
    std::vector<GtkButton*> buttons;
    collect(window, texts, markup, buttons);
    json labels = json::array();
    for (GtkButton* b : buttons) {
      const char* label = gtk_button_get_label(b);
      labels.push_back(label ? label : "");
    }
    GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(window));
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    json seen = {{"title", title ? title : ""},
                 {"texts", texts},
                 {"markup", markup},
                 {"buttons", labels},
                 {"ownedByWebWindow", owner && holds_web_view(GTK_WIDGET(owner))}};
    GtkButton* chosen = nullptr;
    for (const auto& [message, button] : answers()) {
      if (std::find(texts.begin(), texts.end(), json(message)) == texts.end()) continue;
      for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (labels[i] == button) chosen = buttons[i];
      }
      seen["clicked"] = button;
    }
    (*result)["dialogs"].push_back(seen);
    write_out(out, *result);
    g_object_set_data(G_OBJECT(window), "smoke-answered", GINT_TO_POINTER(1));
    if (chosen) gtk_button_clicked(chosen);
  }
  g_list_free(toplevels);
}

}  // namespace

int main(int argc, char** argv) {
  int limit_seconds = 0;
  if (argc == 5) limit_seconds = std::atoi(argv[4]);
  if (limit_seconds <= 0) {
    std::cerr
        << "usage: qv-desktop-smoke <webview-data-dir> <out-dir> <run-name> <limit-seconds>\n";
    return 2;
  }
  const std::filesystem::path data_dir = argv[1];
  const std::string out =
      (std::filesystem::path(argv[2]) / ("smoke-" + std::string(argv[3]) + ".json")).string();

  auto table = std::make_shared<qv::framework::MapAssetTable>();
  table->add("/index.html", kIndex);
  table->add("/smoke.js", kScript);
  table->set_script_hashes({qv::framework::script_hash_source(kScript)});

  qv::framework::AppConfig config;
  config.identifier = "org.example.qv-desktop-smoke-" + std::to_string(::getpid());
  config.product_name = "smoke";
  config.version = "0.0.0";
  // The program's own policy, as it serves its pages.
  config.csp = std::string(qv::config::kContentSecurityPolicy);
  config.assets = std::make_shared<qv::framework::EmbeddedAssetServer>(table, config.csp);
  config.permissions["plugin:event|listen"] = {"main"};
  config.permissions["plugin:event|unlisten"] = {"main"};
  qv::framework::WindowConfig main;
  main.label = "main";
  main.url = "/?mode=staff";
  main.title = kWindowTitle;
  main.width = 640;
  main.height = 480;
  main.data_directory = data_dir;
  config.windows.push_back(main);

  qv::framework::AppOptions options;
  options.local_data_dir = std::filesystem::path(argv[2]) / "local";
  auto app = App::create(qv::framework::make_desktop_host(), config, options);

  auto result = std::make_shared<json>(json::object());
  // First report: clear the web view's cache storage and service workers and
  // reload (the page reports again); second report: answer with an event.
  app->async_command("smoke_record", [result, out](Call& call) -> CommandResult {
    auto report = call.value("report");
    if (!report) return std::unexpected(report.error());
    (*result)["window"] = call.window();
    if (!result->contains("report")) {
      awaited = "the page's report after the reload";
      (*result)["report"] = *report;
      write_out(out, *result);
      auto window = call.app().get_window("main");
      auto cleared =
          window->clear_cache_storage_and_service_workers([result, out, window](qv::Result<> done) {
            (*result)["cleared"] = done.has_value();
            write_out(out, *result);
            (void)window->reload();
          });
      if (!cleared) return std::unexpected(json{{"code", cleared.error().code}});
      return json("clearing");
    }
    awaited = "the page to hear the event";
    (*result)["afterClear"] = *report;
    write_out(out, *result);
    // The page listens now: answer it with an event.
    if (auto sent = call.app().emit_to("main", "smoke-ping", json{{"n", 1}}); !sent) {
      return std::unexpected(json{{"code", sent.error().code}});
    }
    return json("recorded");
  });
  app->sync_command("smoke_args", [](Call& call) -> CommandResult {
    auto needed = call.text("needed");
    if (!needed) return std::unexpected(needed.error());
    return json(nullptr);
  });
  app->sync_command("smoke_event_seen", [result, out](Call& call) -> CommandResult {
    (*result)["event"] = call.args().value("message", json(nullptr));
    (*result)["eventOnMainThread"] = call.app().on_main_thread();
    write_out(out, *result);
    call.app().exit(0);
    return json(nullptr);
  });
  app->sync_command("smoke_failed", [result, out](Call& call) -> CommandResult {
    (*result)["failed"] = call.args();
    write_out(out, *result);
    call.app().exit(3);
    return json(nullptr);
  });

  // The page's questions block it until answered; the host's dialogs run their
  // own loop on this thread, which still dispatches this check.
  struct Watch {
    std::shared_ptr<json> result;
    std::string out;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 100,
      [](gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        answer_dialogs(watch->result, watch->out);
        return G_SOURCE_CONTINUE;
      },
      new Watch{result, out}, [](gpointer data) { delete static_cast<Watch*>(data); });

  std::thread([limit_seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(limit_seconds));
    std::cerr << "qv-desktop-smoke: gave up after " << limit_seconds << " s waiting for "
              << awaited.load() << "\n";
    std::_Exit(4);
  }).detach();
  const int code = app->run();
  std::_Exit(code);
}
