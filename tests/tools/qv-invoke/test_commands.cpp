/*
 * Builds an App on the host it is given, with one configured window, a small in-memory page and a
 * set of test_* commands that let a caller drive the framework from outside. Settings are gathered
 * first and moved into App::create; the hooks, tray and commands are then registered on the
 * result. Commands that take arguments check them first and hand a parse error straight back, then
 * act through call.app() and answer in JSON. Closing a window only hides it, so the tray's "show"
 * item and test_window_visible still find it afterwards.
 */
#include <stdexcept>

#include "app_entry.h"
#include "framework/assets.h"

namespace qv::invoke_tool {
namespace {

using framework::App;
using framework::Call;
using framework::CommandResult;
using nlohmann::json;

// Any text other than the two names, a misspelling included, falls through to Ok rather than being
// refused.
framework::MessageBoxButtons buttons_from(const std::string& text) {
  if (text == "yes_no") return framework::MessageBoxButtons::YesNo;
  if (text == "yes_no_cancel") return framework::MessageBoxButtons::YesNoCancel;
  return framework::MessageBoxButtons::Ok;
}

// The result of hide() is dropped, so the close is prevented even when hiding failed.
framework::CloseDecision hide_instead_of_closing(framework::Window& window) {
  (void)window.hide();
  return framework::CloseDecision::Prevent;
}

}  // namespace

std::shared_ptr<App> build_test_application(std::unique_ptr<framework::Host> host,
                                            const std::string& identifier,
                                            const app::BuildOptions& options) {
  framework::AppConfig config;
  config.identifier = identifier;
  config.product_name = "qv-invoke test";
  config.version = "0.0.0";
  framework::WindowConfig main;
  main.label = "main";
  main.url = "/?mode=staff";
  main.title = config.product_name;
  config.windows.push_back(main);
  // Listening is granted by window label. Only "main" is configured at start; "work-chart" is
  // listed so that a window opened later under that label may listen too. A window with another
  // label is not in these lists.
  for (const char* label : {"main", "work-chart"}) {
    config.permissions["plugin:event|listen"].push_back(label);
    config.permissions["plugin:event|unlisten"].push_back(label);
  }
  auto table = std::make_shared<framework::MapAssetTable>();
  table->add("/index.html", "<!doctype html><title>qv-invoke</title>");
  config.assets = std::make_shared<framework::EmbeddedAssetServer>(table, "default-src 'self'");

  framework::AppOptions app_options;
  app_options.args = options.args;
  app_options.local_data_dir = options.local_data_dir;
  app_options.resource_dir = options.resource_dir;
  // host, config and app_options are moved from here, so later code must not read them;
  // test_open_window takes its settings from call.app().config() instead.
  auto app = App::create(std::move(host), std::move(config), std::move(app_options));

  app->single_instance([](App& a, const std::vector<std::string>& args, const std::string& cwd) {
    (void)a.emit("test-second-instance", json{{"args", args}, {"cwd", cwd}});
  });
  // Goes only to the window whose page is loading; a kind other than Finished is reported as
  // "started".
  app->on_page_load([](framework::Window& window, const framework::PageLoadEvent& event) {
    (void)window.app().emit_to(
        window.label(), "test-page-load",
        json{{"url", event.url},
             {"kind", event.kind == framework::PageLoadKind::Finished ? "finished" : "started"}});
  });
  app->on_setup([](App& a) -> std::expected<void, std::string> {
    if (auto main = a.get_window("main")) main->on_close_requested(hide_instead_of_closing);
    framework::TraySpec tray;
    tray.id = "qv-test-tray";
    tray.tooltip = "qv-invoke";
    tray.items = {{"show", "Show", true}, {"quit", "Quit", true}};
    tray.on_menu = [](App& app, const std::string& item) {
      if (item == "quit") {
        app.exit(0);
      } else if (item == "show") {
        if (auto main = app.get_window("main")) (void)main->show();
      }
    };
    // A tray that cannot be added turns into the setup's own error text, so the failure is not
    // swallowed.
    if (auto r = a.add_tray(std::move(tray)); !r) return std::unexpected(r.error().detail);
    return {};
  });

  app->sync_command("test_echo", [](Call& call) -> CommandResult {
    return json{{"window", call.window()}, {"args", call.args()}};
  });
  app->async_command("test_echo_async", [](Call& call) -> CommandResult {
    auto value = call.text("value");
    if (!value) return std::unexpected(value.error());
    // The closure holds its own copy of the text, so it does not depend on this handler's local
    // variable.
    auto echoed = call.blocking([v = *value] { return v; });
    if (!echoed) return std::unexpected(json{{"code", "TASK_FAILED"}});
    return json(*echoed);
  });
  app->async_command("test_nothing", [](Call&) -> CommandResult { return json(nullptr); });
  // Throws instead of returning an error value, unlike the other commands, so that an exception
  // leaving a handler can be tested.
  app->async_command("test_throw",
                     [](Call&) -> CommandResult { throw std::runtime_error("test failure"); });
  app->sync_command("test_emit", [](Call& call) -> CommandResult {
    auto event = call.text("event");
    if (!event) return std::unexpected(event.error());
    // Two layers: the outer value fails on a bad argument, the inner one is empty when no target
    // was given. Hence *target chooses between emit_to and emit, and **target is the label.
    auto target = call.optional_text("target");
    if (!target) return std::unexpected(target.error());
    json payload = call.optional_value("payload").value_or(json(nullptr));
    auto sent =
        *target ? call.app().emit_to(**target, *event, payload) : call.app().emit(*event, payload);
    if (!sent) return std::unexpected(json{{"code", sent.error().code}});
    return json(nullptr);
  });
  app->async_command("test_message_box", [](Call& call) -> CommandResult {
    auto message = call.text("message");
    if (!message) return std::unexpected(message.error());
    auto buttons = call.optional_text("buttons");
    if (!buttons) return std::unexpected(buttons.error());
    framework::MessageBox box;
    box.title = "qv-invoke";
    box.message = *message;
    box.buttons = buttons_from(buttons->value_or("ok"));
    box.icon = framework::MessageBoxIcon::Warning;
    return json(framework::to_string(call.app().message_box(box)));
  });
  app->async_command("test_open_window", [](Call& call) -> CommandResult {
    auto label = call.text("label");
    if (!label) return std::unexpected(label.error());
    // The dereference below relies on the "main" entry pushed into config.windows above; renaming
    // or removing that entry breaks this command.
    const auto* main = framework::find_window_config(call.app().config(), "main");
    // A copy, so the new label and URL do not change the app's own entry for "main".
    framework::WindowConfig config = *main;
    config.label = *label;
    config.url = "index.html?mode=staff&page=chart";
    auto window = call.app().create_window(config);
    if (!window) return std::unexpected(json{{"code", window.error().code}});
    (*window)->on_close_requested(hide_instead_of_closing);
    return json{{"label", *label}};
  });
  app->sync_command("test_window_visible", [](Call& call) -> CommandResult {
    auto label = call.text("label");
    if (!label) return std::unexpected(label.error());
    auto window = call.app().get_window(*label);
    // Null answers both an unknown label and a visibility query that failed; true or false comes
    // only from a successful query.
    if (!window) return json(nullptr);
    auto visible = window->is_visible();
    return visible ? json(*visible) : json(nullptr);
  });
  app->sync_command("test_exit", [](Call& call) -> CommandResult {
    auto code = call.optional_u64("code");
    if (!code) return std::unexpected(code.error());
    call.app().exit(static_cast<int>(code->value_or(0)));
    return json(nullptr);
  });
  return app;
}

}  // namespace qv::invoke_tool
