/*
 * Turns the records of the install conversation into single lines of JSON and back. Writers fill
 * an ordered object and leave it to the compact writer to report text that cannot be serialized.
 * Readers share one path: parse strictly, split the value into members at fixed positions, copy
 * the texts by index, then convert nested records and numbers; the first failure ends the read, so
 * no half-filled record is returned. The indexes in a reader follow the order of that record's
 * name table, so table and reader must change together. No value is compared with an expected one
 * here.
 */
#include "install/install_messages.h"

#include <array>

#include "install/install_records.h"

namespace qv::install {
namespace {

// The order of these names sets the index of each member in the readers, and also how a positional
// array is understood.
constexpr std::array<std::string_view, 3> kParentMembers = {"pid", "created", "image"};
constexpr std::array<std::string_view, 4> kIpcEnvelopeMembers = {"schema", "nonce", "parent",
                                                                 "plan"};
constexpr std::array<std::string_view, 3> kSignalMembers = {"schema", "nonce", "kind"};
// `image` stands between `parent` and `plan`, so the plan has index 4 here but 3 in the install
// IPC envelope.
constexpr std::array<std::string_view, 5> kStartupEnvelopeMembers = {"schema", "nonce", "parent",
                                                                     "image", "plan"};
constexpr std::array<std::string_view, 8> kReadyMembers = {
    "schema", "nonce", "preparationId", "jobId", "operationId", "evidenceHash", "pid", "created"};

// The longest line any reader is given (the largest reader limit).
constexpr std::size_t kLineMaxBytes = 8'388'608;

Result<common::Json> parse_line(std::string_view line) {
  // The parser's limit lies two bytes above the line limit, so a line of the full 8,388,608 bytes
  // is not refused for its size.
  auto parsed = common::parse_strict(line, common::ReadLimits{kLineMaxBytes + 2});
  if (!parsed) return fail(kInstallRecordInvalid, parsed.error().detail);
  return std::move(*parsed);
}

// Members are written in the order they are inserted, here and in the writers below, so moving an
// assignment changes the text on the wire.
common::OrderedJson parent_record(const ParentIdentity& parent) {
  common::OrderedJson record = common::OrderedJson::object();
  record["pid"] = parent.pid;
  record["created"] = parent.created;
  record["image"] = parent.image;
  return record;
}

// Reads the texts at `indexes` of `members` into `targets`.
template <std::size_t N>
Result<void> read_texts(const std::vector<const common::Json*>& members,
                        const std::array<std::pair<std::size_t, std::string*>, N>& targets) {
  // A failure part way leaves the earlier targets filled. That does no harm because the callers
  // return the error and drop the record.
  for (const auto& [index, target] : targets) {
    auto text = record_text(*members[index]);
    if (!text) return std::unexpected(text.error());
    *target = std::move(*text);
  }
  return {};
}

}  // namespace

// Works on a value that is already parsed, because the parent is nested in both envelopes. Passing
// the full table size as the required count makes all three members mandatory.
Result<ParentIdentity> read_parent_identity(const common::Json& value) {
  auto members = record_members(value, kParentMembers, kParentMembers.size());
  if (!members) return std::unexpected(members.error());
  auto pid = record_u32(*(*members)[0]);
  auto created = record_u64(*(*members)[1]);
  auto image = record_text(*(*members)[2]);
  if (!pid || !created || !image) return fail(kInstallRecordInvalid, "parent member type");
  return ParentIdentity{*pid, *created, std::move(*image)};
}

// The schema is copied from the record and not filled in here, so the caller must set it before
// writing.
Result<std::string> serialize_install_ipc_envelope(const InstallIpcEnvelope& envelope) {
  common::OrderedJson record = common::OrderedJson::object();
  record["schema"] = envelope.schema;
  record["nonce"] = envelope.nonce;
  record["parent"] = parent_record(envelope.parent);
  record["plan"] = install_plan_record(envelope.plan);
  return common::write_compact(record);
}

// With a 64-digit nonce, the install IPC schema and kind READY the text is 127 bytes long, which
// fits the 512 bytes the program accepts per line from the helper.
Result<std::string> serialize_signal(const Signal& signal) {
  common::OrderedJson record = common::OrderedJson::object();
  record["schema"] = signal.schema;
  record["nonce"] = signal.nonce;
  record["kind"] = signal.kind;
  return common::write_compact(record);
}

Result<std::string> serialize_startup_envelope(const StartupEnvelope& envelope) {
  common::OrderedJson record = common::OrderedJson::object();
  record["schema"] = envelope.schema;
  record["nonce"] = envelope.nonce;
  record["parent"] = parent_record(envelope.parent);
  record["image"] = envelope.image;
  record["plan"] = install_plan_record(envelope.plan);
  return common::write_compact(record);
}

Result<std::string> serialize_ready(const Ready& ready) {
  common::OrderedJson record = common::OrderedJson::object();
  record["schema"] = ready.schema;
  record["nonce"] = ready.nonce;
  record["preparationId"] = ready.preparation_id;
  record["jobId"] = ready.job_id;
  record["operationId"] = ready.operation_id;
  record["evidenceHash"] = ready.evidence_hash;
  record["pid"] = ready.pid;
  record["created"] = ready.created;
  return common::write_compact(record);
}

Result<InstallIpcEnvelope> read_install_ipc_envelope(std::string_view line) {
  auto value = parse_line(line);
  if (!value) return std::unexpected(value.error());
  auto members = record_members(*value, kIpcEnvelopeMembers, kIpcEnvelopeMembers.size());
  if (!members) return std::unexpected(members.error());
  InstallIpcEnvelope envelope;
  // The count is spelled out because it cannot be deduced from a braced list. Indexes 2 and 3 are
  // nested records and are read separately below.
  if (auto texts = read_texts<2>(*members, {{{0, &envelope.schema}, {1, &envelope.nonce}}});
      !texts) {
    return std::unexpected(texts.error());
  }
  auto parent = read_parent_identity(*(*members)[2]);
  if (!parent) return std::unexpected(parent.error());
  auto plan = read_install_plan(*(*members)[3]);
  if (!plan) return std::unexpected(plan.error());
  envelope.parent = std::move(*parent);
  envelope.plan = std::move(*plan);
  return envelope;
}

// The kind may be any text: "PAUSE" reads without error, and it is left to `check_signal_line` to
// refuse a kind, nonce or schema it does not expect.
Result<Signal> read_signal(std::string_view line) {
  auto value = parse_line(line);
  if (!value) return std::unexpected(value.error());
  auto members = record_members(*value, kSignalMembers, kSignalMembers.size());
  if (!members) return std::unexpected(members.error());
  Signal signal;
  if (auto texts =
          read_texts<3>(*members, {{{0, &signal.schema}, {1, &signal.nonce}, {2, &signal.kind}}});
      !texts) {
    return std::unexpected(texts.error());
  }
  return signal;
}

Result<StartupEnvelope> read_startup_envelope(std::string_view line) {
  auto value = parse_line(line);
  if (!value) return std::unexpected(value.error());
  auto members = record_members(*value, kStartupEnvelopeMembers, kStartupEnvelopeMembers.size());
  if (!members) return std::unexpected(members.error());
  StartupEnvelope envelope;
  // Index 2 is skipped because the parent is an object and not a text; reading it with
  // `record_text` would fail the whole envelope.
  if (auto texts = read_texts<3>(
          *members, {{{0, &envelope.schema}, {1, &envelope.nonce}, {3, &envelope.image}}});
      !texts) {
    return std::unexpected(texts.error());
  }
  auto parent = read_parent_identity(*(*members)[2]);
  if (!parent) return std::unexpected(parent.error());
  auto plan = read_install_plan(*(*members)[4]);
  if (!plan) return std::unexpected(plan.error());
  // The nested records are moved in only after both have been read; until then they stay in their
  // own results.
  envelope.parent = std::move(*parent);
  envelope.plan = std::move(*plan);
  return envelope;
}

Result<Ready> read_ready(std::string_view line) {
  auto value = parse_line(line);
  if (!value) return std::unexpected(value.error());
  auto members = record_members(*value, kReadyMembers, kReadyMembers.size());
  if (!members) return std::unexpected(members.error());
  Ready ready;
  if (auto texts = read_texts<6>(*members, {{{0, &ready.schema},
                                             {1, &ready.nonce},
                                             {2, &ready.preparation_id},
                                             {3, &ready.job_id},
                                             {4, &ready.operation_id},
                                             {5, &ready.evidence_hash}}});
      !texts) {
    return std::unexpected(texts.error());
  }
  // The two numbers come last in the table. The process id must fit 32 bits, so 4,294,967,296 is
  // refused, while the creation time may use all 64.
  auto pid = record_u32(*(*members)[6]);
  auto created = record_u64(*(*members)[7]);
  if (!pid || !created) return fail(kInstallRecordInvalid, "pid or created");
  ready.pid = *pid;
  ready.created = *created;
  return ready;
}

}  // namespace qv::install
