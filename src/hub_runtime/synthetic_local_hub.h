// The demo channel's own synchronisation hub: plain HTTP/1.1 on the loopback
// address, one request per connection, synthetic program records kept in
// memory only. The web client reaches it directly (realm "demo-localhost");
// the program itself only probes it once at start.
//
// Every function here is safe to call from any thread. Nothing is logged and
// nothing of the hub's state is ever written to disk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/state_lock.h"
#include "platform/loopback_tcp.h"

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

// Where and how the hub serves. The program uses the defaults; tests pass an
// ephemeral port (0) and scaled limits.
struct SyntheticHubOptions {
  std::string host{kSyntheticHubHost};
  std::uint16_t port = kSyntheticHubPort;  // 0 binds an ephemeral port
  // One overall deadline for receiving a whole request, counted from accept;
  // a peer that trickles bytes cannot extend it, and it holds no thread.
  std::chrono::milliseconds request_deadline{2000};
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
  // them; at this bound a new connection makes room by closing an answered
  // one that waits only for its peer's end, else the oldest one still sending
  // its request.
  std::size_t max_open_connections = 512;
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

// The four fields the store's single mutex guards.
struct SyntheticHubData {
  // The compact text of each applied operation's change record; the one at
  // index i has serverSeq i + 1.
  std::vector<std::string> change_log;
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
    // Waits until a turn is free.
    explicit LargeRead(SyntheticHubState& state) : slots_(&state.large_reads_) {
      slots_->acquire();
    }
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

// POST /sync/v1/push: the answer's compact text (request-level errors
// included), written from the kept texts of the store, or the error
// "synthetic hub state poisoned".
//
// One answer repeats at most kSyntheticMaxStoredBytes of kept conflict
// answers as duplicates: as much as the store holds, so that every operation
// of a request is answered in full unless the request names an operation
// again and again. A duplicate beyond that is refused (`REQUEST_TOO_LARGE`)
// and, like every duplicate, changes nothing.
Result<std::string> synthetic_push_text(SyntheticHubState& state, const nlohmann::json& request);
// The same answer read back as a value.
Result<nlohmann::json> synthetic_push(SyntheticHubState& state, const nlohmann::json& request);
// One element of `operations` as far as its own members decide it, before
// the store is looked at: the refusal they earn, or what applying it keeps
// (built here, so that the store's lock is held only for the update).
struct PreparedSyntheticOperation {
  const nlohmann::json* operation = nullptr;  // the element, outliving this
  std::string operation_id;
  std::string payload_hash;
  std::optional<nlohmann::json> refusal;  // answered unless it is a duplicate
  std::string key;                        // "programs:<recordId>"
  std::int64_t base_revision = 0;
  bool upsert = false;
  bool tombstone = false;
  bool client_revision_given = false;
  nlohmann::json change;  // the change record without what the store decides
  nlohmann::json ack;     // the acknowledgement answered
};
PreparedSyntheticOperation prepare_synthetic_operation(const nlohmann::json& operation,
                                                       const std::string& device_id);
// The acknowledgements of one push answer as they are written.
struct SyntheticAcknowledgements {
  std::string text;          // compact, comma-separated
  std::size_t repeated = 0;  // bytes of kept conflict answers copied in as duplicates
};
// Applies a prepared operation to the locked store (taking what it built) and
// appends its acknowledgement to `answer`: a duplicate, the refusal, a
// conflict or applied.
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
  std::optional<std::string> body_text;
};

SyntheticResponse synthetic_error_response(std::uint16_t status,
                                           std::optional<std::string> allowed_origin,
                                           std::string_view error_code, std::string_view message);

// The status line, head and body of an answer, as written on the wire.
std::string synthetic_response_head(const SyntheticResponse& response, std::size_t body_length);
std::string synthetic_response_body(const SyntheticResponse& response);
// The whole answer (head, then body) written into `out`, replacing what it
// held; `body` is scratch space. Both keep their capacity for the next answer.
void write_synthetic_answer(const SyntheticResponse& response, std::string& body, std::string& out);

// The bytes of one request as they arrive, until it is complete per its head
// (the head's blank line, then the declared body; without a valid
// Content-Length the head alone), the peer ends its side, or
// kSyntheticRequestCap is passed. How the bytes are split into appends never
// changes the outcome.
class SyntheticRequestBuffer {
 public:
  enum class State { incomplete, complete, too_large };

  State append(const char* data, std::size_t size);
  const std::string& bytes() const { return bytes_; }
  // Empty again for the next request, keeping the room already taken.
  void clear();

 private:
  std::string bytes_;
  std::size_t searched_ = 0;  // bytes already searched for the head's end
  std::optional<std::size_t> head_end_;
  std::optional<std::size_t> length_;
};

// Whether answering one complete request buffer reads a push body large
// enough to need a turn (see SyntheticHubState::LargeRead).
bool synthetic_request_needs_large_read(std::string_view request);

// The answer to one complete request buffer (as received, head and body);
// nullopt when the connection must end without an answer (a poisoned store).
// A large push body is read in `turn` when the caller holds one, else in a
// turn this waits for.
std::optional<SyntheticResponse> answer_synthetic_request(
    std::string_view request, SyntheticHubState& state, const SyntheticHubOptions& options,
    std::uint16_t bound_port, const SyntheticHubState::LargeRead* turn = nullptr);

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
// Serves one connection on the calling thread, waiting on its peer: reads one
// request, answers it and closes the connection. (The listener's connection
// threads never wait on one peer; see synthetic_local_hub_connections.cpp.)
void handle_synthetic_hub_connection(platform::TcpStream connection,
                                     std::shared_ptr<SyntheticHubState> state,
                                     const SyntheticHubOptions& options, std::uint16_t bound_port);
// Writes the answer (head and body in one send) before `deadline`; write
// errors are ignored.
void write_synthetic_hub_response(platform::TcpStream& connection,
                                  const SyntheticResponse& response,
                                  std::chrono::steady_clock::time_point deadline);

}  // namespace qv::hub_runtime
