// Build tool: compresses every file of a built web client folder with Brotli
// and writes the embedded file table (a C++ source whose blob is pulled in
// with .incbin) for one client variant.
//
// Usage: embed_client_files <dist folder> <variant> <output .cpp> <output .bin>
//
// The variant names the table's symbol: `qv::config::generated::<variant>_client_files()`.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/file_table.h"

namespace fs = std::filesystem;
using qv::config::Displacement;
using qv::config::KeyHash;

namespace {

struct File {
  std::string key;
  fs::path path;
  std::string compressed;
  std::size_t original_size = 0;
  std::string script_hash;  // for ".js" files
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "embed_client_files: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool ends_with_any(const std::string& key, std::initializer_list<const char*> suffixes) {
  std::string lower = key;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* s : suffixes) {
    if (lower.ends_with(s)) return true;
  }
  return false;
}

// Files that are compressed formats already gain nothing from the slowest
// quality; text gets the best the encoder has.
int quality_for(const std::string& key) {
  return ends_with_any(key, {".woff", ".woff2", ".png", ".jpg", ".jpeg", ".gif", ".webp", ".ico",
                             ".mp3", ".mp4", ".zip", ".gz", ".br"})
             ? 5
             : BROTLI_MAX_QUALITY;
}

std::string compress(const std::string& bytes, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    die("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_hash_source(const std::string& script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string hex_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// A C++ string literal holding exactly `text`.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct PerfectHash {
  std::uint64_t seed;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_to_file;  // file index per slot
};

// Hash and displace: buckets of about five keys, largest first, each given
// the first displacement pair that puts all its keys in free slots.
std::optional<PerfectHash> build_perfect_hash(const std::vector<File>& files, std::uint64_t seed) {
  const std::size_t n = files.size();
  const std::size_t buckets = std::max<std::size_t>(1, (n + 4) / 5);
  std::vector<KeyHash> hashes;
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(qv::config::hash_key(files[i].key, seed));
    members[hashes.back().bucket_hash % buckets].push_back(i);
  }
  std::vector<std::size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return members[a].size() > members[b].size();
  });
  PerfectHash result{seed, std::vector<Displacement>(buckets), std::vector<std::size_t>(n, n)};
  std::vector<std::size_t> taken;
  for (std::size_t bucket : order) {
    if (members[bucket].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        Displacement d{d1, d2};
        taken.clear();
        bool ok = true;
        for (std::size_t i : members[bucket]) {
          std::size_t slot = qv::config::slot_of(hashes[i], d, n);
          if (result.slot_to_file[slot] != n ||
              std::find(taken.begin(), taken.end(), slot) != taken.end()) {
            ok = false;
            break;
          }
          taken.push_back(slot);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < taken.size(); ++k) {
          result.slot_to_file[taken[k]] = members[bucket][k];
        }
        result.displacements[bucket] = d;
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) die("usage: embed_client_files <dist folder> <variant> <out.cpp> <out.bin>");
  const fs::path dist = argv[1];
  const std::string variant = argv[2];
  const fs::path out_cpp = argv[3];
  const fs::path out_bin = argv[4];
  if (!fs::is_directory(dist)) {
    die(dist.string() +
        " is missing: build the web client first (cd web && npm ci && npm run build)");
  }

  std::vector<File> files;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    std::string relative = fs::relative(item.path(), dist).generic_string();
    files.push_back(File{"/" + relative, item.path(), {}, {}});
  }
  if (files.empty()) die(dist.string() + " holds no files");
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        std::string bytes = read_file(files[i].path);
        files[i].compressed = compress(bytes, quality_for(files[i].key));
        files[i].original_size = bytes.size();
        if (files[i].key.ends_with(".js")) files[i].script_hash = script_hash_source(bytes);
      }
    });
  }
  for (auto& w : workers) w.join();

  std::optional<PerfectHash> table;
  std::mt19937_64 seeds(0x5157564e45ULL);
  for (int attempt = 0; attempt < 64 && !table; ++attempt) {
    table = build_perfect_hash(files, seeds());
  }
  if (!table) die("no perfect hash found for the key set");

  std::error_code ec;
  fs::create_directories(out_bin.parent_path(), ec);
  fs::create_directories(out_cpp.parent_path(), ec);
  std::string blob;
  std::vector<std::uint32_t> offsets(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    offsets[i] = static_cast<std::uint32_t>(blob.size());
    blob += files[i].compressed;
  }
  if (blob.size() > 0xffffffffULL) die("the compressed files exceed 4 GiB");
  for (const auto& f : files) {
    if (f.original_size > 0xffffffffULL) die(f.key + " exceeds 4 GiB");
  }
  {
    std::ofstream out(out_bin, std::ios::binary | std::ios::trunc);
    out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    if (!out) die("cannot write " + out_bin.string());
  }

  const std::string symbol = "qv_client_files_" + variant + "_blob";
  std::ostringstream cpp;
  cpp << "// Generated by embed_client_files from " << dist.generic_string() << ". Do not edit.\n"
      << "#include \"config/file_table.h\"\n\n"
      << "asm(R\"(\n"
      << "  .section .rodata.qv_client_files_" << variant << ",\"a\",@progbits\n"
      << "  .balign 16\n"
      << "  .globl " << symbol << "\n"
      << "  .hidden " << symbol << "\n"
      << symbol << ":\n"
      << "  .incbin " << cpp_literal(fs::absolute(out_bin).generic_string()) << "\n"
      << "  .byte 0\n"
      << "  .previous\n"
      << ")\");\n\n"
      << "extern \"C\" const unsigned char " << symbol << "[];\n\n"
      << "namespace qv::config::generated {\n"
      << "namespace {\n\n"
      << "// SHA-256 of the blob, so the source changes whenever the blob does.\n"
      << "[[maybe_unused]] constexpr std::string_view kBlobSha256 = \"" << hex_sha256(blob)
      << "\";\n\n"
      << "constexpr Displacement kDisplacements[] = {\n";
  for (const auto& d : table->displacements) cpp << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
  cpp << "};\n\n// " << files.size() << " files, in slot order.\n"
      << "constexpr FileEntry kSlots[] = {\n";
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    const std::size_t i = table->slot_to_file[slot];
    cpp << "    {" << cpp_literal(files[i].key) << ", " << offsets[i] << "u, "
        << files[i].compressed.size() << "u, " << files[i].original_size << "u},\n";
  }
  cpp << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  std::size_t scripts = 0;
  for (const auto& f : files) {
    if (f.script_hash.empty()) continue;
    cpp << "    " << cpp_literal(f.script_hash) << ",\n";
    ++scripts;
  }
  if (scripts == 0) cpp << "    \"\",\n";
  cpp << "};\n\n"
      << "}  // namespace\n\n"
      << "const FileTable& " << variant << "_client_files() {\n"
      << "  static constinit const FileTable table{" << table->seed
      << "ull, kDisplacements, kSlots, " << symbol
      << ", std::span<const std::string_view>(kScriptHashes, " << scripts << ")};\n"
      << "  return table;\n"
      << "}\n\n"
      << "}  // namespace qv::config::generated\n";
  std::ofstream out(out_cpp, std::ios::trunc);
  out << cpp.str();
  if (!out) die("cannot write " + out_cpp.string());
  std::cout << "embedded " << files.size() << " files (" << blob.size() << " compressed bytes, "
            << scripts << " scripts) as the " << variant << " client\n";
  return 0;
}
