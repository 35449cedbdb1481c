#include "config/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "config/core_permissions.h"

namespace qv::config {
namespace {

TEST(AppConfig, ContextHoldsTheConfiguredWindowPolicyAndTable) {
  auto context = build_app_context(kDemoApplicationIdentifier, generated::demo_client_files());
  ASSERT_TRUE(context) << context.error().detail;
  const auto& config = context->config;
  EXPECT_EQ(config.identifier, kDemoApplicationIdentifier);
  EXPECT_EQ(config.product_name, "쿼베인 차팅 데모");
  EXPECT_EQ(config.version, "0.3.34");
  EXPECT_EQ(context->version.major, 0u);
  EXPECT_EQ(context->version.minor, 3u);
  EXPECT_EQ(context->version.patch, 34u);
  EXPECT_EQ(config.csp.size(), 339u);
  EXPECT_EQ(config.default_icon_rgba.size(), 4096u);
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "/?mode=staff");
  EXPECT_EQ(main.title, "쿼베인 차팅 데모");
  EXPECT_EQ(main.width, 1440);
  EXPECT_EQ(main.height, 960);
  EXPECT_EQ(main.min_width, 1024);
  EXPECT_EQ(main.min_height, 720);
  EXPECT_TRUE(main.create);
  EXPECT_TRUE(main.drag_drop);
  EXPECT_FALSE(main.data_directory);
  ASSERT_TRUE(config.assets);
  auto start_page = config.assets->resolve("/?mode=staff");
  ASSERT_TRUE(start_page && start_page->csp);
  EXPECT_TRUE(start_page->csp->starts_with("default-src 'self'; script-src 'self' 'sha256-"));
  EXPECT_EQ(config.permissions, served_permission_table());
}

TEST(AppConfig, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c :
       {Case{"0.3.34", true}, Case{"1.0.0-beta.1", true}, Case{"10.20.30+b7", true},
        Case{"0.3", false}, Case{"0.3.34.1", false}, Case{"01.2.3", false}, Case{"a.b.c", false},
        Case{"1..3", false}, Case{"", false}, Case{"1.2.-3", false}}) {
    EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(CorePermissions, TheResolvedTableIsTheDefaultCoreSets) {
  EXPECT_TRUE(std::is_sorted(kCorePermissionKeys.begin(), kCorePermissionKeys.end()));
  EXPECT_EQ(std::adjacent_find(kCorePermissionKeys.begin(), kCorePermissionKeys.end()),
            kCorePermissionKeys.end());
  std::map<std::string, int> groups;
  for (auto key : kCorePermissionKeys) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    const auto bar = key.find('|');
    ASSERT_NE(bar, std::string_view::npos) << key;
    ++groups[std::string(key.substr(7, bar - 7))];
  }
  const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                               {"menu", 22}, {"path", 8},    {"resources", 1},
                                               {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(groups, expected);
}

TEST(CorePermissions, ServedTableIsEventListeningForTheEightLabels) {
  const auto table = served_permission_table();
  ASSERT_EQ(table.size(), 2u);
  const std::vector<std::string> labels = {"main",         "work-appointments", "work-benefits",
                                           "work-chart",   "work-customers",    "work-programs",
                                           "work-records", "work-sales"};
  for (const auto& [key, windows] : table) {
    EXPECT_TRUE(key == "plugin:event|listen" || key == "plugin:event|unlisten") << key;
    EXPECT_NE(std::find(kCorePermissionKeys.begin(), kCorePermissionKeys.end(), key),
              kCorePermissionKeys.end());
    EXPECT_EQ(windows, labels);
  }
}

}  // namespace
}  // namespace qv::config
