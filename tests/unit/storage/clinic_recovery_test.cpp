/*
 * Checks how the recovery selection file decides which data folder a run uses, and how that file
 * is validated, rewritten and compared with a running program. Most tests write the file into a
 * temporary folder, read it with read_recovery_selection or turn it into a RecoveryContext with
 * select_recovery_data, and pass that context on to the file check. The write tests go the other
 * way and look at the bytes and the leftover files on disk. Failures are injected through a
 * replaceable file interface that points at a local object, so it must be set back to null before
 * that object goes out of scope.
 */
#include "storage/clinic_recovery.h"

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "storage_test_support.h"

namespace qv::storage {
namespace {

using common::Json;
using testing::make_temp_folder;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// Both ids are lower-case on purpose, since the upper-case spelling of the same id is refused.
// kSetId also names the set's folder, and kTrialId also ends the client name.
constexpr std::string_view kSetId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kTrialId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A descriptor that passes every check, so a test can spoil one member and know what caused the
// refusal. The store, device and realm ids in `client` repeat the outer ones because the two must
// agree. `extra` is a member the rules do not know, there to show that it is carried along.
Json descriptor(std::string_view id = kSetId, std::string_view edition = "store") {
  return Json{{"id", id},
              {"edition", edition},
              {"storeId", "store-1"},
              {"deviceId", "device-1"},
              {"realmId", "realm-1"},
              {"extra", "kept"},
              {"client",
               {{"name", "quorvane-recovery-" + std::string(kTrialId)},
                {"digest", std::string(64, 'a')},
                {"version", 3},
                {"storeId", "store-1"},
                {"deviceId", "device-1"},
                {"realmId", "realm-1"}}}};
}

// The smallest complete selection: revision 0, nothing active and nothing pending. It also equals
// what a reader answers for a store folder without a file.
Json selection(Json active = nullptr, Json pending = nullptr) {
  return Json{{"schema", "QV-RECOVERY-SELECTION-1"},
              {"edition", "store"},
              {"revision", 0},
              {"active", std::move(active)},
              {"previous", nullptr},
              {"pending", std::move(pending)},
              {"hasPrevious", false}};
}

// Google Test builds a new fixture object for each test, so `root_` is a fresh folder every time
// and TearDown removes it with all its contents.
class RecoverySelection : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& text) { write_text(root_ / kRecoverySelectionFile, text); }
  void write(const Json& value) { write(value.dump()); }
  // Turns a read into one string for the tables: "accepted", or the detail text of the error. The
  // error code is checked here as well, so every refused row covers it without a column of its
  // own.
  std::string refusal(std::string_view edition = "store") {
    auto read = read_recovery_selection(root_, edition);
    if (read) return "accepted";
    EXPECT_EQ(read.error().code, "ARCHIVE_RECOVERY_NOT_READY");
    return read.error().detail;
  }
  // The content is a single letter because the check under test looks for the files and not for
  // what they hold.
  void place(const fs::path& folder, std::initializer_list<std::string_view> files) {
    for (auto file : files) write_text(folder / file, "x");
  }

  fs::path root_ = make_temp_folder("qv-recovery");
};

TEST_F(RecoverySelection, NoFileRunsTheOriginalDataAndNeedsNoFiles) {
  // The answer for a missing file carries the edition that was asked for, hence the changed
  // `edition` in the expected value.
  auto read = read_recovery_selection(root_, "headquarters");
  ASSERT_TRUE(read) << read.error().detail;
  auto expected = selection();
  expected["edition"] = "headquarters";
  EXPECT_EQ(*read, expected);

  auto context = select_recovery_data(root_, false);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->recovery_root, root_);
  EXPECT_EQ(context->data_folder, root_);
  EXPECT_EQ(context->set_id, "");
  EXPECT_EQ(context->trial_id, "");
  EXPECT_EQ(context->edition, "store");
  EXPECT_TRUE(context->descriptor.is_null());
  // With neither a set nor a trial the check passes even in this empty folder. A trial on no set,
  // tested further down, gets no such exemption.
  EXPECT_TRUE(check_recovery_files(*context));
  // Reading must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(root_ / kRecoverySelectionFile));
}

