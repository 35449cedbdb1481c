#include "framework/gtk/gtk_time_zone.h"

#include <ctime>

#include "platform/process.h"

namespace qv::framework {

void use_shop_time_zone() {
  (void)platform::set_environment_variable("TZ", kShopTimeZone);
  // The C library reads the variable once; a local time asked before this
  // call would otherwise keep the zone it found then.
  tzset();
}

}  // namespace qv::framework
