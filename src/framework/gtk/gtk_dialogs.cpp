/*
 * Builds the GTK host's modal dialogs, waits for their answers and translates them for the
 * framework or the web engine. Message boxes, page script dialogs, the folder picker and the file
 * chooser share one path: build a widget, hand it to run_dialog, read the response while the
 * widget still exists, then destroy it. run_dialog keeps a shared list of the dialogs being run,
 * which end_running_dialogs uses to answer them all and to refuse later ones. For a page's file
 * field, the accept list first passes through file_types_for, which turns it into the single
 * filter that new_file_chooser installs.
 */
#include "framework/gtk/gtk_dialogs.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/gtk/gtk_work_area.h"

namespace qv::framework {

namespace {

// A word longer than this may still break inside: a dialog's line holds about
// thirty Korean syllables, and a word wider than the line must not run past it.
constexpr glong kWholeWordChars = 16;

// Korean is read, and so wrapped, word by word; Pango's own rules let a line
// end between any two syllables ("않습 / 니다"). Every word of the dialog's
// message is kept whole on its line unless it is longer than kWholeWordChars.
void keep_words_whole(GtkMessageDialog* dialog) {
  // The returned list is a fresh one that must be freed, but the labels in it still belong to the
  // dialog, so only the list is released at the end.
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
  for (GList* node = children; node; node = node->next) {
    if (!GTK_IS_LABEL(node->data)) continue;
    GtkLabel* label = GTK_LABEL(node->data);
    const char* text = gtk_label_get_text(label);
    PangoAttrList* words = pango_attr_list_new();
    const char* at = text;
    while (*at) {
      while (*at && g_unichar_isspace(g_utf8_get_char(at))) at = g_utf8_next_char(at);
      const char* start = at;
      // Counts characters, while the attribute's indexes are bytes. In "ab 않습니다" the second word
      // starts at byte 3 and ends at byte 15, yet its length is 4.
      glong length = 0;
      while (*at && !g_unichar_isspace(g_utf8_get_char(at))) {
        at = g_utf8_next_char(at);
        ++length;
      }
      // A one-character word has no inside to protect. A word of 16 characters is still kept
      // whole; one of 17 gets no attribute and may be split.
      if (length > 1 && length <= kWholeWordChars) {
        PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
        whole->start_index = static_cast<guint>(start - text);
        whole->end_index = static_cast<guint>(at - text);
        pango_attr_list_insert(words, whole);  // takes the attribute
      }
    }
    // The label holds its own reference to the list, so the unref below gives up only the local
    // one.
    gtk_label_set_attributes(label, words);
    pango_attr_list_unref(words);
    // A longer word breaks where it must rather than widen the dialog.
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
  }
  g_list_free(children);
}

// The dialogs running now, the innermost last, and whether the program ends.
struct RunningDialogs {
  // Borrowed pointers: an entry stays only while its run_dialog call is in progress, and the
  // caller that built the dialog destroys it afterwards.
  std::vector<GtkDialog*> open;
  // Set once by end_running_dialogs and not cleared again, so refusing dialogs is permanent for
  // the process.
  bool ending = false;
};

// One instance serves every dialog of the process. It has no lock and relies on all callers being
// on the main thread.
RunningDialogs& running_dialogs() {
  static RunningDialogs running;
  return running;
}

}  // namespace

// Leaves the dialog's ownership with the caller, who must destroy it on every path, including the
// early return where it was not shown.
int run_dialog(GtkDialog* dialog) {
  RunningDialogs& running = running_dialogs();
  if (running.ending) return GTK_RESPONSE_DELETE_EVENT;
  running.open.push_back(dialog);
  const int response = gtk_dialog_run(dialog);
  // Runs only after gtk_dialog_run has returned, so a dialog is listed for exactly as long as its
  // nested loop may need ending. It must come before the caller destroys the widget, or the list
  // would hold a dangling pointer.
  std::erase(running.open, dialog);
  return response;
}

void end_running_dialogs() {
  RunningDialogs& running = running_dialogs();
  // Set before any dialog is answered, so that code reacting to an answer cannot start another
  // nested loop.
  running.ending = true;
  // Innermost first: each answer ends that dialog's loop, and a loop it runs
  // inside returns as soon as its own dialog is answered too.
  const std::vector<GtkDialog*> open = running.open;
  // Walks the copy because a response is signalled synchronously, and a change to the shared list
  // meanwhile would invalidate the iterators.
  for (auto it = open.rbegin(); it != open.rend(); ++it)
    gtk_dialog_response(*it, GTK_RESPONSE_DELETE_EVENT);
}

MessageBoxAnswer run_message_box(GtkWindow* parent, const MessageBox& box) {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  switch (box.icon) {
    case MessageBoxIcon::Info:
      type = GTK_MESSAGE_INFO;
      break;
    case MessageBoxIcon::Warning:
      type = GTK_MESSAGE_WARNING;
      break;
    case MessageBoxIcon::Error:
      type = GTK_MESSAGE_ERROR;
      break;
    case MessageBoxIcon::Question:
      type = GTK_MESSAGE_QUESTION;
      break;
    case MessageBoxIcon::None:
      break;
  }
  // The message is passed through "%s" so that a percent sign in it is shown as text and not read
  // as a format directive.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             box.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  keep_words_whole(GTK_MESSAGE_DIALOG(dialog));
  switch (box.buttons) {
    case MessageBoxButtons::Ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "확인", GTK_RESPONSE_OK);
      break;
    case MessageBoxButtons::YesNo:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "예", GTK_RESPONSE_YES, "아니요", GTK_RESPONSE_NO,
                             nullptr);
      break;
    case MessageBoxButtons::YesNoCancel:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "예", GTK_RESPONSE_YES, "아니요", GTK_RESPONSE_NO,
                             "취소", GTK_RESPONSE_CANCEL, nullptr);
      break;
  }
  // Comes after the buttons are added, since GTK looks for an existing button with the given
  // response and a default set earlier would find none.
  if (box.default_answer) {
    switch (*box.default_answer) {
      case MessageBoxAnswer::Ok:
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        break;
      case MessageBoxAnswer::Yes:
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
        break;
      case MessageBoxAnswer::No:
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
        break;
      case MessageBoxAnswer::Cancel:
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        break;
    }
  }
  const int response = run_dialog(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_OK:
      return MessageBoxAnswer::Ok;
    case GTK_RESPONSE_YES:
      return MessageBoxAnswer::Yes;
    case GTK_RESPONSE_NO:
      return MessageBoxAnswer::No;
    // GTK_RESPONSE_CANCEL has no case of its own. Only the Yes/No/Cancel box has that button, and
    // there the last return gives Cancel, just as closing the window does.
    default:
      // Closed without a button: Ok for a plain box, No for Yes/No, else Cancel.
      if (box.buttons == MessageBoxButtons::Ok) return MessageBoxAnswer::Ok;
      if (box.buttons == MessageBoxButtons::YesNo) return MessageBoxAnswer::No;
      return MessageBoxAnswer::Cancel;
  }
}

