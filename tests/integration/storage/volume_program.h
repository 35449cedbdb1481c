// The real program (qv-invoke, demo channel, the stand-in hub on free ports)
// on a simulated machine with a protected volume E: a fixture that moves the
// clinic data there (a manager schedules the move, the next start carries it
// out) and the file helpers of the tests that look at the result.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../shell/live_program.h"
#include "storage/clinic_storage.h"
#include "storage/clinic_storage_migration.h"
#include "support/json_lines.h"
#include "support/left_processes.h"
#include "support/simulated_machine.h"
#include "support/temp_folder.h"

namespace qv::storage::volume_test {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::testing::LiveProgram;
namespace fs = std::filesystem;

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline json read_json(const fs::path& file) { return json::parse(read_file(file), nullptr, false); }

// The id of the n-th edit a test stages in the journal (a version 4 UUID).
inline std::string edit_id(int n) {
  const std::string tail = std::to_string(n);
  return "00000000-0000-4000-8000-" + std::string(12 - tail.size(), '0') + tail;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// Every regular file below `folder` by its stored relative path ("a\b"), with
// its SHA-256.
inline std::map<std::string, std::string> digests_below(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::string relative;
    for (const auto& part : fs::relative(entry.path(), folder)) {
      relative += (relative.empty() ? "" : "\\") + part.string();
    }
    auto digest = sha256_path_hex(entry.path());
    out[relative] = digest ? *digest : "unreadable";
  }
  return out;
}

class VolumeProgramTest : public ::testing::Test {
 protected:
  explicit VolumeProgramTest(const char* name = "program-migration")
      : temp_(name),
        local_(temp_.path() / "local"),
        control_(storage_control_dir(local_)),
        destination_(temp_.path() / "e" / "workspace"),
        machine_file_(temp_.path() / "machine.json") {
    machine_ = test::machine_with_protected_volume_e(temp_.path());
    save_machine();
    // A hub the program launches while it ends outlives it; it becomes this
    // process's child so that the test can wait for it.
    test::adopt_left_processes();
    fs::create_directories(destination_);
    // What the web client's engine keeps of its database next to the hub's
    // files (the headless host writes none of its own).
    write_file(local_ / "EBWebView" / "Default" / "IndexedDB" /
                   "qvapp_app.localhost_0.indexeddb.leveldb" / "CURRENT",
               "MANIFEST-000001\n");
    write_file(local_ / "EBWebView" / "Default" / "IndexedDB" /
                   "qvapp_app.localhost_0.indexeddb.leveldb" / "000003.log",
               std::string(70'000, 'r'));
  }
  ~VolumeProgramTest() override { end_left_processes(); }

  // Waits until every process the program left behind has ended (killed
  // after 30 seconds, scaled by the load), so that nothing writes to the
  // folders afterwards.
  static void end_left_processes() {
    if (!test::end_left_processes()) ADD_FAILURE() << "processes left running";
  }

  void save_machine() { write_file(machine_file_, machine_.dump()); }
  json& bitlocker() { return machine_["volumes"][0]["bitLocker"]; }

  // `options`: more options of the driver (answers of start-up boxes);
  // `environment`: more variables of the program (the stand-in hub's controls).
  std::unique_ptr<LiveProgram> start(const std::vector<std::string>& options = {},
                                     std::vector<platform::EnvironmentEdit> environment = {}) {
    environment.push_back({"QV_SIMULATED_MACHINE", machine_file_.string()});
    return std::make_unique<LiveProgram>(temp_.path(), std::move(environment), options);
  }

  // The simulated machine's events of one mode ("launcher": the elevation
  // prompt approved and the elevated probe started; "worker": its worker).
  std::vector<json> machine_events(std::string_view mode) const {
    std::vector<json> out;
    for (auto& event : test::read_json_lines(temp_.path() / "events.jsonl")) {
      if (event.value("mode", "") == mode) out.push_back(std::move(event));
    }
    return out;
  }

  static void sign_in_manager(LiveProgram& program) {
    auto signed_in = program.invoke("main", "hub_authenticate",
                                    {{"staffId", "STAFF-DEMO-DIRECTOR"}, {"pin", "222222"}});
    ASSERT_EQ(signed_in["resolved"]["authenticated"], true) << signed_in.dump();
  }

  // Answers the exit probe a schedule sends, as the main window's client
  // does when it holds no unsaved input.
  static void answer_exit_probe(LiveProgram& program) {
    auto probe = program.event("desktop-work-exit-probe");
    ASSERT_TRUE(probe) << program.dump();
    program.invoke_tagged(
        "probe-reply", "main", "desktop_work_window_exit_reply",
        {{"requestId", (*probe)["payload"]["requestId"]}, {"dirty", false}, {"recording", false}});
  }

  // Prepares and schedules the move in a run of its own, which ends with 0;
  // answers the plan id.
  std::string schedule_move() {
    auto program = start();
    sign_in_manager(*program);
    auto prepared = program->invoke("main", "desktop_storage_prepare",
                                    {{"destination", destination_.string()}});
    EXPECT_TRUE(prepared.contains("resolved")) << prepared.dump();
    const std::string plan_id = prepared["resolved"].value("planId", "");
    EXPECT_EQ(prepared["resolved"]["destination"], fs::canonical(destination_).string());
    EXPECT_EQ(prepared["resolved"]["source"], fs::canonical(local_).string());
    EXPECT_EQ(prepared["resolved"]["sourcePreserved"], true);
    EXPECT_EQ(prepared["resolved"]["restartRequired"], true);

    program->invoke_tagged("schedule", "main", "desktop_storage_schedule",
                           {{"planId", plan_id}, {"confirmed", true}});
    answer_exit_probe(*program);
    EXPECT_EQ(program->wait_exit(60s), 0) << program->dump();
    // The hub was stopped before the program ended: nothing of the run is left.
    EXPECT_EQ(test::children_of_this_process(), std::vector<pid_t>{});
    end_left_processes();
    auto plan = read_json(control_ / "pending-migration.json");
    EXPECT_EQ(plan.value("id", ""), plan_id);
    EXPECT_EQ(plan.value("source", ""), fs::canonical(local_).string());
    EXPECT_EQ(plan["selection"].value("root", ""), fs::canonical(destination_).string());
    EXPECT_EQ(plan.value("actorId", ""), "STAFF-DEMO-DIRECTOR");
    return plan_id;
  }

  // The storage status; the first command of a run is answered once the
  // start-up (and a move it carries out) is over.
  json status(LiveProgram& program) {
    program.invoke_tagged("status", "main", "desktop_storage_status", {{"fresh", true}});
    auto answer = program.tagged_answer("status", 180s);
    EXPECT_TRUE(answer.contains("resolved")) << answer.dump();
    return answer["resolved"];
  }

  // Nothing moved: no selection, no receipt, and every source file still
  // there. The hub keeps working on its own files in the source while the
  // program stays in mode "pc"; every other file holds what it held.
  void expect_nothing_moved(const std::map<std::string, std::string>& source_before,
                            const std::string& context) {
    EXPECT_FALSE(fs::exists(control_ / "active-storage.json")) << context;
    EXPECT_FALSE(fs::exists(control_ / "migration-receipt.json")) << context;
    auto now = digests_below(local_);
    for (const auto& [path, digest] : source_before) {
      ASSERT_TRUE(now.contains(path)) << context << ": " << path;
      if (!path.starts_with("paired-keln-helper\\")) {
        EXPECT_EQ(now[path], digest) << context << ": " << path;
      }
    }
  }

  qv::test::TempFolder temp_;
  fs::path local_, control_, destination_, machine_file_;
  json machine_;
};

}  // namespace qv::storage::volume_test
