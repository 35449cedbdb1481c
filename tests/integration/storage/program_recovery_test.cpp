// The recovery commands through the real program (qv-invoke, demo channel,
// the stand-in hub): a trial run that the web client verifies and cancels, as
// the selection file in the hub's helper data folder records it.
#include <gtest/gtest.h>

#include <fstream>

#include "../shell/live_program.h"
#include "support/simulated_machine.h"
#include "support/temp_folder.h"

namespace qv::storage {
namespace {

using nlohmann::json;
using shell::testing::LiveProgram;
namespace fs = std::filesystem;

// The three ids differ on purpose: one names the set and its folder, one the trial, one the client
// copy. The refusal cases reuse the client id as a well-formed trial id that does not match.
constexpr std::string_view kSetId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kTrialId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view kClientId = "e4eaaaf2-d142-11e1-b3e4-080027620cdd";
// The descriptor writes its digest in upper case; the web client sends it in
// lower case.
const std::string kDigestUpper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
// Must stay digit for digit the same as the upper-case constant: the test expects verify to accept
// this spelling and refuse the other.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Reads bytes without newline translation, so results can be compared exactly. A file that cannot
// be opened gives an empty string, not an error.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so a
// program started or called next reads the full text.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The same object is written into the selection file and expected back in answers, so the program
// has to return it unchanged, upper-case digest included. Store, device and realm ids appear both
// outside and inside "client"; keep the pairs equal.
json descriptor() {
  return json{{"id", kSetId},
              {"edition", "store"},
              {"storeId", "STORE-DEMO-1"},
              {"deviceId", "device-1"},
              {"realmId", "realm-1"},
              {"client",
               {{"name", "quorvane-recovery-" + std::string(kClientId)},
                {"digest", kDigestUpper},
                {"version", 2},
                {"storeId", "STORE-DEMO-1"},
                {"deviceId", "device-1"},
                {"realmId", "realm-1"}}}};
}

// Refusals share every field except the message, and the tests compare the whole object, so an
// extra or missing field fails too.
json recovery_error(std::string_view message) {
  return json{{"code", "ARCHIVE_RECOVERY_NOT_READY"},
              {"message", message},
              {"realCustomerDataAllowed", false},
              {"syntheticDataOnly", true}};
}

class ProgramRecoveryTest : public ::testing::Test {
 protected:
  // The machine description has to be on disk before start(), which passes only its path to the
  // program.
  ProgramRecoveryTest()
      : temp_("program-recovery"),
        helper_(temp_.path() / "local" / "paired-keln-helper"),
        machine_file_(temp_.path() / "machine.json") {
    write_file(machine_file_, test::machine_with_protected_volume_e(temp_.path()).dump());
  }

  // The recovery commands answer from the helper's files, not from the hub:
  // a trial the client has still to check, or a start without a proven
  // volume, launches no hub.
  std::unique_ptr<LiveProgram> start() {
    // Each call launches a new process over the same temporary folder, so what one run wrote is
    // what the next run finds.
    return std::make_unique<LiveProgram>(
        temp_.path(),
        std::vector<platform::EnvironmentEdit>{{"QV_SIMULATED_MACHINE", machine_file_.string()}},
        std::vector<std::string>{}, shell::testing::HubAtStart::none);
  }

  fs::path selection_file() const { return helper_ / "recovery-selection.json"; }
  json selection() const { return json::parse(read_file(selection_file())); }

