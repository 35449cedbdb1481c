// Serving the application origin. A host answers every request of a web view
// for the application origin from one `AssetProvider`; the program plugs in
// `EmbeddedAssetServer` over its embedded file table, tests plug in a small map.
// Every implementation is safe to call from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::framework {

// Host name of the application origin (the part every host shares).
inline constexpr std::string_view kAppHost = "app.localhost";

struct Asset {
  std::string bytes;               // decompressed content
  std::string mime;                // content type, with "; charset=utf-8" for text
  std::optional<std::string> csp;  // Content-Security-Policy header value, HTML only
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // Answers the request path of a web view (it may carry a query or fragment);
  // nothing when no file serves it (the host answers 404).
  virtual std::optional<Asset> resolve(std::string_view request_path) const = 0;
};

// The file table the program embeds: keys are absolute URL paths ("/index.html").
class AssetTable {
 public:
  virtual ~AssetTable() = default;
  // Decompressed bytes of the entry with this key, or nothing.
  virtual std::optional<std::string> lookup(std::string_view key) const = 0;
  // Hash source expressions ("'sha256-…'") of every embedded script file.
  virtual std::vector<std::string> script_hashes() const = 0;
  // Inline-script hash sources of one HTML key (usually none).
  virtual std::vector<std::string> inline_script_hashes(std::string_view html_key) const = 0;
};

// Serves an `AssetTable` the way the web client relies on: query and fragment
// cut off, one trailing "/" removed, percent-decoding, fallbacks (path, path +
// ".html", path + "/index.html", "index.html"), and a CSP header on HTML with
// the script hashes appended to script-src.
class EmbeddedAssetServer final : public AssetProvider {
 public:
  EmbeddedAssetServer(std::shared_ptr<const AssetTable> table, std::string csp);
  std::optional<Asset> resolve(std::string_view request_path) const override;

 private:
  std::shared_ptr<const AssetTable> table_;
  std::string csp_;
};

// A table held in memory, uncompressed (tests and small tools).
class MapAssetTable final : public AssetTable {
 public:
  void add(std::string key, std::string bytes);
  void set_script_hashes(std::vector<std::string> hashes);
  std::optional<std::string> lookup(std::string_view key) const override;
  std::vector<std::string> script_hashes() const override;
  std::vector<std::string> inline_script_hashes(std::string_view html_key) const override;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::vector<std::string> script_hashes_;
};

// The policy with `hashes` appended to its script-src directive (a script-src
// directive is added when the policy has none).
std::string csp_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// Content type of a file by its extension ("application/octet-stream" when unknown).
std::string mime_type_for_path(std::string_view path);

// "'sha256-<Base64 of SHA-256>'" of a script's bytes.
std::string script_hash_source(std::string_view script);

}  // namespace qv::framework
