// The embedded file table against the web client build it was made from, and
// serving it the way the web views rely on.
#include "config/embedded_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "config/app_config.h"
#include "framework/assets.h"

namespace qv::config {
namespace {

namespace fs = std::filesystem;

// The tests compare against the built client on disk, so the web build must exist; the directory
// iterator throws when it does not.
const fs::path kDist = fs::path(QV_SOURCE_DIR) / "web" / "dist" / "client";

// Binary mode keeps the bytes untouched. A file that cannot be opened gives an empty string rather
// than an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Shared ownership, because the asset server is given the store as well.
std::shared_ptr<const EmbeddedFileStore> demo_store() {
  return std::make_shared<const EmbeddedFileStore>(generated::demo_client_files());
}

// The script-src directive of a policy, split into its sources.
std::vector<std::string> script_sources(const std::string& policy) {
  std::vector<std::string> out;
  std::istringstream directives(policy);
  std::string directive;
  while (std::getline(directives, directive, ';')) {
    std::istringstream words(directive);
    std::string word;
    // Reading by words skips leading spaces and compares the whole name, so script-src-elem is not
    // taken for script-src.
    words >> word;
    if (word != "script-src") continue;
    while (words >> word) out.push_back(word);
  }
  return out;
}

TEST(EmbeddedFiles, HoldsEveryFileOfTheBuildByteForByte) {
  auto store = demo_store();
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(kDist)) {
    if (!item.is_regular_file()) continue;
    // Keys start with a slash and use forward slashes on every platform, which generic_string
    // provides.
    const std::string key = "/" + fs::relative(item.path(), kDist).generic_string();
    on_disk.insert(key);
    auto bytes = store->lookup(key);
    ASSERT_TRUE(bytes) << key;
    ASSERT_EQ(*bytes, read_file(item.path())) << key;
  }
  const auto keys = store->keys();
  // The loop shows that every file on disk is embedded; this shows that nothing else is. The size
  // check then catches a key held twice, which the set would hide.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), on_disk);
  EXPECT_EQ(store->size(), on_disk.size());
}

// A file read again comes from the decoded copy the store keeps: the same
// bytes as on disk, and every read a copy of its own that the caller may change.
TEST(EmbeddedFiles, ReadsAgainGiveTheFileAsACopyOfTheirOwn) {
  auto store = demo_store();
  // Copied before the first read, so the copy must be able to serve files by itself.
  const EmbeddedFileStore copy_of_store = *store;
  for (const std::string key : {"/index.html", "/startup-recovery.js", "/manifest.webmanifest"}) {
    // The leading slash is dropped because joining an absolute path would replace kDist instead of
    // extending it.
    const std::string on_disk = read_file(kDist / key.substr(1));
    auto first = store->lookup(key);
    ASSERT_TRUE(first) << key;
    EXPECT_EQ(*first, on_disk) << key;
    // If lookup handed out the store's own bytes, the two reads below would return this text.
    first->assign("changed by the caller");
    EXPECT_EQ(store->lookup(key), on_disk) << key;
    EXPECT_EQ(copy_of_store.lookup(key), on_disk) << key;
  }
}

TEST(EmbeddedFiles, ScriptHashesCoverEveryScriptFile) {
  auto store = demo_store();
  std::set<std::string> expected;
  for (auto key : store->keys()) {
    // A set, because scripts with equal content share one hash; the store must list such a hash
    // once.
    if (key.ends_with(".js")) expected.insert(framework::script_hash_source(*store->lookup(key)));
  }
  ASSERT_FALSE(expected.empty());
  const auto hashes = store->script_hashes();
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), expected);
  EXPECT_EQ(hashes.size(), expected.size());
  // The start page must stay free of inline scripts for this to hold.
  EXPECT_TRUE(store->inline_script_hashes("/index.html").empty());
}

TEST(EmbeddedFiles, LookupNormalisesKeysAndMissesCleanly) {
  auto store = demo_store();
  const auto index = store->lookup("/index.html");
  ASSERT_TRUE(index);
  // A missing leading slash or a backslash in its place is normalised to the same key.
  EXPECT_EQ(store->lookup("index.html"), index);
  EXPECT_EQ(store->lookup("\\index.html"), index);
  const std::string script_key(store->keys().front());
  // Case, spaces and a trailing slash are not normalised. The store has no fallback to the start
  // page either; that belongs to the asset server.
  for (std::string_view missing :
       {"/", "", "/INDEX.HTML", "/index.htm", "/index.html ", "/index.html/", "/nope.js"}) {
    EXPECT_FALSE(store->lookup(missing)) << missing;
    EXPECT_FALSE(store->compressed(missing)) << missing;
  }
}

