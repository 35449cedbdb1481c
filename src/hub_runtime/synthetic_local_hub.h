// The demo channel's own synchronisation hub: plain HTTP/1.1 on the loopback
// address, one request per connection, synthetic program records kept in
// memory only. The web client reaches it directly (realm "demo-localhost");
// the program itself only probes it once at start.
//
// Every function here is safe to call from any thread. Nothing is logged and
// nothing of the hub's state is ever written to disk.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/state_lock.h"
#include "platform/loopback_tcp.h"
#include "platform/resource_limits.h"

namespace qv::hub_runtime {

inline constexpr std::string_view kSyntheticHubHost = "127.0.0.1";
inline constexpr std::uint16_t kSyntheticHubPort = 43180;
inline constexpr std::string_view kSyntheticRealmId = "demo-localhost";
inline constexpr std::string_view kSyntheticStoreName = "programs";
// The origin of the embedded web client in the program's own web views: the
// desktop host serves the application origin on its own URI scheme.
inline constexpr std::string_view kSyntheticWebViewOrigin = "qvapp://app.localhost";

inline constexpr std::size_t kSyntheticReadChunk = 16384;
inline constexpr std::size_t kSyntheticRequestCap = 1048576;
inline constexpr std::size_t kSyntheticMaxOperations = 100;
inline constexpr std::uint64_t kSyntheticPullDefaultLimit = 200;
inline constexpr std::uint64_t kSyntheticPullMaxLimit = 500;

inline constexpr std::string_view kSyntheticStatePoisoned = "synthetic hub state poisoned";

// What one demo hub keeps at most: operations stored (applied ones and
// answered conflicts) and the bytes of text kept for them. The store keeps
// compact JSON text, not parsed values, so these bytes are its memory (beside
// a fixed bookkeeping cost per operation): the change record of an applied
// operation, the answer of a conflict, and the operation's id, payloadHash and
// record key. Beyond either bound an operation is refused with
// kSyntheticStoreFull and nothing of it is kept; duplicates are still
// answered.
inline constexpr std::size_t kSyntheticMaxStoredOperations = 10'000;
inline constexpr std::size_t kSyntheticMaxStoredBytes = 8u << 20;
inline constexpr std::string_view kSyntheticStoreFull = "SYNTHETIC_STORE_FULL";

// A push body is read into values only when they take at most this much
// memory (a small text can take thirty times its size as values), and at most
// kSyntheticLargeReadsAtOnce bodies over kSyntheticReadChunk bytes are read
// and applied at once in one hub; others wait for their turn.
inline constexpr std::size_t kSyntheticMaxReadMemory = kSyntheticMaxStoredBytes;
inline constexpr std::ptrdiff_t kSyntheticLargeReadsAtOnce = 2;

// What all connections together hold at once of requests being received and
// of answers' own text (an answer refers to the texts the store keeps rather
// than copying them) beyond kSyntheticConnectionAllowance each: a connection
// whose request needs more room while the bound is reached stops reading
// until room is given back, so /health and every small request are served
// throughout. Its request deadline stops while it waits, but the wait ends by
// SyntheticHubOptions::room_wait and by its peer's end, so connections
// waiting for each other's room end and give it back.
inline constexpr std::size_t kSyntheticInFlightBytes = 32u << 20;
inline constexpr std::size_t kSyntheticConnectionAllowance = 2 * kSyntheticReadChunk;

// Where and how the hub serves. The program uses the defaults; tests pass an
// ephemeral port (0) and scaled limits.
struct SyntheticHubOptions {
  std::string host{kSyntheticHubHost};
  std::uint16_t port = kSyntheticHubPort;  // 0 binds an ephemeral port
  // One overall deadline for receiving a whole request, counted from accept;
  // a peer that trickles bytes cannot extend it, and it holds no thread.
  std::chrono::milliseconds request_deadline{2000};
  // A request waiting for room (see kSyntheticInFlightBytes) waits at most
  // this long at a time, and is then closed without an answer; the request
  // deadline does not run meanwhile.
  std::chrono::milliseconds room_wait{2000};
  // Overall deadline for writing one answer (a peer that does not read).
  std::chrono::milliseconds write_deadline{10000};
  // Overall deadline of the start probe (connect, request and answer).
  std::chrono::milliseconds probe_timeout{500};
  std::chrono::milliseconds accept_poll{50};
  // Connection threads: each serves many connections at once and never waits
  // on one peer. A thread waiting for a connection sleeps until one arrives
  // (one thread is woken per connection), so idle threads cost nothing; as
  // many as the clients of a busy shop keep requests from queueing behind a
  // few threads when the machine is loaded.
  std::size_t threads = 16;
  // Connections kept open at once by the whole hub, whichever threads hold
  // them (a connection beyond them waits in the listening socket's queue);
  // at this bound a new connection makes room by closing an answered one that
  // waits only for its peer's end, else the one still sending its request
  // that received nothing for the longest time.
  std::size_t max_open_connections = 512;
  // After an answer is written, what the peer still sends is read and dropped
  // for at most this long, so that closing does not reset the connection
  // before the peer has read the answer.
  std::chrono::milliseconds drain_after_answer{250};
  std::string web_view_origin{kSyntheticWebViewOrigin};
  // UTC time of applying an operation; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> clock;
};

// --- Sync store ---------------------------------------------------------

// A record's payload is the one in the change record of `server_seq`: the
// `payload_size` bytes at `payload_at` of that record's text.
struct SyntheticRecord {
  std::int64_t revision = 0;
  std::int64_t server_seq = 0;
  bool tombstone = false;
  std::size_t payload_at = 0;
  std::size_t payload_size = 0;
};

// An applied operation's acknowledgement is rebuilt from its id and these
// members; a conflict's is kept as its compact text up to its operationId
// member (the members after it follow from the payloadHash and the status),
// so that answering it again copies text and reads nothing back.
struct SyntheticReceipt {
  std::string payload_hash;
  std::int64_t server_seq = 0;
  std::int64_t record_revision = 0;
  std::string conflict;  // empty for an applied operation
};

// The four fields the store's single mutex guards. A text the store keeps
// (a change record, a conflict's answer) is never changed or moved once kept,
// and lives as long as the store: answers refer to it while they are written.
struct SyntheticHubData {
  // The compact text of each applied operation's change record; the one at
  // index i has serverSeq i + 1.
  std::deque<std::string> change_log;
  std::unordered_map<std::string, SyntheticReceipt> operation_receipts;  // applied and conflict
  std::unordered_map<std::string, SyntheticRecord> record_states;        // "programs:<recordId>"
  std::int64_t server_seq = 0;
  // What the bounds count: operations kept and the bytes charged for them.
  std::size_t stored_operations = 0;
  std::size_t stored_bytes = 0;
};

using SyntheticHubClock = std::function<std::chrono::system_clock::time_point()>;

// The in-memory sync store, shared by the listener and every connection
// thread. Created empty; nothing is loaded or saved. Its single lock stays
// failed once a holder failed while holding it (the fields may be half
// updated); every later user then ends its connection without an answer.
class SyntheticHubState {
 public:
  using Guard = common::StateLock<SyntheticHubData>::Guard;

