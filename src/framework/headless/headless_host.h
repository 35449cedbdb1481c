// The headless host: windows are plain objects, dialogs answer from a script,
// and every side effect (windows shown or hidden, events, dialogs, tray, URL
// opens, exits) is recorded. A window can also be attached by a real browser
// (see `attach`). Used by tests and by the qv-invoke driver.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/host.h"
#include "framework/window.h"

namespace qv::framework {

class AttachServer;

struct AttachInfo {
  std::uint16_t port = 0;
  std::string secret;  // the window's secret for /__qv/* requests
  std::string origin;  // "http://127.0.0.1:<port>"
};

class HeadlessHost final : public Host {
 public:
  HeadlessHost();
  ~HeadlessHost() override;

  // --- what a test or the driver reads ---
  // Every record so far: JSON objects with a member `kind` (see the .cpp).
  std::vector<nlohmann::json> records() const;
  // Called for every new record, from the thread that made it.
  void set_record_sink(std::function<void(const nlohmann::json&)> sink);

  // --- scripting ---
  // Answers for the next message boxes, in order; an unscripted box answers
  // Cancel (No for Yes/No, Ok for Ok) and is recorded as unscripted.
  void queue_dialog_answers(std::vector<MessageBoxAnswer> answers);
  void queue_folder_answers(std::vector<std::optional<std::filesystem::path>> answers);
  // Whether the desktop has a notification area that shows the trays (as a
  // desktop with an indicator host does); true unless set otherwise.
  void set_tray_area(bool present);

  // --- simulating the user and the web views (any thread; carried to the main thread) ---
  Result<> click_tray(const std::string& tray_id, const std::string& item_id);
  // A load of the window's page; one that starts stands for a new document,
  // which takes the old page's listeners with it.
  Result<> page_load(const std::string& label, PageLoadKind kind, const std::string& url);
  // The close button of a window.
  Result<> request_close(const std::string& label);
  // Serves the window's application origin and its bridge on 127.0.0.1 (an
  // ephemeral port unless `port` names one) for a browser; the same window can
  // be attached once.
  Result<AttachInfo> attach(const std::string& label, std::uint16_t port = 0);

  // --- Host ---
  std::string_view name() const override { return "headless"; }
  Result<> init(App& app) override;
  void run_loop() override;
  void quit(int code) override;
  bool post(std::function<void()> task) override;
  bool on_main_thread() const override;
  Result<std::shared_ptr<Window>> create_window(App& app, const WindowConfig& config) override;
  MessageBoxAnswer message_box(const MessageBox& box) override;
  std::optional<std::filesystem::path> pick_folder(const FolderPicker& picker) override;
  Result<> add_tray(const TraySpec& tray) override;
  bool remove_tray(std::string_view id) override;
  bool tray_shown(std::string_view id) const override;
  Result<> open_url(std::string_view url) override;
  void event_emitted(std::string_view target, std::string_view event,
                     const nlohmann::json& payload) override;
  void restart(const std::vector<std::string>& args) override;

  // Records one side effect; used by the headless windows.
  void record(nlohmann::json entry);

 private:
  App* app_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool ended_ = false;
  std::thread::id main_thread_;
  std::vector<nlohmann::json> records_;
  std::function<void(const nlohmann::json&)> sink_;
  bool tray_area_ = true;
  std::deque<MessageBoxAnswer> dialog_answers_;
  std::deque<std::optional<std::filesystem::path>> folder_answers_;
  std::map<std::string, std::unique_ptr<AttachServer>> attached_;
};

}  // namespace qv::framework
