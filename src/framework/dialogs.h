// Message boxes, the folder picker and the tray, as the program describes them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::framework {

class App;

enum class MessageBoxButtons { Ok, YesNo, YesNoCancel };
enum class MessageBoxIcon { None, Info, Warning, Error, Question };
enum class MessageBoxAnswer { Ok, Yes, No, Cancel };

struct MessageBox {
  std::string title;
  std::string message;
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
  MessageBoxIcon icon = MessageBoxIcon::None;
  std::optional<std::string> parent;  // label of the owning window, if any
  // The button that Enter chooses; absent: the first one.
  std::optional<MessageBoxAnswer> default_answer;
};

struct FolderPicker {
  std::string title;
  std::optional<std::filesystem::path> start;
  std::optional<std::string> parent;
};

std::string_view to_string(MessageBoxButtons buttons);
std::string_view to_string(MessageBoxIcon icon);
std::string_view to_string(MessageBoxAnswer answer);
std::optional<MessageBoxAnswer> message_box_answer_from(std::string_view text);

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::string icon_rgba;  // 32 x 32 RGBA, or empty for none
  std::vector<TrayMenuItem> items;
  // Called on the main thread with the id of the clicked menu item.
  std::function<void(App&, const std::string&)> on_menu;
};

}  // namespace qv::framework
