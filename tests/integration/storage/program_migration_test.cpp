// A workspace move through the real program (qv-invoke, demo channel, the
// stand-in hub on free ports) on the simulated machine: a manager prepares and
// schedules it, the next start carries it out, and every refusal leaves the
// clinic data where it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../shell/live_program.h"
#include "common/digest.h"
#include "storage/clinic_storage.h"
#include "storage/clinic_storage_bootstrap.h"
#include "storage/clinic_storage_migration.h"
#include "support/json_lines.h"
#include "support/simulated_machine.h"
#include "support/temp_folder.h"
#include "volume_program.h"

namespace qv::storage {
namespace {

using namespace volume_test;

using namespace std::chrono_literals;
using nlohmann::json;
using shell::testing::LiveProgram;
namespace fs = std::filesystem;

const std::string& kVolumeE = test::kSimulatedVolumeE;

// The soft limit on open files of this process, lowered while it lives:
// children started meanwhile inherit it.
class LoweredOpenFileLimit {
 public:
  explicit LoweredOpenFileLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(saved_.rlim_cur, soft);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~LoweredOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// The soft "Max open files" of a running process.
long open_file_limit_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Max open files")) {
      return std::stol(line.substr(std::string_view("Max open files").size()));
    }
  }
  return -1;
}

class ProgramMigrationTest : public volume_test::VolumeProgramTest {};