  // `clock` gives the UTC time of applying; the system clock when empty.
  explicit SyntheticHubState(SyntheticHubClock clock = {});

  // Fails with the detail "synthetic hub state poisoned" once a holder failed.
  Result<Guard> lock();
  const SyntheticHubClock& clock() const { return clock_; }

  // A turn to read and apply one large push body (see
  // kSyntheticLargeReadsAtOnce), held until it is dropped.
  class LargeRead {
   public:
    // A turn when one is free now; never waits.
    static std::optional<LargeRead> try_take(SyntheticHubState& state) {
      if (!state.large_reads_.try_acquire()) return std::nullopt;
      return LargeRead(&state.large_reads_);
    }
    LargeRead(LargeRead&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
    LargeRead& operator=(LargeRead&&) = delete;
    ~LargeRead() {
      if (slots_) slots_->release();
    }

   private:
    using Slots = std::counting_semaphore<kSyntheticLargeReadsAtOnce>;
    explicit LargeRead(Slots* taken) : slots_(taken) {}
    Slots* slots_;
  };

 private:
  common::StateLock<SyntheticHubData> data_;
  SyntheticHubClock clock_;
  std::counting_semaphore<kSyntheticLargeReadsAtOnce> large_reads_{kSyntheticLargeReadsAtOnce};
};

// An answer's text as it goes out: bytes of its own and, between them, texts
// the store keeps, referred to rather than copied (see SyntheticHubData), so
// that an answer repeating kept texts holds only its own bytes.
class SyntheticAnswerText {
 public:
  SyntheticAnswerText() = default;
  explicit SyntheticAnswerText(std::string own) : own_(std::move(own)) {}

  // Its own bytes: what is appended here follows every kept text before.
  std::string& own() { return own_; }
  void append(std::string_view text) { own_ += text; }
  // `kept` is referred to: it must outlive this answer and never change.
  void append_kept(std::string_view kept);
  // Another answer's bytes after these (its own bytes copied).
  void append(const SyntheticAnswerText& other);

  std::size_t size() const { return own_.size() + kept_bytes_; }
  // The memory this answer holds (its own bytes and its list of kept texts).
  std::size_t held_bytes() const;
  // The bytes from `offset` up to the end of the piece they are in (own or
  // kept): never empty before the end.
  std::string_view piece_at(std::size_t offset) const;
  // Copies the bytes from `offset` into `out`, as many as fit: the count.
  std::size_t copy(std::size_t offset, std::span<char> out) const;
  std::string str() const;
  // Empty again, keeping the room of its own bytes unless it is above `keep`.
  void clear(std::size_t keep = 0);