  // Declared first because the two paths below are built from it, and members are initialised in
  // declaration order.
  qv::test::TempFolder temp_;
  fs::path helper_, machine_file_;
};

TEST_F(ProgramRecoveryTest, ATrialIsVerifiedThenCancelled) {
  const fs::path set = helper_ / "recovery-data" / std::string(kSetId);
  for (const char* file :
       {"db/paired-keln-hub.sqlite", "db/paired-keln-security.sqlite",
        "db/paired-keln-security.sqlite.desktop-device.json", "secrets/security-pepper.bin",
        "certificates/paired-hub-stable-key.pem"}) {
    write_file(set / file, "x");
  }
  // This object doubles as the expected file: later steps change only the fields a command should
  // change and compare the dump byte for byte. The "hubNote" entry therefore proves that rewriting
  // keeps fields the commands do not use. Keys are dumped in sorted order, so insertion order does
  // not matter.
  json file{{"schema", "QV-RECOVERY-SELECTION-1"},
            {"edition", "store"},
            {"revision", 4},
            {"active", nullptr},
            {"previous", nullptr},
            {"hasPrevious", true},
            {"hubNote", "kept"},
            {"pending", {{"id", kTrialId}, {"selection", descriptor()}, {"verifyClient", true}}}};
  write_file(selection_file(), file.dump());
  auto program = start();

  const json trial_state{{"canReturn", true},        {"phase", "trial"},
                         {"restartRequired", false}, {"selection", descriptor()},
                         {"trialId", kTrialId},      {"verifyClient", true}};
  EXPECT_EQ(program->invoke("main", "hub_recovery_boot"), json({{"resolved", trial_state}}));

  // Refusals write nothing.
  const std::string untouched = read_file(selection_file());
  // Each case is wrong in one respect only: the digest cases carry the right trial id, and the
  // verify of another trial carries the right digest. The expected message thus shows which check
  // refused.
  const struct {
    const char* name;
    std::string command;
    json args;
    std::string_view message;
  } refusals[] = {
      {"digest in upper case",
       "hub_recovery_verify",
       {{"trialId", kTrialId}, {"digest", kDigestUpper}},
       "복구 사본의 내용이 일치하지 않습니다. 원래 자료로 돌아가주세요."},
      {"empty digest",
       "hub_recovery_verify",
       {{"trialId", kTrialId}, {"digest", ""}},
       "복구 사본의 내용이 일치하지 않습니다. 원래 자료로 돌아가주세요."},
      {"verify of another trial",
       "hub_recovery_verify",
       {{"trialId", kClientId}, {"digest", kDigest}},
       "복구 실행이 바뀌었습니다. 다시 시작해주세요."},
      {"cancel of another trial",
       "hub_recovery_cancel",
       {{"trialId", kClientId}},
       "이미 확정되었거나 다른 복구 작업입니다."},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(program->invoke("main", r.command, r.args),
              json({{"rejected", recovery_error(r.message)}}))
        << r.name;
  }
  EXPECT_EQ(read_file(selection_file()), untouched);

  auto verified =
      program->invoke("main", "hub_recovery_verify", {{"trialId", kTrialId}, {"digest", kDigest}});
  // Verifying settles only the client's check; the phase stays "trial" and no restart is asked
  // for.
  json after_verify = trial_state;
  after_verify["verifyClient"] = false;
  EXPECT_EQ(verified, json({{"resolved", after_verify}}));
  // The revision rises by one per accepted write, here 4 to 5. In the file "verifyClient" stays
  // true and "clientVerified" is added beside it, while the answer reports the check as no longer
  // due.
  file["revision"] = 5;
  file["pending"]["clientVerified"] = true;
  EXPECT_EQ(read_file(selection_file()), file.dump());

  // A cancel needs the storage guard: refused from a work window.
  auto busy = program->invoke("work-chart", "hub_recovery_cancel", {{"trialId", kTrialId}});
  EXPECT_EQ(busy["rejected"]["code"], "WORK_WINDOWS_STORAGE_BUSY") << busy.dump();

  // A verified trial can still be cancelled: verification does not make it final.
  EXPECT_EQ(program->invoke("main", "hub_recovery_cancel", {{"trialId", kTrialId}}),
            json({{"resolved", {{"originalPreserved", true}, {"restartRequired", true}}}}));
  // Going from 5 to 6, not 7, also shows that the cancel refused from the work window wrote
  // nothing.
  file["revision"] = 6;
  file["pending"] = nullptr;
  EXPECT_EQ(read_file(selection_file()), file.dump());

  // The running process still reports the trial it started with, although the file has no pending
  // entry any more; only "restartRequired" tells the client that the trial is over.
  json cancelled = trial_state;
  cancelled["restartRequired"] = true;
  cancelled["verifyClient"] = false;
  EXPECT_EQ(program->invoke("main", "hub_recovery_boot"), json({{"resolved", cancelled}}));
  // With nothing pending, a repeated cancel gets the same refusal as a cancel of another trial.
  EXPECT_EQ(program->invoke("main", "hub_recovery_cancel", {{"trialId", kTrialId}}),
            json({{"rejected", recovery_error("이미 확정되었거나 다른 복구 작업입니다.")}}));

  // A damaged file is refused by every command and left as it is.
  write_file(selection_file(), "{\"schema\":");
  // The arguments are well formed, and the cancel names a trial already cancelled, so the expected
  // message shows that the unreadable file is reported ahead of the trial check.
  for (const auto& [command, args] :
       {std::pair{std::string("hub_recovery_boot"), json::object()},
        std::pair{std::string("hub_recovery_verify"),
                  json{{"trialId", kTrialId}, {"digest", kDigest}}},
        std::pair{std::string("hub_recovery_cancel"), json{{"trialId", kTrialId}}}}) {
    EXPECT_EQ(program->invoke("main", command, args),
              json({{"rejected", recovery_error("복구 선택 파일을 확인하지 못했습니다.")}}))
        << command;
  }
  EXPECT_EQ(read_file(selection_file()), "{\"schema\":");
  // The first process ends before the file is restored and the second starts, so two programs
  // never share the folder.
  EXPECT_EQ(program->finish(), 0) << program->dump();

  // The next start runs on the set in force again: the original data.
  write_file(selection_file(), file.dump());
  auto next = start();
  // Without a trial the selection is null but the trial id is an empty string, a difference the
  // exact comparison keeps fixed.
  EXPECT_EQ(next->invoke("main", "hub_recovery_boot"), json({{"resolved",
                                                              {{"canReturn", true},
                                                               {"phase", "original"},
                                                               {"restartRequired", false},
                                                               {"selection", nullptr},
                                                               {"trialId", ""},
                                                               {"verifyClient", false}}}}));
  EXPECT_EQ(next->finish(), 0) << next->dump();
}

TEST_F(ProgramRecoveryTest, WithoutAProvenVolumeThereIsNoRecoveryRun) {
  // A selection that does not load: the start-up volume check fails and the
  // hub runtime gets no recovery context.
  write_file(temp_.path() / "local.storage-control" / "active-storage.json", "{");
  auto program = start();
  const json none{{"rejected", recovery_error("복구 실행 정보가 없습니다.")}};
  EXPECT_EQ(program->invoke("main", "hub_recovery_boot"), none);
  EXPECT_EQ(
      program->invoke("main", "hub_recovery_verify", {{"trialId", kTrialId}, {"digest", kDigest}}),
      none);
  EXPECT_EQ(program->invoke("main", "hub_recovery_cancel", {{"trialId", kTrialId}}), none);
  // The refused commands must not create a selection file as a side effect either.
  EXPECT_FALSE(fs::exists(selection_file()));
  EXPECT_EQ(program->finish(), 0) << program->dump();
}

}  // namespace
}  // namespace qv::storage
