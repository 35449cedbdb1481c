/*
 * Turns the embedded JSON document into checked format numbers and a printable report. The load at
 * start and the command-line mode both fetch the bytes through the caller's lookup and hand them
 * to one validator, so they accept exactly the same documents. The validator reads the JSON
 * through the strict record readers, then applies its own checks in a fixed order, and the first
 * failure decides the code. Nothing is kept between calls.
 */
#include "install/embedded_client_formats.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "common/digest.h"
#include "common/json.h"
#include "config/app_config.h"

namespace qv::install {
namespace {

using nlohmann::json;

constexpr std::string_view kRecordInvalid = "CLIENT_FORMATS_RECORD_INVALID";
constexpr std::string_view kAssetPath = "qv-client-formats.json";  // the key without its "/"

// The order is part of the format: `read_formats` fills `Formats` by position, so a change here
// must be matched in the struct and changes what the array form means.
constexpr std::array<std::string_view, 3> kFormatsMembers = {"clinicDatabase", "deviceSync",
                                                             "customerWorkspace"};
// Same rule as above: value i goes to the i-th field of `RuntimeFormats`.
constexpr std::array<std::string_view, 7> kRuntimeFormatsMembers = {
    "deviceSync", "customerWorkspace", "localHub", "security", "workroom", "benefit", "audio"};
constexpr std::array<std::string_view, 3> kDescriptorMembers = {"schema", "edition", "formats"};

// The member values of a record in member order, by the strict record rules.
template <std::size_t N>
Result<std::array<const json*, N>> record_members(const json& value,
                                                  const std::array<std::string_view, N>& names) {
  // The pointers lead into `value`, which must outlive the returned array.
  std::array<const json*, N> out{};
  // In the array form position alone names a value: as formats, [3,5,2] means clinicDatabase 3,
  // deviceSync 5, customerWorkspace 2.
  if (value.is_array()) {
    if (value.size() != N) return fail(std::string(kRecordInvalid), "wrong number of values");
    for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return fail(std::string(kRecordInvalid), "not an object");
  // Object keys are unique, so with the count equal to N, finding each expected name below also
  // proves that no unknown one is present.
  if (value.size() != N) return fail(std::string(kRecordInvalid), "unknown or missing members");
  for (std::size_t i = 0; i < N; ++i) {
    auto it = value.find(names[i]);
    if (it == value.end()) {
      return fail(std::string(kRecordInvalid), "missing member " + std::string(names[i]));
    }
    out[i] = &*it;
  }
  return out;
}

// Zero passes here; the lower bound of 1 belongs to the document check alone.
Result<std::uint64_t> unsigned_member(const json& value) {
  auto number = common::unsigned_integer_form(value);
  if (!number) return fail(std::string(kRecordInvalid), "not a non-negative integer");
  return *number;
}

struct Descriptor {
  std::string schema;
  std::string edition;
  Formats formats;
};

// Checks shape only. Whether the schema, edition and numbers are the right ones is left to
// `validate_client_formats_document`, so each of those faults can get its own code.
Result<Descriptor> read_descriptor(std::string_view text) {
  auto parsed = common::parse_strict(text, common::ReadLimits{kClientFormatsMaxBytes});
  if (!parsed) return fail(std::string(kRecordInvalid), parsed.error().detail);
  auto members = record_members(*parsed, kDescriptorMembers);
  if (!members) return std::unexpected(members.error());
  const auto& [schema, edition, formats] = *members;
  if (!schema->is_string() || !edition->is_string()) {
    return fail(std::string(kRecordInvalid), "schema and edition must be strings");
  }
  auto read = read_formats(*formats);
  if (!read) return std::unexpected(read.error());
  return Descriptor{schema->get<std::string>(), edition->get<std::string>(), *read};
}

Result<json> client_formats_failure(std::string_view code) { return fail(std::string(code)); }

}  // namespace

Result<Formats> read_formats(const json& value) {
  auto members = record_members(value, kFormatsMembers);
  if (!members) return std::unexpected(members.error());
  std::array<std::uint64_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    auto number = unsigned_member(*(*members)[i]);
    if (!number) return std::unexpected(number.error());
    numbers[i] = *number;
  }
  return Formats{numbers[0], numbers[1], numbers[2]};
}

Result<RuntimeFormats> read_runtime_formats(const json& value) {
  auto members = record_members(value, kRuntimeFormatsMembers);
  if (!members) return std::unexpected(members.error());
  std::array<std::uint64_t, 7> n{};
  for (std::size_t i = 0; i < n.size(); ++i) {
    auto number = unsigned_member(*(*members)[i]);
    if (!number) return std::unexpected(number.error());
    n[i] = *number;
  }
  return RuntimeFormats{n[0], n[1], n[2], n[3], n[4], n[5], n[6]};
}

// Built by hand to keep member order, since a sorted object would put customerWorkspace before
// deviceSync. Formats 1, 2, 3 give {"clinicDatabase":1,"deviceSync":2,"customerWorkspace":3}.
std::string formats_to_text(const Formats& formats) {
  return "{\"clinicDatabase\":" + std::to_string(formats.clinic_database) +
         ",\"deviceSync\":" + std::to_string(formats.device_sync) +
         ",\"customerWorkspace\":" + std::to_string(formats.customer_workspace) + "}";
}

json formats_to_json(const Formats& formats) {
  return json{{"clinicDatabase", formats.clinic_database},
              {"deviceSync", formats.device_sync},
              {"customerWorkspace", formats.customer_workspace}};
}

std::optional<std::string_view> edition_of(std::string_view identifier) {
  if (identifier == config::kHeadquartersApplicationIdentifier) return kEditionHeadquarters;
  if (identifier == config::kDemoApplicationIdentifier) return kEditionStore;
  return std::nullopt;
}

// The order of the checks decides which code is reported: an unknown identifier with no document
// gives the identifier code, and a wrong schema hides a wrong edition.
Result<json> validate_client_formats_document(std::string_view identifier,
                                              std::optional<std::string_view> document) {
  const auto edition = edition_of(identifier);
  if (!edition) return client_formats_failure(QV_CLIENT_FORMAT_IDENTIFIER_INVALID);
  if (!document) return client_formats_failure(QV_CLIENT_FORMAT_ASSET_MISSING);
  // Bounds the size before any parsing: 8192 bytes pass, 8193 do not.
  if (document->empty() || document->size() > kClientFormatsMaxBytes) {
    return client_formats_failure(QV_CLIENT_FORMAT_ASSET_SIZE_INVALID);
  }
  auto descriptor = read_descriptor(*document);
  // Bad JSON, a wrong member set and a malformed number all become this one code; the reader's
  // detail is dropped.
  if (!descriptor) return client_formats_failure(QV_CLIENT_FORMAT_JSON_INVALID);
  if (descriptor->schema != kClientFormatsSchema) {
    return client_formats_failure(QV_CLIENT_FORMAT_SCHEMA_INVALID);
  }
  if (descriptor->edition != *edition) {
    return client_formats_failure(QV_CLIENT_FORMAT_EDITION_MISMATCH);
  }
  const Formats& f = descriptor->formats;
  // The record reader lets 0 and the full 64-bit range through, so the range is enforced here: 1
  // and 2^53 - 1 pass, 0 and 2^53 fail.
  for (std::uint64_t v : {f.clinic_database, f.device_sync, f.customer_workspace}) {
    if (v < 1 || v > kClientFormatsMaxValue) {
      return client_formats_failure(QV_CLIENT_FORMAT_VALUE_INVALID);
    }
  }
  // Size and hash are taken from the document's bytes as given, so a change of white space alone
  // alters the hash but not the formats.
  return json{{"schema", kClientFormatsReportSchema},
              {"edition", *edition},
              {"asset",
               {{"path", kAssetPath},
                {"bytes", document->size()},
                {"sha256", common::sha256_hex(*document)}}},
              {"formats", formats_to_json(f)}};
}

EmbeddedClientFormats load_embedded_client_formats(std::string_view identifier,
                                                   const EmbeddedLookup& lookup) {
  const auto document = lookup(kClientFormatsPath);
  auto report = validate_client_formats_document(
      identifier, document ? std::optional<std::string_view>(*document) : std::nullopt);
  // The code is dropped here; the command-line mode reports it for the same document.
  if (!report) return {};
  auto formats = read_formats((*report)["formats"]);
  if (!formats) return {};
  return EmbeddedClientFormats{*formats};
}

std::optional<int> run_client_formats_mode(std::string_view identifier,
                                           const EmbeddedLookup& lookup,
                                           const std::vector<std::string>& args,
                                           std::ostream& out) {
  // The flag selects the mode at any position, but only a lone flag is accepted below.
  if (std::find(args.begin(), args.end(), kClientFormatsFlag) == args.end()) return std::nullopt;
  // Stands as the result when other arguments accompany the flag: two arguments give this code and
  // exit code 1 without a lookup.
  Result<json> outcome = client_formats_failure(QV_CLIENT_FORMAT_ARGUMENTS_INVALID);
  if (args.size() == 1) {
    const auto document = lookup(kClientFormatsPath);
    outcome = validate_client_formats_document(
        identifier, document ? std::optional<std::string_view>(*document) : std::nullopt);
  }
  // Sorted keys: "code" before "ok".
  const json line = outcome ? *outcome : json{{"code", outcome.error().code}, {"ok", false}};
  auto text = common::write_compact(line);
  if (!text) return 2;
  out << *text << '\n';
  // Flushed before the stream is tested, so that a write error which shows only at the flush still
  // gives 2.
  out.flush();
  if (!out) return 2;
  return outcome ? 0 : 1;
}

}  // namespace qv::install
