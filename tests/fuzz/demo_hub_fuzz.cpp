// The demo hub's reading and answering of requests, without sockets: the input
// is one or more raw requests (head and body as received) split at kNext,
// answered in order against one fresh store, so a push can be followed by a
// pull of what it stored. Each request arrives in pieces (their sizes drawn
// from the input's first byte), and after every piece the request buffer
// must judge the bytes so far as a buffer given them at once does. Every
// answer is written out as it would go on the wire, read back piece by piece
// as it is sent; every 200 answer's body (push and pull answers are written
// by hand from the store's kept texts) must be one JSON value whose compact
// text, written from the values read, is the body byte for byte. Every push
// answered 200 with acknowledgements is also held against what the store
// keeps: each operation's outcome follows from the operations applied or
// refused as conflicts before it (a known operationId with the same
// payloadHash is a duplicate of its first outcome, with another payloadHash
// is rejected), and the store keeps exactly those first outcomes, with their
// payloadHash and, for an applied one, its serverSeq and recordRevision.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.h"
#include "hub_runtime/synthetic_local_hub.h"

namespace hub = qv::hub_runtime;

namespace {

constexpr std::string_view kNext = "\n--next--\n";
constexpr std::size_t kMaxRequests = 8;
constexpr std::size_t kMaxPieces = 32;

std::chrono::system_clock::time_point fixed_time() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
}

// Feeds `request` in pieces and checks each outcome against a buffer given
// the same bytes in one piece; the bytes the server would answer.
std::string read_in_pieces(std::string_view request, std::uint8_t seed) {
  hub::SyntheticRequestBuffer buffer;
  std::size_t given = 0;
  for (std::size_t piece = 0; given < request.size(); ++piece) {
    std::size_t size = 1 + (seed + piece * 37) % 61;
    if (piece + 1 == kMaxPieces) size = request.size() - given;
    size = std::min(size, request.size() - given);
    const auto state = buffer.append(request.data() + given, size);
    given += size;
    hub::SyntheticRequestBuffer whole;
    if (whole.append(request.data(), given) != state) std::abort();
    if (state != hub::SyntheticRequestBuffer::State::incomplete) break;
  }
  return std::string(buffer.bytes());
}

// The answer's bytes as the connection sends them: piece by piece, and
// gathered `stage` bytes at a time.
std::string sent_in_pieces(const hub::SyntheticAnswerText& answer, std::size_t stage) {
  std::string pieces;
  while (pieces.size() < answer.size()) {
    const std::string_view piece = answer.piece_at(pieces.size());
    if (piece.empty()) std::abort();
    pieces += piece;
  }
  if (!answer.piece_at(pieces.size()).empty()) std::abort();
  std::string gathered;
  std::string buffer(stage, '\0');
  while (const std::size_t n = answer.copy(gathered.size(), buffer)) gathered.append(buffer, 0, n);
  if (gathered != pieces) std::abort();
  return pieces;
}

nlohmann::json check_body(const std::string& body) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) std::abort();
  const auto written = qv::common::write_compact(value);
  if (!written || *written != body) std::abort();
  return value;
}

// The first outcome of an operationId the store kept (applied or conflict).
struct Kept {
  std::string payload_hash;
  bool conflict = false;
  std::int64_t server_seq = 0;
  std::int64_t record_revision = 0;
};
using KeptOutcomes = std::unordered_map<std::string, Kept>;

