/*
 * Serves the embedded files in three steps: a key is normalised and placed in the table, the table
 * entry gives the position of a Brotli stream in the blob, and the stream is decoded on demand.
 * The table is only read. The one thing that changes is the set of decoded copies, which lookup()
 * consults before it decodes and fills afterwards, under that set's own mutex.
 */
#include "config/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qv::config {

// `bytes` is the summed size of the strings in `files`, and the mutex guards both. Entries are
// keyed by their address, which holds because the table outlives the store. Nothing is evicted:
// once the budget is used up, further files are decoded on every read.
struct EmbeddedFileStore::DecodedCopies {
  std::mutex mutex;
  std::unordered_map<const FileEntry*, std::shared_ptr<const std::string>> files;
  std::size_t bytes = 0;
};

EmbeddedFileStore::EmbeddedFileStore(const FileTable& table)
    : table_(&table), decoded_(std::make_shared<DecodedCopies>()) {}

const FileEntry* EmbeddedFileStore::entry(std::string_view key) const {
  if (key.starts_with('/') && key.find('\\') == std::string_view::npos) {
    return find_entry(*table_, key);
  }
  // "a\b.js" becomes "/a/b.js". A leading backslash gets no extra "/", because the replacement
  // below turns it into one. An empty key becomes "/".
  std::string normal =
      key.starts_with('/') || key.starts_with('\\') ? std::string(key) : "/" + std::string(key);
  std::replace(normal.begin(), normal.end(), '\\', '/');
  return find_entry(*table_, normal);
}

std::optional<std::span<const std::uint8_t>> EmbeddedFileStore::compressed(
    std::string_view key) const {
  const FileEntry* found = entry(key);
  if (!found) return std::nullopt;
  return std::span<const std::uint8_t>(table_->blob + found->offset, found->size);
}

std::optional<std::string> EmbeddedFileStore::lookup(std::string_view key) const {
  const FileEntry* found = entry(key);
  if (!found) return std::nullopt;
  {
    // The lock covers the search and the copy but not the decoding below, so a long decode holds
    // up no other reader. Two threads may therefore decode the same file at once.
    std::lock_guard lock(decoded_->mutex);
    if (auto kept = decoded_->files.find(found); kept != decoded_->files.end()) {
      return *kept->second;
    }
  }
  auto bytes =
      brotli_decompress(std::span<const std::uint8_t>(table_->blob + found->offset, found->size),
                        found->original_size);
  // A stream the build wrote cannot be corrupt; treat one that is as absent.
  if (!bytes) return std::nullopt;
  auto kept = std::make_shared<const std::string>(std::move(*bytes));
  if (kept->size() > kDecodedCacheFileBytes) return *kept;
  {
    std::lock_guard lock(decoded_->mutex);
    // emplace() refuses an entry that another thread stored meanwhile, so its size is not counted
    // twice.
    if (decoded_->bytes + kept->size() <= kDecodedCacheBytes &&
        decoded_->files.emplace(found, kept).second) {
      decoded_->bytes += kept->size();
    }
  }
  return *kept;
}

std::vector<std::string> EmbeddedFileStore::script_hashes() const {
  return {table_->script_hashes.begin(), table_->script_hashes.end()};
}

std::vector<std::string> EmbeddedFileStore::inline_script_hashes(std::string_view) const {
  return {};
}

std::vector<std::string_view> EmbeddedFileStore::keys() const {
  std::vector<std::string_view> out;
  // Slots stand in hash order, hence the sort. The views point into the table.
  for (const auto& entry : table_->slots) {
    if (!entry.key.empty()) out.push_back(entry.key);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream,
                                      std::size_t expected_size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("BROTLI_STREAM_INVALID", "cannot create a Brotli decoder");
  std::string out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  // Without a known size: most text shrinks about fourfold; the buffer
  // doubles as needed. One spare byte tells a stream that ends exactly at the
  // expected size from one that goes on.
  std::size_t capacity =
      expected_size ? expected_size + 1 : std::max<std::size_t>(stream.size() * 4, 4096);
  std::size_t written = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round goes on at `written`. The string's size equals `written` after a round, so growing
  // it keeps the bytes decoded so far. A 100-byte stream of unknown size starts with 4,096 bytes,
  // then gets 8,192.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // Decode straight into the string's storage, without zero-filling it first.
    out.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
      std::size_t available_out = size - written;
      auto* next_out = reinterpret_cast<std::uint8_t*>(data) + written;
      result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      written = size - available_out;
      return written;
    });
    capacity *= 2;
  }
  if (result == BROTLI_DECODER_RESULT_SUCCESS) {
    if (available_in != 0) return fail("BROTLI_STREAM_INVALID", "bytes after the stream's end");
    return out;
  }
  // The whole stream was offered at once, so a decoder asking for more input means that its end is
  // missing.
  if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    return fail("BROTLI_STREAM_INVALID", "the stream is truncated");
  }
  return fail("BROTLI_STREAM_INVALID",
              BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
}

}  // namespace qv::config
