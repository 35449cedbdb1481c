// The built executables' helper command-line modes: exit codes and output,
// as a process sees them. No display is given, so no box can block a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/digest.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using qv::platform::EnvironmentEdit;
using qv::platform::LaunchSpec;
using qv::platform::OutputTarget;

// Starts the built executables with chosen arguments and compares exit code, standard output and
// standard error with what each mode promises. The tests go through run(), which gives the process
// a home folder of its own, captures both streams and clears the folder afterwards. Accepted modes
// are checked against the documents in the source tree, refused ones against fixed texts, and the
// headless driver's output is read as one JSON value per line.
const fs::path kBin = QV_BIN_DIR;
const fs::path kDemo = kBin / "quorvane-charting-demo.exe";
const fs::path kHeadquarters = kBin / "quorvane-charting-headquarters.exe";

struct Run {
  int code;
  std::string out;
  std::string err;
};

// Runs the program to its end, or for at most 30 seconds, and returns what it left behind. A
// launch that fails is reported as a test failure and gives code -1, which no test here expects,
// so the caller's own checks fail too.
Run run(const fs::path& program, std::vector<std::string> args) {
  // The process number keeps test processes that run side by side apart. Runs within one process
  // share the path, which works because they follow one another and each removes it.
  const fs::path home =
      fs::temp_directory_path() / ("qv-helper-modes-" + std::to_string(::getpid()));
  LaunchSpec spec;
  spec.program = program;
  spec.arguments = std::move(args);
  spec.environment = {EnvironmentEdit{"DISPLAY", std::nullopt},
                      EnvironmentEdit{"WAYLAND_DISPLAY", std::nullopt},
                      EnvironmentEdit{"XDG_DATA_HOME", (home / "data").string()},
                      EnvironmentEdit{"HOME", home.string()}};
  spec.stdout_target = OutputTarget::capture(1 << 16);
  spec.stderr_target = OutputTarget::capture(1 << 16);
  auto result = qv::platform::run_with_time_limit(qv::platform::system_process_launcher(), spec,
                                                  {std::chrono::seconds(30)});
  std::error_code ec;
  // Done before the result is looked at, so a failed launch cleans up too. The error code overload
  // keeps a removal problem from throwing.
  fs::remove_all(home, ec);
  if (!result) {
    ADD_FAILURE() << result.error().detail;
    return {-1, "", ""};
  }
  EXPECT_FALSE(result->timed_out);
  return {result->status.code_or_signal(), result->stdout_output.bytes,
          result->stderr_output.bytes};
}

