#include "framework/gtk/gtk_time_zone.h"

#include <glib.h>

#include <ctime>

namespace qv::framework {

void use_shop_time_zone() {
  g_setenv("TZ", kShopTimeZone, TRUE);
  // The C library reads the variable once; a local time asked before this
  // call would otherwise keep the zone it found then.
  tzset();
}

}  // namespace qv::framework
