// The demo hub's HTTP side: start or defer and stop, request parsing, origin
// rule, routes and answers. The listener's connection threads are in
// synthetic_local_hub_connections.cpp.
#include "hub_runtime/synthetic_local_hub.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <expected>
#include <span>
#include <system_error>

#include "common/http_head.h"
#include "common/json.h"
#include "common/json_take_apart.h"
#include "common/lossy_text.h"
#include "common/text.h"
#include "framework/assets.h"
#include "hub_runtime/synthetic_local_hub_internal.h"
#include "hub_wire/desktop_paired_hub_errors.h"
#include "platform/file_io.h"
#include "platform/loopback_tcp.h"

namespace qv::hub_runtime {

namespace {

// The web views' origin names the framework's application host.
static_assert(kSyntheticWebViewOrigin.ends_with(framework::kAppHost));

using common::http::LineBreak;
using common::http::NameMatch;
using nlohmann::json;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::string_view kRequestTooLarge = "요청 본문은 1 MiB를 넘을 수 없습니다.";
constexpr std::string_view kNotHttpRequest = "올바른 HTTP 요청이 아닙니다.";
constexpr std::string_view kNoRequestLine = "요청 행이 없습니다.";
constexpr std::string_view kBadLength = "Content-Length 헤더가 올바르지 않습니다.";
constexpr std::string_view kInvalidJson = "올바른 JSON 요청이 아닙니다.";
constexpr std::string_view kNotFound = "지원하지 않는 localhost 경로입니다.";
constexpr std::string_view kHostNotAllowed = "허용되지 않은 Host 헤더입니다.";
constexpr std::string_view kOriginNotAllowed = "허용되지 않은 출처의 요청입니다.";
constexpr std::string_view kReadTooLarge =
    "요청 본문을 읽으면 데모 허브의 저장 한도(8 MiB)보다 큰 메모리를 차지합니다.";

// The reason phrase of a status the module table does not name.
constexpr std::string_view kUnknownStatusText = "Internal Server Error";
constexpr std::size_t kMaxJsonDepth = 128;
// Bytes of an answer the start probe reads before it gives up on the peer.
constexpr std::size_t kProbeAnswerCap = 1 << 20;

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, SteadyTime deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const auto ready = platform::system_file_io().wait(
        std::span(&p, 1), static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (!ready) return false;
    if (*ready > 0) return true;
  }
}

bool send_all(int fd, std::string_view data, SteadyTime deadline) {
  while (!data.empty()) {
    const auto sent = platform::system_file_io().send_available(fd, data);
    if (!sent) return false;
    if (*sent > 0) {
      data.remove_prefix(*sent);
    } else if (!wait_ready(fd, POLLOUT, deadline)) {
      return false;
    }
  }
  return true;
}

// A connection to `host`:`port`, or nothing when it refuses or does not
// accept within `timeout`.
std::optional<platform::TcpStream> connect_within(const std::string& host, std::uint16_t port,
                                                  std::chrono::milliseconds timeout) {
  const auto address = hub_address(host);
  if (!address || port == 0) return std::nullopt;
  auto stream = platform::TcpStream::connect(*address, port, timeout);
  if (!stream) return std::nullopt;
  return std::move(*stream);
}

std::string host_port(const std::string& host, std::uint16_t port) {
  return host + ":" + std::to_string(port);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The head's lines (the received head read as UTF-8, invalid sequences
// replaced), split at line feeds.
struct HeadLines {
  std::string text;
  std::vector<std::string_view> lines;

  explicit HeadLines(std::string_view head)
      : text(common::utf8_lossy(head)),
        lines(common::http::head_lines(text, LineBreak::lf_or_crlf)) {}
  HeadLines(const HeadLines&) = delete;

  // The lines after the request line.
  std::span<const std::string_view> fields() const {
    return std::span<const std::string_view>(lines).subspan(1);
  }
};

// The declared body length: nullopt without a Content-Length (any case of
// the name; an empty value counts as absent), an error for a value outside
// the strict server rule or a second Content-Length line, so that a body
// never ends where the sender did not mean it to.
struct LengthRefused {};
std::expected<std::optional<std::size_t>, LengthRefused> declared_length(const HeadLines& head) {
  const auto values =
      common::http::header_values(head.lines, "Content-Length", NameMatch::any_case);
  if (values.empty()) return std::optional<std::size_t>();
  if (values.size() > 1) return std::unexpected(LengthRefused{});
  if (values.front().empty()) return std::optional<std::size_t>();
  const auto length = common::http::parse_content_length(values.front());
  if (!length) return std::unexpected(LengthRefused{});
  return length;
}

bool has_control_character(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// An origin the answer may name in its cross-origin headers. A value with a
// control character is never echoed into a header line.
bool origin_allowed(std::string_view origin, const SyntheticHubOptions& options) {
  if (has_control_character(origin)) return false;
  return origin == options.web_view_origin ||
         (origin.size() >= 17 && starts_with(origin, platform::kLoopbackHttpPrefix));
}

// The first head line (the request line included) naming Origin, in any
// case, decides; later origin lines are not looked at.
std::optional<std::string> allowed_origin(const HeadLines& head,
                                          const SyntheticHubOptions& options) {
  const auto value = common::http::find_header(head.lines, "Origin", NameMatch::any_case);
  if (value && origin_allowed(*value, options)) return std::string(*value);
  return std::nullopt;
}

// Only requests naming the hub's own address are served: a page that points
// a host name of its own at the loopback address (DNS rebinding) is refused.
bool host_allowed(const HeadLines& head, const SyntheticHubOptions& options,
                  std::uint16_t bound_port) {
  const auto hosts = common::http::header_values(head.fields(), "host", NameMatch::any_case);
  return hosts.size() == 1 && hosts.front() == host_port(options.host, bound_port);
}

// A state-changing request that a browser marked with a foreign origin.
bool foreign_origin(const HeadLines& head, const SyntheticHubOptions& options) {
  for (const std::string_view origin :
       common::http::header_values(head.fields(), "origin", NameMatch::any_case)) {
    if (!origin_allowed(origin, options)) return true;
  }
  return false;
}

// One JSON value, strictly: nothing but white space may follow it, a member
// named twice is refused, nesting is bounded (stored payloads are written
// back recursively on the connection threads' finite stacks) and so is the
// memory its values take.
std::expected<json, common::JsonRefusal> parse_json_body(std::string_view body) {
  auto parsed =
      common::parse_strict(body, common::ReadLimits{.max_bytes = kSyntheticRequestCap,
                                                    .max_depth = kMaxJsonDepth,
                                                    .max_memory = kSyntheticMaxReadMemory});
  if (!parsed) return std::unexpected(parsed.error().refusal);
  return std::move(*parsed);
}

SyntheticResponse ok(std::optional<std::string> origin, json body) {
  return SyntheticResponse{200, std::move(origin), std::move(body)};
}

// The start probe: whether a demo hub already answers "/health" here. The
// whole exchange is bounded by the probe time-out, so a port holder that
// trickles bytes cannot hold up the start.
bool demo_hub_answers(const SyntheticHubOptions& options) {
  const SteadyTime deadline = std::chrono::steady_clock::now() + options.probe_timeout;
  auto stream = connect_within(options.host, options.port, options.probe_timeout);
  if (!stream) return false;
  const std::string host = host_port(options.host, options.port);
  const common::http::Field fields[] = {{"Host", host}, {"Connection", "close"}};
  const std::string request = common::http::request_head("GET", "/health", fields);
  if (!send_all(stream->fd(), request, deadline)) return false;
  std::string answer;
  char chunk[4096];
  for (;;) {
    const auto n = platform::read_some_before(*stream, chunk, deadline);
    if (!n) return false;
    if (*n == 0) break;
    answer.append(chunk, *n);
    if (answer.size() > kProbeAnswerCap) return false;
  }
  return answer.size() >= 12 && starts_with(answer, "HTTP/1.1 200") &&
         common::is_valid_utf8(answer) &&
         answer.find("\"status\":\"demo_only\"") != std::string::npos &&
         answer.find("\"realmId\":\"demo-localhost\"") != std::string::npos;
}

}  // namespace

std::optional<platform::Ipv4Address> hub_address(const std::string& host) {
  const auto address = platform::Ipv4Address::parse(host);
  if (!address || !address->is_loopback()) return std::nullopt;
  return address;
}

SyntheticResponse synthetic_request_too_large() {
  return synthetic_error_response(413, std::nullopt, hub_wire::REQUEST_TOO_LARGE, kRequestTooLarge);
}

void SyntheticAnswerText::append_kept(std::string_view kept) {
  if (kept.empty()) return;
  kept_.push_back(Kept{own_.size(), kept});
  kept_bytes_ += kept.size();
}

void SyntheticAnswerText::append(const SyntheticAnswerText& other) {
  const std::size_t base = own_.size();
  kept_.reserve(kept_.size() + other.kept_.size());
  own_ += other.own_;
  for (const Kept& kept : other.kept_) kept_.push_back(Kept{base + kept.at, kept.text});
  kept_bytes_ += other.kept_bytes_;
}

std::size_t SyntheticAnswerText::held_bytes() const {
  return own_.capacity() + kept_.capacity() * sizeof(Kept);
}

std::string_view SyntheticAnswerText::piece_at(std::size_t offset) const {
  std::size_t own_from = 0;  // the own bytes before the next kept text start here
  for (const Kept& kept : kept_) {
    const std::size_t own_run = kept.at - own_from;
    if (offset < own_run) return std::string_view(own_).substr(own_from + offset, own_run - offset);
    offset -= own_run;
    if (offset < kept.text.size()) return kept.text.substr(offset);
    offset -= kept.text.size();
    own_from = kept.at;
  }
  if (offset >= own_.size() - own_from) return {};
  return std::string_view(own_).substr(own_from + offset);
}

std::size_t SyntheticAnswerText::copy(std::size_t offset, std::span<char> out) const {
  std::size_t copied = 0;
  // Copies what of `piece` lies at `offset` and after; false once `out` is full.
  const auto take = [&](std::string_view piece) {
    if (offset >= piece.size()) {
      offset -= piece.size();
      return true;
    }
    piece.remove_prefix(offset);
    offset = 0;
    const std::size_t n = std::min(piece.size(), out.size() - copied);
    std::copy_n(piece.data(), n, out.data() + copied);
    copied += n;
    return copied < out.size();
  };
  const std::string_view own(own_);
  std::size_t own_from = 0;
  for (const Kept& kept : kept_) {
    if (!take(own.substr(own_from, kept.at - own_from)) || !take(kept.text)) return copied;
    own_from = kept.at;
  }
  take(own.substr(own_from));
  return copied;
}

std::string SyntheticAnswerText::str() const {
  std::string text(size(), '\0');
  copy(0, text);
  return text;
}

void SyntheticAnswerText::clear(std::size_t keep) {
  own_.clear();
  if (own_.capacity() > keep) std::string().swap(own_);
  kept_.clear();
  if (kept_.capacity() * sizeof(Kept) > keep) std::vector<Kept>().swap(kept_);
  kept_bytes_ = 0;
}

void SyntheticRequestBuffer::clear() {
  bytes_.clear();
  searched_ = 0;
  head_end_.reset();
  length_.reset();
}

void SyntheticRequestBuffer::release() {
  clear();
  Bytes().swap(bytes_);
}

SyntheticRequestBuffer::State SyntheticRequestBuffer::append(const char* data, std::size_t size) {
  bytes_.append(data, size);
  if (bytes_.size() > kSyntheticRequestCap) return State::too_large;
  if (!head_end_) {
    const std::size_t from = searched_ >= 3 ? searched_ - 3 : 0;
    const auto at = common::http::find_head_end(bytes_, from);
    searched_ = bytes_.size();
    if (!at) return State::incomplete;
    head_end_ = *at + common::http::kHeadEnd.size();
    const auto declared = declared_length(HeadLines(std::string_view(bytes_).substr(0, *at)));
    // A refused length is answered as soon as the head is in.
    length_ = declared ? *declared : std::nullopt;
  }
  if (!length_) return State::complete;
  return bytes_.size() - *head_end_ >= *length_ ? State::complete : State::incomplete;
}

std::size_t SyntheticRequestBuffer::room_wanted() const {
  std::size_t whole = bytes_.size();
  // The whole request at once, rather than doubling as it arrives.
  if (head_end_ && length_) whole = *head_end_ + std::min(*length_, kSyntheticRequestCap);
  return std::min(std::max(whole, bytes_.size()), kSyntheticRequestCap) + kSyntheticReadChunk;
}

bool SyntheticRequestBuffer::past_cap_with(std::size_t more) const {
  if (bytes_.size() + more <= kSyntheticRequestCap) return false;
  return !(head_end_ && length_ && *head_end_ + *length_ <= kSyntheticRequestCap);
}

bool SyntheticRequestBuffer::whole_with(std::size_t more) const {
  return head_end_ && (!length_ || bytes_.size() + more - *head_end_ >= *length_);
}

SyntheticResponse synthetic_error_response(std::uint16_t status,
                                           std::optional<std::string> allowed_origin,
                                           std::string_view error_code, std::string_view message) {
  return SyntheticResponse{status, std::move(allowed_origin),
                           json{{"errorCode", error_code}, {"message", message}}};
}

std::string synthetic_response_body(const SyntheticResponse& response) {
  if (response.status == 204) return {};
  if (response.body_text) return response.body_text->str();
  auto text = common::write_compact(response.body);
  return text ? std::move(*text) : std::string("{}");
}

namespace {

// Appends the head of `response` whose body is `body_length` bytes.
void append_head(std::string& out, const SyntheticResponse& response, std::size_t body_length) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), body_length).ptr;
  const std::string_view length(digits, static_cast<std::size_t>(end - digits));
  std::array<common::http::Field, 10> fields = {{
      {"Content-Type", "application/json; charset=utf-8"},
      {"Content-Length", length},
      {"Cache-Control", "no-store"},
      {"X-Quorvane-Safety-Mode", "synthetic_localhost_only"},
      {"Connection", "close"},
  }};
  std::size_t count = 5;
  if (response.allowed_origin) {
    for (const common::http::Field field :
         {common::http::Field{"Access-Control-Allow-Origin", *response.allowed_origin},
          common::http::Field{"Vary", "Origin"},
          common::http::Field{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
          common::http::Field{"Access-Control-Allow-Headers", "Content-Type"},
          common::http::Field{"Access-Control-Max-Age", "600"}}) {
      fields[count++] = field;
    }
  }
  common::http::append_response_head(
      out, response.status, common::http::status_text(response.status).value_or(kUnknownStatusText),
      std::span(fields).first(count));
}

}  // namespace

