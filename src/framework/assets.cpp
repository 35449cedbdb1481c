/*
 * Answers a web view's request path with bytes, a content type and, for HTML, a policy header.
 * `resolve` turns the path into an ordered list of table keys, takes the first key the table has,
 * and derives everything else from that key rather than from the request. For an HTML key it
 * gathers the table's script hashes and has `csp_with_script_hashes` merge them into the
 * configured policy, anew for each answer. `script_hash_source` produces a hash in the quoted form
 * that the merge appends as it is.
 */
#include "framework/assets.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "common/hex.h"

namespace qv::framework {
namespace {

// Percent-decoding; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input, so a cut-off escape is copied unchanged: "a%4" stays
    // "a%4", while "a%41" becomes "aA". Decoded output is not scanned again: "%2541" gives "%41",
    // not "A".
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = common::hex_digit_value(in[i + 1]);
      int lo = common::hex_digit_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace

EmbeddedAssetServer::EmbeddedAssetServer(std::shared_ptr<const AssetTable> table, std::string csp)
    : table_(std::move(table)), csp_(std::move(csp)) {}

std::optional<Asset> EmbeddedAssetServer::resolve(std::string_view request_path) const {
  std::string_view path = request_path;
  // The cut comes before the decoding, so an encoded "%3F" or "%23" stays part of the file name
  // instead of starting a query or fragment.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  // For "/docs/?x=1" the keys tried are "/docs", "/docs.html", "/docs/index.html" and
  // "/index.html". Because of the last one, an unmatched path, even "/missing.js", gets the start
  // page as HTML; the result is empty only when the table lacks "/index.html" too.
  const std::array<std::string, 4> candidates = {"/" + decoded, "/" + decoded + ".html",
                                                 "/" + decoded + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = table_->lookup(key);
    if (!bytes) continue;
    Asset asset{std::move(*bytes), mime_type_for_path(key), std::nullopt};
    if (ends_with(key, ".html")) {
      auto hashes = table_->script_hashes();
      for (auto& h : table_->inline_script_hashes(key)) hashes.push_back(std::move(h));
      asset.csp = csp_with_script_hashes(csp_, hashes);
    }
    return asset;
  }
  return std::nullopt;
}

void MapAssetTable::add(std::string key, std::string bytes) {
  entries_.emplace_back(std::move(key), std::move(bytes));
}

void MapAssetTable::set_script_hashes(std::vector<std::string> hashes) {
  script_hashes_ = std::move(hashes);
}

std::optional<std::string> MapAssetTable::lookup(std::string_view key) const {
  // Linear search in insertion order: of two entries with the same key, the one added first is
  // returned.
  for (const auto& [k, v] : entries_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<std::string> MapAssetTable::script_hashes() const { return script_hashes_; }

std::vector<std::string> MapAssetTable::inline_script_hashes(std::string_view) const { return {}; }

std::string csp_with_script_hashes(std::string_view policy,
                                   const std::vector<std::string>& hashes) {
  std::string out;
  bool found = false;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    std::string_view trimmed = directive;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    std::string piece(directive);
    // With one hash H, "default-src 'self'; script-src 'self'" becomes "default-src 'self';
    // script-src 'self' H". Leading spaces are skipped for the comparison only, and the space in
    // the prefix keeps "script-src-elem" from matching. Once one directive has been extended,
    // later ones are copied unchanged.
    if (!found && (trimmed == "script-src" || trimmed.starts_with("script-src "))) {
      found = true;
      for (const auto& h : hashes) piece += " " + h;
    }
    out += piece;
    if (end == policy.size()) break;
    out += ';';
    start = end + 1;
  }
  if (!found && !hashes.empty()) {
    if (!out.empty()) out += "; ";
    out += "script-src";
    for (const auto& h : hashes) out += " " + h;
  }
  return out;
}

std::string mime_type_for_path(std::string_view path) {
  static const std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  }};
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The table is in lower case, hence the lowered copy of the path. Whole endings are compared, so
  // "a.woff2" does not match ".woff" and the order of the entries does not matter.
  for (const auto& [ext, type] : kTypes) {
    if (lower.ends_with(ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string script_hash_source(std::string_view script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  // Base64 turns the 32 digest bytes into 44 characters; the extra byte holds the NUL that
  // `EVP_EncodeBlock` writes but leaves out of its returned length.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

}  // namespace qv::framework
