// The install-startup binding: its checks and the storage readiness.
#include "install/windows_install_startup.h"

#include <gtest/gtest.h>

#include "support/install_plan_fixture.h"
#include "support/temp_folder.h"

namespace qv::install {
namespace {

using nlohmann::json;

// Checks the install binding at three levels: the runtime format map alone, a complete Bindings
// value, and the readiness call that builds a Bindings from storage, drives, formats and two JSON
// inputs. The tables start from one accepted value and change one thing per case, so a wrong
// verdict points at that change. Readiness holds the inputs of the last level, and its refusal
// cases alter those inputs in place before calling run. code_of then turns the result into one
// text that can be compared with the expected code.
common::Json strict(std::string_view text) {
  // The result is dereferenced unchecked, so the text must parse; the refused cases are
  // well-formed JSON of the wrong shape, not broken text.
  return *common::parse_strict(text, common::ReadLimits{1 << 20});
}

// The accepted map: exactly seven members, each the integer 1. Since audio comes last, cutting
// `,"audio":1` still leaves well-formed JSON.
const std::string kAllOnes =
    "{\"deviceSync\":1,\"customerWorkspace\":1,\"localHub\":1,\"security\":1,\"workroom\":1,"
    "\"benefit\":1,\"audio\":1}";

// Changes the first match only. If `from` is absent, find gives npos and std::string::replace
// throws std::out_of_range, so a case whose fragment no longer matches cannot run on unchanged
// text.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Pins an exact key set and a number rule: 1.0 is refused although it equals 1, 0 is refused, and
// 9007199254740991 passes while the next integer does not.
TEST(InstallStartupBinding, RuntimeFormats) {
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"every member 1", kAllOnes, true},
      {"an eighth member", replaced(kAllOnes, "}", ",\"extra\":1}"), false},
      {"audio 0", replaced(kAllOnes, "\"audio\":1", "\"audio\":0"), false},
      {"audio 1.0", replaced(kAllOnes, "\"audio\":1", "\"audio\":1.0"), false},
      {"localHub 2^53", replaced(kAllOnes, "\"localHub\":1", "\"localHub\":9007199254740992"),
       false},
      {"localHub 2^53-1", replaced(kAllOnes, "\"localHub\":1", "\"localHub\":9007199254740991"),
       true},
      {"a text member", replaced(kAllOnes, "\"audio\":1", "\"audio\":\"1\""), false},
      {"a missing member", replaced(kAllOnes, ",\"audio\":1", ""), false},
      {"an array", "[1,1,1,1,1,1,1]", false},
      {"null", "null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_runtime_formats(strict(c.text)), c.valid) << c.name;
  }
}

TEST(InstallStartupBinding, Check) {
  const Bindings base = *read_bindings(strict(test::valid_bindings_json().dump()));
  // Works on a copy of `base` and returns it by value, so one case's change does not reach the
  // next.
  const auto with = [&](auto change) {
    Bindings b = base;
    change(b);
    return b;
  };
  // The profile must name the data root's folder, but letter case, slash direction and a trailing
  // slash do not count. Ids are measured in bytes, with 256 as the last accepted length. The last
  // two cases change the runtime side and then the client side, as either alone breaks the match.
  const struct {
    const char* name;
    Bindings bindings;
    bool valid;
  } cases[] = {
      {"the valid binding", base, true},
      {"a relative profile", with([](Bindings& b) { b.profile = "qv\\data"; }), false},
      {"a profile other than the data root",
       with([](Bindings& b) { b.profile = "C:\\Users\\kim\\blocked-webview"; }), false},
      {"the same folder written otherwise",
       with([](Bindings& b) { b.profile = "c:/Users/kim/AppData/Local/qv/data/"; }), true},
      {"an empty realm", with([](Bindings& b) { b.realm_id.clear(); }), false},
      {"a realm of 256 bytes", with([](Bindings& b) { b.realm_id = std::string(256, 'r'); }), true},
      {"a realm of 257 bytes", with([](Bindings& b) { b.realm_id = std::string(257, 'r'); }),
       false},
      {"an empty device", with([](Bindings& b) { b.device_id.clear(); }), false},
      {"clinic database format 0", with([](Bindings& b) { b.client_formats.clinic_database = 0; }),
       false},
      {"null runtime formats", with([](Bindings& b) { b.runtime_formats = nullptr; }), false},
      {"a device-sync format the client does not have",
       with([](Bindings& b) { b.runtime_formats["deviceSync"] = 2; }), false},
      {"a customer-workspace format the client does not have",
       with([](Bindings& b) { b.client_formats.customer_workspace = 3; }), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_install_binding(c.bindings), c.valid) << c.name;
  }
}

// The folder is declared first because `drives` reads its path, and reverse destruction keeps it
// alive until the storage is gone. Drive C stands for the folder itself, so its `local` subfolder
// appears as C:\local.
struct Readiness {
  test::TempFolder folder{"install-startup"};
  std::shared_ptr<storage::ActiveStorage> storage;
  platform::DriveMap drives{{{'C', folder.path()}}};
  EmbeddedClientFormats formats{Formats{16, 1, 1}};
  common::Json preparation = common::Json{{"runtimeFormats", strict(kAllOnes)}};
  common::Json request =
      common::Json{{"expected", {{"realmId", "realm-1"}, {"deviceId", "dev-1"}}}};