TEST_F(ProgramMigrationTest, AScheduledMoveOfManyFilesRunsAtTheNextStart) {
  // More files than the default limit of open files lets a process hold.
  for (int i = 0; i < 1'150; ++i) {
    write_file(local_ / "logs" / "many" / ("f" + std::to_string(i) + ".log"), std::to_string(i));
  }
  const std::string plan_id = schedule_move();
  EXPECT_TRUE(fs::is_empty(destination_));
  const auto source_before = digests_below(local_);
  ASSERT_GT(source_before.size(), 1'150u);

  {
    std::unique_ptr<LiveProgram> program;
    {
      LoweredOpenFileLimit limit(1'024);
      program = start();
    }
    EXPECT_EQ(open_file_limit_of(program->pid()), 1'024);
    auto ready = status(*program);
    EXPECT_EQ(ready["ready"], true) << ready.dump();
    EXPECT_EQ(ready["mode"], "das");
    EXPECT_EQ(ready["protection"], "bitlocker");
    EXPECT_EQ(ready["path"], fs::canonical(destination_).string());
    EXPECT_EQ(ready["migrationError"], nullptr);
    EXPECT_EQ(ready["pendingMigration"], false);
    EXPECT_EQ(ready["sourcePreserved"], true);
    EXPECT_EQ(program->finish(), 0) << program->dump();
    end_left_processes();
  }

  // The manifest names exactly what the source held, with the same digests,
  // and the marker seals the manifest's bytes.
  const fs::path root = fs::canonical(destination_);
  const std::string manifest_text = read_file(root / "migration-manifest.json");
  const auto marker = read_json(root / "qv-workspace.json");
  EXPECT_EQ(marker.value("manifestDigest", ""), common::sha256_hex(manifest_text));
  std::map<std::string, std::string> manifest;
  for (const auto& entry : json::parse(manifest_text)) {
    manifest[entry["path"].get<std::string>()] = entry["digest"].get<std::string>();
  }
  EXPECT_EQ(manifest, source_before);
  EXPECT_EQ(read_file(root / "data" / "logs" / "many" / "f1149.log"), "1149");

  // The copied clinic data and the plan's folder are owner-only, every folder
  // the move created included.
  EXPECT_EQ(mode_of(control_), 0700u);
  EXPECT_EQ(mode_of(root / "data"), 0700u);
  std::size_t folders = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "data")) {
    if (!entry.is_directory() || entry.is_symlink()) continue;
    ++folders;
    EXPECT_EQ(mode_of(entry.path()), 0700u) << entry.path();
  }
  EXPECT_GE(folders, 6u) << "EBWebView/Default/IndexedDB/<db>, logs/many";

  const auto receipt = read_json(control_ / "migration-receipt.json");
  EXPECT_EQ(receipt.value("planId", ""), plan_id);
  EXPECT_EQ(receipt.value("files", 0u), source_before.size());
  EXPECT_EQ(receipt.value("manifestDigest", ""), marker.value("manifestDigest", "?"));
  const auto selection = read_json(control_ / "active-storage.json");
  EXPECT_EQ(selection.value("root", ""), root.string());
  EXPECT_EQ(selection.value("workspaceId", ""), marker.value("workspaceId", "?"));
  EXPECT_FALSE(fs::exists(control_ / "pending-migration.json"));
  EXPECT_TRUE(fs::exists(control_ / ("migration-" + plan_id + ".done.json")));

  // The source is only ever read.
  const auto source_after = digests_below(local_);
  for (const auto& [path, digest] : source_before) {
    EXPECT_EQ(source_after.contains(path) ? source_after.at(path) : "missing", digest) << path;
  }
}

TEST_F(ProgramMigrationTest, RefusedPreparationsAndSchedulesLeaveEverythingInPlace) {
  write_file(temp_.path() / "e" / "occupied" / "notes.txt", "kept");
  const auto source_before = digests_below(local_);
  auto program = start();
  sign_in_manager(*program);
  auto prepared =
      program->invoke("main", "desktop_storage_prepare", {{"destination", destination_.string()}});
  ASSERT_TRUE(prepared.contains("resolved")) << prepared.dump();
  const std::string plan_id = prepared["resolved"]["planId"];

  struct Case {
    const char* name;
    std::string command;
    json args;
    std::string code;
  };
  const Case cases[] = {
      {"a destination that is not empty",
       "desktop_storage_prepare",
       {{"destination", (temp_.path() / "e" / "occupied").string()}},
       "STORAGE_EMPTY_FOLDER_REQUIRED"},
      {"the source folder itself",
       "desktop_storage_prepare",
       {{"destination", local_.string()}},
       "STORAGE_DESTINATION_INVALID"},
      {"a folder inside the source",
       "desktop_storage_prepare",
       {{"destination", (local_ / "EBWebView").string()}},
       "STORAGE_DESTINATION_INVALID"},
      {"no confirmation",
       "desktop_storage_schedule",
       {{"planId", plan_id}, {"confirmed", false}},
       "STORAGE_CONFIRM_REQUIRED"},
  };
  for (const auto& c : cases) {
    auto answer = program->invoke("main", c.command, c.args);
    ASSERT_TRUE(answer.contains("rejected")) << c.name << ": " << answer.dump();
    EXPECT_EQ(answer["rejected"]["code"], c.code) << c.name;
    EXPECT_FALSE(fs::exists(control_ / "pending-migration.json")) << c.name;
  }

  // A plan this run did not prepare is found out once the windows have
  // answered the exit probe; the program goes on.
  program->invoke_tagged("expired", "main", "desktop_storage_schedule",
                         {{"planId", std::string(32, 'f')}, {"confirmed", true}});
  answer_exit_probe(*program);
  auto expired = program->tagged_answer("expired");
  ASSERT_TRUE(expired.contains("rejected")) << expired.dump();
  EXPECT_EQ(expired["rejected"]["code"], "STORAGE_PLAN_EXPIRED");
  EXPECT_FALSE(fs::exists(control_ / "pending-migration.json"));

  // While a work window exists, storage work is refused.
  auto opened = program->invoke("main", "desktop_work_window_open", {{"page", "chart"}});
  ASSERT_TRUE(opened.contains("resolved")) << opened.dump();
  for (const auto& [command, args] : {std::pair{std::string("desktop_storage_prepare"),
                                                json{{"destination", destination_.string()}}},
                                      std::pair{std::string("desktop_storage_schedule"),
                                                json{{"planId", plan_id}, {"confirmed", true}}}}) {
    auto answer = program->invoke("main", command, args);
    ASSERT_TRUE(answer.contains("rejected")) << command << ": " << answer.dump();
    EXPECT_EQ(answer["rejected"]["code"], "WORK_WINDOWS_STORAGE_BUSY") << command;
    // Only the busy guard of a prepare explains itself to the user.
    EXPECT_EQ(answer["rejected"].contains("message"), command == "desktop_storage_prepare")
        << command;
  }

  // The program is still running and nothing was scheduled or moved.
  EXPECT_EQ(status(*program)["mode"], "pc");
  EXPECT_EQ(program->finish(), 0) << program->dump();
  end_left_processes();
  EXPECT_FALSE(fs::exists(control_ / "pending-migration.json"));
  EXPECT_TRUE(fs::is_empty(destination_));
  EXPECT_EQ(read_file(temp_.path() / "e" / "occupied" / "notes.txt"), "kept");
  expect_nothing_moved(source_before, "refusals");
}

TEST_F(ProgramMigrationTest, ARefusedApprovalKeepsThePlanForTheNextStart) {
  const std::string plan_id = schedule_move();
  const auto source_before = digests_below(local_);

  // The volume's status now needs an elevated probe; the approval box is
  // answered No (the headless host's answer when none is scripted).
  bitlocker()["readableWithoutElevation"] = false;
  save_machine();
  {
    auto program = start();
    auto refused = status(*program);
    EXPECT_EQ(refused["migrationError"], "STORAGE_PROBE_APPROVAL_CANCELLED") << refused.dump();
    EXPECT_EQ(refused["mode"], "pc");
    EXPECT_EQ(refused["ready"], true);
    EXPECT_EQ(refused["pendingMigration"], true);
    auto box = program->record("message_box");
    ASSERT_TRUE(box) << program->dump();
    EXPECT_EQ((*box)["title"], std::string(kApprovalBoxTitle));
    EXPECT_EQ((*box)["answer"], "no");
    EXPECT_EQ(program->finish(), 0) << program->dump();
    end_left_processes();
  }
  EXPECT_TRUE(fs::is_empty(destination_));
  EXPECT_TRUE(fs::exists(control_ / "pending-migration.json"));
  expect_nothing_moved(source_before, "approval refused");

  // Readable again: the kept plan runs.
  bitlocker()["readableWithoutElevation"] = true;
  save_machine();
  auto program = start();
  auto moved = status(*program);
  EXPECT_EQ(moved["mode"], "das") << moved.dump();
  EXPECT_EQ(moved["ready"], true);
  EXPECT_EQ(moved["migrationError"], nullptr);
  EXPECT_EQ(program->finish(), 0);
  end_left_processes();
  EXPECT_TRUE(fs::exists(control_ / ("migration-" + plan_id + ".done.json")));
}

TEST_F(ProgramMigrationTest, AnApprovalAtStartStartsTheElevatedProbeAndTheMoveRuns) {
  const std::string plan_id = schedule_move();
  const auto source_before = digests_below(local_);

  // The volume's status needs an elevated probe: the start-up asks, the
  // answer Yes starts it, and the scheduled move runs on its proofs.
  bitlocker()["readableWithoutElevation"] = false;
  save_machine();
  EXPECT_TRUE(machine_events("launcher").empty());
  auto program = start({"--dialog-answers", "yes"});
  auto moved = status(*program);
  EXPECT_EQ(moved["migrationError"], nullptr) << moved.dump();
  EXPECT_EQ(moved["mode"], "das");
  EXPECT_EQ(moved["ready"], true);
  EXPECT_EQ(moved["protection"], "bitlocker");
  EXPECT_EQ(moved["pendingMigration"], false);
  EXPECT_EQ(moved["path"], fs::canonical(destination_).string());

  // One box, the start-up's approval, answered from the driver's option;
  // the ports line still comes first.
  const auto lines = program->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().contains("ports")) << program->dump();
  auto box = program->record("message_box");
  ASSERT_TRUE(box) << program->dump();
  EXPECT_EQ((*box)["title"], std::string(kApprovalBoxTitle));
  EXPECT_EQ((*box)["message"], std::string(kApprovalBoxText));
  EXPECT_EQ((*box)["buttons"], "yes_no");
  EXPECT_EQ((*box)["icon"], "question");
  EXPECT_EQ((*box)["answer"], "yes");
  EXPECT_EQ((*box)["scripted"], true);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const json& l) {
                            return l.contains("record") &&
                                   l["record"].value("kind", "") == "message_box";
                          }),
            1)
      << program->dump();
  EXPECT_EQ(machine_events("launcher").size(), 1u);
  EXPECT_EQ(program->finish(), 0) << program->dump();
  end_left_processes();

  EXPECT_TRUE(fs::exists(control_ / ("migration-" + plan_id + ".done.json")));
  EXPECT_FALSE(fs::exists(control_ / "pending-migration.json"));
  EXPECT_EQ(read_json(control_ / "active-storage.json").value("root", ""),
            fs::canonical(destination_).string());
  const auto source_after = digests_below(local_);
  for (const auto& [path, digest] : source_before) {
    EXPECT_EQ(source_after.contains(path) ? source_after.at(path) : "missing", digest) << path;
  }
}