 private:
  struct Kept {
    std::size_t at;  // where it goes among the own bytes
    std::string_view text;
  };
  std::string own_;
  std::vector<Kept> kept_;
  std::size_t kept_bytes_ = 0;
};

// POST /sync/v1/push: the answer's compact text (request-level errors
// included), written from the kept texts of the store, or the error
// "synthetic hub state poisoned".
//
// One answer repeats at most kSyntheticMaxStoredBytes of kept conflict
// answers as duplicates: as much as the store holds, so that every operation
// of a request is answered in full unless the request names an operation
// again and again. A duplicate beyond that is refused (`REQUEST_TOO_LARGE`)
// and, like every duplicate, changes nothing.
Result<SyntheticAnswerText> synthetic_push_answer(SyntheticHubState& state,
                                                  const nlohmann::json& request);
// The same answer as one text.
Result<std::string> synthetic_push_text(SyntheticHubState& state, const nlohmann::json& request);
// The same answer read back as a value.
Result<nlohmann::json> synthetic_push(SyntheticHubState& state, const nlohmann::json& request);
// One element of `operations` as far as its own members decide it, before
// the store is looked at: the refusal they earn, or what applying it keeps
// (built here, so that the store's lock is held only for the update).
struct PreparedSyntheticOperation {
  PreparedSyntheticOperation() = default;
  PreparedSyntheticOperation(PreparedSyntheticOperation&&) noexcept = default;
  PreparedSyntheticOperation& operator=(PreparedSyntheticOperation&&) noexcept = default;
  // Its values go without allocating (see common::take_apart).
  ~PreparedSyntheticOperation();

  const nlohmann::json* operation = nullptr;  // the element, outliving this
  std::string operation_id;
  std::string payload_hash;
  std::optional<nlohmann::json> refusal;  // answered unless it is a duplicate
  std::string key;                        // "programs:<recordId>"
  std::int64_t base_revision = 0;
  bool upsert = false;
  bool tombstone = false;
  bool client_revision_given = false;
  // The change record's compact text without what the store decides, whose
  // values go in at `decided`: clientRevision (when the request gave none),
  // committedAtHub, recordRevision and serverSeq. Empty when a value of the
  // request cannot be written.
  std::string change;
  std::array<std::size_t, 4> decided{};
  std::size_t payload_at = 0;  // the payload's text in `change`
  std::size_t payload_size = 0;
  // The acknowledgement answered when it is applied, up to its
  // recordRevision's value; empty when it cannot be written.
  std::string ack_head;
};
PreparedSyntheticOperation prepare_synthetic_operation(const nlohmann::json& operation,
                                                       const std::string& device_id);
// The acknowledgements of one push answer as they are written.
struct SyntheticAcknowledgements {
  SyntheticAnswerText text;  // compact, comma-separated
  std::size_t repeated = 0;  // bytes of kept conflict answers copied in as duplicates
};
// Applies a prepared operation to the locked store (taking what it built) and
// appends its acknowledgement to `answer`: a duplicate, the refusal, a
// conflict or applied. A failed allocation leaves the store as it was.
void commit_synthetic_operation(SyntheticHubData& store, const SyntheticHubClock& clock,
                                PreparedSyntheticOperation& prepared,
                                SyntheticAcknowledgements& answer);
nlohmann::json rejected_operation_ack(const nlohmann::json& operation, std::string_view error_code,
                                      std::string_view message);

// --- Pull and health ----------------------------------------------------

std::map<std::string, std::string> parse_query(std::string_view query);
std::string decode_query_value(std::string_view value);
bool server_seq_window_filter(std::int64_t server_seq, std::int64_t after_server_seq,
                              std::int64_t upper_bound);
// GET /sync/v1/pull with the query text (after the first "?"): the answer's
// compact text, written from the change records' kept text.
Result<SyntheticAnswerText> synthetic_pull_answer(SyntheticHubState& state, std::string_view query);
// The same answer as one text.
Result<std::string> synthetic_pull_text(SyntheticHubState& state, std::string_view query);
// The same answer read back as a value.
Result<nlohmann::json> synthetic_pull(SyntheticHubState& state, std::string_view query);
nlohmann::json synthetic_health_body();
nlohmann::json synthetic_safety_boundary();

// --- Server -------------------------------------------------------------

struct SyntheticResponse {
  std::uint16_t status = 200;
  std::optional<std::string> allowed_origin;
  nlohmann::json body;  // not written for 204
  // The body's compact text when it is written already (then `body` is unused).
  std::optional<SyntheticAnswerText> body_text;
};

SyntheticResponse synthetic_error_response(std::uint16_t status,
                                           std::optional<std::string> allowed_origin,
                                           std::string_view error_code, std::string_view message);

// The status line, head and body of an answer, as written on the wire.
std::string synthetic_response_head(const SyntheticResponse& response, std::size_t body_length);
std::string synthetic_response_body(const SyntheticResponse& response);
// The whole answer (head, then body) written into `out`, replacing what it
// held; `body` is scratch space. Both keep their capacity for the next answer.
void write_synthetic_answer(const SyntheticResponse& response, std::string& body,
                            SyntheticAnswerText& out);

// The bytes of one request as they arrive, until it is complete per its head
// (the head's blank line, then the declared body; without a valid
// Content-Length the head alone), the peer ends its side, or
// kSyntheticRequestCap is passed. How the bytes are split into appends never
// changes the outcome.
class SyntheticRequestBuffer {
 public:
  enum class State { incomplete, complete, too_large };

