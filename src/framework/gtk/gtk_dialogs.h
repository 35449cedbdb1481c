// The GTK host's modal dialogs. Main thread only: each runs a nested main
// loop until the user answers.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

#include "framework/dialogs.h"

namespace qv::framework {

// Shows `box` above `parent` (none: a free-standing dialog); closing it
// without a button answers Ok for a plain box, No for Yes/No, else Cancel.
MessageBoxAnswer run_message_box(GtkWindow* parent, const MessageBox& box);

// Answers a page's alert, confirm, prompt or leave-page question as the
// window's own dialog above `parent`: the window's title, the buttons "확인"
// and "취소", the message as plain text. Closing it without a button cancels.
void run_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog);

// The folder the user chose, or nothing when cancelled.
std::optional<std::filesystem::path> run_folder_picker(GtkWindow* parent,
                                                       const FolderPicker& picker);

}  // namespace qv::framework
