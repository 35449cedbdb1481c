/*
 * Maps the message box enumerations to fixed lowercase words and reads an answer back from its
 * word. The two directions agree: for each of the four answers,
 * `message_box_answer_from(to_string(answer))` gives the same answer.
 */
#include "framework/dialogs.h"

namespace qv::framework {

std::string_view to_string(MessageBoxButtons buttons) {
  switch (buttons) {
    case MessageBoxButtons::Ok:
      return "ok";
    case MessageBoxButtons::YesNo:
      return "yes_no";
    case MessageBoxButtons::YesNoCancel:
      return "yes_no_cancel";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "ok";
}

std::string_view to_string(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::None:
      return "none";
    case MessageBoxIcon::Info:
      return "info";
    case MessageBoxIcon::Warning:
      return "warning";
    case MessageBoxIcon::Error:
      return "error";
    case MessageBoxIcon::Question:
      return "question";
  }
  return "none";
}

std::string_view to_string(MessageBoxAnswer answer) {
  switch (answer) {
    case MessageBoxAnswer::Ok:
      return "ok";
    case MessageBoxAnswer::Yes:
      return "yes";
    case MessageBoxAnswer::No:
      return "no";
    case MessageBoxAnswer::Cancel:
      return "cancel";
  }
  return "cancel";
}

// Matches byte for byte, so "Yes" or an empty text gives nothing instead of a default answer.
std::optional<MessageBoxAnswer> message_box_answer_from(std::string_view text) {
  if (text == "ok") return MessageBoxAnswer::Ok;
  if (text == "yes") return MessageBoxAnswer::Yes;
  if (text == "no") return MessageBoxAnswer::No;
  if (text == "cancel") return MessageBoxAnswer::Cancel;
  return std::nullopt;
}

}  // namespace qv::framework
