#include "framework/gtk/gtk_language.h"

#include <gtk/gtk.h>

#include <clocale>

namespace qv::framework {

bool speak_korean() {
  g_setenv("LC_MESSAGES", kKoreanLocale, TRUE);
  // The engine's date picker names months and weekdays in the time locale's words.
  g_setenv("LC_TIME", kKoreanLocale, TRUE);
  // Read by gettext before the locale's own language; a session's list would win.
  g_setenv("LANGUAGE", "ko", TRUE);
  gtk_disable_setlocale();
  std::setlocale(LC_ALL, "");
  const bool messages = std::setlocale(LC_MESSAGES, kKoreanLocale) != nullptr;
  return std::setlocale(LC_TIME, kKoreanLocale) != nullptr && messages;
}

}  // namespace qv::framework