GtkWidget* new_script_dialog(GtkWindow* parent, WebKitScriptDialogType kind, const char* message) {
  const bool asks = kind != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL,
                                          asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_NONE, "%s", message ? message : "");
  // Both the parent and its title may be null, and either case ends in an empty title.
  const char* title = parent ? gtk_window_get_title(parent) : nullptr;
  gtk_window_set_title(GTK_WINDOW(box), title ? title : "");
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  keep_words_whole(GTK_MESSAGE_DIALOG(box));
  gtk_dialog_add_button(GTK_DIALOG(box), "확인", GTK_RESPONSE_OK);
  if (asks) gtk_dialog_add_button(GTK_DIALOG(box), "취소", GTK_RESPONSE_CANCEL);
  // Makes Enter confirm. The prompt's text entry depends on this default too.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  return box;
}

// Builds the box with new_script_dialog, adds a text entry for a prompt, and writes the answer
// back into the engine's dialog object. An alert has nothing to write back.
void run_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType kind = webkit_script_dialog_get_dialog_type(dialog);
  GtkWidget* box = new_script_dialog(parent, kind, webkit_script_dialog_get_message(dialog));
  GtkWidget* entry = nullptr;
  if (kind == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
    // Enter in the entry triggers the default response, which new_script_dialog set to OK.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                      entry);
    // Running the dialog shows the dialog itself but not a child added by hand, so without this
    // the entry would stay invisible.
    gtk_widget_show(entry);
  }
  // Anything but OK counts as a refusal: cancel, a close, or the immediate answer given once the
  // program is ending.
  const bool confirmed = run_dialog(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
  switch (kind) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, the page's prompt() answers null.
      if (confirmed)
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  // Destroyed only after the switch, because the prompt's text is read from the entry inside this
  // box.
  gtk_widget_destroy(box);
}