  Readiness() {
    std::filesystem::create_directories(folder.path() / "local");
    // Nothing but an empty `local` folder exists at this point and no probe is given, so the data
    // folder ends up being `local` itself.
    storage = storage::load_active_storage(folder.path() / "local", nullptr);
  }
  Result<Bindings> run() {
    return install_startup_storage_readiness(*storage, formats, drives, preparation, request);
  }
};

// Success becomes "ok", so an unexpected acceptance shows as a text mismatch. A refusal must also
// carry a payload that holds the error's code and nothing else.
std::string code_of(const Result<Bindings>& result) {
  if (result) return "ok";
  EXPECT_TRUE(result.error().payload.has_value());
  EXPECT_EQ(*result.error().payload, json({{"code", result.error().code}}));
  return result.error().code;
}

// The temp folder's `local` maps to C:\local, and both profile and data root take that value,
// which meets the same-folder rule. The ids come from the request and the formats from the
// embedded ones.
TEST(InstallStartupReadiness, PcModeBindsTheLocalDataFolder) {
  Readiness r;
  auto bindings = r.run();
  ASSERT_TRUE(bindings.has_value()) << bindings.error().code;
  EXPECT_EQ(bindings->profile, "C:\\local");
  EXPECT_EQ(bindings->data_root, "C:\\local");
  EXPECT_EQ(bindings->client_formats, (Formats{16, 1, 1}));
  EXPECT_EQ(bindings->realm_id, "realm-1");
  EXPECT_EQ(bindings->device_id, "dev-1");
}

TEST(InstallStartupReadiness, Refusals) {
  const struct {
    const char* name;
    void (*change)(Readiness&);
    const char* code;
  } cases[] = {
      {"a migration error",
       [](Readiness& r) { storage::set_migration_error(*r.storage, "STORAGE_X"); },
       kInstallStartupStorageUnavailable},
      {"a restart required", [](Readiness& r) { r.storage->restart_required = true; },
       kInstallStartupStorageUnavailable},
      {"a data folder that no drive holds",
       [](Readiness& r) {
         // With only drive D mapped elsewhere, the data folder has no Windows path to put in the
         // binding.
         r.drives = platform::DriveMap({{'D', "/nonexistent-drive"}});
       },
       kInstallStartupStorageUnavailable},
      {"no embedded formats", [](Readiness& r) { r.formats.formats.reset(); },
       kInstallStartupFormatsUnavailable},
      {"no expected member", [](Readiness& r) { r.request = common::Json::object(); },
       kInstallStartupBindingInvalid},
      {"a numeric realm", [](Readiness& r) { r.request["expected"]["realmId"] = 5; },
       kInstallStartupBindingInvalid},
      {"a realm of 257 bytes",
       [](Readiness& r) { r.request["expected"]["realmId"] = std::string(257, 'r'); },
       kInstallStartupBindingInvalid},
      {"no runtime formats", [](Readiness& r) { r.preparation = common::Json::object(); },
       kInstallStartupBindingInvalid},
      {"another device-sync format",
       [](Readiness& r) { r.preparation["runtimeFormats"]["deviceSync"] = 2; },
       kInstallStartupBindingInvalid},
  };
  for (const auto& c : cases) {
    // A new fixture per case, because the changes stay in the storage, drives and JSON they touch.
    Readiness r;
    c.change(r);
    EXPECT_EQ(code_of(r.run()), c.code) << c.name;
  }
}

}  // namespace
}  // namespace qv::install
