/*
 * Checks what the application is configured with: the context built from the demo identifier and
 * embedded client files, version parsing, the content security policy and the permission tables.
 * The policy is split into directives by a small parser here, so that its sources can be compared
 * one by one instead of as one long string. The permission tests first check the full core table,
 * then that the smaller served table draws its keys from it.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/core_permissions.h"

namespace qv::config {
namespace {

TEST(AppConfig, ContextHoldsTheConfiguredWindowPolicyAndTable) {
  auto context = build_app_context(kDemoApplicationIdentifier, generated::demo_client_files());
  ASSERT_TRUE(context) << context.error().detail;
  const auto& config = context->config;
  EXPECT_EQ(config.identifier, kDemoApplicationIdentifier);
  EXPECT_EQ(config.product_name, "쿼베인 차팅 데모");
  EXPECT_EQ(config.version, kVersion);
  // The expected numbers come from parsing kVersion, so a new version needs no change here.
  const auto version = parse_semantic_version(kVersion);
  ASSERT_TRUE(version) << kVersion;
  EXPECT_EQ(context->version.major, version->major);
  EXPECT_EQ(context->version.minor, version->minor);
  EXPECT_EQ(context->version.patch, version->patch);
  EXPECT_EQ(config.csp, kContentSecurityPolicy);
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
  // The served page's policy has hashes added to script-src. Only the start is compared, because
  // the hashes depend on the client's scripts.
  EXPECT_TRUE(start_page->csp->starts_with("default-src 'self'; script-src 'self' 'sha256-"));
  EXPECT_EQ(config.permissions, served_permission_table());
}

TEST(AppConfig, SemanticVersions) {
  struct Case {
    const char* text;
    std::optional<std::array<std::uint64_t, 3>> parts;  // none: refused
  };
  using Parts = std::array<std::uint64_t, 3>;
  // Suffixes after - or + are accepted, but only the three numbers are compared. Too few or too
  // many parts, empty parts, leading zeros and signs are refused.
  for (const Case& c :
       {Case{"0.3.34", Parts{0, 3, 34}}, Case{"1.0.0-beta.1", Parts{1, 0, 0}},
        Case{"10.20.30+b7", Parts{10, 20, 30}}, Case{"0.3", {}}, Case{"0.3.34.1", {}},
        Case{"01.2.3", {}}, Case{"a.b.c", {}}, Case{"1..3", {}}, Case{"", {}},
        Case{"1.2.-3", {}}}) {
    const auto parsed = parse_semantic_version(c.text);
    ASSERT_EQ(parsed.has_value(), c.parts.has_value()) << c.text;
    // A refused text has no numbers to compare.
    if (!parsed) continue;
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((Parts{parsed->major, parsed->minor, parsed->patch}), *c.parts) << c.text;
  }
}

// The window's content security policy, directive by directive.
std::map<std::string, std::vector<std::string>> policy_directives(std::string_view policy) {
  std::map<std::string, std::vector<std::string>> directives;
  while (!policy.empty()) {
    const auto end = policy.find(';');
    std::string_view directive = policy.substr(0, end);
    // Without the npos case the last directive would never be consumed: npos + 1 wraps to 0 and
    // substr would return the same text again.
    policy = end == std::string_view::npos ? std::string_view() : policy.substr(end + 1);
    std::vector<std::string> words;
    while (!directive.empty()) {
      const auto start = directive.find_first_not_of(' ');
      // Only spaces are left, as after a trailing separator.
      if (start == std::string_view::npos) break;
      directive.remove_prefix(start);
      const auto stop = directive.find(' ');
      words.emplace_back(directive.substr(0, stop));
      // The space at stop is left in place; the next round skips it together with any others.
      directive = stop == std::string_view::npos ? std::string_view() : directive.substr(stop);
    }
    // An empty piece, such as the one after a final semicolon, has no name and is no directive.
    if (words.empty()) continue;
    const std::string name = words.front();
    // Browsers use the first of two equal directives while this map would keep the last, so a
    // repeat must be reported. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    EXPECT_FALSE(directives.contains(name)) << name << " is given twice";
    directives[name] = std::vector<std::string>(words.begin() + 1, words.end());
  }
  return directives;
}

TEST(AppConfig, ThePolicyAdmitsOnlyThePackagedClientAndItsLocalPeers) {
  const auto directives = policy_directives(kContentSecurityPolicy);
  using Sources = std::vector<std::string>;
  // These lists must match in full and in order, so one added source fails the test.
  const std::map<std::string, Sources> closed = {
      {"default-src", {"'self'"}},  {"script-src", {"'self'"}},   {"object-src", {"'none'"}},
      {"frame-src", {"'none'"}},    {"base-uri", {"'none'"}},     {"form-action", {"'self'"}},
  };
  for (const auto& [name, sources] : closed) {
    ASSERT_TRUE(directives.contains(name)) << name << " is missing";
    EXPECT_EQ(directives.at(name), sources) << name;
  }
  // The bridge, the demo hub on its loopback port and the development
  // server's live reload are the only other places the client may reach.
  ASSERT_TRUE(directives.contains("connect-src"));
  // The peers only have to be present; extra sources are held to the loop over all directives
  // further down.
  const Sources& connect = directives.at("connect-src");
  for (const char* peer : {"'self'", "ipc:", "http://ipc.localhost", "http://127.0.0.1:43180",
                           "ws://127.0.0.1:1420"}) {
    EXPECT_NE(std::find(connect.begin(), connect.end(), peer), connect.end()) << peer;
  }
  // No directive opens the client to inline or evaluated script, to any host,
  // or to a host off this machine.
  for (const auto& [name, sources] : directives) {
    for (const auto& source : sources) {
      EXPECT_NE(source, "*") << name;
      EXPECT_NE(source, "'unsafe-eval'") << name;
      // Inline styles are the one exception; 'unsafe-inline' in another directive fails.
      EXPECT_FALSE(name != "style-src" && source == "'unsafe-inline'") << name;
      // A bare scheme as a source matches every host reached over it, so it is as open as a
      // wildcard.
      for (const char* scheme : {"http:", "https:", "ws:", "wss:"}) {
        EXPECT_NE(source, scheme) << name << " admits every host over " << scheme;
      }
      const auto host_at = source.find("://");
      // Keywords and sources such as ipc: name no host.
      if (host_at == std::string::npos) continue;
      const std::string host = source.substr(host_at + 3, source.find_first_of(":/", host_at + 3) -
                                                              (host_at + 3));
      // The dot in .localhost matters: a name like notlocalhost must not pass.
      EXPECT_TRUE(host == "127.0.0.1" || host == "localhost" || host.ends_with(".localhost"))
          << name << " admits " << source;
    }
  }
}

TEST(CorePermissions, TheResolvedTableIsTheDefaultCoreSets) {
  // Sorting comes first because adjacent_find sees duplicates only when they stand side by side.
  EXPECT_TRUE(std::is_sorted(kCorePermissionKeys.begin(), kCorePermissionKeys.end()));
  EXPECT_EQ(std::adjacent_find(kCorePermissionKeys.begin(), kCorePermissionKeys.end()),
            kCorePermissionKeys.end());
  std::map<std::string, int> groups;
  for (auto key : kCorePermissionKeys) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    const auto bar = key.find('|');
    ASSERT_NE(bar, std::string_view::npos) << key;
    // The prefix plugin: is 7 characters long. In plugin:event|listen the bar is at 12, so 5
    // characters are taken and event is counted.
    ++groups[std::string(key.substr(7, bar - 7))];
  }
  // The groups add up to 92 keys; adding or removing a core permission means changing its count
  // here.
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
    // A served key that is not in the core table would grant something the core does not define.
    EXPECT_NE(std::find(kCorePermissionKeys.begin(), kCorePermissionKeys.end(), key),
              kCorePermissionKeys.end());
    // Compared as lists, so the labels must also come in this order.
    EXPECT_EQ(windows, labels);
  }
}

}  // namespace
}  // namespace qv::config