TEST_F(ProgramMigrationTest, ASourceChangedDuringTheCopyIsRecordedAndKept) {
  // A large file keeps the copy busy long enough to change the source
  // while it runs.
  write_file(local_ / "paired-keln-helper" / "db" / "archive.bin", std::string(96 << 20, 'a'));
  const std::string plan_id = schedule_move();
  const auto source_before = digests_below(local_);

  // The late file lands once the copy has begun (its "data" folder exists).
  std::atomic<bool> added{false};
  std::unique_ptr<LiveProgram> program;
  std::thread writer([&] {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(destination_ / "data")) {
        write_file(local_ / "logs" / "late.log", "late");
        added = true;
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  program = start();
  auto failed = status(*program);
  writer.join();
  ASSERT_TRUE(added.load());
  EXPECT_EQ(failed["migrationError"], "STORAGE_SOURCE_CHANGED") << failed.dump();
  EXPECT_EQ(failed["mode"], "pc");
  EXPECT_EQ(failed["pendingMigration"], false);
  EXPECT_EQ(program->finish(), 0) << program->dump();
  end_left_processes();

  const auto error = read_json(control_ / "migration-error.json");
  EXPECT_EQ(
      error,
      (json{{"code", "STORAGE_SOURCE_CHANGED"}, {"planId", plan_id}, {"sourcePreserved", true}}));
  EXPECT_TRUE(fs::exists(control_ / ("migration-" + plan_id + ".failed.json")));
  EXPECT_FALSE(fs::exists(destination_ / "qv-workspace.json"));
  expect_nothing_moved(source_before, "source changed");
  EXPECT_EQ(read_file(local_ / "logs" / "late.log"), "late");
}

TEST_F(ProgramMigrationTest, AFinishedMoveIsCleanedUpOnConfirmation) {
  const std::string plan_id = schedule_move();
  const auto source_before = digests_below(local_);
  const fs::path root = fs::canonical(destination_);
  const fs::path backup = root / ("previous-pc-" + plan_id);
  auto program = start();
  EXPECT_EQ(status(*program)["sourcePreserved"], true);
  sign_in_manager(*program);
  auto cleanup = [&] {
    return program->invoke("main", "desktop_storage_finish_cleanup", {{"confirmed", true}});
  };
  auto expect_refused = [&](const json& answer, std::string_view code, const std::string& why) {
    EXPECT_EQ(answer, json({{"rejected", {{"code", code}, {"originalsPreserved", true}}}})) << why;
    EXPECT_EQ(digests_below(local_), source_before) << why;
    EXPECT_EQ(read_json(control_ / "migration-receipt.json")["cleanupRequired"], true) << why;
  };
  expect_refused(program->invoke("main", "desktop_storage_finish_cleanup", {{"confirmed", false}}),
                 "STORAGE_CONFIRM_REQUIRED", "not confirmed");
  EXPECT_FALSE(fs::exists(backup));

  // Another process holds a PC file, then a PC file the move did not copy
  // appears: nothing is deleted and no backup is sealed.
  const fs::path held = local_ / "EBWebView" / "Default" / "IndexedDB" /
                        "qvapp_app.localhost_0.indexeddb.leveldb" / "000003.log";
  {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      const int fd = ::open(held.c_str(), O_RDONLY);
      (void)!::write(ready[1], "r", 1);
      ::pause();
      ::_exit(fd >= 0 ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto answer = cleanup();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    expect_refused(answer, "STORAGE_SOURCE_STILL_OPEN", "a file held open");
  }
  write_file(local_ / "logs" / "after-the-move.log", "new");
  auto extra = cleanup();
  fs::remove(local_ / "logs" / "after-the-move.log");
  expect_refused(extra, "STORAGE_SOURCE_CHANGED", "an extra PC file");
  EXPECT_FALSE(fs::exists(backup));

  // A backup on the volume whose copy of one file was altered: made here as
  // the program makes it (the move's manifest and marker, the PC files).
  fs::create_directories(backup);
  fs::copy(local_, backup / "data", fs::copy_options::recursive);
  fs::copy_file(root / "migration-manifest.json", backup / "migration-manifest.json");
  fs::copy_file(root / "qv-workspace.json", backup / "qv-workspace.json");
  const fs::path backed_up = backup / "data" / "EBWebView" / "Default" / "IndexedDB" /
                             "qvapp_app.localhost_0.indexeddb.leveldb" / "000003.log";
  const std::string original = read_file(backed_up);
  write_file(backed_up, "tampered");
  expect_refused(cleanup(), "STORAGE_COPY_MISMATCH", "a tampered backup");
  fs::remove_all(backup);

  auto done = cleanup();
  ASSERT_TRUE(done.contains("resolved")) << done.dump();
  const json receipt = read_json(control_ / "migration-receipt.json");
  EXPECT_EQ(done["resolved"], receipt);
  EXPECT_EQ(receipt["cleanupRequired"], false);
  EXPECT_EQ(receipt["sourcePreserved"], false);
  EXPECT_EQ(receipt["protectedSourceBackup"], backup.string());
  EXPECT_EQ(receipt["planId"], plan_id);
  // The PC files are gone, their folders stay; the backup holds them all.
  EXPECT_EQ(digests_below(local_), (std::map<std::string, std::string>{}));
  EXPECT_TRUE(fs::is_directory(local_ / "EBWebView" / "Default" / "IndexedDB"));
  EXPECT_EQ(digests_below(backup / "data"), source_before);
  // The moved workspace is untouched, and a second call answers the same receipt.
  EXPECT_EQ(digests_below(root / "data").size() >= source_before.size(), true);
  EXPECT_EQ(cleanup(), done);
  EXPECT_EQ(status(*program)["sourcePreserved"], false);
  EXPECT_EQ(program->finish(), 0) << program->dump();
  end_left_processes();
}

TEST_F(ProgramMigrationTest, TheFolderPickerAnswersAManagerOnly) {
  auto program = start();
  auto choose = [&](const std::string& window) {
    return program->invoke(window, "desktop_storage_choose_folder");
  };
  const json signed_out = choose("main");
  EXPECT_EQ(
      signed_out,
      json({{"rejected", {{"code", "STORAGE_MANAGER_REQUIRED"}, {"originalsPreserved", true}}}}));
  sign_in_manager(*program);
  EXPECT_EQ(
      choose("work-chart"),
      json({{"rejected", {{"code", "STORAGE_MAIN_REQUIRED"}, {"originalsPreserved", true}}}}));

  // The picker's answers: a folder (as given, unchecked), then a cancel.
  const std::string picked = (temp_.path() / "e" / "없는 폴더").string();
  program->control(json{{"control", "folder_answers"}, {"answers", {picked, nullptr}}});
  EXPECT_EQ(choose("main"), json({{"resolved", {{"path", picked}}}}));
  EXPECT_EQ(choose("main"), json({{"resolved", {{"path", nullptr}}}}));
  for (const char* answer : {"chosen", "cancelled"}) {
    auto shown = program->record("folder_picker");
    ASSERT_TRUE(shown) << answer << program->dump();
    EXPECT_EQ((*shown)["title"], "DAS의 빈 작업자료 폴더 선택");
    EXPECT_EQ((*shown)["parent"], "main");
    EXPECT_EQ((*shown)["scripted"], true);
  }
  EXPECT_EQ(program->finish(), 0) << program->dump();
  // Refused callers never saw a picker.
  const auto lines = program->lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const json& l) {
                            return l.contains("record") &&
                                   l["record"].value("kind", "") == "folder_picker";
                          }),
            2)
      << program->dump();
  end_left_processes();
}

}  // namespace
}  // namespace qv::storage
