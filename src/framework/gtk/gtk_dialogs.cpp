#include "framework/gtk/gtk_dialogs.h"

namespace qv::framework {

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
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             box.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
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
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_OK:
      return MessageBoxAnswer::Ok;
    case GTK_RESPONSE_YES:
      return MessageBoxAnswer::Yes;
    case GTK_RESPONSE_NO:
      return MessageBoxAnswer::No;
    default:
      // Closed without a button: Ok for a plain box, No for Yes/No, else Cancel.
      if (box.buttons == MessageBoxButtons::Ok) return MessageBoxAnswer::Ok;
      if (box.buttons == MessageBoxButtons::YesNo) return MessageBoxAnswer::No;
      return MessageBoxAnswer::Cancel;
  }
}

void run_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType kind = webkit_script_dialog_get_dialog_type(dialog);
  const char* message = webkit_script_dialog_get_message(dialog);
  const bool asks = kind != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL,
                                          asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_NONE, "%s", message ? message : "");
  const char* title = parent ? gtk_window_get_title(parent) : nullptr;
  gtk_window_set_title(GTK_WINDOW(box), title ? title : "");
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_dialog_add_button(GTK_DIALOG(box), "확인", GTK_RESPONSE_OK);
  if (asks) gtk_dialog_add_button(GTK_DIALOG(box), "취소", GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  GtkWidget* entry = nullptr;
  if (kind == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                      entry);
    gtk_widget_show(entry);
  }
  const bool confirmed = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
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
  gtk_widget_destroy(box);
}

std::optional<std::filesystem::path> run_folder_picker(GtkWindow* parent,
                                                       const FolderPicker& picker) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      picker.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "취소",
      GTK_RESPONSE_CANCEL, "선택", GTK_RESPONSE_ACCEPT, nullptr);
  // Folders of the file system only, as the Windows picker's options ask.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (picker.start) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), picker.start->c_str());
  }
  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace qv::framework
