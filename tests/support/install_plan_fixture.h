// A valid install plan and its JSON object, for the install tests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qv::test {

// Supplies fixed identifiers and builds from them a plan with its startup bindings nested inside.
// Parentheses matter in these constants: braces would make a two-character string instead of 64
// repeats.
inline const std::string kPreparationId(64, 'a');
inline const std::string kJobId(64, 'b');
inline const std::string kDigestC(64, 'c');

// Each call returns a fresh object, so a test can alter one member without affecting others. The
// profile and dataRoot paths are equal here, as are the deviceSync and customerWorkspace numbers
// in both format groups.
inline nlohmann::json valid_bindings_json() {
  return nlohmann::json{
      {"profile", "C:\\Users\\kim\\AppData\\Local\\qv\\data"},
      {"dataRoot", "C:\\Users\\kim\\AppData\\Local\\qv\\data"},
      {"clientFormats", {{"clinicDatabase", 16}, {"deviceSync", 1}, {"customerWorkspace", 1}}},
      {"runtimeFormats",
       {{"deviceSync", 1},
        {"customerWorkspace", 1},
        {"localHub", 1},
        {"security", 1},
        {"workroom", 1},
        {"benefit", 1},
        {"audio", 1}}},
      {"realmId", "realm-1"},
      {"deviceId", "device-1"}};
}

// The plan's folder is "C:\qv\updates"; every check of the plan passes.
inline nlohmann::json valid_plan_json() {
  // The preparation id also ends the work directory's name and the job id names the installer, so
  // a test that changes either id must change the matching path too, unless it wants a mismatch.
  // The second installed file has zero bytes, which keeps an empty file among the valid cases.
  return nlohmann::json{
      {"preparationId", kPreparationId},
      {"jobId", kJobId},
      {"operationId", "op-1.a:b_c"},
      {"evidenceHash", kDigestC},
      {"workDirectory", "C:\\qv\\updates\\installation-" + kPreparationId},
      {"installerPath", "C:\\qv\\updates\\" + kJobId + ".exe"},
      {"expectedBytes", 4096},
      {"expectedSha256", std::string(64, 'd')},
      {"expectedSignerSha256", std::string(64, 'e')},
      {"installedFiles",
       nlohmann::json::array(
           {{{"path", "quorvane-charting-demo.exe"},
             {"bytes", 10},
             {"sha256", std::string(64, '1')}},
            {{"path", "resources/app.dat"}, {"bytes", 0}, {"sha256", std::string(64, '2')}}})},
      {"version", "1.4.0"},
      {"controlledUpdateProtocol", "QV-WINDOWS-CONTROLLED-UPDATE-1"},
      {"startup", valid_bindings_json()}};
}

}  // namespace qv::test
