// Release preparation: the request, the hub's preparation record, the release's
// formats, the record unchanged at the exit, and the start of an attempt with
// its journal.
#include "install/windows_install_coordinator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "install/install_codes.h"
#include "install/install_journals.h"
#include "support/install_plan_fixture.h"
#include "support/temp_folder.h"

namespace qv::install {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// These ids come from the plan fixture because the plan's work folder carries the preparation id
// in its name, and AttemptFolder has to build that same folder on disk.
const std::string kJob = test::kJobId;
const std::string kPreparation = test::kPreparationId;

// A request that passes. Its operationId holds a hyphen, dot, colon and underscore after the first
// letter, which shows that these characters are accepted there; a leading hyphen and a slash are
// refused in the table below.
json six_member_request() {
  return json{{"confirmed", true},
              {"jobId", kJob},
              {"operationId", "op-1.a:b_c"},
              {"expected", {{"realmId", "realm-1"}, {"deviceId", "device-1"}}},
              {"expectedDirectory", json::object()},
              {"storeId", ""}};
}

// Turns success and failure into one text, so a table row can hold its expected outcome in a
// single column.
std::string code_of(const Result<common::Json>& result) {
  return result ? "ok" : result.error().code;
}

// The member set is exact: one member more or one fewer is refused, even when the rest is right.
// Types are not converted either, so the text "true" does not confirm and the number 5 is no
// operationId.
TEST(ReleasePreparation, RequestMemberSets) {
  // Returns a changed copy, which lets each row build its request inside the table's initialiser.
  const auto with = [](auto change) {
    json request = six_member_request();
    change(request);
    return request;
  };
  const struct {
    const char* name;
    json request;
    const char* code;
  } cases[] = {
      {"the six members", six_member_request(), "ok"},
      {"the client wrapper's four members",
       json{{"binding", json::object()},
            {"confirmed", true},
            {"jobId", kJob},
            {"operationId", "op"}},
       kWindowsInstallRequestInvalid},
      {"seven members (with binding)", with([](json& r) { r["binding"] = json::object(); }),
       kWindowsInstallRequestInvalid},
      {"five members (no storeId)", with([](json& r) { r.erase("storeId"); }),
       kWindowsInstallRequestInvalid},
      {"confirmed false", with([](json& r) { r["confirmed"] = false; }),
       kWindowsInstallRequestInvalid},
      {"confirmed as a text", with([](json& r) { r["confirmed"] = "true"; }),
       kWindowsInstallRequestInvalid},
      {"an upper-case jobId", with([](json& r) { r["jobId"] = std::string(64, 'B'); }),
       kWindowsInstallRequestInvalid},
      {"a jobId of 63 digits", with([](json& r) { r["jobId"] = std::string(63, 'b'); }),
       kWindowsInstallRequestInvalid},
      {"an operationId starting with -", with([](json& r) { r["operationId"] = "-op"; }),
       kWindowsInstallRequestInvalid},
      {"an operationId with a slash", with([](json& r) { r["operationId"] = "op/1"; }),
       kWindowsInstallRequestInvalid},
      {"an operationId of 161 bytes",
       with([](json& r) { r["operationId"] = std::string(161, 'o'); }),
       kWindowsInstallRequestInvalid},
      {"a numeric operationId", with([](json& r) { r["operationId"] = 5; }),
       kWindowsInstallRequestInvalid},
      {"expected as an array", with([](json& r) { r["expected"] = json::array(); }),
       kWindowsInstallRequestInvalid},
      {"expectedDirectory null", with([](json& r) { r["expectedDirectory"] = nullptr; }),
       kWindowsInstallRequestInvalid},
      {"a numeric storeId", with([](json& r) { r["storeId"] = 1; }), kWindowsInstallRequestInvalid},
  };
  for (const auto& c : cases) {
    const auto result = validate_install_request(c.request);
    EXPECT_EQ(code_of(result), c.code) << c.name;
    if (!result) {
      // The payload is dereferenced, so every refusal has to carry one. "not_started" tells the
      // client that nothing was begun.
      EXPECT_EQ(*result.error().payload,
                json({{"code", kWindowsInstallRequestInvalid}, {"installation", "not_started"}}));
    }
  }
  const auto accepted = validate_install_request(six_member_request());
  ASSERT_TRUE(accepted.has_value());
  // The confirmation is used up by the check and not passed on, so the six members become five.
  EXPECT_FALSE(accepted->contains("confirmed"));
  EXPECT_EQ(accepted->size(), 5u);
}

// A preparation record the fixture plan comes from.
json preparation_record() {
  // Values that the plan also holds are copied from the fixture plan, so that parsing this record
  // can be compared with the plan itself. The two unknown members, one at the top and one in the
  // evidence, must be ignored, whereas the request refuses extra members.
  const json plan = test::valid_plan_json();
  return json{{"schema", "QV-HQ-WINDOWS-INSTALL-PREPARATION-1"},
              {"preparationId", kPreparation},
              {"jobId", kJob},
              {"operationId", "op-1.a:b_c"},
              {"evidenceHash", plan["evidenceHash"]},
              {"workDirectory", plan["workDirectory"]},
              {"installerPath", plan["installerPath"]},
              {"preparedAt", "2026-03-01T12:00:00Z"},
              {"runtimeFormats", plan["startup"]["runtimeFormats"]},
              {"unknownTopLevel", 1},
              {"evidence",
               {{"jobId", kJob},
                {"product",
                 {{"id", "quorvane-charting-demo"},
                  {"edition", "store"},
                  {"platform", "windows"},
                  {"version", "1.4.0"}}},
                {"installationProtocol",
                 {{"protocol", "QV-WINDOWS-CONTROLLED-UPDATE-1"},
                  {"option", "/QV-CONTROLLED-UPDATE-v1"},
                  {"installerSha256", plan["expectedSha256"]}}},
                {"installerFile", {{"bytes", 4096}, {"sha256", plan["expectedSha256"]}}},
                {"expectedSignerSha256", plan["expectedSignerSha256"]},
                {"installedRelativeFiles", plan["installedFiles"]},
                {"clientFormats", plan["startup"]["clientFormats"]},
                {"formatDeclarations", plan["startup"]["runtimeFormats"]},
                {"unknownInEvidence", true}}}};
}

// The accepted record must turn into exactly the fixture plan, and each refused row changes one
// thing in it. The job id has to agree in three places: the request, the record's top level and
// its evidence. Changing just one of them is enough for a refusal.
TEST(ReleasePreparation, PreparationRecordBecomesThePlan) {
  // The request goes through validation first, because the parser compares the record's job and
  // operation with the validated form.
  const auto request = *validate_install_request(six_member_request());
  auto plan = parse_install_preparation(preparation_record(), request);
  ASSERT_TRUE(plan.has_value());
  json expected = test::valid_plan_json();
  // The preparation record carries formats but no start-up binding, so the parsed plan serialises
  // with a null startup. The binding is added later, by begin_install_attempt.
  expected["startup"] = nullptr;
  // The expected plan is dumped and parsed again so that both sides have the same JSON type for
  // the strict comparison.
  EXPECT_TRUE(common::strict_equal(*serialize_install_plan(*plan),
                                   *common::parse_strict(expected.dump(), {1 << 20})));

  const auto with = [](auto change) {
    json record = preparation_record();
    change(record);
    return record;
  };
  const struct {
    const char* name;
    json record;
  } refused[] = {
      {"another schema",
       with([](json& r) { r["schema"] = "QV-HQ-WINDOWS-INSTALL-PREPARATION-2"; })},
      {"a changed job", with([](json& r) { r["jobId"] = std::string(64, 'e'); })},
      {"another job in the evidence",
       with([](json& r) { r["evidence"]["jobId"] = std::string(64, 'e'); })},
      {"another operation", with([](json& r) { r["operationId"] = "op-2"; })},
      {"the headquarters edition",
       with([](json& r) { r["evidence"]["product"]["edition"] = "headquarters"; })},
      {"another platform", with([](json& r) { r["evidence"]["product"]["platform"] = "macos"; })},
      {"another product", with([](json& r) { r["evidence"]["product"]["id"] = "other"; })},
      {"another protocol option",
       with([](json& r) { r["evidence"]["installationProtocol"]["option"] = "/S"; })},
      {"an installer digest one character off", with([](json& r) {
         // installerFile keeps the plan's digest, so after this edit the evidence gives two
         // digests for one installer. They differ only in the last of 64 characters, so a
         // comparison of a prefix would miss it.
         r["evidence"]["installationProtocol"]["installerSha256"] = std::string(63, 'd') + "e";
       })},
      {"an upper-case preparation id",
       with([](json& r) { r["preparationId"] = std::string(64, 'A'); })},
      {"installer bytes as a text",
       with([](json& r) { r["evidence"]["installerFile"]["bytes"] = "4096"; })},
      {"no version", with([](json& r) { r["evidence"]["product"].erase("version"); })},
      {"no evidence", with([](json& r) { r.erase("evidence"); })},
      {"not an object", json::array()},
  };
  for (const auto& c : refused) {
    auto result = parse_install_preparation(c.record, request);
    ASSERT_FALSE(result.has_value()) << c.name;
    // Every row gives the same answer, so the caller learns that the preparation cannot be used
    // but not which member was at fault.
    EXPECT_EQ(*result.error().payload,
              json({{"code", kWindowsInstallPreparationChanged}, {"installation", "not_started"}}))
        << c.name;
  }
}

// Three outcomes are kept apart. Evidence that leaves out a formats member gives
// kReleaseFormatsRequired. Formats that are null, incomplete or absent from the program or the
// runtime record give kReleaseFormatsUnavailable. Formats that can be read but do not agree give
// kFormatConversionRequired, as when clinicDatabase is 17 against the program's 16.
TEST(ReleasePreparation, ReleaseFormats) {
  // Equal to the fixture's client formats, as the first row needs.
  const Formats embedded{16, 1, 1};
  const auto with = [](auto change) {
    json record = preparation_record();
    change(record);
    return record;
  };
  const struct {
    const char* name;
    std::optional<Formats> embedded;
    json record;
    const char* code;
  } cases[] = {
      {"the same formats", embedded, preparation_record(), "ok"},
      {"no embedded formats", std::nullopt, preparation_record(), kReleaseFormatsUnavailable},
      {"no client formats", embedded, with([](json& r) { r["evidence"].erase("clientFormats"); }),
       kReleaseFormatsRequired},
      {"no format declarations", embedded,
       with([](json& r) { r["evidence"].erase("formatDeclarations"); }), kReleaseFormatsRequired},
      {"null client formats", embedded,
       with([](json& r) { r["evidence"]["clientFormats"] = nullptr; }), kReleaseFormatsUnavailable},
      {"runtime formats without audio", embedded,
       with([](json& r) { r["runtimeFormats"].erase("audio"); }), kReleaseFormatsUnavailable},
      {"no runtime formats", embedded, with([](json& r) { r.erase("runtimeFormats"); }),
       kReleaseFormatsUnavailable},
      {"a clinic database one higher", embedded,
       with([](json& r) { r["evidence"]["clientFormats"]["clinicDatabase"] = 17; }),
       kFormatConversionRequired},
      {"a declared audio 0", embedded, with([](json& r) {
         // Declaration and runtime format are both set to 0, so they still agree with each other
         // and the row is refused for the value itself. The next row tests the disagreement.
         r["evidence"]["formatDeclarations"]["audio"] = 0;
         r["runtimeFormats"]["audio"] = 0;
       }),
       kFormatConversionRequired},
      {"declarations other than the runtime formats", embedded,
       with([](json& r) { r["evidence"]["formatDeclarations"]["security"] = 2; }),
       kFormatConversionRequired},
      {"a device-sync format the program does not have", embedded, with([](json& r) {
         // Both places again get the same value, so the refusal comes from the program's own
         // formats and not from a difference inside the record.
         r["evidence"]["formatDeclarations"]["deviceSync"] = 2;
         r["runtimeFormats"]["deviceSync"] = 2;
       }),
       kFormatConversionRequired},
  };
  for (const auto& c : cases) {
    auto result = check_release_client_formats(c.embedded, c.record);
    // With one side a std::string, the codes are compared by their characters and not by pointer.
    EXPECT_EQ(result ? "ok" : result.error().code, std::string(c.code)) << c.name;
  }
}

// Only selected members are compared. A member missing from one side counts as a change. A member
// missing from both sides is accepted for evidenceHash but not for preparedAt.
TEST(ReleasePreparation, PreparationUnchanged) {
  const json first = preparation_record();
  const auto second = [&](auto change) {
    json record = first;
    change(record);
    return record;
  };
  EXPECT_TRUE(check_preparation_unchanged(first, first));
  // A change inside the evidence alone passes, because the evidence is not compared member by
  // member; evidenceHash is what is compared for it.
  EXPECT_TRUE(check_preparation_unchanged(
      first, second([](json& r) { r["evidence"]["product"]["version"] = "9.9"; })));
  // Each lambda has its own type. Without captures they convert to one function pointer type,
  // which an initializer_list needs.
  for (auto change : std::initializer_list<void (*)(json&)>{
           [](json& r) { r["preparedAt"] = "2026-03-02T00:00:00Z"; },
           [](json& r) { r.erase("preparedAt"); },
           [](json& r) { r["installerPath"] = "C:\\other.exe"; },
           [](json& r) { r.erase("evidenceHash"); },
       }) {
    EXPECT_FALSE(check_preparation_unchanged(first, second(change)));
  }
  // A first record without preparedAt never passes.
  json without = first;
  without.erase("preparedAt");
  EXPECT_FALSE(check_preparation_unchanged(without, without));
  // Both without evidenceHash pass.
  json no_hash = first;
  no_hash.erase("evidenceHash");
  EXPECT_TRUE(check_preparation_unchanged(no_hash, no_hash));
}

// Gives an empty string for a file that cannot be opened, since nothing is copied from its buffer.
// AttemptFolder::state relies on this to report a missing journal.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Drive C on a test folder, holding the plan's work folder "C:\qv\updates\installation-…".
struct AttemptFolder {
  // Members are initialised in the order they are declared, and both drives and work use
  // folder.path(), so folder must stay first.
  test::TempFolder folder{"install-attempt"};
  platform::DriveMap drives{{{'C', folder.path()}}};
  // Must be the folder that the plan's workDirectory reaches through the drive map. Under any
  // other name, begin_install_attempt would not find it.
  fs::path work = folder.path() / "qv" / "updates" / ("installation-" + kPreparation);
  // Creates the work folder and leaves it empty, so state() starts as "none".
  AttemptFolder() { fs::create_directories(work); }

