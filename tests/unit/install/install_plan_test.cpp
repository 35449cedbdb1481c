// The install plan and bindings: reading, writing, the validity check and the
// safe relative path rule.
#include "install/install_plan.h"

#include <gtest/gtest.h>

#include "install/install_records.h"
#include "support/install_plan_fixture.h"

namespace qv::install {
namespace {

using nlohmann::json;
using test::valid_plan_json;

// Parses as the install readers do (strict: number forms kept).
common::Json strict(std::string_view text) {
  // A parse failure is recorded here as a test failure, and an empty value is returned so the test
  // can go on. A row that expects a refusal therefore cannot pass merely because its text was
  // broken JSON: the refusal has to come from the record reader.
  auto parsed = common::parse_strict(text, common::ReadLimits{1 << 20});
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : common::Json();
}

// For plans that must read, whether or not they are valid. A plan that does not read is reported
// with its text, and an empty plan is returned so that the caller can continue.
InstallPlan plan_of(const json& value) {
  auto plan = read_install_plan(strict(value.dump()));
  EXPECT_TRUE(plan.has_value()) << value.dump();
  return plan ? *plan : InstallPlan{};
}

TEST(SafeRelativePath, FollowsTheRule) {
  // The rule applies to each part between slashes, so dir/COM1.dll fails on its second part.
  // Device names are matched without regard to case and up to the first dot, which refuses
  // Aux.tar.gz, yet only as whole names: CONSOLE and con1 pass. The length limit lies between 1024
  // and 1025 bytes. The two control-character rows split their literals because a b right after a
  // hex escape would be taken as another hex digit.
  const struct {
    std::string path;
    bool safe;
  } cases[] = {
      {"app/main.exe", true},
      {"quorvane-charting-demo.exe", true},
      {"COM0/LPT0/CONSOLE/con1", true},
      {"자료/기록.json", true},
      {"app\\main.exe", false},
      {"/app/main.exe", false},
      {"app/", false},
      {"app//main.exe", false},
      {"./app", false},
      {"app/../x", false},
      {"app/ lead", false},
      {"app/trail.", false},
      {"app/trail ", false},
      {"a:b", false},
      {"a<b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"a\"b", false},
      {std::string("a\x01", 2) + "b", false},
      {"a\xC2\x85"
       "b",
       false},  // U+0085, a C1 control
      {"con", false},
      {"Aux.tar.gz", false},
      {"nul", false},
      {"dir/COM1.dll", false},
      {"lpt\xC2\xB9", false},  // LPT followed by superscript one
      {"conin$", false},
      {"", false},
      {std::string(1024, 'a'), true},
      {std::string(1025, 'a'), false},
      {"bad\xFFutf8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
  }
}

TEST(InstallPlanRecord, ReadsByTheStrictRules) {
  // Each call changes its own copy of the fixture, so no row sees another row's edit.
  const auto with = [](auto change) {
    json plan = valid_plan_json();
    change(plan);
    return plan;
  };
  // The reader judges shape, not meaning: expectedBytes 0 and an empty installedFiles read here,
  // although validate_install_plan refuses both. Absent and null are the same for startup but not
  // for runtimeFormats, which must be present even though null or an array will do. Added members
  // are refused at each level tried: the plan, an installed file, startup and clientFormats.
  const struct {
    const char* name;
    json value;
    bool reads;
  } cases[] = {
      {"the valid plan", valid_plan_json(), true},
      {"an extra schema member", with([](json& p) { p["schema"] = "x"; }), false},
      {"no version", with([](json& p) { p.erase("version"); }), false},
      {"a null version", with([](json& p) { p["version"] = nullptr; }), false},
      {"no startup", with([](json& p) { p.erase("startup"); }), true},
      {"a null startup", with([](json& p) { p["startup"] = nullptr; }), true},
      {"expectedBytes as a text", with([](json& p) { p["expectedBytes"] = "1"; }), false},
      {"expectedBytes -1", with([](json& p) { p["expectedBytes"] = -1; }), false},
      {"expectedBytes 2^64-1", with([](json& p) { p["expectedBytes"] = 18446744073709551615ULL; }),
       true},
      {"expectedBytes 0", with([](json& p) { p["expectedBytes"] = 0; }), true},
      {"an installed file with a fourth member",
       with([](json& p) { p["installedFiles"][0]["mode"] = 1; }), false},
      {"an empty installedFiles", with([](json& p) { p["installedFiles"] = json::array(); }), true},
      {"a startup with a seventh member", with([](json& p) { p["startup"]["schema"] = "x"; }),
       false},
      {"a startup without deviceId", with([](json& p) { p["startup"].erase("deviceId"); }), false},
      {"a startup without runtimeFormats",
       with([](json& p) { p["startup"].erase("runtimeFormats"); }), false},
      {"a startup with null runtimeFormats",
       with([](json& p) { p["startup"]["runtimeFormats"] = nullptr; }), true},
      {"a startup with array runtimeFormats", with([](json& p) {
         p["startup"]["runtimeFormats"] = json::array({1, 2});
       }),
       true},
      {"clientFormats with a fourth member",
       with([](json& p) { p["startup"]["clientFormats"]["audio"] = 1; }), false},
      {"clientFormats of value 0",
       with([](json& p) { p["startup"]["clientFormats"]["clinicDatabase"] = 0; }), true},
      {"empty realm and device", with([](json& p) {
         // Empty texts count as present, unlike an erased deviceId, which fails the read.
         p["startup"]["realmId"] = "";
         p["startup"]["deviceId"] = "";
       }),
       true},
      {"a number", json(3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_install_plan(strict(c.value.dump())).has_value(), c.reads) << c.name;
  }
  // Number forms the generic writer cannot make.
  const auto text = valid_plan_json().dump();
  // The first two are whole numbers in a form the reader does not take for an integer, and the
  // last is 2^64, one more than the largest value accepted above. All three are legal JSON and
  // pass strict(), so it is read_install_plan that refuses them.
  for (const char* bytes : {"1.0", "1e3", "18446744073709551616"}) {
    auto changed = text;
    // The count 20 is the length of the searched text, with its quotes, colon and 4096. If the
    // fixture's value changes, the search text and the count must change with it.
    changed.replace(changed.find("\"expectedBytes\":4096"), 20,
                    std::string("\"expectedBytes\":") + bytes);
    EXPECT_FALSE(read_install_plan(strict(changed)).has_value()) << bytes;
  }
  auto fraction = text;
  // Client format numbers must be whole as well. The 19 characters replaced are the quoted name,
  // the colon and 16.
  fraction.replace(fraction.find("\"clinicDatabase\":16"), 19, "\"clinicDatabase\":16.5");
  EXPECT_FALSE(read_install_plan(strict(fraction)).has_value());
}

TEST(InstallPlanRecord, WritesEveryMemberInTableOrderWhateverTheReadOrder) {
  // Members of the plan and of its startup given in reverse order.
  auto reversed_text = [] {
    // The text is put together by hand because nlohmann::json keeps object members sorted by name,
    // so its dump could not give them in a chosen order.
    const json plan = valid_plan_json();
    std::string text = "{";
    // The written order from last to first. A member added to the plan has to be added here too,
    // or the text lacks it.
    const char* names[] = {"startup",
                           "controlledUpdateProtocol",
                           "version",
                           "installedFiles",
                           "expectedSignerSha256",
                           "expectedSha256",
                           "expectedBytes",
                           "installerPath",
                           "workDirectory",
                           "evidenceHash",
                           "operationId",
                           "jobId",
                           "preparationId"};
    for (const char* name : names) {
      // Only the opening brace is there before the first member, so a size above 1 means that a
      // comma is due.
      if (text.size() > 1) text += ",";
      text += json(name).dump() + ":";
      // Startup is spelled out so that its own six members, and the three inside clientFormats,
      // are reversed too; a plain dump would sort them.
      if (std::string(name) == "startup") {
        const json& s = plan["startup"];
        text +=
            "{\"deviceId\":" + s["deviceId"].dump() + ",\"realmId\":" + s["realmId"].dump() +
            ",\"runtimeFormats\":" + s["runtimeFormats"].dump() +
            ",\"clientFormats\":{\"customerWorkspace\":1,\"deviceSync\":1,\"clinicDatabase\":16}" +
            ",\"dataRoot\":" + s["dataRoot"].dump() + ",\"profile\":" + s["profile"].dump() + "}";
      } else {
        text += plan[name].dump();
      }
    }
    return text + "}";
  }();
  auto plan = read_install_plan(strict(reversed_text));
  ASSERT_TRUE(plan.has_value());
  auto written = write_install_plan(*plan);
  ASSERT_TRUE(written.has_value());
  const std::string p(64, 'a');
  EXPECT_TRUE(written->starts_with("{\"preparationId\":\"" + p + "\",\"jobId\":\""));
  // These searches span the join between neighbouring members, so they pin order as well as
  // content: startup comes straight after the protocol and opens with profile, although the input
  // gave startup first and profile last.
  EXPECT_NE(written->find("\"controlledUpdateProtocol\":\"QV-WINDOWS-CONTROLLED-UPDATE-1\","
                          "\"startup\":{\"profile\":"),
            std::string::npos);
  // The input listed customerWorkspace, deviceSync, clinicDatabase; the writer turns them round
  // and puts runtimeFormats after the whole group.
  EXPECT_NE(written->find("\"clientFormats\":{\"clinicDatabase\":16,\"deviceSync\":1,"
                          "\"customerWorkspace\":1},\"runtimeFormats\":{\"audio\":1,"),
            std::string::npos);
  EXPECT_NE(written->find("{\"path\":\"quorvane-charting-demo.exe\",\"bytes\":10,\"sha256\":"),
            std::string::npos);
  EXPECT_EQ(written->find(' '), std::string::npos);
  // Read back, it is the same plan.
  auto again = read_install_plan(strict(*written));
  ASSERT_TRUE(again.has_value());
  // Compared as JSON values, so the check covers the complete plan and not just the pieces
  // searched for above.
  EXPECT_TRUE(
      common::strict_equal(*serialize_install_plan(*again), *serialize_install_plan(*plan)));

  // Without startup, and with a null one, the same plan writing startup null.
  json without = valid_plan_json();
  // Erasing the member and setting it to null are two inputs that must end in the same bytes. The
  // writer does not leave an absent startup out: it writes null as the last member.
  without.erase("startup");
  json with_null = valid_plan_json();
  with_null["startup"] = nullptr;
  const auto a = write_install_plan(plan_of(without));
  const auto b = write_install_plan(plan_of(with_null));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(a->ends_with(",\"startup\":null}"));
}

TEST(InstallPlanRecord, PositionalFormReads) {
  json positional = json::array();
  const json plan = valid_plan_json();
  // An array carries no names, so the values must stand in exactly the written order. These are
  // the first twelve members; startup, the thirteenth, is left off at first.
  for (const char* name :
       {"preparationId", "jobId", "operationId", "evidenceHash", "workDirectory", "installerPath",
        "expectedBytes", "expectedSha256", "expectedSignerSha256", "installedFiles", "version",
        "controlledUpdateProtocol"}) {
    positional.push_back(plan[name]);
  }
  EXPECT_TRUE(read_install_plan(strict(positional.dump())).has_value());
  // The thirteenth place is startup, which may be null or missing at the end. One more null makes
  // fourteen values, and that is refused even though the extra one is null.
  positional.push_back(nullptr);
  EXPECT_TRUE(read_install_plan(strict(positional.dump())).has_value());
  positional.push_back(nullptr);
  EXPECT_FALSE(read_install_plan(strict(positional.dump())).has_value());
}

TEST(InstallPlanRecord, APathThatIsNotUnicodeIsNotWritten) {
  InstallPlan plan = plan_of(valid_plan_json());
  // The bad byte is set on the plan after reading, because dump() in nlohmann::json throws on a
  // string that is not UTF-8 and the fixture could not carry it.
  plan.work_directory = "C:\\bad\xFF";
  EXPECT_FALSE(write_install_plan(plan).has_value());
  EXPECT_FALSE(serialize_install_plan(plan).has_value());
}

TEST(ValidateInstallPlan, ChecksEachValue) {
  const auto with = [](auto change) {
    json plan = valid_plan_json();
    change(plan);
    return plan;
  };
  // Two path rules use these ids. The work folder must be named installation- followed by the
  // preparationId, and the installer must be the jobId with .exe, placed beside the work folder
  // and not in it. Rows that change a path build it from these ids, so that only the intended part
  // is wrong.
  const std::string p = test::kPreparationId;
  const std::string j = test::kJobId;
  // Each plan here has to pass the reader first, since plan_of reports a failure otherwise; what
  // is tested is the value rules on top. Limits come in pairs, such as 256 and 257 bytes for the
  // version and 160 and 161 for the operationId.
  const struct {
    const char* name;
    json plan;
    bool valid;
  } cases[] = {
      {"the valid plan", valid_plan_json(), true},
      {"a version with a trailing space", with([](json& x) { x["version"] = "1.0 "; }), false},
      {"a version of 256 bytes", with([](json& x) { x["version"] = std::string(256, 'v'); }), true},
      {"a version of 257 bytes", with([](json& x) { x["version"] = std::string(257, 'v'); }),
       false},
      {"an empty version", with([](json& x) { x["version"] = ""; }), false},
      {"a version with a control", with([](json& x) { x["version"] = "1\t0"; }), false},
      {"an operationId starting with -", with([](json& x) { x["operationId"] = "-op"; }), false},
      {"an operationId with a slash", with([](json& x) { x["operationId"] = "op/1"; }), false},
      {"an operationId of 160 bytes",
       with([](json& x) { x["operationId"] = std::string(160, 'o'); }), true},
      {"an operationId of 161 bytes",
       with([](json& x) { x["operationId"] = std::string(161, 'o'); }), false},
      {"an upper-case preparationId", with([](json& x) {
         // The work folder is renamed along with the id. If it kept the lower-case name, the plan
         // would also break the folder rule, and the row would not show that upper-case digits are
         // refused by themselves.
         const std::string upper(64, 'A');
         x["preparationId"] = upper;
         x["workDirectory"] = "C:\\qv\\updates\\installation-" + upper;
       }),
       false},
      {"a preparationId of 63 digits",
       with([](json& x) { x["preparationId"] = std::string(63, 'a'); }), false},
      {"a jobId of 65 digits", with([](json& x) { x["jobId"] = std::string(65, 'b'); }), false},
      {"an upper-case evidenceHash",
       with([](json& x) { x["evidenceHash"] = std::string(64, 'C'); }), false},
      {"a short expectedSha256", with([](json& x) { x["expectedSha256"] = "d"; }), false},
      {"a signer digest with a g",
       with([](json& x) { x["expectedSignerSha256"] = std::string(64, 'g'); }), false},
      {"expectedBytes 0", with([](json& x) { x["expectedBytes"] = 0; }), false},
      {"another protocol", with([](json& x) { x["controlledUpdateProtocol"] = "QV-1"; }), false},
      {"no installed files", with([](json& x) { x["installedFiles"] = json::array(); }), false},
      {"a relative work folder",
       with([&](json& x) { x["workDirectory"] = "qv\\installation-" + p; }), false},
      {"a drive without separator",
       with([&](json& x) { x["workDirectory"] = "C:installation-" + p; }), false},
      {"a work folder with another name",
       with([&](json& x) { x["workDirectory"] = "C:\\qv\\updates\\install-" + p; }), false},
      {"a work folder with a trailing separator",
       with([&](json& x) { x["workDirectory"] = "C:\\qv\\updates\\installation-" + p + "\\"; }),
       true},
      {"an installer inside the work folder", with([&](json& x) {
         x["installerPath"] = "C:\\qv\\updates\\installation-" + p + "\\" + j + ".exe";
       }),
       false},
      {"an installer with an upper-case extension",
       with([&](json& x) { x["installerPath"] = "C:\\qv\\updates\\" + j + ".EXE"; }), false},
      {"an installer on a differently written but equal parent",
       with([&](json& x) { x["installerPath"] = "c:/qv//updates/./" + j + ".exe"; }), true},
      {"an installer in a parent that differs in case",
       with([&](json& x) { x["installerPath"] = "C:\\QV\\updates\\" + j + ".exe"; }), false},
      {"a UNC work folder and installer", with([&](json& x) {
         // Both paths move to the share together because the installer must stay beside the work
         // folder.
         x["workDirectory"] = "\\\\server\\share\\installation-" + p;
         x["installerPath"] = "\\\\server\\share\\" + j + ".exe";
       }),
       true},
      {"an unsafe installed path",
       with([](json& x) { x["installedFiles"][1]["path"] = "resources\\app.dat"; }), false},
      {"installed paths equal but for case", with([](json& x) {
         // Both spellings lower-case to app/data.bin, so the list would name one file twice.
         x["installedFiles"][0]["path"] = "App/Data.bin";
         x["installedFiles"][1]["path"] = "app/data.BIN";
       }),
       false},
      {"installed paths data.bin and data.bin2", with([](json& x) {
         // A shared beginning is no clash; only whole paths are compared.
         x["installedFiles"][0]["path"] = "app/data.bin";
         x["installedFiles"][1]["path"] = "app/data.bin2";
       }),
       true},
      {"installed paths equal after full lower-casing", with([](json& x) {
         // Lower-casing can lengthen a text: U+0130 becomes i followed by U+0307, which is just
         // what the second path holds. Mapping each character to a single one would give a plain i
         // and miss the clash.
         x["installedFiles"][0]["path"] = "\xC4\xB0.txt";   // U+0130
         x["installedFiles"][1]["path"] = "i\xCC\x87.txt";  // i + U+0307
       }),
       false},
      {"an upper-case installed digest",
       with([](json& x) { x["installedFiles"][0]["sha256"] = std::string(64, 'A'); }), false},
  };
  for (const auto& c : cases) {
    const auto result = validate_install_plan(plan_of(c.plan));
    EXPECT_EQ(result.has_value(), c.valid) << c.name;
    if (!result) {
      // Refusals share one code, so the result does not tell which rule failed. A new row should
      // therefore break a single rule.
      EXPECT_EQ(result.error().code, kInstallPlanInvalid) << c.name;
    }
  }
}

TEST(InstallBindings, ReadWriteAndEquality) {
  auto read = [](const json& value) {
    auto bindings = read_bindings(strict(value.dump()));
    EXPECT_TRUE(bindings.has_value()) << value.dump();
    return bindings ? *bindings : Bindings{};
  };
  const Bindings base = read(test::valid_bindings_json());
  auto written = write_bindings(base);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->starts_with("{\"profile\":\"C:\\\\Users\\\\kim"));
  // The closing brace in the searched text shows that deviceId is the last member written.
  EXPECT_NE(written->find("\"realmId\":\"realm-1\",\"deviceId\":\"device-1\"}"), std::string::npos);

  const auto changed = [&](auto change) {
    json value = test::valid_bindings_json();
    change(value);
    return read(value);
  };
  // Paths are compared by where they point, not by their bytes: drive letter case, slash direction
  // and a trailing separator do not count, while users for Users does. Ids and client formats must
  // match exactly.
  const struct {
    const char* name;
    Bindings other;
    bool equal;
  } cases[] = {
      {"drive letter case",
       changed([](json& b) { b["profile"] = "c:\\Users\\kim\\AppData\\Local\\qv\\data"; }), true},
      {"a trailing backslash",
       changed([](json& b) { b["profile"] = "C:\\Users\\kim\\AppData\\Local\\qv\\data\\"; }), true},
      {"forward slashes",
       changed([](json& b) { b["dataRoot"] = "C:/Users/kim/AppData/Local/qv/data"; }), true},
      {"a folder name in other case",
       changed([](json& b) { b["profile"] = "C:\\users\\kim\\AppData\\Local\\qv\\data"; }), false},
      {"runtime formats in another order", changed([](json& b) {
         b["runtimeFormats"] = strict(
             "{\"audio\":1,\"benefit\":1,\"workroom\":1,\"security\":1,\"localHub\":1,"
             "\"customerWorkspace\":1,\"deviceSync\":1}");
       }),
       true},
      {"another device", changed([](json& b) { b["deviceId"] = "device-2"; }), false},
      {"other client formats", changed([](json& b) { b["clientFormats"]["clinicDatabase"] = 17; }),
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_bindings(base, c.other), c.equal) << c.name;
  }
  // An audio of 1.0 is not an audio of 1 (the generic writer cannot make 1.0).
  auto fraction_text = test::valid_bindings_json().dump();
  // The text is edited after the dump, and the 9 characters are the quoted name, the colon and 1.
  // The reader accepts 1.0 here, and same_bindings then tells the two number forms apart although
  // their values are equal.
  fraction_text.replace(fraction_text.find("\"audio\":1"), 9, "\"audio\":1.0");
  auto fraction = read_bindings(strict(fraction_text));
  ASSERT_TRUE(fraction.has_value());
  EXPECT_FALSE(same_bindings(base, *fraction));
  // A null runtimeFormats stays null when written.
  const auto with_null = changed([](json& b) { b["runtimeFormats"] = nullptr; });
  // The null must neither be dropped nor become an empty object. The plan reader refuses a startup
  // that lacks runtimeFormats, so the member has to be written even when it holds nothing.
  EXPECT_NE(write_bindings(with_null)->find("\"runtimeFormats\":null"), std::string::npos);
}

}  // namespace
}  // namespace qv::install
