// A demo staff member signs in and out through the real program (qv-invoke),
// which launches the stand-in hub service itself (on free ports, chosen by
// the driver); the hub records what it was sent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/program_driver.h"

namespace {

using nlohmann::json;
using qv::test::run_program;
using qv::test::TempFolder;

std::vector<json> recorded(const std::filesystem::path& file, std::string_view kind) {
  std::vector<json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto entry = json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry.value("kind", "") == kind) out.push_back(entry);
  }
  return out;
}

json envelope(std::string_view action, json payload) {
  return json{{"action", action},
              {"contractVersion", 1},
              {"payload", std::move(payload)},
              {"realCustomerDataAllowed", false},
              {"syntheticDataOnly", true}};
}

TEST(ProgramSignIn, ADemoStaffMemberSignsInByPinAndOut) {
  TempFolder folder("program-sign-in");
  const auto record = folder.path() / "hub-record.jsonl";
  const std::string record_env = "QV_STANDIN_RECORD=" + record.string();
  auto run = run_program(folder.path(),
                         {{{"command", "hub_status"}, {"args", json::object()}},
                          {{"command", "hub_authenticate"},
                           {"args", {{"staffId", "STAFF-DEMO-THERAPIST"}, {"pin", "111111"}}}},
                          {{"command", "hub_status"}, {"args", json::object()}},
                          {{"command", "hub_logout"}, {"args", json::object()}},
                          {{"command", "hub_status"}, {"args", json::object()}}},
                         {record_env});
  EXPECT_EQ(run.code, 0) << run.dump();
  const auto answers = run.answers();
  ASSERT_EQ(answers.size(), 5u) << run.dump();
  for (const auto& answer : answers) ASSERT_TRUE(answer.contains("resolved")) << run.dump();
  EXPECT_EQ(answers[0]["resolved"]["authenticated"], false);
  EXPECT_EQ(answers[1]["resolved"]["authenticated"], true);
  EXPECT_EQ(answers[2]["resolved"]["authenticated"], true);
  EXPECT_EQ(answers[2]["resolved"]["actor"]["staffId"], "STAFF-DEMO-THERAPIST");
  EXPECT_EQ(answers[2]["resolved"]["actor"]["role"], "therapist");
  EXPECT_EQ(answers[4]["resolved"]["authenticated"], false);

  // What the commands sent, readiness probes of the launch aside.
  std::vector<json> sent;
  for (const auto& request : recorded(record, "request")) {
    if (request.value("service", "") != "rpc") continue;
    auto body = json::parse(request["body"].get<std::string>());
    if (body["payload"].is_object() && body["payload"].contains("readinessProbe")) continue;
    sent.push_back(std::move(body));
  }
  const std::vector<json> expected = {
      envelope("status", json::object()),
      envelope(
          "authenticate",
          {{"centralSessionHours", 8.0}, {"pin", "111111"}, {"staffId", "STAFF-DEMO-THERAPIST"}}),
      envelope("status", json::object()),
      envelope("logout", {{"reason", "explicit_logout"}}),
      envelope("status", json::object()),
  };
  EXPECT_EQ(sent, expected);
  // The program's exit closed the hub's standard input; the hub then ends on
  // its own, possibly just after the program.
  bool hub_ended = false;
  for (int i = 0; i < 500 && !hub_ended; ++i) {
    hub_ended = !recorded(record, "exit").empty();
    if (!hub_ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(hub_ended);
  EXPECT_FALSE(recorded(record, "stdin-end").empty());
}

// The hub RPC port the run picked is taken before the stand-in hub binds it:
// the run starts again on another, and the sign-in reaches the hub.
TEST(ProgramSignIn, AHubPortTakenBeforeTheHubBoundItStartsTheRunAgain) {
  TempFolder folder("program-sign-in-taken");
  const auto record = folder.path() / "hub-record.jsonl";
  qv::test::take_next_pick(0);
  auto run = run_program(folder.path(),
                         {{{"command", "hub_authenticate"},
                           {"args", {{"staffId", "STAFF-DEMO-THERAPIST"}, {"pin", "111111"}}}}},
                         {"QV_STANDIN_RECORD=" + record.string()});
  const auto answers = run.answers();
  ASSERT_EQ(answers.size(), 1u) << run.dump();
  ASSERT_TRUE(answers[0].contains("resolved")) << run.dump();
  EXPECT_EQ(answers[0]["resolved"]["authenticated"], true);
  EXPECT_TRUE(qv::test::json_lines_of_kind(record, "port-busy").empty())
      << "the record is the run's on the free port";
}

}  // namespace
