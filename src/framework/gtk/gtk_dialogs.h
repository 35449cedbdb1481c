// The GTK host's modal dialogs. Main thread only: each runs a nested main
// loop until the user answers, or until the program ends.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/dialogs.h"

namespace qv::framework {

// Runs `dialog` until it is answered and gives its response: every dialog of
// the host runs here. Once the program ends (`end_running_dialogs`) a dialog
// is no longer shown and answers GTK_RESPONSE_DELETE_EVENT at once, as one
// closed without a button does.
int run_dialog(GtkDialog* dialog);

// Closes every running dialog as if closed without a button (its caller gets
// the answer of a user's close: "취소", "아니요" or "확인" for a plain box, a
// cancelled file choice) and answers every later one so: the program ends and
// nobody is left to answer. Without it a dialog's nested loop would keep the
// program's loop from ending.
void end_running_dialogs();

// Shows `box` above `parent` (none: a free-standing dialog); closing it
// without a button answers Ok for a plain box, No for Yes/No, else Cancel.
// Its message wraps between words, as the script dialog's does.
MessageBoxAnswer run_message_box(GtkWindow* parent, const MessageBox& box);

// The window's own dialog for a page's alert, confirm, prompt or leave-page
// question, not yet shown: the title of `parent`, the buttons "확인" and (but
// for an alert) "취소", `message` as plain text wrapped between words (a word
// longer than a line still breaks inside). The caller runs and destroys it.
GtkWidget* new_script_dialog(GtkWindow* parent, WebKitScriptDialogType kind, const char* message);

// Answers a page's alert, confirm, prompt or leave-page question as the
// window's own dialog above `parent`: the window's title, the buttons "확인"
// and "취소", the message as plain text. Closing it without a button cancels.
void run_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog);

// The folder the user chose, or nothing when cancelled. The picker stays within
// the work area of the monitor of `parent`.
std::optional<std::filesystem::path> run_folder_picker(GtkWindow* parent,
                                                       const FolderPicker& picker);

// The file types a page's file field asks for (its accept list, as the engine
// hands it over: name patterns such as "*.csv" and MIME types), offered as one
// filter of the chooser.
struct FileTypeChoice {
  std::string name;  // e.g. "CSV 파일 (*.csv)"
  // Name patterns matching either letter case ("*.[cC][sS][vV]").
  std::vector<std::string> patterns;
  std::vector<std::string> mime_types;
};

// The filter for a file field's accept list, or nothing when it names no type
// (every file may then be chosen). Extensions come from the patterns and from
// the MIME types the shop's pages use; the name lists them in capitals, or
// says "이미지 파일" when only images are asked for.
std::optional<FileTypeChoice> file_types_for(const std::vector<std::string>& patterns,
                                             const std::vector<std::string>& mime_types);

// The window's file chooser for a page's file field, not yet shown: the title
// "파일 선택", the buttons "취소" and "열기", the filter of `types` when given,
// several files at once when `multiple`, within the work area of the monitor
// of `parent`. The caller runs and destroys it.
GtkWidget* new_file_chooser(GtkWindow* parent, const std::optional<FileTypeChoice>& types,
                            bool multiple);

// Answers a page's file field with the window's own file chooser above
// `parent`; closing it without "열기" cancels the request.
void run_file_chooser(GtkWindow* parent, WebKitFileChooserRequest* request);

}  // namespace qv::framework
