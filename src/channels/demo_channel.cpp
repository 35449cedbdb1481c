// The demo channel's executable: the demo application identifier and the shop
// edition of the web client.
#include "app/lib.h"
#include "config/app_config.h"
#include "config/embedded_files.h"

namespace qv::app {

ConfiguredProgram configured_program() {
  return {config::kDemoApplicationIdentifier, &config::generated::demo_client_files()};
}

}  // namespace qv::app
