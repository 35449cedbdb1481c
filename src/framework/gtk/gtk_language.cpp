#include "framework/gtk/gtk_language.h"

#include <gtk/gtk.h>

#include <clocale>

namespace qv::framework {

bool speak_korean() {
  g_setenv("LC_MESSAGES", kKoreanLocale, TRUE);
  // Read by gettext before the locale's own language; a session's list would win.
  g_setenv("LANGUAGE", "ko", TRUE);
  gtk_disable_setlocale();
  std::setlocale(LC_ALL, "");
  return std::setlocale(LC_MESSAGES, kKoreanLocale) != nullptr;
}

}  // namespace qv::framework
