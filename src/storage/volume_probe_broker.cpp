/*
 * Starts an elevated PowerShell worker for one volume and answers later questions from the proofs
 * it sends back over a loopback connection. `run_elevated_volume_probe` opens the listener, builds
 * the encoded worker script, puts a new run in the probe's table, starts the reader thread and
 * then the launcher. The reader thread checks each line and stores status proofs in the run, where
 * `latest_volume_proof` looks them up. The run object is the meeting point of the two sides: the
 * proof sits under its lock, while replacement is signalled through its atomics.
 */
#include "storage/volume_probe_broker.h"

#include <set>
#include <thread>

#include "common/base64.h"
#include "common/digest.h"
#include "common/json.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/thread_name.h"

namespace qv::storage {
namespace fs = std::filesystem;
using common::Json;

// clang-format off
const std::string_view kElevationLauncherScript =
    "$ErrorActionPreference='Stop';try {$qvEncoded=[Console]::In.ReadToEnd(); $qvChild=Start-Process "
    "-FilePath (Join-Path $PSHOME 'powershell.exe') -ArgumentList @('-NoProfile','-NonInteractive',"
    "'-WindowStyle','Hidden','-EncodedCommand',$qvEncoded) -Verb RunAs -WindowStyle Hidden -PassThru; "
    "if($null -eq $qvChild){exit 2}} catch {exit 3}";

// Leaves a single-quoted PowerShell literal open for the configuration's Base64 text. That
// alphabet has no quote character, so the configuration needs no escaping and cannot end the
// literal early.
const std::string_view kWorkerScriptHead =
    "$qvConfig = [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('";

namespace {
// The parent's start time is remembered beside its process id, so a new process that got the same
// id does not keep the worker running. The hello carries sequence 0 and the statuses count up from
// 1, as `read_volume_proofs` demands. When the connection is gone, the write inside the inner
// `try` throws, the fallback status in its `catch` throws as well, and the outer `catch` ends the
// worker with exit code 5.
constexpr std::string_view kWorkerBody =
    "# Elevated worker: no files, commands from the client, encryption/key mutation,\n"
    "# remote listener, customer data, or Windows service registration. Status only.\n"
    "$ErrorActionPreference = 'Stop'\n"
    "$qvClient = $null\n"
    "$qvWriter = $null\n"
    "$qvHmac = $null\n"
    "$qvKey = $null\n"
    "try {\n"
    "  $qvParent = [Diagnostics.Process]::GetProcessById([int]$qvConfig.parentPid)\n"
    "  $qvParentStart = $qvParent.StartTime.ToUniversalTime().Ticks\n"
    "  $qvClient = [Net.Sockets.TcpClient]::new()\n"
    "  $qvClient.Connect('127.0.0.1', [int]$qvConfig.port)\n"
    "  $qvWriter = [IO.StreamWriter]::new($qvClient.GetStream(), [Text.UTF8Encoding]::new($false))\n"
    "  $qvWriter.AutoFlush = $true\n"
    "  $qvKey = [Convert]::FromBase64String([string]$qvConfig.key)\n"
    "  $qvHmac = [Security.Cryptography.HMACSHA256]::new($qvKey)\n"
    "  function Send-QVProof($Kind, $Evidence, $Code, [long]$Sequence) {\n"
    "    $qvBody = [ordered]@{\n"
    "      schema = 'QV-VOLUME-PROOF-1'\n"
    "      challenge = [string]$qvConfig.challenge\n"
    "      kind = $Kind\n"
    "      volumeId = [string]$qvConfig.volumeId\n"
    "      sequence = $Sequence\n"
    "      capturedAt = [DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds()\n"
    "      evidence = $Evidence\n"
    "      code = $Code\n"
    "    } | ConvertTo-Json -Compress -Depth 5\n"
    "    $qvMac = [Convert]::ToBase64String($qvHmac.ComputeHash([Text.Encoding]::UTF8.GetBytes($qvBody)))\n"
    "    $qvWriter.WriteLine(([ordered]@{body=$qvBody;mac=$qvMac} | ConvertTo-Json -Compress))\n"
    "  }\n"
    "  Send-QVProof 'hello' $null $null 0\n"
    "  $qvSequence = 0L\n"
    "  while ($true) {\n"
    "    $qvParent.Refresh()\n"
    "    if ($qvParent.HasExited -or $qvParent.StartTime.ToUniversalTime().Ticks -ne $qvParentStart) { break }\n"
    "    $qvSequence++\n"
    "    try {\n"
    "      $qvEvidence = Get-QVVolumeEvidence ([string]$qvConfig.volumeId)\n"
    "      Send-QVProof 'status' $qvEvidence $null $qvSequence\n"
    "    } catch { Send-QVProof 'status' $null 'STORAGE_PROTECTION_UNVERIFIED' $qvSequence }\n"
    "    Start-Sleep -Seconds 5\n"
    "  }\n"
    "} catch { exit 5 } finally {\n"
    "  if ($null -ne $qvWriter) { $qvWriter.Dispose() }\n"
    "  if ($null -ne $qvClient) { $qvClient.Dispose() }\n"
    "  if ($null -ne $qvHmac) { $qvHmac.Dispose() }\n"
    "  if ($null -ne $qvKey) { [Array]::Clear($qvKey, 0, $qvKey.Length) }\n"
    "}\n";
}  // namespace
// clang-format on

const std::string_view kWorkerScriptTail = [] {
  // The view returned below points into this string, so it has to be static to outlive the
  // initializer. The text starts by closing the literal and the two calls that the head left open,
  // and the evidence function comes before the body that calls it.
  static const std::string text = "')) | ConvertFrom-Json\n" +
                                  std::string(kVolumeEvidenceFunction) + "\n" +
                                  std::string(kWorkerBody);
  return std::string_view(text);
}();

namespace {

std::unexpected<Error> code(std::string_view c) { return fail(std::string(c)); }
// Needed beside `code` because `read_volume_proofs` returns a plain `Error` and not a `Result`.
Error error_of(std::string_view c) { return Error{std::string(c), {}, std::nullopt}; }

// Both ends are inclusive: with now at 100,000 a capture time from 80,000 to 102,000 passes, while
// 79,999 and 102,001 fail.
bool within_window(std::uint64_t captured_at, std::int64_t now_ms) {
  // capturedAt <= now + 2,000 and capturedAt >= now - 20,000, without overflow.
  const long double captured = static_cast<long double>(captured_at);
  const long double now = static_cast<long double>(now_ms);
  return captured <= now + kProofFutureToleranceMs && captured >= now - kProofMaxAgeMs;
}

std::optional<Json> parse_exact(std::string_view text) {
  // The size limit follows the text itself, so length is not judged here; for proof lines
  // `read_proof_line` has already bounded it.
  auto value = common::parse_strict(text, {.max_bytes = text.size() + 1});
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Reads one line (its line feed included) of at most kProofLineLimit bytes.
// `pending` keeps what arrived after the line.
Result<std::string> read_proof_line(platform::TcpStream& stream, std::string& pending) {
  char buffer[kProofLineLimit];
  while (true) {
    // One read may bring several lines, so what is already pending is searched before the stream
    // is touched again.
    if (auto lf = pending.find('\n'); lf != std::string::npos) {
      if (lf + 1 > kProofLineLimit) return code(STORAGE_PROBE_PROOF_INVALID);
      std::string line = pending.substr(0, lf + 1);
      pending.erase(0, lf + 1);
      return line;
    }
    // A full buffer without a line feed can never become an acceptable line. Without this check
    // the next read would be asked for zero bytes.
    if (pending.size() >= kProofLineLimit) return code(STORAGE_PROBE_PROOF_INVALID);
    // Asking only for the remaining room keeps `pending` within the limit: with 8,000 bytes
    // pending, at most 192 more are read.
    auto n = stream.read_some(std::span<char>(buffer, kProofLineLimit - pending.size()));
    // A closed connection counts as a failure even when part of a line has arrived; the unfinished
    // part is not handed on.
    if (!n || *n == 0) return code(STORAGE_PROBE_UNAVAILABLE);
    pending.append(buffer, *n);
  }
}

}  // namespace

// Checks the form only: known names, required names and member types. Whether the values fit this
// run, such as challenge, volume, time and sequence, is decided in `read_volume_proofs`.
std::optional<Proof> parse_proof(std::string_view body) {
  auto value = parse_exact(body);
  if (!value || !value->is_object()) return std::nullopt;
  static const std::set<std::string> allowed = {"schema",   "challenge",  "kind",     "volumeId",
                                                "sequence", "capturedAt", "evidence", "code"};
  for (const auto& [name, _] : value->items()) {
    if (!allowed.contains(name)) return std::nullopt;
  }
  for (auto required : {"schema", "challenge", "kind", "volumeId", "sequence", "capturedAt"}) {
    if (!value->contains(required)) return std::nullopt;
  }
  Proof proof;
  for (auto [name, field] :
       {std::pair{"schema", &proof.schema}, std::pair{"challenge", &proof.challenge},
        std::pair{"kind", &proof.kind}, std::pair{"volumeId", &proof.volumeId}}) {
    const auto& member = value->at(name);
    if (!member.is_string()) return std::nullopt;
    *field = member.get<std::string>();
  }
  auto sequence = common::unsigned_integer_form(value->at("sequence"));
  auto captured = common::unsigned_integer_form(value->at("capturedAt"));
  if (!sequence || !captured) return std::nullopt;
  proof.sequence = *sequence;
  proof.capturedAt = *captured;
  // The worker writes `evidence` and `code` as null when they do not apply, so null and absent
  // mean the same. Evidence that is there but cannot be read refuses the whole proof instead of
  // passing as absent.
  if (auto it = value->find("evidence"); it != value->end() && !it->is_null()) {
    proof.evidence = volume_evidence_from(*it);
    if (!proof.evidence) return std::nullopt;
  }
  if (auto it = value->find("code"); it != value->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    proof.code = it->get<std::string>();
  }
  return proof;
}

Result<std::string> worker_configuration(const std::string& challenge,
                                         const std::vector<std::uint8_t>& key, int parent_pid,
                                         std::uint16_t port, const std::string& volume_id) {
  // These names are the ones the worker script reads from `$qvConfig`; renaming one here means
  // changing `kWorkerBody` too.
  Json config = {{"challenge", challenge},
                 {"key", common::base64_encode(key)},
                 {"parentPid", parent_pid},
                 {"port", port},
                 {"volumeId", volume_id}};
  auto text = common::write_compact(config);
  if (!text) return code(STORAGE_METADATA_INVALID);
  return text;
}

std::string worker_script(std::string_view configuration) {
  return std::string(kWorkerScriptHead) + common::base64_encode(configuration) +
         std::string(kWorkerScriptTail);
}

// Example: the bytes F0 9F 98 80 decode to U+1F600. Less 0x10000 that is 0xF600, which splits into
// the units 0xD83D and 0xDE00, written low byte first as 3D D8 00 DE.
std::string encode_powershell_command(std::string_view script) {
  // UTF-8 to UTF-16LE code units; the scripts are valid UTF-8.
  std::string units;
  for (std::size_t i = 0; i < script.size();) {
    const auto c = static_cast<unsigned char>(script[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    // The second condition stops a sequence cut off at the end of the text from reading past it.
    for (std::size_t k = 1; k < len && i + k < script.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(script[i + k]) & 0x3F);
    }
    i += len;
    auto put = [&units](std::uint32_t unit) {
      units.push_back(static_cast<char>(unit & 0xFF));
      units.push_back(static_cast<char>((unit >> 8) & 0xFF));
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return common::base64_encode(units);
}

// Reverses `encode_powershell_command`, but strictly: bad Base64, an odd byte count or an unpaired
// surrogate gives nothing.
std::optional<std::string> decode_powershell_command(std::string_view encoded) {
  auto bytes = common::base64_decode(encoded);
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < bytes->size(); i += 2) {
    std::uint32_t unit = (*bytes)[i] | ((*bytes)[i + 1] << 8);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs two more bytes after its own; one at the very end has no partner to
      // read.
      if (i + 3 >= bytes->size()) return std::nullopt;
      std::uint32_t low = (*bytes)[i + 2] | ((*bytes)[i + 3] << 8);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Example: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low surrogate; the loop's own step covers the high one.
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    // Writes the code point as UTF-8 of one to four bytes; U+20AC, for instance, takes the
    // three-byte branch and becomes E2 82 AC.
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else if (unit < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (unit >> 18)));
      out.push_back(static_cast<char>(0x80 | ((unit >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return out;
}

// A volume with no run in the table needs approval, while a run without a usable proof is
// unverified. The difference lasts after the reader ends, because `volume_probe_worker` empties
// the proof but leaves the table entry.
Result<VolumeEvidence> latest_volume_proof(WindowsVolumeProbe& probe,
                                           const std::string& volume_id) {
  auto table = probe.runs.lock();
  if (!table) return code(STORAGE_BUSY);
  auto it = (*table)->find(volume_id);
  if (it == (*table)->end()) return code(STORAGE_PROBE_APPROVAL_REQUIRED);
  // Taken while the table is still locked, in the order the header sets; the reverse order
  // elsewhere could deadlock.
  auto proof = it->second->proof.lock();
  if (!proof) return code(STORAGE_BUSY);
  if (!**proof) return code(STORAGE_PROTECTION_UNVERIFIED);
  std::int64_t now = probe.wall_clock()();
  if (now < 0) now = 0;
  const Proof& p = ***proof;
  // Age is judged anew at each call, so a stored proof stops counting once it is too old, even if
  // nobody has removed it.
  if (!within_window(p.capturedAt, now)) return code(STORAGE_PROTECTION_UNVERIFIED);
  // A status with a code is the worker reporting that it could not get evidence. It has replaced
  // the earlier good proof, so that older evidence is not used instead.
  if (p.code || !p.evidence) return code(STORAGE_PROTECTION_UNVERIFIED);
  return *p.evidence;
}

// Any line that fails a check ends the whole connection; no line is skipped.
Error read_volume_proofs(platform::TcpStream& stream, ProofReaderContext& context) {
  stream.set_read_timeout(context.limits.proof_read_timeout);
  std::string pending;
  std::optional<std::uint64_t> last_sequence;
  while (true) {
    auto line = read_proof_line(stream, pending);
    if (!line) return line.error();
    // Read after the line has arrived, so the time spent waiting for it does not make the proof
    // look older or newer than it is.
    const std::int64_t now = context.wall_clock();
    if (now < 0) return error_of(STORAGE_CLOCK_UNAVAILABLE);

    auto envelope = parse_exact(*line);
    if (!envelope || !envelope->is_object() || envelope->size() != 2 ||
        !envelope->contains("body") || !envelope->contains("mac") ||
        !(*envelope)["body"].is_string() || !(*envelope)["mac"].is_string()) {
      return error_of(STORAGE_PROBE_PROOF_INVALID);
    }
    // The MAC covers the decoded text of `body` exactly as the worker hashed it. That is why the
    // proof travels as a string inside the envelope: parsing and rewriting it as JSON could change
    // its bytes.
    const std::string body = (*envelope)["body"].get<std::string>();
    auto tag = common::base64_decode((*envelope)["mac"].get<std::string>());
    if (!tag) return error_of(STORAGE_PROBE_PROOF_INVALID);
    const auto expected =
        common::hmac_sha256(std::span<const std::uint8_t>(context.key),
                            std::span<const std::uint8_t>(
                                reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    if (!common::constant_time_equal(std::span<const std::uint8_t>(*tag),
                                     std::span<const std::uint8_t>(expected))) {
      return error_of(STORAGE_PROBE_PROOF_INVALID);
    }
    // The body is parsed only after its MAC has matched.
    auto proof = parse_proof(body);
    if (!proof || proof->schema != kProofSchema || proof->challenge != context.challenge ||
        proof->volumeId != context.volume_id || !within_window(proof->capturedAt, now)) {
      return error_of(STORAGE_PROBE_PROOF_INVALID);
    }
    // The first line must be the hello, which is checked but not stored, so a connection alone
    // does not count as a proof. Later sequences must rise but may leave gaps: after 3, 5 is
    // accepted and 3 is refused.
    if (!last_sequence) {
      if (proof->kind != "hello" || proof->sequence != 0 || proof->evidence) {
        return error_of(STORAGE_PROBE_PROOF_INVALID);
      }
    } else {
      if (proof->kind != "status" || proof->sequence <= *last_sequence ||
          (proof->evidence && proof->evidence->volumeId != context.volume_id)) {
        return error_of(STORAGE_PROBE_PROOF_INVALID);
      }
    }
    // Must come before the proof is moved into the run below.
    last_sequence = proof->sequence;
    if (proof->kind == "status") {
      auto stored = context.run->proof.lock();
      if (!stored) return error_of(STORAGE_BUSY);
      **stored = std::move(*proof);
    }
  }
}

void volume_probe_worker(ProofReaderContext context) {
  platform::set_current_thread_name(kVolumeProofThreadName);
  // Limits the wait for a connection; once one is accepted, reading from it may go on past this
  // time.
  const auto deadline = std::chrono::steady_clock::now() + context.limits.worker_connect_deadline;
  while (std::chrono::steady_clock::now() < deadline && !context.run->replaced.load()) {
    auto accepted = context.listener.accept(context.limits.accept_poll);
    if (!accepted) break;
    // No connection within this poll; going round again lets the loop notice the deadline or a
    // replacement.
    if (!*accepted) continue;
    platform::TcpStream stream = std::move(**accepted);
    context.run->connection_fd.store(stream.fd());
    // The descriptor is published first and the flag checked second, while the replacing side sets
    // the flag first and loads the descriptor second. Whichever way the two interleave, at least
    // one side sees the other and shuts the connection down.
    if (context.run->replaced.load()) platform::shutdown_stream(stream.fd());
    (void)read_volume_proofs(stream, context);
    // Withdrawn before the close, so a replacing run that loads it later does not shut down an
    // unrelated connection that was given the same number.
    context.run->connection_fd.store(-1);
    stream.close();
    auto proof = context.run->proof.lock();
    // A connection that ended without a stored status does not use up the run, and the listener
    // keeps waiting for another. Once a status was stored, the worker has been and gone, so the
    // thread finishes.
    if (!proof || **proof) break;
  }
  std::fill(context.key.begin(), context.key.end(), std::uint8_t{0});
  // Without a live connection the last evidence is dropped at once instead of being served until
  // it ages out.
  if (auto proof = context.run->proof.lock(); proof) **proof = std::nullopt;
  context.listener.close();
}

Result<> run_elevated_volume_probe(WindowsVolumeProbe& probe, const fs::path& powershell,
                                   const std::string& volume_id) {
  // A proof that is still fresh spares the user another approval prompt.
  if (auto proof = latest_volume_proof(probe, volume_id); proof) return {};
  // Port 0 lets the system pick a free one. Listening has to begin before the script is built,
  // since the chosen port is part of the configuration.
  auto listener = platform::TcpListener::listen(platform::Ipv4Address::loopback(), 0);
  if (!listener || listener->port() == 0) return code(STORAGE_PROBE_UNAVAILABLE);
  auto key = platform::random_bytes(32);
  auto challenge = platform::random_hex(16);
  if (!key || !challenge) return code(STORAGE_PROBE_UNAVAILABLE);
  auto config = worker_configuration(*challenge, *key, platform::current_process_id(),
                                     listener->port(), volume_id);
  if (!config) return std::unexpected(config.error());
  // The key rides in the worker's command line: the worker runs elevated, and
  // the command line of an elevated process is not readable by the user's
  // unelevated processes. The shell that elevates it hands it nothing else.
  const std::string encoded = encode_powershell_command(worker_script(*config));

  auto run = std::make_shared<ProbeRun>();
  {
    auto table = probe.runs.lock();
    if (!table) return code(STORAGE_BUSY);
    auto& slot = (**table)[volume_id];
    if (slot) {
      // The replaced run's worker is ended: its connection is closed, so its
      // next proof line fails and it exits.
      slot->replaced.store(true);
      if (const int fd = slot->connection_fd.load(); fd >= 0) platform::shutdown_stream(fd);
    }
    // Published before the thread and the launcher start, so the polling at the end finds this run
    // and not the one it replaced.
    slot = run;
  }

  ProofReaderContext context{std::move(*listener), std::move(*key),   *challenge, volume_id, run,
                             probe.limits(),       probe.wall_clock()};
  try {
    // The detached thread owns everything it uses: the listener, copies of the limits and clock,
    // and a share of the run. The run therefore stays alive for it even after a newer one takes
    // the table slot.
    std::thread(volume_probe_worker, std::move(context)).detach();
  } catch (const std::system_error&) {
    return code(STORAGE_PROBE_UNAVAILABLE);
  }

  platform::LaunchSpec spec;
  spec.program = powershell;
  spec.arguments = {"-NoProfile", "-NonInteractive", "-Command",
                    std::string(kElevationLauncherScript)};
  spec.environment = probe.child_environment();
  spec.stdin_source = platform::InputSource::pipe;
  spec.stdout_target = platform::OutputTarget::null();
  spec.stderr_target = platform::OutputTarget::null();
  spec.new_session = true;
  auto launcher = probe.launcher().start(spec);
  if (!launcher) return code(STORAGE_PROBE_UNAVAILABLE);
  auto& child = **launcher;
  if (!child.write_stdin(encoded)) {
    child.close_stdin();
    (void)child.kill();
    (void)child.wait();
    return code(STORAGE_PROBE_UNAVAILABLE);
  }
  // The launcher script reads standard input to its end, so it starts the worker only after this
  // close.
  child.close_stdin();

  const auto limits = probe.limits();
  const auto launcher_deadline = std::chrono::steady_clock::now() + limits.launcher_deadline;
  std::optional<platform::ExitStatus> status;
  while (true) {
    auto polled = child.try_wait();
    if (!polled) return code(STORAGE_PROBE_UNAVAILABLE);
    if (*polled) {
      status = **polled;
      break;
    }
    if (std::chrono::steady_clock::now() >= launcher_deadline) {
      (void)child.kill();
      (void)child.wait();
      return code(STORAGE_PROBE_TIMEOUT);
    }
    std::this_thread::sleep_for(limits.launcher_poll);
  }
  // The launcher script exits with 2 when no process came back and with 3 when the start threw,
  // which includes a declined prompt; every failure is reported as a cancelled approval.
  if (!status->success()) return code(STORAGE_PROBE_APPROVAL_CANCELLED);

  // The launcher's success says only that a worker was started. The caller gets success once a
  // status with evidence has been accepted, which this second deadline bounds.
  const auto proof_deadline = std::chrono::steady_clock::now() + limits.first_proof_deadline;
  while (true) {
    if (auto proof = latest_volume_proof(probe, volume_id); proof) return {};
    if (std::chrono::steady_clock::now() >= proof_deadline) {
      return code(STORAGE_PROTECTION_UNVERIFIED);
    }
    std::this_thread::sleep_for(limits.proof_poll);
  }
}

}  // namespace qv::storage
