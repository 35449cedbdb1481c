// Stands in for the program's start-up until it provides `build_application`.
#include "app_entry.h"

namespace qv::app {

Result<std::shared_ptr<framework::App>> build_application(std::unique_ptr<framework::Host>,
                                                          const BuildOptions&) {
  return fail("APP_UNAVAILABLE", "the program's start-up is not part of this build");
}

}  // namespace qv::app
