// The web client's files as the program embeds them: a table generated at
// build time (see file_table.h), read here. Lookups find a file's Brotli
// stream in constant time without allocating. A read decompresses a file the
// first time and keeps the decoded copy (up to kDecodedCacheBytes for all
// files together, files up to kDecodedCacheFileBytes), so the files the web
// views ask for again and again are copied instead of decoded again. Safe to
// use from any thread; copies of a store share its decoded copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/file_table.h"
#include "framework/assets.h"

namespace qv::config {

inline constexpr std::size_t kDecodedCacheBytes = 32 << 20;
inline constexpr std::size_t kDecodedCacheFileBytes = 4 << 20;

class EmbeddedFileStore final : public framework::AssetTable {
 public:
  // `table` must outlive the store (the generated tables are static).
  explicit EmbeddedFileStore(const FileTable& table);

  // The compressed stream stored under `key`. The key is normalised first to
  // an absolute path with "/" as separator ("index.html" finds "/index.html");
  // an absolute "/" key is looked up without allocating.
  std::optional<std::span<const std::uint8_t>> compressed(std::string_view key) const;
  // The entry itself (stream position and decompressed size), or nullptr.
  const FileEntry* entry(std::string_view key) const;

  // framework::AssetTable
  std::optional<std::string> lookup(std::string_view key) const override;
  std::vector<std::string> script_hashes() const override;
  // No embedded page's inline scripts are admitted: the client has none, and
  // a page that gains one has it refused by the policy.
  std::vector<std::string> inline_script_hashes(std::string_view html_key) const override;

  // Every key of the table (tests and tools).
  std::vector<std::string_view> keys() const;
  std::size_t size() const { return table_->slots.size(); }

 private:
  struct DecodedCopies;
  const FileTable* table_;
  std::shared_ptr<DecodedCopies> decoded_;
};

// Decompresses one whole Brotli stream. `expected_size` (when known) sizes the
// buffer once; a stream that gives more or less still decodes correctly.
// Fails with `BROTLI_STREAM_INVALID` on a corrupt or truncated stream or
// trailing bytes.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream,
                                      std::size_t expected_size = 0);

}  // namespace qv::config

namespace qv::config::generated {
// The generated tables (library qv_client_files): the shop edition's files
// (web/dist/client) and the headquarters edition's (web/dist/client-headquarters).
const FileTable& demo_client_files();
const FileTable& headquarters_client_files();
}  // namespace qv::config::generated