  State append(const char* data, std::size_t size);
  std::string_view bytes() const { return bytes_; }
  // The room the next bytes need: the whole request as its head declares it
  // (up to kSyntheticRequestCap) and a read chunk beyond, or a read chunk
  // more than is held while the length is not known.
  std::size_t room_wanted() const;
  // Whether the request is past kSyntheticRequestCap once `more` bytes follow
  // those held: more than the cap received, unless its head (held already)
  // declares a length that makes it whole within the cap. (A head that ends
  // in those bytes is not looked for: a head and what follows it that are
  // more than the cap between them are taken as past it.)
  bool past_cap_with(std::size_t more) const;
  // Whether the request is whole once `more` bytes follow those held: its
  // head held already, and its declared length (if any) received.
  bool whole_with(std::size_t more) const;
  std::size_t capacity() const { return bytes_.capacity(); }
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  // Empty again for the next request, keeping the room already taken.
  void clear();
  // Empty again, its room handed back. (Assigning an empty buffer would not
  // do: the standard library copies an empty string into the room it has.)
  void release();

 private:
  // From the program's one heap (platform::keep_freed_memory), which the hub
  // trims once a burst is over.
  using Bytes = std::string;
  Bytes bytes_;
  std::size_t searched_ = 0;  // bytes already searched for the head's end
  std::optional<std::size_t> head_end_;
  std::optional<std::size_t> length_;
};

// Whether answering one complete request buffer reads a push body large
// enough to need a turn (see SyntheticHubState::LargeRead).
bool synthetic_request_needs_large_read(std::string_view request);

// The answer to one complete request buffer (as received, head and body);
// nullopt when the connection must end without an answer (a poisoned store).
// A caller that answers requests at once holds a turn while it answers a
// request that needs one (synthetic_request_needs_large_read).
std::optional<SyntheticResponse> answer_synthetic_request(std::string_view request,
                                                          SyntheticHubState& state,
                                                          const SyntheticHubOptions& options,
                                                          std::uint16_t bound_port);

// Lifecycle of the listener, shared by the handle and the listener thread.
struct SyntheticHubListener;

// Managed state of the setup hook: serving (a listener thread runs),
// deferring (another demo hub already answered the start probe) or stopped.
// Dropping the handle stops it.
class SyntheticHubHandle {
 public:
  SyntheticHubHandle() = default;
  SyntheticHubHandle(SyntheticHubHandle&&) noexcept = default;
  SyntheticHubHandle& operator=(SyntheticHubHandle&& other) noexcept;
  ~SyntheticHubHandle();

  bool stopped() const;
  // Whether this instance started a listener thread (false when deferring).
  bool has_listener() const;
  // Waits until the listener thread has bound its socket: the bound port, or
  // nullopt when it could not bind, has ended or `timeout` passed.
  std::optional<std::uint16_t> wait_listening(std::chrono::milliseconds timeout) const;

 private:
  friend SyntheticHubHandle start_synthetic_hub(SyntheticHubOptions options);
  friend void stop_synthetic_hub(SyntheticHubHandle& handle);

  SyntheticHubOptions options_;
  std::shared_ptr<std::atomic<bool>> stopped_;
  std::shared_ptr<SyntheticHubListener> listener_;
};

// Starts the demo hub, or defers to a demo hub that already answers
// "/health" on the address (a second program instance never takes it over).
SyntheticHubHandle start_synthetic_hub(SyntheticHubOptions options = {});
void stop_synthetic_hub(SyntheticHubHandle& handle);

// Body of the listener thread.
void serve_synthetic_hub(std::shared_ptr<std::atomic<bool>> stopped,
                         std::shared_ptr<SyntheticHubListener> listener,
                         SyntheticHubOptions options);

}  // namespace qv::hub_runtime
