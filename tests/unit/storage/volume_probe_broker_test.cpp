/*
 * Checks which signed proof lines a reader accepts, how long a stored proof counts as fresh and
 * what the worker and launcher scripts contain. A body is built as JSON text, tagged with an HMAC,
 * wrapped with its tag in an envelope line and sent over a loopback connection to
 * read_volume_proofs. Reading ends with an error even when nothing is wrong:
 * STORAGE_PROBE_UNAVAILABLE means the stream ended without a refused line,
 * STORAGE_PROBE_PROOF_INVALID means a line was refused. The freshness test skips the stream and
 * puts proofs straight into a ProbeRun.
 */
#include "storage/volume_probe_broker.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/base64.h"
#include "common/digest.h"
#include "storage_test_support.h"

namespace qv::storage {
namespace {

using namespace std::chrono_literals;
using common::Json;

// The golden tag was computed with this key, and the golden body repeats the challenge, volume and
// time below as literal text. Changing one of them here means rebuilding the golden pair as well.
const std::string kKey(32, 'k');
const std::string kChallenge = "00112233445566778899aabbccddeeff";
const std::string kVolume = "\\\\?\\volume{8a4d6e12-0c3b-4f7a-b5e9-21c6d0f3a7b4}\\";
constexpr std::int64_t kNow = 1'800'000'000'000;

// Computed outside the program: printf '%s' BODY | openssl dgst -sha256 -hmac kkk...k -binary |
// base64
const std::string kGoldenHelloBody =
    R"({"schema":"QV-VOLUME-PROOF-1","challenge":"00112233445566778899aabbccddeeff","kind":"hello",)"
    R"("volumeId":"\\\\?\\volume{8a4d6e12-0c3b-4f7a-b5e9-21c6d0f3a7b4}\\","sequence":0,)"
    R"("capturedAt":1800000000000,"evidence":null,"code":null})";
// Coming from another tool, this value also catches a mistake that mac_of and the reader would
// share, which lines signed by the tests themselves cannot show.
const std::string kGoldenHelloMac = "tI9kquuGjXwcYs/05xJt89zz9+p4UDPyikqvGPSs9qM=";

// The 32-byte tag becomes 44 base64 characters, the last of them a single "=".
std::string mac_of(const std::string& body, const std::string& key = kKey) {
  auto tag = common::hmac_sha256(key, body);
  return common::base64_encode(std::span<const std::uint8_t>(tag));
}

// Members are written in the order of the golden body. Without the evidence flag the member is
// still present, as null.
std::string body(const std::string& kind, std::uint64_t sequence, std::int64_t at = kNow,
                 bool evidence = false, const std::string& challenge = kChallenge,
                 const std::string& volume = kVolume) {
  common::OrderedJson b = common::OrderedJson::object();
  b["schema"] = "QV-VOLUME-PROOF-1";
  b["challenge"] = challenge;
  b["kind"] = kind;
  b["volumeId"] = volume;
  b["sequence"] = sequence;
  b["capturedAt"] = at;
  b["evidence"] = evidence ? to_json(testing::protected_evidence()) : common::OrderedJson();
  b["code"] = nullptr;
  return *common::write_compact(b);
}

// The body travels as a JSON string inside the envelope, so its quotes and backslashes are escaped
// once more on the wire. The tag is taken over the text before that second escaping.
std::string line(const std::string& body_text, const std::string& mac) {
  return *common::write_compact(Json{{"body", body_text}, {"mac", mac}}) + "\r\n";
}
std::string signed_line(const std::string& body_text) { return line(body_text, mac_of(body_text)); }

struct ReadOutcome {
  std::string code;
  // Empty when no status proof was accepted; a hello alone leaves nothing here.
  std::optional<Proof> stored;
};

// Sends `bytes` to a reader over a real loopback connection and closes.
ReadOutcome read_lines(const std::string& bytes, std::int64_t now = kNow) {
  // Port 0 lets the system pick a free port, so test runs side by side do not collide.
  auto listener = platform::TcpListener::listen(platform::Ipv4Address::loopback(), 0);
  EXPECT_TRUE(listener);
  // Must be read before the listener is moved into the context.
  const auto port = listener->port();
  auto run = std::make_shared<ProbeRun>();
  ProofReaderContext context{std::move(*listener),
                             std::vector<std::uint8_t>(kKey.begin(), kKey.end()),
                             kChallenge,
                             kVolume,
                             run,
                             VolumeProbeLimits{},
                             [now] { return now; }};
  std::thread writer([&] {
    auto stream = platform::TcpStream::connect(platform::Ipv4Address::loopback(), port, 2s);
    ASSERT_TRUE(stream);
    (void)stream->write_all(bytes);
    // Closes only the sending side: the reader sees the end of the stream, while this side stays
    // open and waits below until the reader's end closes.
    stream->shutdown_write();
    char sink[64];
    while (true) {
      auto n = stream->read_some(sink);
      if (!n || *n == 0) break;
    }
  });
  auto accepted = context.listener.accept(5s);
  EXPECT_TRUE(accepted && *accepted);
  Error error = read_volume_proofs(**accepted, context);
  // Has to come before the join: the writer leaves its read loop only when this end closes, so
  // joining first would wait forever.
  accepted->value().close();
  writer.join();
  return {error.code, **run->proof.lock()};
}

TEST(ProofStream, GoldenVectorVerifies) {
  EXPECT_EQ(mac_of(kGoldenHelloBody), kGoldenHelloMac);
  auto outcome = read_lines(line(kGoldenHelloBody, kGoldenHelloMac) +
                            signed_line(body("status", 1, kNow, true)));
  EXPECT_EQ(outcome.code, STORAGE_PROBE_UNAVAILABLE);  // the stream ended
  ASSERT_TRUE(outcome.stored);
  EXPECT_EQ(outcome.stored->sequence, 1u);
  EXPECT_EQ(*outcome.stored->evidence, testing::protected_evidence());
}

TEST(ProofStream, RefusedLines) {
  const std::string hello = signed_line(body("hello", 0));
  std::string altered = body("status", 1, kNow, true);
  const std::string altered_mac = mac_of(altered);
  // "NTFS" becomes "MTFS" after the tag was taken. The body keeps its length and stays valid JSON,
  // so the tag is what gives the change away.
  altered[altered.find("NTFS")] = 'M';
  std::string unpadded = mac_of(body("status", 1, kNow, true));
  unpadded.pop_back();
  struct Case {
    const char* name;
    std::string bytes;
    bool stored;  // whether a status proof was accepted before the refusal
  };
  // A stream opens with one hello of sequence 0, and later sequences must rise. The falling case
  // also shows that gaps are allowed: status 2 directly after hello 0 is stored, and only the
  // following 1 is refused. A refusal does not remove a proof stored earlier.
  const Case cases[] = {
      {"a changed byte", hello + line(altered, altered_mac), false},
      {"a foreign key",
       hello + line(body("status", 1), mac_of(body("status", 1), std::string(32, 'x'))), false},
      {"a foreign challenge",
       hello + signed_line(body("status", 1, kNow, true, std::string(32, 'f'))), false},
      {"a foreign volume",
       hello + signed_line(body("status", 1, kNow, true, kChallenge,
                                "\\\\?\\volume{00000000-0000-0000-0000-000000000000}\\")),
       false},
      {"a replayed sequence",
       hello + signed_line(body("status", 1, kNow, true)) +
           signed_line(body("status", 1, kNow, true)),
       true},
      {"a falling sequence",
       hello + signed_line(body("status", 2, kNow, true)) +
           signed_line(body("status", 1, kNow, true)),
       true},
      {"status first", signed_line(body("status", 1, kNow, true)), false},
      {"a second hello", hello + signed_line(body("hello", 0)), false},
      {"hello with a sequence", signed_line(body("hello", 1)), false},
      {"a tag without its fill", hello + line(body("status", 1, kNow, true), unpadded), false},
      {"2,001 ms ahead", hello + signed_line(body("status", 1, kNow + 2'001, true)), false},
      {"20,001 ms behind", hello + signed_line(body("status", 1, kNow - 20'001, true)), false},
      {"an extra envelope member",
       hello +
           *common::write_compact(
               Json{{"body", body("status", 1)}, {"mac", mac_of(body("status", 1))}, {"x", 1}}) +
           "\n",
       false},
  };
  for (const auto& c : cases) {
    auto outcome = read_lines(c.bytes);
    EXPECT_EQ(outcome.code, STORAGE_PROBE_PROOF_INVALID) << c.name;
    EXPECT_EQ(outcome.stored.has_value(), c.stored) << c.name;
  }
}

TEST(ProofStream, TimeWindowAndLineLengthBoundaries) {
  const std::string hello = signed_line(body("hello", 0));
  // Both ends of the window are inclusive; RefusedLines tests one millisecond beyond each.
  for (std::int64_t at : {kNow + 2'000, kNow - 20'000}) {
    auto outcome = read_lines(hello + signed_line(body("status", 1, at, true)));
    EXPECT_EQ(outcome.code, STORAGE_PROBE_UNAVAILABLE) << at;
    EXPECT_TRUE(outcome.stored) << at;
  }
  // A body written with escape sequences still verifies: the tag covers the
  // unescaped text.
  const std::string escaped_hello = signed_line(body("hello", 0));
  std::string escaped = escaped_hello;
  escaped.replace(escaped.find("QV-VOLUME"), 2, "\\u0051\\u0056");
  // A hello stores no proof, so the code alone shows that the line was accepted.
  EXPECT_EQ(read_lines(escaped).code, STORAGE_PROBE_UNAVAILABLE);

  // One line of exactly 8,192 bytes with its line feed, then one byte more.
  const std::string status = signed_line(body("status", 1, kNow, true));
  std::string exact = status.substr(0, status.size() - 2);
  // Swaps the CR LF for spaces and one line feed; the 1 subtracted is that line feed. Spaces after
  // the closing brace are plain JSON whitespace, so the envelope stays valid.
  exact += std::string(8'192 - exact.size() - 1, ' ') + "\n";
  ASSERT_EQ(exact.size(), 8'192u);
  auto fits = read_lines(hello + exact);
  EXPECT_EQ(fits.code, STORAGE_PROBE_UNAVAILABLE);
  EXPECT_TRUE(fits.stored);
  // One more space makes 8,193 bytes. The JSON is still valid, which leaves the length as the
  // reason for refusal.
  std::string over = exact.substr(0, exact.size() - 1) + " \n";
  auto refused = read_lines(hello + over);
  EXPECT_EQ(refused.code, STORAGE_PROBE_PROOF_INVALID);
  EXPECT_FALSE(refused.stored);
}

TEST(ProofStream, LatestProofAgeBoundaries) {
  std::int64_t now = kNow;
  // The clock reads `now` by reference, so assigning to it later moves the probe's time.
  WindowsVolumeProbe probe(VolumeSystem{}, platform::system_process_launcher(), {},
                           [&now] { return now; });
  EXPECT_EQ(latest_volume_proof(probe, kVolume).error().code, STORAGE_PROBE_APPROVAL_REQUIRED);
  // The probe's map and this test share the run, so proofs written to it below are seen by
  // latest_volume_proof.
  auto run = std::make_shared<ProbeRun>();
  (**probe.runs.lock())[kVolume] = run;
  EXPECT_EQ(latest_volume_proof(probe, kVolume).error().code, STORAGE_PROTECTION_UNVERIFIED);
  Proof proof{"QV-VOLUME-PROOF-1",           kChallenge,  "status", kVolume, 1, kNow,
              testing::protected_evidence(), std::nullopt};
  **run->proof.lock() = proof;
  struct Case {
    std::int64_t now;
    bool fresh;
  };
  // Here the clock moves and the proof stays at kNow, so the signs are the reverse of the stream
  // tests: kNow - 2'000 makes the proof 2,000 ms early, kNow + 20'000 makes it 20,000 ms old.
  for (auto c : {Case{kNow - 2'000, true}, Case{kNow - 2'001, false}, Case{kNow + 20'000, true},
                 Case{kNow + 20'001, false}}) {
    now = c.now;
    EXPECT_EQ(latest_volume_proof(probe, kVolume).has_value(), c.fresh) << c.now - kNow;
  }
  // The loop left the clock where the proof is too old; resetting it makes the failures below
  // depend on the code and the evidence, not on age.
  now = kNow;
  proof.code = "STORAGE_PROTECTION_UNVERIFIED";
  **run->proof.lock() = proof;
  EXPECT_EQ(latest_volume_proof(probe, kVolume).error().code, STORAGE_PROTECTION_UNVERIFIED);
  // Clears the code first, so that the missing evidence is the only cause left.
  proof.code.reset();
  proof.evidence.reset();
  **run->proof.lock() = proof;
  EXPECT_EQ(latest_volume_proof(probe, kVolume).error().code, STORAGE_PROTECTION_UNVERIFIED);
}

TEST(ProofStream, WorkerScriptCarriesTheConfiguration) {
  auto config =
      worker_configuration(kChallenge, std::vector<std::uint8_t>(32, 7), 4242, 50123, kVolume);
  ASSERT_TRUE(config);
  // Compact JSON with its members in alphabetical order. Three key bytes of 7 encode as "BwcH"; 32
  // bytes give ten such groups and "Bwc=" for the last two.
  EXPECT_EQ(
      *config,
      R"({"challenge":")" + kChallenge +
          R"(","key":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=","parentPid":4242,)"
          R"("port":50123,"volumeId":"\\\\?\\volume{8a4d6e12-0c3b-4f7a-b5e9-21c6d0f3a7b4}\\"})");
  const std::string script = worker_script(*config);
  EXPECT_TRUE(script.starts_with(kWorkerScriptHead));
  EXPECT_NE(script.find(kVolumeEvidenceFunction), std::string::npos);
  EXPECT_EQ(decode_powershell_command(encode_powershell_command(script)), script);
  // The bytes are 41 00 for "A" and 00 AC for U+AC00, low byte first, as PowerShell expects for
  // -EncodedCommand.
  EXPECT_EQ(encode_powershell_command("A\xEA\xB0\x80"), "QQAArA==");  // "A가" as UTF-16LE
}

// Windows elevates only a process that the shell starts with the "RunAs" verb
// (Start-Process), which shows the consent prompt and fails when it is
// refused; the launcher is this one line, byte for byte.
TEST(ProofStream, TheLauncherStartsTheWorkerThroughTheShellElevated) {
  // The encoded worker arrives on standard input and is passed on as an argument. Exit code 2
  // means no child process came back, 3 that a step threw, such as a refused prompt.
  constexpr std::string_view kLauncher =
      "$ErrorActionPreference='Stop';try {$qvEncoded=[Console]::In.ReadToEnd(); "
      "$qvChild=Start-Process -FilePath (Join-Path $PSHOME 'powershell.exe') -ArgumentList "
      "@('-NoProfile','-NonInteractive','-WindowStyle','Hidden','-EncodedCommand',$qvEncoded) "
      "-Verb RunAs -WindowStyle Hidden -PassThru; if($null -eq $qvChild){exit 2}} catch {exit 3}";
  EXPECT_EQ(kElevationLauncherScript, kLauncher);
  EXPECT_EQ(kElevationLauncherScript.size(), 333u);
  // The worker takes its key from its own configuration, not from a stream
  // that an elevated process started by the shell cannot be handed.
  EXPECT_NE(kWorkerScriptTail.find("$qvKey = [Convert]::FromBase64String([string]$qvConfig.key)\n"),
            std::string_view::npos);
  EXPECT_EQ(kWorkerScriptTail.find("[Console]::In"), std::string_view::npos);
  // Pins the length of the script's tail, so an edit to it must update this number too.
  EXPECT_EQ(kWorkerScriptTail.size(), 3'466u);
}

}  // namespace
}  // namespace qv::storage