  InstallPlan plan() const {
    auto value = common::parse_strict(test::valid_plan_json().dump(), {1 << 20});
    auto plan = *read_install_plan(*value);
    // Leaves the plan without a binding, as a parsed preparation record does, so the test can see
    // that begin_install_attempt fills it in.
    plan.startup.reset();
    return plan;
  }
  Bindings bindings() const {
    return *read_bindings(*common::parse_strict(test::valid_bindings_json().dump(), {1 << 20}));
  }
  // Joins state and code as they are on disk, for example "preparing/INSTALL_PRECOMMIT". Reading
  // the file again on each call shows what a restarted program would find, not what the attempt
  // holds in memory.
  std::string state() const {
    auto text = contents(work / "installation-result.json");
    if (text.empty()) return "none";
    auto value = common::parse_strict(text, {1 << 20});
    return (*value)["state"].get<std::string>() + "/" + (*value)["code"].get<std::string>();
  }
};

// Follows one attempt through its journal: begun, then failed, then failed a second time.
TEST(ReleasePreparation, BeginAttempt) {
  AttemptFolder f;
  auto attempt =
      begin_install_attempt(platform::system_file_io(), f.drives, f.plan(), f.bindings());
  ASSERT_TRUE(attempt.has_value()) << attempt.error().code;
  // The journal already exists when the call returns, so a stop at any later stage leaves a trace
  // in the work folder.
  EXPECT_EQ(f.state(), "preparing/INSTALL_PRECOMMIT");
  ASSERT_TRUE(attempt->plan.startup.has_value());
  EXPECT_TRUE(same_bindings(*attempt->plan.startup, f.bindings()));
  // A failure of a later stage is written once.
  const auto answer = record_precommit_failure(platform::system_file_io(), *attempt,
                                               json{{"code", "X"}, {"message", "m"}});
  // The answer is the caller's error with two members added. "not_started" goes with resultSaved
  // true: the failure reached the journal, so the outcome is known.
  EXPECT_EQ(answer, json({{"code", "X"},
                          {"message", "m"},
                          {"installation", "not_started"},
                          {"resultSaved", true}}));
  // The journal gets a general code, while the particular code "X" went into the answer.
  EXPECT_EQ(f.state(), "not_started/INSTALL_PRECOMMIT_FAILED");
  const auto again = record_precommit_failure(platform::system_file_io(), *attempt, "text");
  // The second call saves nothing, so the answer can only say "unconfirmed". A plain text is no
  // error object, so the general preparation code takes its place.
  EXPECT_EQ(again, json({{"code", kWindowsInstallPreparationFailed},
                         {"installation", "unconfirmed"},
                         {"resultSaved", false}}));
}

// These refusals come before the attempt has a result journal of its own. Each one therefore
// answers "unconfirmed" with resultSaved false and leaves the journal as the row prepared it.
TEST(ReleasePreparation, BeginAttemptRefusals) {
  const struct {
    const char* name;
    // Receives the folder as well as the plan, since some rows alter the disk and one alters the
    // plan.
    void (*prepare)(AttemptFolder&, InstallPlan&);
    bool bindings_fail;
    std::string code;
    std::string journal;  // the state left in the result journal
  } cases[] = {
      {"a started marker already there",
       [](AttemptFolder& f, InstallPlan&) {
         // The marker's presence is enough; its content is an empty object.
         std::ofstream(f.work / "installation-started.json") << "{}";
       },
       false, kInstallAttemptExists, "none"},
      {"a helper copy already there",
       [](AttemptFolder& f, InstallPlan&) {
         // A folder under the helper's name blocks the attempt too, so the name itself must be
         // free, whatever kind of entry holds it.
         fs::create_directory(f.work / "qv-update-helper.exe");
       },
       false, kInstallAttemptExists, "none"},
      {"a result journal already there",
       [](AttemptFolder& f, InstallPlan&) {
         // Has content of its own so that the test can tell a kept journal from an overwritten
         // one: state() must still read "earlier/KEPT".
         std::ofstream(f.work / "installation-result.json")
             << "{\"state\":\"earlier\",\"code\":\"KEPT\"}";
       },
       false, kInstallJournalFailed, "earlier/KEPT"},
      {"an invalid plan", [](AttemptFolder&, InstallPlan& p) { p.version = " 1"; }, false,
       kInstallPlanInvalid, "none"},
      {"a missing work folder", [](AttemptFolder& f, InstallPlan&) { fs::remove_all(f.work); },
       false, kInstallFileUnavailable, "none"},
      {"a linked work folder",
       [](AttemptFolder& f, InstallPlan&) {
         // The real folder is moved aside and a link takes its name. The path still leads to a
         // usable folder, so only the link can be the reason for the refusal.
         fs::rename(f.work, f.folder.path() / "elsewhere");
         fs::create_directory_symlink(f.folder.path() / "elsewhere", f.work);
       },
       false, kInstallPathUnsafe, "none"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, because the rows leave files behind, or even remove or replace
    // the work folder.
    AttemptFolder f;
    InstallPlan plan = f.plan();
    c.prepare(f, plan);
    // Bindings are passed as a result that may hold an error, so that their failure can be
    // journalled too, as the last part of this test shows.
    std::expected<Bindings, ErrorPayload> bindings = f.bindings();
    auto attempt = begin_install_attempt(platform::system_file_io(), f.drives, plan, bindings);
    ASSERT_FALSE(attempt.has_value()) << c.name;
    EXPECT_EQ(*attempt.error().payload,
              json({{"code", c.code}, {"installation", "unconfirmed"}, {"resultSaved", false}}))
        << c.name;
    EXPECT_EQ(f.state(), c.journal) << c.name;
  }
  // A failed bindings computation is recorded and answered with its own answer.
  AttemptFolder f;
  std::expected<Bindings, ErrorPayload> failed =
      std::unexpected(json{{"code", "INSTALL_STARTUP_STORAGE_UNAVAILABLE"}});
  auto attempt = begin_install_attempt(platform::system_file_io(), f.drives, f.plan(), failed);
  ASSERT_FALSE(attempt.has_value());
  // Unlike the refusals above, this failure is handled once the journal can be written, so it is
  // saved and the answer is "not_started".
  EXPECT_EQ(*attempt.error().payload, json({{"code", "INSTALL_STARTUP_STORAGE_UNAVAILABLE"},
                                            {"installation", "not_started"},
                                            {"resultSaved", true}}));
  EXPECT_EQ(f.state(), "not_started/INSTALL_PRECOMMIT_FAILED");
}

}  // namespace
}  // namespace qv::install