// A member read as the store reads it: a text, or the empty text.
std::string text_of(const nlohmann::json& value, const char* member) {
  if (!value.is_object()) return {};
  const auto it = value.find(member);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_text(const nlohmann::json& ack, const char* member, const std::string& expected) {
  const auto it = ack.find(member);
  return it != ack.end() && it->is_string() && it->get<std::string>() == expected;
}

// One acknowledgement against the outcomes kept before it; records a new one.
void check_acknowledgement(const nlohmann::json& operation, const nlohmann::json& ack,
                           KeptOutcomes& kept) {
  if (!ack.is_object() || !ack.contains("status") || !ack["status"].is_string()) std::abort();
  const std::string status = ack["status"].get<std::string>();
  const std::string id = text_of(operation, "operationId");
  const std::string hash = text_of(operation, "payloadHash");
  if (const auto known = kept.find(id); known != kept.end()) {
    if (known->second.payload_hash != hash) {
      if (status != "rejected" || !is_text(ack, "errorCode", "OPERATION_ID_REUSED")) std::abort();
      return;
    }
    // One answer repeats at most what the store holds; a copy beyond is refused.
    if (status == "rejected" && is_text(ack, "errorCode", "REQUEST_TOO_LARGE")) return;
    if (status != "duplicate" || !is_text(ack, "operationId", id) ||
        !is_text(ack, "payloadHash", hash) ||
        !is_text(ack, "originalStatus", known->second.conflict ? "conflict" : "applied")) {
      std::abort();
    }
    if (!known->second.conflict &&
        (ack.value("serverSeq", nlohmann::json()) != nlohmann::json(known->second.server_seq) ||
         ack.value("recordRevision", nlohmann::json()) !=
             nlohmann::json(known->second.record_revision))) {
      std::abort();
    }
    return;
  }
  if (status == "rejected") return;
  if ((status != "applied" && status != "conflict") || !is_text(ack, "operationId", id) ||
      !is_text(ack, "payloadHash", hash)) {
    std::abort();
  }
  Kept outcome{hash, status == "conflict"};
  if (!outcome.conflict) {
    const auto seq = ack.find("serverSeq");
    const auto revision = ack.find("recordRevision");
    if (seq == ack.end() || !seq->is_number_integer() || revision == ack.end() ||
        !revision->is_number_integer()) {
      std::abort();
    }
    outcome.server_seq = seq->get<std::int64_t>();
    outcome.record_revision = revision->get<std::int64_t>();
  }
  kept.emplace(id, std::move(outcome));
}

// A push answered 200: each acknowledgement against its operation, then the
// store's receipts against the outcomes kept so far.
void check_push(std::string_view request, const nlohmann::json& answer,
                hub::SyntheticHubState& state, KeptOutcomes& kept) {
  if (!answer.is_object() || !answer.contains("acknowledgements")) return;
  const std::size_t head_end = request.find("\r\n\r\n");
  if (head_end == std::string_view::npos) std::abort();
  const auto pushed = qv::common::parse_strict(request.substr(head_end + 4),
                                               qv::common::ReadLimits{.max_bytes = request.size()});
  if (!pushed || !pushed->contains("operations")) std::abort();
  const auto& operations = (*pushed)["operations"];
  const auto& acks = answer["acknowledgements"];
  if (!operations.is_array() || !acks.is_array() || acks.size() != operations.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < acks.size(); ++i) check_acknowledgement(operations[i], acks[i], kept);
  auto store = state.lock();
  if (!store) std::abort();
  const auto& receipts = (*store)->operation_receipts;
  if (receipts.size() != kept.size()) std::abort();
  for (const auto& [id, outcome] : kept) {
    const auto receipt = receipts.find(id);
    if (receipt == receipts.end() || receipt->second.payload_hash != outcome.payload_hash ||
        receipt->second.conflict.empty() == outcome.conflict) {
      std::abort();
    }
    if (!outcome.conflict && (receipt->second.server_seq != outcome.server_seq ||
                              receipt->second.record_revision != outcome.record_revision)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::uint8_t seed = size > 0 ? data[0] : 0;
  hub::SyntheticHubOptions options;
  options.clock = fixed_time;
  hub::SyntheticHubState state(options.clock);
  KeptOutcomes kept;
  for (std::size_t i = 0; i < kMaxRequests; ++i) {
    const std::size_t next = rest.find(kNext);
    const std::string request = read_in_pieces(rest.substr(0, next), seed);
    const auto response =
        hub::answer_synthetic_request(request, state, options, hub::kSyntheticHubPort);
    if (response) {
      const std::string body = hub::synthetic_response_body(*response);
      const std::string head = hub::synthetic_response_head(*response, body.size());
      if (head.empty()) std::abort();
      std::string scratch;
      hub::SyntheticAnswerText wire;
      hub::write_synthetic_answer(*response, scratch, wire);
      if (sent_in_pieces(wire, 1 + (seed + i * 131) % 97) != head + body) std::abort();
      if (response->status == 200) check_push(request, check_body(body), state, kept);
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + kNext.size());
  }
  return 0;
}
