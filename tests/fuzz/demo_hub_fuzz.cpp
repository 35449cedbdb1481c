// The demo hub's reading and answering of requests, without sockets: the input
// is one or more raw requests (head and body as received) split at kNext,
// answered in order against one fresh store, so a push can be followed by a
// pull of what it stored. Each request arrives in pieces (their sizes drawn
// from the input's first byte), and after every piece the request buffer
// must judge the bytes so far as a buffer given them at once does. Every
// answer is written out as it would go on the wire, read back piece by piece
// as it is sent; every 200 answer's body (push and pull answers are written
// by hand from the store's kept texts) must be one JSON value whose compact
// text, written from the values read, is the body byte for byte.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

void check_body(const std::string& body) {
  const auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) std::abort();
  const auto written = qv::common::write_compact(value);
  if (!written || *written != body) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::uint8_t seed = size > 0 ? data[0] : 0;
  hub::SyntheticHubOptions options;
  options.clock = fixed_time;
  hub::SyntheticHubState state(options.clock);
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
      if (response->status == 200) check_body(body);
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + kNext.size());
  }
  return 0;
}