TEST_F(RecoverySelection, FileRulesAnswerTheirMessage) {
  // Changes one top-level member of a valid selection, so each row has a single cause.
  auto with = [](const char* key, Json value) {
    auto s = selection();
    s[key] = std::move(value);
    return s.dump();
  };
  // Does the same one level down: the change is made to a copy of the descriptor, which is then
  // put in as the active set.
  auto active_with = [](auto change) {
    auto d = descriptor();
    change(d);
    return selection(d).dump();
  };
  // Three answers for three levels: the selection itself, a descriptor inside it, and the pending
  // entry.
  const std::string wrong(kRecoverySelectionWrongText);
  const std::string damaged(kRecoveryDescriptorText);
  const std::string pending_wrong(kRecoveryPendingWrongText);
  // Revision goes by JSON type as well as value: 1.0 is refused although it equals 1. Upper case
  // is refused in ids and in the client name but accepted in the digest. Descriptors are checked
  // wherever they occur, in active, in previous and inside pending. A pending entry needs a valid
  // id, while its selection may be null, which means a trial on the original data. Absent active,
  // previous and pending members are read as null.
  const struct {
    const char* name;
    std::string text;
    std::string answer;
  } cases[] = {
      {"valid", selection(descriptor()).dump(), "accepted"},
      {"revision 1.0", R"({"schema":"QV-RECOVERY-SELECTION-1","edition":"store","revision":1.0})",
       wrong},
      {"revision -1", with("revision", -1), wrong},
      {"revision text", with("revision", "3"), wrong},
      {"missing revision", R"({"schema":"QV-RECOVERY-SELECTION-1","edition":"store"})", wrong},
      {"other schema", with("schema", "QV-RECOVERY-SELECTION-2"), wrong},
      {"other edition", with("edition", "headquarters"), wrong},
      {"not an object", "[1]", wrong},
      {"not JSON", "{\"schema\":", std::string(kRecoveryParseText)},
      {"missing members count as null",
       R"({"schema":"QV-RECOVERY-SELECTION-1","edition":"store","revision":7})", "accepted"},
      {"client name one character longer", active_with([](Json& d) {
         d["client"]["name"] = d["client"]["name"].get<std::string>() + "0";
       }),
       damaged},
      {"client name in upper case", active_with([](Json& d) {
         d["client"]["name"] = "quorvane-recovery-7C9E6679-7425-40DE-944B-E07FC1F90AE7";
       }),
       damaged},
      {"digest of 63 digits",
       active_with([](Json& d) { d["client"]["digest"] = std::string(63, 'a'); }), damaged},
      {"digest in upper case",
       active_with([](Json& d) { d["client"]["digest"] = std::string(64, 'F'); }), "accepted"},
      {"version 0", active_with([](Json& d) { d["client"]["version"] = 0; }), damaged},
      {"version 1.5", active_with([](Json& d) { d["client"]["version"] = 1.5; }), damaged},
      {"client store differs", active_with([](Json& d) { d["client"]["storeId"] = "store-2"; }),
       damaged},
      {"client lacks the realm", active_with([](Json& d) { d["client"].erase("realmId"); }),
       damaged},
      {"id in upper case",
       active_with([](Json& d) { d["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }), damaged},
      {"descriptor of another edition", active_with([](Json& d) { d["edition"] = "headquarters"; }),
       damaged},
      {"damaged previous", with("previous", Json{{"id", kSetId}}), damaged},
      {"pending id in upper case",
       selection(nullptr, Json{{"id", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"}}).dump(),
       pending_wrong},
      {"pending without id", selection(nullptr, Json::object()).dump(), pending_wrong},
      {"pending with a null selection",
       selection(nullptr, Json{{"id", kTrialId}, {"selection", nullptr}}).dump(), "accepted"},
      {"pending with a damaged selection",
       selection(nullptr, Json{{"id", kTrialId}, {"selection", Json{{"id", kSetId}}}}).dump(),
       damaged},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(refusal(), c.answer) << c.name;
  }
}

TEST_F(RecoverySelection, SizeCapIsTakenFromTheBytesRead) {
  std::string text = selection().dump();
  // Trailing spaces are legal JSON whitespace, so the file grows to exactly the cap without
  // changing its meaning. At the cap it is accepted, and one byte more is refused for its size.
  text.resize(kRecoverySelectionMaxBytes, ' ');
  write(text);
  EXPECT_EQ(refusal(), "accepted");
  write(text + " ");
  EXPECT_EQ(refusal(), kRecoverySizeText);
}

TEST_F(RecoverySelection, APendingTrialWinsOverTheActiveSet) {
  const std::string trial_set = "e4eaaaf2-d142-11e1-b3e4-080027620cdd";
  // Active set and trial set have different ids, so the set id and the folder show which of the
  // two was chosen.
  write(selection(descriptor(), Json{{"id", kTrialId}, {"selection", descriptor(trial_set)}}));
  auto context = select_recovery_data(root_, false);
  ASSERT_TRUE(context) << context.error().detail;
  EXPECT_EQ(context->trial_id, kTrialId);
  EXPECT_EQ(context->set_id, trial_set);
  EXPECT_EQ(context->data_folder, root_ / "recovery-data" / trial_set);
  // The context carries the whole descriptor, including members the rules do not know.
  EXPECT_EQ(context->descriptor["extra"], "kept");

  write(selection(descriptor()));
  context = select_recovery_data(root_, false);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->trial_id, "");
  EXPECT_EQ(context->data_folder, root_ / "recovery-data" / kSetId);

  // A trial on no set runs on the original data, and its files are checked.
  write(selection(nullptr, Json{{"id", kTrialId}, {"selection", nullptr}}));
  context = select_recovery_data(root_, false);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->data_folder, root_);
  EXPECT_EQ(context->set_id, "");
  // The folder is the original one, but the trial id is not empty, so the missing database files
  // are reported here.
  EXPECT_EQ(check_recovery_files(*context).error().detail, kRecoveryFilesMissingText);

  write(selection(descriptor()));
  // The flag selects the headquarters edition, and a store file is then refused just like any
  // other file of the wrong edition.
  EXPECT_EQ(select_recovery_data(root_, true).error().detail, kRecoverySelectionWrongText);
}

TEST_F(RecoverySelection, AChosenSetMustHoldItsFiles) {
  auto hq = descriptor(kSetId, "headquarters");
  // The contexts are built by hand and share one data folder, so the edition is the only thing
  // that can make their results differ.
  RecoveryContext store{root_, root_ / "set", std::string(kSetId), "", "store", descriptor()};
  RecoveryContext headquarters{root_, root_ / "set", std::string(kSetId), "", "headquarters", hq};
  const std::string missing(kRecoveryFilesMissingText);
  EXPECT_EQ(check_recovery_files(store).error().detail, missing);

  // Three of the four files both editions need; the pepper file is held back for the next step.
  place(store.data_folder, {"db/paired-keln-hub.sqlite", "db/paired-keln-security.sqlite",
                            "db/paired-keln-security.sqlite.desktop-device.json"});
  // A folder named like the pepper file does not count.
  fs::create_directories(store.data_folder / "secrets/security-pepper.bin");
  EXPECT_EQ(check_recovery_files(store).error().detail, missing);
  // remove deletes a directory only when it is empty, which this one is. It has to go before a
  // regular file can take its name.
  fs::remove(store.data_folder / "secrets/security-pepper.bin");
  place(store.data_folder, {"secrets/security-pepper.bin"});

  // The stable key is the store edition's alone.
  EXPECT_EQ(check_recovery_files(store).error().detail, kRecoveryStableKeyMissingText);
  // The same folder that was just refused for the store edition is complete for headquarters.
  EXPECT_TRUE(check_recovery_files(headquarters));
  place(store.data_folder, {"certificates/paired-hub-stable-key.pem"});
  EXPECT_TRUE(check_recovery_files(store));
}

// Fails one file operation on paths whose name holds `tag`.
class FailingIo : public platform::FileIoWrapper {
 public:
  // The chosen step fails on every call, whatever the path. The other steps go through to the real
  // file system, so whatever happened before the failure is really on disk and can be inspected.
  enum class Step { status, create, write, flush, rename };
  FailingIo(Step step) : FileIoWrapper(platform::system_file_io()), step_(step) {}
  Result<platform::FileStatus> status(const fs::path& path, platform::Links links) override {
    if (step_ == Step::status) return fail("FILE_READ_FAILED", "denied");
    return FileIoWrapper::status(path, links);
  }
  Result<platform::UniqueFd> create_new(const fs::path& path, unsigned mode) override {
    if (step_ == Step::create) return fail("FILE_EXISTS", "exists");
    return FileIoWrapper::create_new(path, mode);
  }
  Result<void> write_all(int fd, std::string_view bytes) override {
    if (step_ == Step::write) return fail("FILE_WRITE_FAILED", "full");
    return FileIoWrapper::write_all(fd, bytes);
  }
  Result<void> flush(int fd) override {
    if (step_ == Step::flush) return fail("FILE_FLUSH_FAILED", "io");
    return FileIoWrapper::flush(fd);
  }
  Result<void> rename_replace(const fs::path& from, const fs::path& to) override {
    if (step_ == Step::rename) return fail("FILE_RENAME_FAILED", "busy");
    return FileIoWrapper::rename_replace(from, to);
  }

 private:
  Step step_;
};

TEST_F(RecoverySelection, AnUnreadableSelectionIsNotTheDefault) {
  // The file may name a set in force: only a missing file is the original data.
  FailingIo io(FailingIo::Step::status);
  // The hook is taken out again before the first assertion. ASSERT_FALSE leaves the test at once,
  // and a hook still installed would then point at a destroyed local object.
  set_storage_file_io_for_testing(&io);
  auto read = read_recovery_selection(root_, "store");
  auto context = select_recovery_data(root_, false);
  set_storage_file_io_for_testing(nullptr);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().detail, kRecoveryReadFailedText);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().detail, kRecoveryReadFailedText);
}

TEST_F(RecoverySelection, WritesRaiseTheRevisionAndKeepEveryOtherMember) {
  auto file = selection(descriptor(), Json{{"id", kTrialId}, {"selection", descriptor()}});
  // A member the storage code does not know, with nested keys given out of order and text outside
  // ASCII. It must come back unchanged apart from the sorted keys.
  file["hubOwn"] = Json{{"z", 1}, {"a", "한글"}};
  write(file);
  auto read = read_recovery_selection(root_, "store");
  ASSERT_TRUE(read);
  // The write also raises the revision in the object passed in. That is why the same object can be
  // written again without a new read, taking the revision from 0 to 1 and then to 2.
  ASSERT_TRUE(write_recovery_selection(root_, *read));
  EXPECT_EQ((*read)["revision"], 1);
  ASSERT_TRUE(write_recovery_selection(root_, *read));

  // Only the revision is changed in the expected value, so the comparison of the full text proves
  // that all other members survived both writes.
  file["revision"] = 2;
  EXPECT_EQ(read_text(root_ / kRecoverySelectionFile), file.dump());
  // Compact, keys in byte order, no final line break, no temporary file left.
  EXPECT_EQ(read_text(root_ / kRecoverySelectionFile).find_first_of(" \n"), std::string::npos);
  // One entry in the folder means that only the selection file itself is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);

  // A revision that is not a non-negative integer starts again at 1.
  Json odd = selection();
  // The text "7" is not read as a number, so the next revision is 1 and not 8.
  odd["revision"] = "7";
  ASSERT_TRUE(write_recovery_selection(root_, odd));
  EXPECT_EQ(odd["revision"], 1);
}

TEST_F(RecoverySelection, AFailedWriteLeavesTheOldFile) {
  // The failing steps stand in the order a write goes through them. If the create fails there is
  // no temporary file; from the write onwards one exists and is left behind.
  const struct {
    FailingIo::Step step;
    std::string_view message;
    bool temporary_left;
  } cases[] = {
      {FailingIo::Step::create, kRecoveryCreateText, false},
      {FailingIo::Step::write, kRecoveryWriteText, true},
      {FailingIo::Step::flush, kRecoveryFlushText, true},
      {FailingIo::Step::rename, kRecoveryTransitionText, true},
  };
  for (const auto& c : cases) {
    // Empties the folder for each row, because a temporary file left by the row before would spoil
    // the count below.
    fs::remove_all(root_);
    write(selection());
    const std::string before = read_text(root_ / kRecoverySelectionFile);
    // The new content differs from the old one, so a write that reached the real file would show
    // up in the comparison with `before`.
    Json changed = selection(descriptor());
    FailingIo io(c.step);
    set_storage_file_io_for_testing(&io);
    auto written = write_recovery_selection(root_, changed);
    set_storage_file_io_for_testing(nullptr);
    ASSERT_FALSE(written) << c.message;
    EXPECT_EQ(written.error().code, "ARCHIVE_RECOVERY_NOT_READY");
    EXPECT_EQ(written.error().detail, c.message);
    EXPECT_EQ(read_text(root_ / kRecoverySelectionFile), before) << c.message;
    // Two entries are the old file and the temporary one; a single entry is the old file alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()),
              c.temporary_left ? 2 : 1)
        << c.message;
  }
}

TEST_F(RecoverySelection, StateComparesTheRunWithTheFile) {
  const std::string trial(kTrialId);
  const std::string other = "e4eaaaf2-d142-11e1-b3e4-080027620cdd";
  // All three runs use the same folder, so differences in the state can come only from their ids
  // and from the file.
  RecoveryContext trial_run{root_, root_, std::string(kSetId), trial, "store", descriptor()};
  RecoveryContext active_run{root_, root_, std::string(kSetId), "", "store", descriptor()};
  RecoveryContext original{root_, root_, "", "", "store", nullptr};
  // A null argument leaves the member out altogether, which lets a row tell an absent answer from
  // a false one.
  auto pending = [](std::string id, Json verify, Json verified) {
    Json p{{"id", id}, {"selection", descriptor()}};
    if (!verify.is_null()) p["verifyClient"] = verify;
    if (!verified.is_null()) p["clientVerified"] = verified;
    return p;
  };
  // The phase follows the run and not the file: a cancelled trial still reports "trial", but with
  // a restart required because the file no longer names its id. The same holds when another trial
  // has taken its place. Verification is wanted only when verifyClient is the boolean true and
  // clientVerified is not yet true; the text "yes" does not count.
  const struct {
    const char* name;
    const RecoveryContext* context;
    Json file;  // null: no file
    std::string phase;
    bool restart, verify, can_return;
  } cases[] = {
      {"no file", &original, nullptr, "original", false, false, false},
      {"active set", &active_run, selection(descriptor()), "active", false, false, false},
      {"trial still pending", &trial_run, selection(nullptr, pending(trial, true, nullptr)),
       "trial", false, true, false},
      {"trial verified", &trial_run, selection(nullptr, pending(trial, true, true)), "trial", false,
       false, false},
      {"verification not asked", &trial_run, selection(nullptr, pending(trial, "yes", nullptr)),
       "trial", false, false, false},
      {"trial cancelled", &trial_run, selection(), "trial", true, false, false},
      {"another trial now", &trial_run, selection(nullptr, pending(other, true, nullptr)), "trial",
       true, false, false},
      {"can return", &active_run,
       [] {
         auto s = selection(descriptor());
         s["hasPrevious"] = true;
         return s;
       }(),
       "active", false, false, true},
  };
  for (const auto& c : cases) {
    // Rows share one folder, so the file of the row before is removed first. A row with a null
    // file then really runs without one.
    fs::remove(root_ / kRecoverySelectionFile);
    if (!c.file.is_null()) write(c.file);
    auto state = recovery_state(*c.context);
    ASSERT_TRUE(state) << c.name << ": " << state.error().detail;
    // The whole object is compared, so an added member would fail too. The selection in it is the
    // descriptor the program runs on: in the cancelled row the file has no active set, yet the
    // run's own descriptor is expected.
    EXPECT_EQ(*state, (Json{{"canReturn", c.can_return},
                            {"phase", c.phase},
                            {"restartRequired", c.restart},
                            {"selection", c.context->descriptor},
                            {"trialId", c.context->trial_id},
                            {"verifyClient", c.verify}}))
        << c.name;
  }
  // The explicit std::string picks the raw-text overload. A bare literal converts equally well to
  // text and to JSON, and the call would be ambiguous.
  write(std::string("{"));
  EXPECT_EQ(recovery_state(original).error().detail, kRecoveryParseText);
}

}  // namespace
}  // namespace qv::storage