std::optional<std::filesystem::path> run_folder_picker(GtkWindow* parent,
                                                       const FolderPicker& picker) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      picker.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "취소",
      GTK_RESPONSE_CANCEL, "선택", GTK_RESPONSE_ACCEPT, nullptr);
  fit_to_work_area(GTK_WINDOW(dialog), parent);
  // Folders of the file system only, as the Windows picker's options ask.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (picker.start) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), picker.start->c_str());
  }
  std::optional<std::filesystem::path> chosen;
  if (run_dialog(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // The name is a newly allocated string to be freed here. It can be null even after "선택", and
    // the result then stays empty as if cancelled.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

namespace {

constexpr const char* kFileChooserTitle = "파일 선택";
constexpr const char* kImageFiles = "이미지 파일";
constexpr const char* kAcceptedFiles = "허용된 파일";

// Extensions of the MIME types the shop's pages ask for.
constexpr std::pair<std::string_view, std::string_view> kMimeExtensions[] = {
    {"text/csv", "csv"},          {"text/markdown", "md"}, {"text/plain", "txt"},
    {"application/json", "json"}, {"image/png", "png"},    {"image/jpeg", "jpg"},
    {"image/jpeg", "jpeg"},       {"image/webp", "webp"},
};

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text pass through intact.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// "csv" -> "*.[cC][sS][vV]": GTK 3 compares name patterns by letter case.
std::string either_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // Only letters need a bracket pair; other characters are copied, so "mp3" becomes
    // "*.[mM][pP]3".
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Keeps first-seen order, which is the order the filter's name later shows. Empty values are
// dropped, so a bare "." pattern adds nothing.
void add_unique(std::vector<std::string>& list, std::string value) {
  if (value.empty()) return;
  for (const auto& held : list)
    if (held == value) return;
  list.push_back(std::move(value));
}

}  // namespace

std::optional<FileTypeChoice> file_types_for(const std::vector<std::string>& patterns,
                                             const std::vector<std::string>& mime_types) {
  std::vector<std::string> extensions;
  for (const auto& pattern : patterns) {
    // The engine turns an accepted ".csv" into "*.csv".
    std::string_view p(pattern);
    if (p.starts_with("*."))
      p.remove_prefix(2);
    else if (p.starts_with("."))
      p.remove_prefix(1);
    // What is left must be a plain ending: "*.tar.gz" gives "tar.gz", while "*" or "*.tar.*" still
    // holds a wildcard and is skipped.
    if (p.find_first_of("*?[]/\\") != std::string_view::npos) continue;
    add_unique(extensions, lower_ascii(p));
  }
  // Starts false for an empty list, so that naming no MIME type does not count as asking for
  // images only.
  bool only_images = !mime_types.empty();
  std::vector<std::string> mimes;
  for (const auto& mime : mime_types) {
    const std::string type = lower_ascii(mime);
    if (!type.starts_with("image/")) only_images = false;
    // The search goes on after a match because a type may have several rows: "image/jpeg" adds
    // both "jpg" and "jpeg".
    for (const auto& [known, extension] : kMimeExtensions)
      if (known == type) add_unique(extensions, std::string(extension));
    add_unique(mimes, type);
  }
  if (extensions.empty() && mimes.empty()) return std::nullopt;
  // Any name pattern rules out the general image label. ".csv" with "image/png" is named "CSV, PNG
  // 파일 (*.csv, *.png)".
  if (!patterns.empty()) only_images = false;

  FileTypeChoice choice;
  std::string kinds;
  std::string globs;
  for (const auto& extension : extensions) {
    if (!kinds.empty()) kinds += ", ";
    for (char c : extension) kinds += static_cast<char>(g_ascii_toupper(c));
    if (!globs.empty()) globs += ", ";
    globs += "*." + extension;
    choice.patterns.push_back(either_case_pattern(extension));
  }
  choice.mime_types = std::move(mimes);
  // "image/jpeg" alone gives "이미지 파일 (*.jpg, *.jpeg)". "application/pdf" alone is not in the
  // table, so it has no extension to list and gets the name "허용된 파일" without parentheses.
  if (only_images)
    choice.name = kImageFiles;
  else if (!kinds.empty())
    choice.name = kinds + " 파일";
  else
    choice.name = kAcceptedFiles;
  if (!globs.empty()) choice.name += " (" + globs + ")";
  return choice;
}

GtkWidget* new_file_chooser(GtkWindow* parent, const std::optional<FileTypeChoice>& types,
                            bool multiple) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(kFileChooserTitle, parent, GTK_FILE_CHOOSER_ACTION_OPEN, "취소",
                                  GTK_RESPONSE_CANCEL, "열기", GTK_RESPONSE_ACCEPT, nullptr);
  fit_to_work_area(GTK_WINDOW(dialog), parent);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (types) {
    // A file passes the filter when any one of its patterns or MIME types matches, so the two
    // lists widen each other.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, types->name.c_str());
    for (const auto& pattern : types->patterns)
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    for (const auto& mime : types->mime_types) gtk_file_filter_add_mime_type(filter, mime.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the floating ref
    // Adding only lists the filter; this makes it the one in force when the chooser opens.
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  return dialog;
}

void run_file_chooser(GtkWindow* parent, WebKitFileChooserRequest* request) {
  std::vector<std::string> patterns;
  std::vector<std::string> mime_types;
  if (const gchar* const* mimes = webkit_file_chooser_request_get_mime_types(request)) {
    for (; *mimes; ++mimes) mime_types.emplace_back(*mimes);
  }
  // The engine's own filter carries the accepted name endings as patterns.
  if (GtkFileFilter* engine = webkit_file_chooser_request_get_mime_types_filter(request)) {
    // The variant arrives with a floating reference; sinking it makes this function the owner,
    // balanced by the unref after the loop.
    GVariant* rules = g_variant_ref_sink(gtk_file_filter_to_gvariant(engine));
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(rules, "(&sa(us))", &name, &iter);
    guint32 kind = 0;
    const gchar* value = nullptr;
    // The "&s" strings are borrowed from the variant, so they are copied into the vectors before
    // it is released.
    while (g_variant_iter_next(iter, "(u&s)", &kind, &value)) {
      if (kind == 0)
        patterns.emplace_back(value);
      else
        add_unique(mime_types, value);
    }
    g_variant_iter_free(iter);
    g_variant_unref(rules);
  }
  GtkWidget* dialog = new_file_chooser(parent, file_types_for(patterns, mime_types),
                                       webkit_file_chooser_request_get_select_multiple(request));
  if (run_dialog(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const gchar*> files;
    for (GSList* node = names; node; node = node->next)
      files.push_back(static_cast<const gchar*>(node->data));
    // The engine expects a null-terminated array. The vector only borrows the names, so the list
    // is freed after the request has been given them.
    files.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, files.data());
    g_slist_free_full(names, g_free);
  } else {
    // Each run answers the request once, by selecting files or by cancelling, so the page's file
    // field is not left waiting.
    webkit_file_chooser_request_cancel(request);
  }
  gtk_widget_destroy(dialog);
}

}  // namespace qv::framework
