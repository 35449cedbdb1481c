// The form of the embedded file table that the build generates from the web
// client's build output, and the hash that places its keys. The generator
// (cmake/embed_client_files.cpp) and the reader (`EmbeddedFileStore`) share
// this header, so both place a key in the same slot.
//
// The table is a perfect-hash map (hash and displace): one hash of the key
// picks a bucket and two derived values; the bucket's displacement pair turns
// them into the key's slot. A lookup costs one hash, one key comparison and
// no allocation. Everything here lives in read-only data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qv::config {

// One embedded file: its key (absolute URL path, e.g. "/index.html"), its
// Brotli stream inside the table's blob, and its decompressed size (so a read
// allocates its buffer once). An empty key marks an unused slot.
struct FileEntry {
  std::string_view key;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t original_size = 0;
};

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct FileTable {
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;  // one per bucket
  std::span<const FileEntry> slots;             // one per slot; as many slots as files
  const unsigned char* blob = nullptr;          // the compressed streams, back to back
  // Hash source expressions ("'sha256-…'") of every embedded ".js" file, whole file.
  std::span<const std::string_view> script_hashes;
};

// Hash of a key under the table's seed, and what the displacement step uses.
struct KeyHash {
  std::uint32_t bucket_hash;
  std::uint64_t f1;
  std::uint64_t f2;
};

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

constexpr KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h = mix64(h ^ key.size());
  return KeyHash{static_cast<std::uint32_t>(h >> 32), mix64(h ^ 0x9e3779b97f4a7c15ULL),
                 mix64(h ^ 0xc2b2ae3d27d4eb4fULL)};
}

constexpr std::size_t slot_of(const KeyHash& hash, const Displacement& d, std::size_t slots) {
  return static_cast<std::size_t>((hash.f2 + hash.f1 * d.d1 + d.d2) % slots);
}

// The entry stored under `key`, or nullptr.
constexpr const FileEntry* find_entry(const FileTable& table, std::string_view key) {
  if (table.slots.empty() || table.displacements.empty()) return nullptr;
  const KeyHash hash = hash_key(key, table.seed);
  const Displacement& d = table.displacements[hash.bucket_hash % table.displacements.size()];
  const FileEntry& entry = table.slots[slot_of(hash, d, table.slots.size())];
  return entry.key == key && !entry.key.empty() ? &entry : nullptr;
}

}  // namespace qv::config