std::string synthetic_response_head(const SyntheticResponse& response, std::size_t body_length) {
  std::string head;
  append_head(head, response, body_length);
  return head;
}

void write_synthetic_answer(const SyntheticResponse& response, std::string& body,
                            SyntheticAnswerText& out) {
  out.clear(out.held_bytes());
  if (response.status != 204 && response.body_text) {
    append_head(out.own(), response, response.body_text->size());
    out.append(*response.body_text);
    return;
  }
  body.clear();
  if (response.status != 204 && !common::append_compact(response.body, body)) body = "{}";
  append_head(out.own(), response, body.size());
  out.own() += body;
}

namespace {

// A push whose body is read in a turn of its own.
bool large_push(std::string_view method, std::string_view path, std::string_view body) {
  return method == "POST" && path == "/sync/v1/push" && body.size() > kSyntheticReadChunk;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

bool synthetic_request_needs_large_read(std::string_view request) {
  const auto message = common::http::split_message(request);
  if (!message || message->body.size() <= kSyntheticReadChunk) return false;
  const HeadLines head(message->head);
  if (head.lines.empty()) return false;
  const auto words = common::split_white_space(head.lines.front());
  return words.size() > 1 && large_push(words[0], path_of(words[1]), message->body);
}

std::optional<SyntheticResponse> answer_synthetic_request(std::string_view request,
                                                          SyntheticHubState& state,
                                                          const SyntheticHubOptions& options,
                                                          std::uint16_t bound_port) {
  const auto message = common::http::split_message(request);
  if (!message) {
    return synthetic_error_response(400, std::nullopt, hub_wire::INVALID_REQUEST, kNotHttpRequest);
  }
  const HeadLines head(message->head);
  const std::string_view body = message->body;
  const auto words = common::split_white_space(head.lines.front());
  if (words.empty()) {
    return synthetic_error_response(400, std::nullopt, hub_wire::INVALID_REQUEST, kNoRequestLine);
  }
  if (!declared_length(head)) {
    return synthetic_error_response(400, std::nullopt, hub_wire::INVALID_REQUEST, kBadLength);
  }
  const std::string_view method = words[0];
  const std::string_view target = words.size() > 1 ? words[1] : std::string_view();
  std::optional<std::string> origin = allowed_origin(head, options);

  if (!host_allowed(head, options, bound_port)) {
    return synthetic_error_response(403, std::nullopt, "HOST_NOT_ALLOWED", kHostNotAllowed);
  }
  if (method == "POST" && foreign_origin(head, options)) {
    return synthetic_error_response(403, std::nullopt, "ORIGIN_NOT_ALLOWED", kOriginNotAllowed);
  }
  if (method == "OPTIONS") return SyntheticResponse{204, std::move(origin), json()};

  const std::size_t question = target.find('?');
  const std::string_view path = path_of(target);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  if (method == "POST" && path == "/sync/v1/push") {
    // Large bodies are read in their turns (see the caller), so that the
    // values of only a few are in memory at once.
    auto parsed = parse_json_body(body);
    if (!parsed && parsed.error() == common::JsonRefusal::too_much_memory) {
      return synthetic_error_response(413, origin, hub_wire::REQUEST_TOO_LARGE, kReadTooLarge);
    }
    if (!parsed) return synthetic_error_response(400, origin, "INVALID_JSON", kInvalidJson);
    // The body's values go without allocating, however answering it ends.
    const common::TakenApartAtEnd read_values(*parsed);
    auto answer = synthetic_push_answer(state, *parsed);
    if (!answer) return std::nullopt;
    return SyntheticResponse{200, std::move(origin), json(), std::move(*answer)};
  }
  if (method == "GET" && path == "/health") return ok(std::move(origin), synthetic_health_body());
  if (method == "GET" && path == "/sync/v1/pull") {
    auto answer = synthetic_pull_answer(state, query);
    if (!answer) return std::nullopt;
    return SyntheticResponse{200, std::move(origin), json(), std::move(*answer)};
  }
  return synthetic_error_response(404, std::move(origin), "NOT_FOUND", kNotFound);
}

SyntheticHubHandle& SyntheticHubHandle::operator=(SyntheticHubHandle&& other) noexcept {
  if (this != &other) {
    stop_synthetic_hub(*this);
    options_ = std::move(other.options_);
    stopped_ = std::move(other.stopped_);
    listener_ = std::move(other.listener_);
  }
  return *this;
}

SyntheticHubHandle::~SyntheticHubHandle() { stop_synthetic_hub(*this); }

bool SyntheticHubHandle::stopped() const { return !stopped_ || stopped_->load(); }

bool SyntheticHubHandle::has_listener() const { return listener_ != nullptr; }

std::optional<std::uint16_t> SyntheticHubHandle::wait_listening(
    std::chrono::milliseconds timeout) const {
  if (!listener_) return std::nullopt;
  std::unique_lock lock(listener_->phase_mutex);
  listener_->phase_changed.wait_for(
      lock, timeout, [&] { return listener_->phase != SyntheticHubListener::Phase::starting; });
  if (listener_->phase != SyntheticHubListener::Phase::listening) return std::nullopt;
  return listener_->port;
}

SyntheticHubHandle start_synthetic_hub(SyntheticHubOptions options) {
  SyntheticHubHandle handle;
  handle.options_ = std::move(options);
  if (demo_hub_answers(handle.options_)) {
    handle.stopped_ = std::make_shared<std::atomic<bool>>(true);
    return handle;
  }
  handle.stopped_ = std::make_shared<std::atomic<bool>>(false);
  handle.listener_ = std::make_shared<SyntheticHubListener>();
  std::lock_guard lock(handle.listener_->slot_mutex);
  try {
    handle.listener_->thread.emplace(serve_synthetic_hub, handle.stopped_, handle.listener_,
                                     handle.options_);
  } catch (const std::system_error&) {
    // Without a listener thread this instance serves nothing.
    handle.stopped_->store(true);
    handle.listener_->set_phase(SyntheticHubListener::Phase::ended);
  }
  return handle;
}

void stop_synthetic_hub(SyntheticHubHandle& handle) {
  if (!handle.stopped_) return;
  handle.stopped_->store(true);

  std::uint16_t port = handle.options_.port;
  if (handle.listener_) {
    std::lock_guard lock(handle.listener_->phase_mutex);
    if (handle.listener_->port != 0) port = handle.listener_->port;
  }
  // Wakes a listener that waits for a connection.
  if (auto wake = connect_within(handle.options_.host, port, handle.options_.probe_timeout)) {
    platform::shutdown_stream(wake->fd());
  }

  if (handle.listener_) {
    std::optional<std::thread> thread;
    {
      std::lock_guard lock(handle.listener_->slot_mutex);
      thread.swap(handle.listener_->thread);
    }
    if (thread && thread->joinable()) thread->join();
  }
  handle.stopped_.reset();
  handle.listener_.reset();
}

}  // namespace qv::hub_runtime
