// The qv-invoke driver as a process: invocations and control lines in,
// answers and recorded side effects out; the single-instance hand-off
// between two launches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/eventually.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// If nothing executable sits at this path, execv returns and the child ends with 127, which
// finish() then reports as the exit code.
const fs::path kDriver = fs::path(QV_BIN_DIR) / "qv-invoke";

// The pid keeps parallel test processes apart and the counter keeps the drivers of one process
// apart: process 4242 gets a name ending in -4242-0, then -4242-1. Launches that share an
// identifier hand over to each other, so a repeated one would couple unrelated tests.
std::string unique_identifier() {
  static int n = 0;
  return "org.example.qv-invoke-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

// One driver process; its standard output goes to a file read at the end.
class Driver {
 public:
  explicit Driver(const std::string& identifier, std::vector<std::string> program_args = {}) {
    static int instances = 0;
    // The counter gives two drivers with one identifier separate files; otherwise the second
    // launch would truncate the output of the first.
    out_ = fs::temp_directory_path() / (identifier + "-" + std::to_string(instances++) + ".out");
    int in[2];
    // Close-on-exec keeps copies of the write end out of this driver and of those started later;
    // with one left open, closing input_ would not bring end of file. The copy that dup2 puts on
    // descriptor 0 does not inherit the flag, so it survives execv.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      std::vector<std::string> args{kDriver.string(), "--test-commands", "--identifier", identifier,
                                    "--"};
      args.insert(args.end(), program_args.begin(), program_args.end());
      std::vector<char*> argv;
      // These pointers refer into the strings of args, so args must not change between here and
      // execv.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    input_ = in[1];
  }
  ~Driver() {
    // After finish() both members are -1 and only the file is left to remove. A test that leaves
    // early through an ASSERT still has a live child, which is killed and reaped here.
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove(out_);
  }
  const fs::path& output() const { return out_; }
  void send(const json& line) { send_text(line.dump()); }
  void send_text(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    // The write blocks while the pipe is full, so even the line of about 200,000 bytes in the
    // nesting test goes through as the driver reads. A failed ASSERT leaves only this function,
    // not the calling test.
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Closes the input and waits for the exit; answers the exit code and the output lines.
  std::pair<int, std::vector<json>> finish() {
    ::close(input_);
    input_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The pid is reaped and may be reused, so the destructor must not signal it.
    pid_ = -1;
    std::vector<json> lines;
    std::ifstream in(out_);
    // Each output line must be JSON by itself; parse throws on anything else, which fails the
    // test.
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    // An end by signal gives -1, which no real exit code can equal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, lines};
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  fs::path out_;
};

std::vector<json> answers(const std::vector<json>& lines) {
  std::vector<json> out;
  for (const auto& l : lines) {
    // Order is kept, so answer i belongs to the i-th command sent. Record lines have neither key
    // and drop out.
    if (l.contains("resolved") || l.contains("rejected")) out.push_back(l);
  }
  return out;
}

std::vector<json> records(const std::vector<json>& lines, std::string_view kind) {
  std::vector<json> out;
  for (const auto& l : lines) {
    if (l.contains("record") && l["record"]["kind"] == kind) out.push_back(l["record"]);
  }
  return out;
}

TEST(QvInvoke, AnswersEachInvocationInOrderAndRecordsSideEffects) {
  Driver driver(unique_identifier());
  driver.send({{"command", "test_echo"}, {"args", {{"a", 1}}}});
  driver.send(
      {{"window", "work-chart"}, {"command", "test_echo_async"}, {"args", {{"value", "v"}}}});
  driver.send({{"command", "test_echo_async"}, {"args", json::object()}});
  driver.send({{"command", "unknown_command"}});
  driver.send({{"command", "test_throw"}});
  driver.send({{"command", "test_nothing"}});
  // The scripted answer has to be queued before the message box opens; the box then resolves to
  // "yes" without a user.
  driver.send({{"control", "dialog_answers"}, {"answers", {"yes"}}});
  driver.send({{"command", "test_message_box"},
               {"args", {{"message", "계속할까요?"}, {"buttons", "yes_no"}}}});
  driver.send({{"command", "test_emit"},
               {"args", {{"event", "desktop-work-exit-release"}, {"payload", {{"n", 1}}}}}});
  driver.send({{"control", "close"}, {"window", "main"}});
  driver.send({{"command", "test_window_visible"}, {"args", {{"label", "main"}}}});
  driver.send({{"control", "page_load"}, {"window", "main"}, {"url", "http://app.localhost/"}});
  driver.send({{"control", "tray_click"}, {"tray", "qv-test-tray"}, {"item", "show"}});
  driver.send({{"command", "test_window_visible"}, {"args", {{"label", "main"}}}});
  driver.send({{"command", "test_exit"}, {"args", {{"code", 3}}}});
  auto [code, lines] = driver.finish();
  EXPECT_EQ(code, 3);

  const auto got = answers(lines);
  // Fifteen lines went in, but the four control lines get no answer, which leaves eleven. The
  // indexes below count commands only.
  ASSERT_EQ(got.size(), 11u) << json(lines).dump(1);
  EXPECT_EQ(got[0], (json{{"resolved", {{"window", "main"}, {"args", {{"a", 1}}}}}}));
  EXPECT_EQ(got[1], (json{{"resolved", "v"}}));
  EXPECT_EQ(got[2], (json{{"rejected",
                           "invalid args `value` for command `test_echo_async`: "
                           "command test_echo_async missing required key value"}}));
  EXPECT_EQ(got[3], (json{{"rejected", "Command unknown_command not found"}}));
  EXPECT_EQ(got[4]["rejected"]["code"], "COMMAND_TASK_FAILED");
  EXPECT_EQ(got[5], (json{{"resolved", nullptr}}));
  EXPECT_EQ(got[6], (json{{"resolved", "yes"}}));
  EXPECT_EQ(got[7], (json{{"resolved", nullptr}}));
  EXPECT_EQ(got[8], (json{{"resolved", false}})) << "closing main only hides it";
  EXPECT_EQ(got[9], (json{{"resolved", true}})) << "the tray item shows it again";
  EXPECT_EQ(got[10], (json{{"resolved", nullptr}}));

  auto boxes = records(lines, "message_box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["message"], "계속할까요?");
  auto events = records(lines, "event");
  // One event comes from test_emit and one from the page_load control line, in the order they were
  // sent.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "desktop-work-exit-release");
  EXPECT_TRUE(events[0]["target"].is_null());
  EXPECT_EQ(events[1]["event"], "test-page-load");
  EXPECT_EQ(events[1]["payload"]["url"], "http://app.localhost/");
  EXPECT_EQ(records(lines, "exit"), (std::vector<json>{{{"kind", "exit"}, {"code", 3}}}));
}

// Arguments nested past the framework's bound are refused before they are
// read into a value; the driver keeps answering the lines after them.
TEST(QvInvoke, MessagesNestedTooDeeplyAreRefused) {
  const auto echo_with_depth = [](std::size_t arrays) {
    // The line is built as text so that the depth is exact: two arrays give
    // {"command":"test_echo","args":{"a":[[]]}}.
    return R"({"command":"test_echo","args":{"a":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}}";
  };
  const json too_deep = {
      {"rejected", "invalid args `args` for command ``: nested deeper than 128 levels"}};
  struct Case {
    std::string name;
    std::size_t arrays;
    bool refused;
  };
  // The message object and args add two levels to the arrays: 126 + 2 = 128 is still accepted, 127
  // + 2 = 129 is refused.
  const std::vector<Case> cases{
      {"at the bound (the message and its args are two levels)", 126, false},
      {"one past the bound", 127, true},
      {"a hundred thousand levels", 100000, true},
  };
  Driver driver(unique_identifier());
  for (const auto& c : cases) {
    // A plain echo follows each deep line to show that the driver is still answering. Case i
    // therefore owns answers 2 * i and 2 * i + 1, six in all.
    driver.send_text(echo_with_depth(c.arrays));
    driver.send({{"command", "test_echo"}, {"args", {{"after", c.name}}}});
  }
  auto [code, lines] = driver.finish();
  const auto got = answers(lines);
  ASSERT_EQ(got.size(), 2 * cases.size()) << json(lines).dump(1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& deep = got[2 * i];
    if (cases[i].refused) {
      EXPECT_EQ(deep, too_deep) << cases[i].name;
    } else {
      EXPECT_TRUE(deep.contains("resolved")) << cases[i].name;
    }
    EXPECT_EQ(got[2 * i + 1],
              (json{{"resolved", {{"window", "main"}, {"args", {{"after", cases[i].name}}}}}}))
        << cases[i].name;
  }
}

TEST(QvInvoke, ASecondLaunchWithTheSameIdentifierHandsOverAndEnds) {
  const std::string identifier = unique_identifier();
  Driver first(identifier);
  // The first instance is up once it has answered.
  first.send({{"command", "test_nothing"}});
  // Without this wait the second launch could start before the first is up and become the first
  // instance itself. The file is polled because finish() would close the input and end the
  // conversation.
  ASSERT_TRUE(qv::test::eventually([&] {
    std::ifstream probe(first.output());
    std::string all((std::istreambuf_iterator<char>(probe)), {});
    return all.find("\"resolved\"") != std::string::npos;
  })) << "the first instance did not answer (" << qv::test::load_note() << ")";
  {
    Driver second(identifier, {"--from-second"});
    auto [code, lines] = second.finish();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(answers(lines).empty());
    EXPECT_TRUE(records(lines, "window_created").empty()) << "the second launch opens no window";
  }
  first.send({{"command", "test_exit"}});
  auto [code, lines] = first.finish();
  EXPECT_EQ(code, 0);
  auto events = records(lines, "event");
  // The hand-over is the only event: it reaches the first instance with just the arguments that
  // followed the "--" separator.
  ASSERT_EQ(events.size(), 1u) << json(lines).dump(1);
  EXPECT_EQ(events[0]["event"], "test-second-instance");
  EXPECT_EQ(events[0]["payload"]["args"], (json{"--from-second"}));
}

}  // namespace
