// The headquarters channel's executable: the headquarters application
// identifier and the headquarters edition of the web client.
#include "app/lib.h"
#include "config/app_config.h"
#include "config/embedded_files.h"

namespace qv::app {

ConfiguredProgram configured_program() {
  return {config::kHeadquartersApplicationIdentifier,
          &config::generated::headquarters_client_files()};
}

}  // namespace qv::app
