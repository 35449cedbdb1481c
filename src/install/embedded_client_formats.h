// The embedded client-formats document ("/qv-client-formats.json"): which
// versions of the web client's formats this build carries. Read and checked
// once at start (`load_embedded_client_formats`), printed as a report by the
// "--qv-client-formats" mode (`run_client_formats_mode`).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qv::install {

inline constexpr std::string_view kClientFormatsPath = "/qv-client-formats.json";
inline constexpr std::string_view kClientFormatsSchema = "QV-CLIENT-FORMATS-1";
inline constexpr std::string_view kClientFormatsReportSchema = "QV-EMBEDDED-CLIENT-FORMATS-1";
inline constexpr std::string_view kClientFormatsFlag = "--qv-client-formats";
inline constexpr std::size_t kClientFormatsMaxBytes = 8192;
inline constexpr std::uint64_t kClientFormatsMaxValue = 9007199254740991ULL;  // 2^53 - 1

inline constexpr std::string_view kEditionStore = "store";
inline constexpr std::string_view kEditionHeadquarters = "headquarters";

inline constexpr std::string_view QV_CLIENT_FORMAT_ARGUMENTS_INVALID =
    "QV_CLIENT_FORMAT_ARGUMENTS_INVALID";
inline constexpr std::string_view QV_CLIENT_FORMAT_IDENTIFIER_INVALID =
    "QV_CLIENT_FORMAT_IDENTIFIER_INVALID";
inline constexpr std::string_view QV_CLIENT_FORMAT_ASSET_MISSING = "QV_CLIENT_FORMAT_ASSET_MISSING";
inline constexpr std::string_view QV_CLIENT_FORMAT_ASSET_SIZE_INVALID =
    "QV_CLIENT_FORMAT_ASSET_SIZE_INVALID";
inline constexpr std::string_view QV_CLIENT_FORMAT_JSON_INVALID = "QV_CLIENT_FORMAT_JSON_INVALID";
inline constexpr std::string_view QV_CLIENT_FORMAT_SCHEMA_INVALID =
    "QV_CLIENT_FORMAT_SCHEMA_INVALID";
inline constexpr std::string_view QV_CLIENT_FORMAT_EDITION_MISMATCH =
    "QV_CLIENT_FORMAT_EDITION_MISMATCH";
inline constexpr std::string_view QV_CLIENT_FORMAT_VALUE_INVALID = "QV_CLIENT_FORMAT_VALUE_INVALID";

// The client's format versions.
struct Formats {
  std::uint64_t clinic_database = 0;
  std::uint64_t device_sync = 0;
  std::uint64_t customer_workspace = 0;
  bool operator==(const Formats&) const = default;
};

// The format versions a release declares for its runtime side (read only).
struct RuntimeFormats {
  std::uint64_t device_sync = 0;
  std::uint64_t customer_workspace = 0;
  std::uint64_t local_hub = 0;
  std::uint64_t security = 0;
  std::uint64_t workroom = 0;
  std::uint64_t benefit = 0;
  std::uint64_t audio = 0;
  bool operator==(const RuntimeFormats&) const = default;
};

// Managed state: the formats of the embedded document, or nothing when it
// failed its checks at start-up.
struct EmbeddedClientFormats {
  std::optional<Formats> formats;
};

// Reads by the strict record rules: an object with exactly the record's
// members (any order), or the positional array of their values; numbers are
// non-negative integers in integer form within 64 bits. Fails with
// `CLIENT_FORMATS_RECORD_INVALID`.
Result<Formats> read_formats(const nlohmann::json& value);
Result<RuntimeFormats> read_runtime_formats(const nlohmann::json& value);

// Written as text: the three members in member order, no white space.
std::string formats_to_text(const Formats& formats);
// As a value: an object of the three members (keys sorted when written).
nlohmann::json formats_to_json(const Formats& formats);

// The edition of a configured identifier: "store", "headquarters" or nothing.
std::optional<std::string_view> edition_of(std::string_view identifier);

// Checks the document and builds the report (`ClientFormatsReport`), or
// answers one of the QV_CLIENT_FORMAT_* codes (as the error's code).
Result<nlohmann::json> validate_client_formats_document(std::string_view identifier,
                                                        std::optional<std::string_view> document);

// Looks the document up among the embedded files (decompressed bytes or nothing).
using EmbeddedLookup = std::function<std::optional<std::string>(std::string_view key)>;

// Never fails: formats on success, nothing on any failure.
EmbeddedClientFormats load_embedded_client_formats(std::string_view identifier,
                                                   const EmbeddedLookup& lookup);

// Nothing when `args` (after the program path) do not ask for the mode;
// otherwise the exit code (0 report written, 1 error object written, 2 the
// line could not be written) after one line on `out`.
std::optional<int> run_client_formats_mode(std::string_view identifier,
                                           const EmbeddedLookup& lookup,
                                           const std::vector<std::string>& args, std::ostream& out);

}  // namespace qv::install