// Reads the file in binary mode, so that the digest is taken over its exact bytes. A file that
// cannot be opened gives an empty string, with no error of its own.
std::string document_of(const char* dist) {
  std::ifstream in(fs::path(QV_SOURCE_DIR) / "web" / "dist" / dist / "qv-client-formats.json",
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(HelperModes, ClientFormatsPrintsTheReportOfEachChannel) {
  const std::string store = document_of("client");
  auto demo = run(kDemo, {"--qv-client-formats"});
  EXPECT_EQ(demo.code, 0);
  // The whole text is compared, so key order, the absence of spaces and the final newline all
  // count. The digest follows the document on disk, but the size 154 and the format numbers are
  // literals that must be changed by hand along with it.
  EXPECT_EQ(demo.out,
            "{\"asset\":{\"bytes\":154,\"path\":\"qv-client-formats.json\",\"sha256\":\"" +
                qv::common::sha256_hex(store) +
                "\"},\"edition\":\"store\",\"formats\":{\"clinicDatabase\":16,"
                "\"customerWorkspace\":1,\"deviceSync\":1},\"schema\":\"QV-EMBEDDED-"
                "CLIENT-FORMATS-1\"}\n");
  // 195 fixed characters, newline included, and 64 hexadecimal digits of SHA-256 make 259.
  EXPECT_EQ(demo.out.size(), 259u);
  EXPECT_EQ(demo.err, "");

  const std::string headquarters = document_of("client-headquarters");
  auto hq = run(kHeadquarters, {"--qv-client-formats"});
  EXPECT_EQ(hq.code, 0);
  EXPECT_NE(hq.out.find("\"edition\":\"headquarters\""), std::string::npos) << hq.out;
  EXPECT_NE(hq.out.find(qv::common::sha256_hex(headquarters)), std::string::npos);
}

TEST(HelperModes, RefusedCommandLinesEndWithCode1) {
  const std::string invalid = "{\"code\":\"QV_CLIENT_FORMAT_ARGUMENTS_INVALID\",\"ok\":false}\n";
  const std::string box = "복구 도우미를 열지 못했습니다.";
  struct Case {
    fs::path program;
    std::vector<std::string> args;
    std::string out;
    std::string err_contains;  // empty: no standard error at all
  };
  // The mode's flag counts in second place too, and a repeated flag is refused. With both the
  // install helper's and the formats' flags the outcome is the silent one, without the JSON line.
  // Headquarters refuses even the bare recovery flag.
  const std::vector<Case> cases = {
      {kDemo, {"--qv-controlled-install-helper-v1", "x"}, "", ""},
      {kDemo, {"y", "--qv-controlled-install-helper-v1"}, "", ""},
      {kDemo, {"--qv-controlled-install-helper-v1", "--qv-client-formats"}, "", ""},
      {kHeadquarters, {"--qv-controlled-install-helper-v1", "x"}, "", ""},
      {kDemo, {"--qv-client-formats", "x"}, invalid, ""},
      {kDemo, {"x", "--qv-client-formats"}, invalid, ""},
      {kDemo, {"--qv-client-formats", "--qv-client-formats"}, invalid, ""},
      {kHeadquarters, {"--qv-client-formats", "--qv-local"}, invalid, ""},
      {kDemo, {"--qv-local-recovery=path"}, "", box},
      {kDemo, {"--qv-local-recovery", "x"}, "", box},
      {kHeadquarters, {"--qv-local-recovery"}, "", box},
  };
  for (const auto& c : cases) {
    auto r = run(c.program, c.args);
    // Names only the first argument, so cases that differ in a later one share this label.
    const std::string what = c.program.filename().string() + " " + c.args.front();
    EXPECT_EQ(r.code, 1) << what;
    EXPECT_EQ(r.out, c.out) << what;
    if (c.err_contains.empty()) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << what << ": " << r.err;
    }
  }
}

// The headless driver runs the program's start-up; a start-up that ends the
// program still shows what it showed: the error box of a refused recovery
// helper mode is recorded before the driver ends with the program's code.
TEST(HelperModes, TheDriverPrintsTheRecordsOfAStartUpThatEndsTheProgram) {
  auto r = run(kBin / "qv-invoke", {"--", "--qv-local-recovery=abc"});
  EXPECT_EQ(r.code, 1) << r.err;
  std::vector<nlohmann::json> lines;
  std::istringstream out(r.out);
  // A line that is not JSON makes parse throw, which fails the test.
  for (std::string line; std::getline(out, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_FALSE(lines.empty()) << "nothing printed; errors: " << r.err;
  EXPECT_TRUE(lines.front().contains("ports")) << lines.front().dump();
  std::vector<nlohmann::json> boxes;
  for (const auto& line : lines) {
    // The key is tested first because operator[] on a const JSON object requires the key to exist.
    if (line.contains("record") && line["record"]["kind"] == "message_box") {
      boxes.push_back(line["record"]);
    }
  }
  // Fatal, since the checks below index the first box.
  ASSERT_EQ(boxes.size(), 1u) << r.out;
  EXPECT_EQ(boxes[0]["title"], "쿼베인 복구 도우미");
  EXPECT_NE(boxes[0]["message"].get<std::string>().find("복구 도우미를 열지 못했습니다."),
            std::string::npos)
      << boxes[0].dump();
}

}  // namespace
