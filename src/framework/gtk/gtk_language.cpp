#include "framework/gtk/gtk_language.h"

#include <gtk/gtk.h>

#include <clocale>

#include "platform/process.h"

namespace qv::framework {

bool speak_korean() {
  (void)platform::set_environment_variable("LC_MESSAGES", kKoreanLocale);
  // The engine's date picker names months and weekdays in the time locale's words.
  (void)platform::set_environment_variable("LC_TIME", kKoreanLocale);
  // Read by gettext before the locale's own language; a session's list would win.
  (void)platform::set_environment_variable("LANGUAGE", "ko");
  gtk_disable_setlocale();
  std::setlocale(LC_ALL, "");
  const bool messages = std::setlocale(LC_MESSAGES, kKoreanLocale) != nullptr;
  return std::setlocale(LC_TIME, kKoreanLocale) != nullptr && messages;
}

}  // namespace qv::framework
