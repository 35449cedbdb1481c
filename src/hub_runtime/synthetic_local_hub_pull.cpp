// The demo hub's pulls and its health answer.
#include <algorithm>
#include <charconv>
#include <limits>

#include "common/json.h"
#include "common/lossy_text.h"
#include "common/url.h"
#include "hub_runtime/synthetic_local_hub.h"
#include "hub_runtime/synthetic_local_hub_internal.h"
#include "hub_wire/desktop_paired_hub_errors.h"

namespace qv::hub_runtime {
namespace {

using nlohmann::json;

// Answers a pull by cutting a page out of the store's change log and writing it as JSON text. The
// query is split and decoded first, and its numbers fall back to defaults or are clamped rather
// than refused; only then is the store locked, to pick the window and append its records. The
// string and parsed JSON forms are both derived from that one answer, so the three agree. The
// health and safety bodies are fixed values that read no hub state.
constexpr std::string_view kPullRealmMismatch = "pull Realm이 허브와 일치하지 않습니다.";

constexpr std::string_view kSafetyWarning =
    "설치형 내장 메모리 허브·합성 프로그램·127.0.0.1 전용입니다. 실고객·LAN 운영은 금지됩니다.";

// Accepts the text only as a whole: empty text, a lone sign, a stray character or an overflow
// gives nullopt. "+7" reads as 7, and "-7" with an unsigned type fails at the digit check because
// its minus is not stripped.
template <class Int>
std::optional<Int> parse_decimal(std::string_view text) {
  // An optional sign ("-" only for signed types), then at least one digit.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (std::is_signed_v<Int> && text.front() == '-'))) {
    negative = text.front() == '-';
    // The sign has to go because std::from_chars takes no leading plus. Only one is removed, so
    // "+-5" still fails below.
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude with the sign attached so that the minimum fits.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  Int value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// Names are kept as sent and only values are decoded. Empty pieces are skipped, a name without "="
// gets an empty value and the last of repeated names wins: "a=1&&b&a=2" gives a as "2" and b as
// "".
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the loop would read the same query
    // forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    values[std::string(name)] = decode_query_value(value);
  }
  return values;
}

std::string decode_query_value(std::string_view value) {
  std::string plus(value);
  // Plus signs are replaced before percent decoding, so an encoded one survives: "a+b%2Bc" becomes
  // "a b+c".
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return common::utf8_lossy(common::percent_decode(plus));
}

bool server_seq_window_filter(std::int64_t server_seq, std::int64_t after_server_seq,
                              std::int64_t upper_bound) {
  return server_seq > after_server_seq && server_seq <= upper_bound;
}

Result<SyntheticAnswerText> synthetic_pull_answer(SyntheticHubState& state,
                                                  std::string_view query) {
  const auto params = parse_query(query);
  const auto realm = params.find("realmId");
  if (realm == params.end() || realm->second != kSyntheticRealmId) {
    // A wrong or absent realm is returned as a value, not as the Result's error, so a caller sees
    // it only in the body.
    return SyntheticAnswerText(common::write_compact(json{{"errorCode", hub_wire::REALM_MISMATCH},
                                                          {"message", kPullRealmMismatch}})
                                   .value_or("{}"));
  }
  auto read = [&](const char* name) -> const std::string* {
    const auto it = params.find(name);
    return it == params.end() ? nullptr : &it->second;
  };
  std::int64_t after = 0;
  if (const auto* text = read("afterServerSeq")) {
    after = std::max<std::int64_t>(0, parse_decimal<std::int64_t>(*text).value_or(0));
  }
  std::uint64_t limit = kSyntheticPullDefaultLimit;
  if (const auto* text = read("limit")) {
    limit = parse_decimal<std::uint64_t>(*text).value_or(kSyntheticPullDefaultLimit);
  }
  // At least 1, so that a page moves forward whenever records are left; a limit of "0" becomes 1.
  limit = std::clamp<std::uint64_t>(limit, 1, kSyntheticPullMaxLimit);
  std::optional<std::int64_t> high_watermark;
  if (const auto* text = read("highWatermarkServerSeq")) {
    high_watermark = parse_decimal<std::int64_t>(*text);
  }

  // The answer is written as its value would be, compactly with sorted keys:
  // the change records' kept text goes in as it is, referred to.
  SyntheticAnswerText answer;
  answer.append(R"({"changes":[)");
  const auto written = under_lock_keeping_the_store(state, [&](SyntheticHubData& store) {
    std::int64_t upper = store.server_seq;
    // The caller's watermark can only lower the bound. Sending back the one from the first page
    // keeps later pages ending at the same record while new changes arrive.
    if (high_watermark) upper = std::min(upper, std::max<std::int64_t>(0, *high_watermark));
    // The log holds serverSeq 1, 2, ... in order: the window starts at the
    // first record past `after`.
    const auto& log = store.change_log;
    const std::int64_t last = std::min(upper, static_cast<std::int64_t>(log.size()));
    std::uint64_t taken = 0;
    // An empty page hands the caller's own position back.
    std::int64_t next = after;
    bool has_more = false;
    // `after` may be as large as a signed 64-bit number goes: the window is
    // counted from no further than the last record.
    for (std::int64_t seq = std::min(after, last) + 1; seq <= last; ++seq) {
      if (!server_seq_window_filter(seq, after, upper)) break;
      // Checked before appending, so has_more is set only when a further record exists. With after
      // 2, upper 6 and limit 3, records 3, 4 and 5 are taken, 6 sets has_more and next stays 5.
      if (taken == limit) {
        has_more = true;
        break;
      }
      if (taken > 0) answer.append(",");
      answer.append_kept(log[static_cast<std::size_t>(seq - 1)]);
      ++taken;
      next = seq;
    }
    // Keys are written by hand in sorted order, so a new one must go in at its alphabetical place.
    answer.append(R"(],"contractVersion":1,"hasMore":)");
    answer.append(has_more ? "true" : "false");
    answer.append(R"(,"highWatermarkServerSeq":)" + std::to_string(upper));
    answer.append(R"(,"nextAfterServerSeq":)" + std::to_string(next));
    return true;
  });
  if (!written) return std::unexpected(written.error());
  answer.append(R"(,"realmId":")");
  answer.append(kSyntheticRealmId);
  answer.append(R"(","syntheticDataOnly":true})");
  return answer;
}

Result<std::string> synthetic_pull_text(SyntheticHubState& state, std::string_view query) {
  auto answer = synthetic_pull_answer(state, query);
  if (!answer) return std::unexpected(answer.error());
  return answer->str();
}

Result<json> synthetic_pull(SyntheticHubState& state, std::string_view query) {
  auto text = synthetic_pull_text(state, query);
  if (!text) return std::unexpected(text.error());
  // Throws if the assembled text is not valid JSON.
  return json::parse(*text);
}

json synthetic_health_body() {
  return json{{"status", "demo_only"},
              {"realmId", kSyntheticRealmId},
              {"safetyBoundary", synthetic_safety_boundary()}};
}

json synthetic_safety_boundary() {
  return json{{"mode", "synthetic_localhost_only"},
              {"syntheticDataOnly", true},
              {"realCustomerDataAllowed", false},
              {"encryptedAtRest", false},
              {"automaticNetworkSyncEnabled", false},
              {"localhostOnly", true},
              {"minimumHubAllowlist", json::array({kSyntheticStoreName})},
              {"bindHost", kSyntheticHubHost},
              {"sqliteEncrypted", false},
              {"productionReady", false},
              {"warning", kSafetyWarning}};
}

}  // namespace qv::hub_runtime
