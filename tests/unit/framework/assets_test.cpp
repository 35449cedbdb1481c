/*
 * Checks how the asset server turns request paths into files and which policy goes with them,
 * using a small in-memory table in place of the real client. The fixture fills the table and its
 * script hashes, then builds a server that shares it. The last test calls the two hashing helpers
 * directly, without a server.
 */
#include "framework/assets.h"

#include <gtest/gtest.h>

namespace qv::framework {
namespace {

// The script-src directive stands in the middle, so a hash added at the end of the policy would be
// noticed.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'";

class Serving : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = std::make_shared<MapAssetTable>();
    // Each file has a body of its own, which tells the tests which one answered.
    table_->add("/index.html", "start");
    table_->add("/user-manual.html", "manual");
    table_->add("/docs/index.html", "docs");
    table_->add("/assets/index-abc.js", "main script");
    table_->add("/fonts/a b.woff2", "font");
    table_->add("/qv-client-formats.json", "{}");
    table_->set_script_hashes({"'sha256-AAA='", "'sha256-BBB='"});
    server_ = std::make_unique<EmbeddedAssetServer>(table_, kPolicy);
  }
  std::shared_ptr<MapAssetTable> table_;
  std::unique_ptr<EmbeddedAssetServer> server_;
};

TEST_F(Serving, RequestPathsFindTheirFilesWithTheFallbacks) {
  struct Case {
    const char* request;
    const char* body;
  };
  // A path without a file is tried with .html added and as a directory with an index.html before
  // the start page answers: /user-manual finds /user-manual.html and /docs finds /docs/index.html.
  // Escapes are decoded before the lookup, so %20 matches the key with a space.
  const Case cases[] = {
      {"/", "start"},
      {"/?mode=staff", "start"},
      {"index.html?mode=staff&page=chart", "start"},
      {"/settings", "start"},  // no such file: the start page
      {"/user-manual", "manual"},
      {"/user-manual/", "manual"},
      {"/docs", "docs"},
      {"/assets/index-abc.js#x", "main script"},
      {"/fonts/a%20b.woff2", "font"},
      {"/qv-client-formats.json", "{}"},
  };
  for (const auto& c : cases) {
    auto asset = server_->resolve(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->bytes, c.body) << c.request;
  }
}

TEST_F(Serving, HtmlCarriesThePolicyWithTheScriptHashesAndOtherFilesNone) {
  auto page = server_->resolve("/?mode=staff");
  ASSERT_TRUE(page && page->csp);
  EXPECT_EQ(*page->csp,
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' "
            "'unsafe-inline'; object-src 'none'");
  EXPECT_EQ(page->mime, "text/html; charset=utf-8");
  auto script = server_->resolve("/assets/index-abc.js");
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->csp);
  EXPECT_EQ(script->mime, "text/javascript; charset=utf-8");
  EXPECT_EQ(server_->resolve("/fonts/a%20b.woff2")->mime, "font/woff2");
}

TEST_F(Serving, NothingServesWhenEvenTheStartPageIsMissing) {
  // The start page is the last fallback; without it there is no answer at all.
  auto empty = std::make_shared<MapAssetTable>();
  EmbeddedAssetServer server(empty, kPolicy);
  EXPECT_FALSE(server.resolve("/"));
  EXPECT_FALSE(server.resolve("/anything"));
}

TEST(ScriptHashes, PolicyWithoutScriptSrcGetsOneAndHashesMatchTheBytes) {
  // The new directive holds only the hashes; 'self' is not copied over from default-src.
  EXPECT_EQ(csp_with_script_hashes("default-src 'self'", {"'sha256-X='"}),
            "default-src 'self'; script-src 'sha256-X='");
  // The directive name must match as a whole, so script-src-elem is passed over although it starts
  // the same.
  EXPECT_EQ(csp_with_script_hashes("script-src-elem 'self'; script-src 'none'", {"'h'"}),
            "script-src-elem 'self'; script-src 'none' 'h'");
  // SHA-256 of the empty input.
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace qv::framework