TEST(EmbeddedFiles, DecompressionRefusesBrokenStreams) {
  auto store = demo_store();
  auto stream = store->compressed("/index.html");
  ASSERT_TRUE(stream);
  // A copy of the compressed bytes, so that the cases below can cut and extend it.
  std::vector<std::uint8_t> bytes(stream->begin(), stream->end());
  // Truncated.
  auto cut = brotli_decompress(std::span(bytes).first(bytes.size() / 2));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, "BROTLI_STREAM_INVALID");
  // Trailing bytes after the end of the stream.
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(brotli_decompress(longer));
  // A wrong size hint still gives the whole file.
  const auto whole = *store->lookup("/index.html");
  // The hint is only a guess at the decoded size: too small, the output must grow; too large, it
  // must end at the real length.
  for (std::size_t hint :
       {std::size_t(0), std::size_t(1), whole.size() - 1, whole.size(), whole.size() * 3}) {
    auto decoded = brotli_decompress(bytes, hint);
    ASSERT_TRUE(decoded) << hint;
    EXPECT_EQ(*decoded, whole) << hint;
  }
  // Not Brotli at all.
  const std::vector<std::uint8_t> garbage(64, 0xff);
  EXPECT_FALSE(brotli_decompress(garbage));
}

// A request as a web view sends it, and the key of the embedded file that must answer.
struct ServedCase {
  const char* request;
  const char* served_key;
};

class Serving : public ::testing::TestWithParam<ServedCase> {};

TEST_P(Serving, AnswersWithTheFallbackFile) {
  auto store = demo_store();
  framework::EmbeddedAssetServer server(store, std::string(kContentSecurityPolicy));
  const auto& c = GetParam();
  auto asset = server.resolve(c.request);
  ASSERT_TRUE(asset) << c.request;
  // Comparing with the store's own bytes shows which file was chosen, also when the request named
  // another.
  EXPECT_EQ(asset->bytes, *store->lookup(c.served_key));
  const bool html = std::string_view(c.served_key).ends_with(".html");
  // Only pages carry a policy; other files must have none.
  EXPECT_EQ(asset->csp.has_value(), html);
  if (html) {
    EXPECT_EQ(asset->mime, "text/html; charset=utf-8");
  }
}

// The query and fragment are cut off and escapes are decoded in either case, so %71v becomes qv. A
// path without a file gets the start page, even one that ends in .js.
INSTANTIATE_TEST_SUITE_P(
    Paths, Serving,
    ::testing::Values(ServedCase{"/", "/index.html"}, ServedCase{"", "/index.html"},
                      ServedCase{"/?mode=staff", "/index.html"},
                      ServedCase{"/index.html?mode=work&page=chart", "/index.html"},
                      ServedCase{"/settings", "/index.html"},
                      ServedCase{"/settings/", "/index.html"},
                      ServedCase{"/no/such/file.js#x", "/index.html"},
                      ServedCase{"/index", "/index.html"},
                      ServedCase{"/qv-client-formats.json", "/qv-client-formats.json"},
                      ServedCase{"/qv%2Dclient%2dformats.json", "/qv-client-formats.json"},
                      ServedCase{"/%71v-client-formats.json?x=1", "/qv-client-formats.json"},
                      ServedCase{"/startup-recovery.js", "/startup-recovery.js"}));

TEST(Serving, HtmlCarriesThePolicyWithEveryScriptHashAndNoNonce) {
  auto store = demo_store();
  framework::EmbeddedAssetServer server(store, std::string(kContentSecurityPolicy));
  auto asset = server.resolve("/?mode=staff");
  ASSERT_TRUE(asset && asset->csp);
  const auto sources = script_sources(*asset->csp);
  const auto hashes = store->script_hashes();
  // One more than the hashes, for the 'self' that the configured policy already has and that must
  // stay first.
  ASSERT_EQ(sources.size(), hashes.size() + 1);
  EXPECT_EQ(sources.front(), "'self'");
  // Compared as sets, since the order of the hashes does not matter.
  EXPECT_EQ(std::set<std::string>(sources.begin() + 1, sources.end()),
            std::set<std::string>(hashes.begin(), hashes.end()));
  EXPECT_EQ(asset->csp->find("nonce"), std::string::npos);
  // Everything but script-src stays as configured.
  std::string without = *asset->csp;
  // Each hash is removed with the space before it, hence the size plus one. What is left must
  // equal the configured text exactly. A missing hash would make erase throw.
  for (const auto& h : hashes) without.erase(without.find(" " + h), h.size() + 1);
  EXPECT_EQ(without, kContentSecurityPolicy);
}

TEST(Serving, ScriptsAreServedWithoutThePolicy) {
  auto store = demo_store();
  framework::EmbeddedAssetServer server(store, std::string(kContentSecurityPolicy));
  // Requests each script under its own key, so no fallback takes part.
  for (auto key : store->keys()) {
    if (!key.ends_with(".js")) continue;
    auto asset = server.resolve(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_FALSE(asset->csp) << key;
    EXPECT_EQ(asset->mime, "text/javascript; charset=utf-8");
  }
}

}  // namespace
}  // namespace qv::config
