// The attempt's journal files: their exact bytes, the in-place rewrite and the
// helper's refusals at the commit.
#include "install/install_journals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "install/install_codes.h"
#include "support/install_plan_fixture.h"
#include "support/temp_folder.h"

namespace qv::install {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Passes the fixture through text and the strict reader before it becomes a plan. Neither result
// is checked before it is dereferenced, so the fixture must stay a valid plan.
InstallPlan valid_plan() {
  auto value = common::parse_strict(test::valid_plan_json().dump(), common::ReadLimits{1 << 20});
  return *read_install_plan(*value);
}

// A missing or empty file gives an empty string, so the caller's comparison fails and nothing is
// thrown. Binary mode keeps the bytes exact.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so the bytes have reached the file
// before the code under test opens it.
void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Despite the name this is 12:05:07 UTC. It is a whole second, so whatever a test adds below one
// second is the entire fraction in the expected text.
const system_clock::time_point kNoon =
    sys_days{year{2026} / 3 / 1} + hours{12} + minutes{5} + seconds{7};

// Fractions take 0, 3, 6 or 9 digits, the shortest group that loses nothing: 40 ms gives .040,
// 40,001 microseconds give .040001, and 7 ns needs all nine.
TEST(InstallJournals, UpdatedAtUsesTheFewestFractionDigits) {
  EXPECT_EQ(format_updated_at(kNoon), "2026-03-01T12:05:07+00:00");
  EXPECT_EQ(format_updated_at(kNoon + milliseconds{40}), "2026-03-01T12:05:07.040+00:00");
  EXPECT_EQ(format_updated_at(kNoon + microseconds{40'001}), "2026-03-01T12:05:07.040001+00:00");
  EXPECT_EQ(format_updated_at(kNoon + nanoseconds{7}), "2026-03-01T12:05:07.000000007+00:00");
}

TEST(InstallJournals, ResultJournalIsRewrittenInPlace) {
  test::TempFolder folder("install-journal");
  const auto plan = valid_plan();
  auto& io = platform::system_file_io();
  // Creation already writes the first record, in state preparing, and returns the open descriptor
  // that the rewrites below go through.
  auto journal = create_result_journal(io, folder.path(), plan);
  ASSERT_TRUE(journal.has_value()) << journal.error().detail;
  const fs::path file = folder.path() / "installation-result.json";
  const std::string first = contents(file);
  // No time is passed to the creation, so the text is checked up to updatedAt and again from
  // version on, leaving the time itself open.
  EXPECT_TRUE(first.starts_with("{\"code\":\"INSTALL_PRECOMMIT\",\"evidenceHash\":\"" +
                                test::kDigestC + "\",\"jobId\":\"" + test::kJobId +
                                "\",\"operationId\":\"op-1.a:b_c\",\"preparationId\":\"" +
                                test::kPreparationId +
                                "\",\"schema\":\"QV-WINDOWS-INSTALL-RESULT-1\",\"state\":"
                                "\"preparing\",\"updatedAt\":\""));
  EXPECT_TRUE(first.ends_with("\",\"version\":\"1.4.0\"}\n"));

  // A longer record, then a shorter one: no tail of the longer remains.
  ASSERT_TRUE(write_install_result(io, plan, journal->get(), kStateInstalledVerified,
                                   kCodeInstalledFilesVerified, kNoon + nanoseconds{1}));
  // The record before this one is longer, its stamp alone by the 10 characters of .000000001.
  // Passing kNoon fixes the time, so the final text can be compared whole and a leftover tail
  // would show.
  ASSERT_TRUE(write_install_result(io, plan, journal->get(), kStateFailed, "X", kNoon));
  const std::string last = contents(file);
  EXPECT_EQ(last, "{\"code\":\"X\",\"evidenceHash\":\"" + test::kDigestC + "\",\"jobId\":\"" +
                      test::kJobId + "\",\"operationId\":\"op-1.a:b_c\",\"preparationId\":\"" +
                      test::kPreparationId +
                      "\",\"schema\":\"QV-WINDOWS-INSTALL-RESULT-1\",\"state\":\"failed\","
                      "\"updatedAt\":\"2026-03-01T12:05:07+00:00\",\"version\":\"1.4.0\"}\n");

  // A second attempt in the same folder cannot create the journal again.
  auto second = create_result_journal(io, folder.path(), plan);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, kInstallJournalFailed);
}

TEST(InstallJournals, FailedStepsOfARewriteAreJournalFailures) {
  // Forwards each call to the real file layer except the one named by step, which fails without
  // touching the file. With step empty, all four overrides pass through.
  struct Failing : platform::FileIoWrapper {
    using FileIoWrapper::FileIoWrapper;
    std::string step;
    Result<void> set_position(int fd, std::uint64_t offset) override {
      if (step == "position") return fail(platform::kFileWriteFailed);
      return FileIoWrapper::set_position(fd, offset);
    }
    Result<void> write_all(int fd, std::string_view bytes) override {
      if (step == "write") return fail(platform::kFileWriteFailed);
      return FileIoWrapper::write_all(fd, bytes);
    }
    Result<void> set_length(int fd, std::uint64_t length) override {
      if (step == "length") return fail(platform::kFileWriteFailed);
      return FileIoWrapper::set_length(fd, length);
    }
    Result<void> flush(int fd) override {
      if (step == "flush") return fail(platform::kFileFlushFailed);
      return FileIoWrapper::flush(fd);
    }
  };
  const auto plan = valid_plan();
  // Creation goes through all four steps, so a failure in any of them must fail it. The folder is
  // new each time because a file left by the previous round could refuse the creation for another
  // reason.
  for (const char* step : {"position", "write", "length", "flush"}) {
    test::TempFolder folder("install-journal");
    Failing io(platform::system_file_io());
    io.step = step;
    auto journal = create_result_journal(io, folder.path(), plan);
    ASSERT_FALSE(journal.has_value()) << step;
    // The file layer's own codes, kFileWriteFailed and kFileFlushFailed, do not reach the caller.
    EXPECT_EQ(journal.error().code, kInstallJournalFailed) << step;
  }
}

TEST(InstallJournals, StartedMarkerIsWrittenOnce) {
  test::TempFolder folder("install-journal");
  const auto plan = valid_plan();
  auto& io = platform::system_file_io();
  ASSERT_TRUE(create_started_journal(io, folder.path(), plan));
  // The marker carries no time stamp, so its whole text can be compared.
  EXPECT_EQ(contents(folder.path() / "installation-started.json"),
            "{\"evidenceHash\":\"" + test::kDigestC + "\",\"jobId\":\"" + test::kJobId +
                "\",\"operationId\":\"op-1.a:b_c\",\"preparationId\":\"" + test::kPreparationId +
                "\",\"schema\":\"QV-WINDOWS-INSTALL-STARTED-1\"}\n");
  auto again = create_started_journal(io, folder.path(), plan);
  ASSERT_FALSE(again.has_value());
  // An existing marker has a code of its own, unlike an existing result journal, which gives
  // kInstallJournalFailed. A caller can therefore recognize a repeated attempt.
  EXPECT_EQ(again.error().code, kInstallAttemptExists);
  // A link under the marker's name counts as there.
  test::TempFolder other("install-journal");
  // The target does not exist, so a check that follows links would find nothing here. The name
  // itself is taken, and that has to be enough for a refusal.
  fs::create_symlink(other.path() / "nowhere", other.path() / "installation-started.json");
  auto linked = create_started_journal(io, other.path(), plan);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().code, kInstallAttemptExists);
}

// The journal as the program leaves it at the commit.
std::string commit_request(const InstallPlan& plan, common::Json updated_at) {
  return *common::write_compact(install_result_record(plan, kStateUnknown, kCodeCommitRequested,
                                                      std::move(updated_at))) +
         "\n";
}

TEST(InstallJournals, HelperOpensOnlyTheCommitRequest) {
  const auto plan = valid_plan();
  const common::Json stamp = "2026-03-01T12:05:07.040+00:00";
  const std::string good = commit_request(plan, stamp);
  // A discarded value is the signal to erase the member; another value replaces or adds it. The
  // rest is the good record, so the one member causes the refusal.
  const auto with_member = [&](std::string_view name, common::Json value) {
    auto record = install_result_record(plan, kStateUnknown, kCodeCommitRequested, stamp);
    if (value.is_discarded()) {
      record.erase(std::string(name));
    } else {
      record[std::string(name)] = std::move(value);
    }
    return *common::write_compact(record);
  };
  // The line feed gives way to blanks, which JSON permits after a value, so the two padded texts
  // differ in length alone: 16,384 bytes open, 16,385 do not.
  std::string padded = good;
  padded.pop_back();
  const std::string exact = padded + std::string(16'384 - padded.size(), ' ');
  const std::string over = padded + std::string(16'385 - padded.size(), ' ');
  // The record must match the plan and the commit request member by member. updatedAt is the free
  // one, though it has to be a string in RFC 3339 form. 1.4.1, for example, is a well-formed
  // version but differs from the plan's 1.4.0.
  const struct {
    const char* name;
    std::string bytes;
    bool opens;
  } cases[] = {
      {"the commit request", good, true},
      {"16,384 bytes", exact, true},
      {"16,385 bytes", over, false},
      {"an extra member", with_member("extra", 1), false},
      {"a changed version", with_member("version", "1.4.1"), false},
      {"another state", with_member("state", "preparing"), false},
      {"another code", with_member("code", "INSTALL_PRECOMMIT"), false},
      {"no updatedAt", with_member("updatedAt", common::Json(common::Json::value_t::discarded)),
       false},
      {"an updatedAt that is not RFC 3339", with_member("updatedAt", "yesterday"), false},
      {"a numeric updatedAt", with_member("updatedAt", 5), false},
      {"not JSON", "{", false},
  };
  for (const auto& c : cases) {
    test::TempFolder folder("install-journal");
    write_file(folder.path() / "installation-result.json", c.bytes);
    auto opened = open_result_journal(platform::system_file_io(), folder.path(), plan);
    EXPECT_EQ(opened.has_value(), c.opens) << c.name;
    if (!opened) {
      EXPECT_EQ(opened.error().code, kInstallJournalFailed) << c.name;
    }
  }
}

TEST(InstallJournals, HelperRefusesAJournalThatIsNotALoneFileOrIsStillHeld) {
  const auto plan = valid_plan();
  const std::string good = commit_request(plan, "2026-03-01T12:05:07+00:00");
  auto& io = platform::system_file_io();
  {
    test::TempFolder folder("install-journal");
    write_file(folder.path() / "elsewhere.json", good);
    // The content is the good record, so the refusal comes from the second name: the file now has
    // a link count of 2 and could be changed through elsewhere.json.
    fs::create_hard_link(folder.path() / "elsewhere.json",
                         folder.path() / "installation-result.json");
    auto opened = open_result_journal(io, folder.path(), plan);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, kInstallJournalFailed);
  }
  {
    test::TempFolder folder("install-journal");
    write_file(folder.path() / "elsewhere.json", good);
    fs::create_symlink(folder.path() / "elsewhere.json",
                       folder.path() / "installation-result.json");
    EXPECT_FALSE(open_result_journal(io, folder.path(), plan).has_value());
  }
  {
    test::TempFolder folder("install-journal");
    // The folder is empty here; opening must fail and not create the journal.
    EXPECT_FALSE(open_result_journal(io, folder.path(), plan).has_value());
  }
  {
    // While the program's writer still holds the journal, the helper cannot open it.
    test::TempFolder folder("install-journal");
    auto program = create_result_journal(io, folder.path(), plan);
    ASSERT_TRUE(program.has_value());
    ASSERT_TRUE(
        write_install_result(io, plan, program->get(), kStateUnknown, kCodeCommitRequested));
    // The record is already a valid commit request, so what refuses it is the descriptor still
    // open in program.
    auto held = open_result_journal(io, folder.path(), plan);
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().code, kInstallJournalFailed);
    // Closing that descriptor ends the hold, and the same file then opens with its bytes
    // unchanged.
    program->reset();
    auto free = open_result_journal(io, folder.path(), plan);
    ASSERT_TRUE(free.has_value()) << free.error().detail;
    // The helper's later writes go through the same descriptor.
    ASSERT_TRUE(write_install_result(io, plan, free->get(), kStateParentWait, kCodeCommitted));
    // The file is read by path while free is still open: the write is visible at once, and the
    // hold does not bar plain reading.
    EXPECT_NE(
        contents(folder.path() / "installation-result.json").find("\"state\":\"parent_wait\""),
        std::string::npos);
  }
}

}  // namespace
}  // namespace qv::install
