// The hub runtime's folders as the setup hook resolves them for each channel.
#include <gtest/gtest.h>

#include "app/lib.h"
#include "config/app_config.h"
#include "framework/headless/headless_host.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "shell/desktop_headquarters_profile.h"

namespace {

namespace fs = std::filesystem;
using qv::framework::App;

// The folders are made-up paths, and the expectations below are built from them: resources hang
// under /opt/qv/install and local data under a folder named after the identifier.
std::shared_ptr<App> make_app(std::string_view identifier) {
  qv::framework::AppConfig config;
  config.identifier = std::string(identifier);
  qv::framework::AppOptions options;
  options.resource_dir = "/opt/qv/install";
  options.local_data_dir = "/home/u/.local/share/" + std::string(identifier);
  return App::create(std::make_unique<qv::framework::HeadlessHost>(), config, options);
}

TEST(HubHelperPaths, EachChannelHasItsHubFoldersAndEdition) {
  auto demo = make_app(qv::config::kDemoApplicationIdentifier);
  // Only hub_rpc is given, and desktop_rpc_port must return it. The headquarters call further down
  // passes no ports and gets the default instead.
  auto runtime = qv::app::resolve_hub_helper_paths(*demo, {.hub_rpc = 50001});
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ((*runtime)->setup().resources_folder, fs::path("/opt/qv/install/paired-hub"));
  EXPECT_EQ((*runtime)->setup().hub_data_folder, demo->local_data_dir() / "paired-keln-helper");
  EXPECT_FALSE((*runtime)->headquarters_edition());
  // Without a selection file the hub runs on its original data.
  ASSERT_TRUE((*runtime)->setup().recovery_data_set);
  // The root is the same folder as hub_data_folder, and the empty set and trial mean that no
  // recovery set is selected.
  EXPECT_EQ((*runtime)->setup().recovery_data_set->root,
            demo->local_data_dir() / "paired-keln-helper");
  EXPECT_EQ((*runtime)->setup().recovery_data_set->set, "");
  EXPECT_EQ((*runtime)->setup().recovery_data_set->trial, "");
  EXPECT_EQ((*runtime)->desktop_rpc_port(), 50001);

  auto headquarters = make_app(qv::config::kHeadquartersApplicationIdentifier);
  // No HeadquartersProfile is managed yet. Resolving must fail with a message and not fall back to
  // the local data folder, as the demo channel would use it.
  auto missing = qv::app::resolve_hub_helper_paths(*headquarters);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "본사 자료 위치가 확정되지 않았습니다. 기존 자료를 지우지 말고 앱을 다시 시작해 "
            "주세요.");

  // Once the profile is managed, the same app resolves. The hub data now lies under the profile's
  // folder and no longer depends on local_data_dir.
  headquarters->manage(std::make_shared<qv::shell::HeadquartersProfile>(
      qv::shell::HeadquartersProfile{"/data/hq-folder"}));
  runtime = qv::app::resolve_hub_helper_paths(*headquarters);
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ((*runtime)->setup().resources_folder,
            fs::path("/opt/qv/install/resources/headquarters"));
  EXPECT_EQ((*runtime)->setup().hub_data_folder, fs::path("/data/hq-folder/headquarters-helper"));
  EXPECT_TRUE((*runtime)->headquarters_edition());
  EXPECT_EQ((*runtime)->desktop_rpc_port(), 43194);
}

}  // namespace
