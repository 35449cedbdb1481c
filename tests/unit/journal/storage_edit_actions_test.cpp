// The journal actions: stage, list, acknowledge, retain over a real workspace
// folder with a fake protected volume.
#include "journal/storage_edit_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "common/digest.h"
#include "unit/journal/journal_test_support.h"

namespace qv::journal {
namespace {

using namespace testing;

// Runs the journal actions on real folders and checks both the reply and the files left behind.
// Stage writes an edit as one encrypted file on the PC; acknowledge copies those bytes to the
// volume with a record of the commit, while retain writes a readable record there, and both then
// remove the PC copy. The receipts and commits that drive these two are built from the stage
// reply. Refusals are checked on disk too, because an action that fails must leave the staged edit
// in place. Where the order of reads or path checks matters, a wrapper around the file access or
// the volume counts them or swaps a file in the middle of an action.
TEST(StageEdit, AnswersTheReplyAndWritesOneProtectedFile) {
  JournalFixture f;
  auto reply = f.stage(1);
  ASSERT_TRUE(reply) << reply.error().code;
  // Computed from a second, separately built edit, so the digest in the reply has to depend on the
  // content alone and not on the encryption.
  auto digest = edit_digest(make_edit(1));
  ASSERT_TRUE(digest);
  EXPECT_EQ(*reply, (nlohmann::json{{"digest", *digest},
                                    {"id", edit_id(1)},
                                    {"status", "encrypted_pending"},
                                    {"workspaceId", kWorkspaceId}}));
  const std::string stored = read_text(f.staged_file(1));
  // The stored record keeps a fixed member order, schema, workspaceId, ciphertext, which lets its
  // start be compared as plain text.
  EXPECT_TRUE(stored.starts_with(R"({"schema":"QV-STAGED-EDIT-1","workspaceId":")" + kWorkspaceId +
                                 R"(","ciphertext":")"))
      << stored;
  EXPECT_EQ(stored.find("CUSTOMER-1"), std::string::npos) << "the edit is stored in the clear";
  // The temporary twin must be gone once the write is complete.
  EXPECT_FALSE(fs::exists(f.staged_dir() / (edit_id(1) + ".writing")));

  // The same edit again: the same reply, the file untouched.
  auto again = f.stage(1);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *reply);
  // Equal bytes show that a repeated stage keeps the first record, so a caller may send the same
  // edit again after losing the reply.
  EXPECT_EQ(read_text(f.staged_file(1)), stored);

  // Another edit under the same id.
  auto other = make_edit(1);
  // Another note gives another digest under an id already taken. That is a collision, and the
  // first edit must survive it.
  other.payload["note"] = "다른 내용";
  auto j = f.journal();
  EXPECT_EQ(code_of(stage_edit(j, other)), "STORAGE_EDIT_COLLISION");
  EXPECT_EQ(read_text(f.staged_file(1)), stored);
}

TEST(StageEdit, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(JournalFixture&, Edit&)> arrange;
    const char* code;
  };
  // Two cases sit on a limit. The session runs for 300'000 ms, so a clock at kNow + 300'000 has
  // just reached the deadline and counts as expired. The note of 8'388'608 characters fills 8 MiB
  // by itself, so the members around it push the edit over.
  const std::vector<Case> cases = {
      {"another actor", [](JournalFixture&, Edit& e) { e.actorId = "STAFF-2"; },
       "STORAGE_EDIT_AUTH_REQUIRED"},
      {"another store", [](JournalFixture&, Edit& e) { e.storeId = "STORE-2"; },
       "STORAGE_EDIT_AUTH_REQUIRED"},
      {"session expired", [](JournalFixture& f, Edit&) { f.now = kNow + 300'000; },
       "STORAGE_EDIT_AUTH_REQUIRED"},
      {"signed out", [](JournalFixture& f, Edit&) { clear_edit_session(f.slot); },
       "STORAGE_EDIT_AUTH_REQUIRED"},
      {"invalid kind", [](JournalFixture&, Edit& e) { e.kind = "Care"; }, "STORAGE_EDIT_INVALID"},
      {"payload no object", [](JournalFixture&, Edit& e) { e.payload = nlohmann::json::array(); },
       "STORAGE_EDIT_INVALID"},
      {"over 8 MiB",
       [](JournalFixture&, Edit& e) { e.payload["note"] = std::string(8'388'608, 'x'); },
       "STORAGE_EDIT_TOO_LARGE"},
      {"journal lock failed",
       [](JournalFixture& f, Edit&) {
         // The guard is released when the lambda ends. The later STORAGE_BUSY therefore comes from
         // the failed mark and not from a lock still held.
         auto guard = f.lock.lock();
         guard->mark_failed();
       },
       "STORAGE_BUSY"},
      {"restart due", [](JournalFixture& f, Edit&) { f.active->restart_required = true; },
       "STORAGE_EDIT_RESTART_REQUIRED"},
  };
  for (const auto& c : cases) {
    JournalFixture f;
    Edit edit = make_edit(1);
    // Runs before the journal is built and the edit is staged, so a case may change the fixture,
    // the edit or both.
    c.arrange(f, edit);
    auto j = f.journal();
    EXPECT_EQ(code_of(stage_edit(j, edit)), c.code) << c.name;
    EXPECT_FALSE(fs::exists(f.staged_file(1))) << c.name;
  }
}

TEST(StageEdit, WorksWhileTheVolumeIsUnpluggedButNothingElseDoes) {
  JournalFixture f;
  auto staged = f.stage(1);
  ASSERT_TRUE(staged);
  f.unplug();
  // Staging needs the PC side only, so work can go on while the volume is away.
  EXPECT_TRUE(f.stage(2));
  auto j = f.journal();
  // The receipt dates from before the unplugging and is valid, so the refusals below come from the
  // missing volume.
  const auto receipt = JournalFixture::receipt_of(*staged);
  EXPECT_EQ(code_of(list_pending_edits(j, kDatabase)), "STORAGE_VOLUME_MISSING");
  EXPECT_EQ(code_of(list_retained_edits(j, kDatabase)), "STORAGE_VOLUME_MISSING");
  EXPECT_EQ(code_of(acknowledge_edit(j, receipt, JournalFixture::commit_of(*staged))),
            "STORAGE_VOLUME_MISSING");
  EXPECT_EQ(code_of(retain_edit(j, receipt, true)), "STORAGE_VOLUME_MISSING");
  // The staged copy must survive the failed calls, or the edit would be lost before it reached the
  // volume.
  EXPECT_TRUE(fs::exists(f.staged_file(1)));
}

TEST(StageEdit, PcModeHasNoJournal) {
  storage::testing::WorkspaceFixture pc(false);
  auto probe = std::make_shared<storage::testing::FakeProbe>();
  auto active = storage::load_active_storage(pc.local, probe);
  storage::ActiveStorageEditVolume volume(*active);
  // Lends its signed-in session, key and lock, so the volume without an external workspace is the
  // one thing that differs from a stage that works.
  JournalFixture f;
  EditJournal j{volume, f.key.get(), *f.io, f.slot, f.lock, [] { return kNow; }};
  EXPECT_EQ(code_of(stage_edit(j, make_edit(1))), "STORAGE_EDIT_NOT_EXTERNAL");
}

TEST(AcknowledgeEdit, CopiesTheStagedBytesToTheVolumeAndRemovesThePcCopy) {
  JournalFixture f;
  auto staged = f.stage(1);
  ASSERT_TRUE(staged);
  // Read beforehand, because the acknowledge removes this file.
  const std::string staged_bytes = read_text(f.staged_file(1));
  auto j = f.journal();
  const auto receipt = JournalFixture::receipt_of(*staged);
  const auto commit = JournalFixture::commit_of(*staged);
  auto reply = acknowledge_edit(j, receipt, commit);
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ(*reply,
            (nlohmann::json{
                {"originalOnDas", true}, {"status", "applied"}, {"temporaryPcCopyRemoved", true}}));
  EXPECT_FALSE(fs::exists(f.staged_file(1)));
  // The volume receives the same encrypted bytes, not a newly encrypted or readable copy.
  EXPECT_EQ(read_text(f.recovered_dir() / (edit_id(1) + ".json")), staged_bytes);
  // The acknowledgement is compared as text: its members are sorted at every level, and it holds
  // the commit and the receipt in full. The interrupted-acknowledge test depends on these bytes
  // being repeatable.
  EXPECT_EQ(read_text(f.recovered_dir() / (edit_id(1) + ".ack.json")),
            R"({"commit":{"database":"quorvane-clinic","digest":")" +
                receipt["digest"].get<std::string>() + R"(","durability":"strict","id":")" +
                edit_id(1) + R"(","workspaceId":")" + kWorkspaceId + R"("},"receipt":{"digest":")" +
                receipt["digest"].get<std::string>() + R"(","id":")" + edit_id(1) +
                R"(","workspaceId":")" + kWorkspaceId + R"("},"schema":"QV-STAGED-EDIT-1"})");
  // Once more: the staged file is gone.
  EXPECT_EQ(code_of(acknowledge_edit(j, receipt, commit)), "STORAGE_PATH_UNAVAILABLE");
}

// Stage and acknowledge each ask for the staged-edit folder once: the cleanup
// guard is looked for in the folder the action goes on to use. Stage's write
// applies the path rule to the folder once more on its own, just before it
// creates its file there.
TEST(JournalActions, StageAndAcknowledgeAskForTheStagedEditFolderOnce) {
  JournalFixture f;
  // Staged before the counting volume is put in, so the figures are for a folder that already
  // exists.
  ASSERT_TRUE(f.stage(1));
  PathCheckingVolume volume(*f.volume);
  EditJournal j{volume, f.key.get(), *f.io, f.slot, f.lock, [] { return kNow; }};
  auto checks_of = [&](const fs::path& path) {
    return std::count(volume.checked.begin(), volume.checked.end(), path);
  };
  const fs::path edits = f.workspace.control / "encrypted-edits";
  struct Case {
    const char* name;
    std::function<bool()> action;
    long staged_folder_checks;
  };
  // Filled by the stage case and read by the acknowledge case, so the two must run in this order.
  nlohmann::json reply;
  const Case cases[] = {
      {"stage",
       [&] {
         auto staged = stage_edit(j, make_edit(2));
         if (staged) reply = *staged;
         return staged.has_value();
       },
       2},
      {"acknowledge",
       [&] {
         return acknowledge_edit(j, JournalFixture::receipt_of(reply),
                                 JournalFixture::commit_of(reply))
             .has_value();
       },
       1},
  };
  for (const auto& c : cases) {
    // Clears the previous action's paths, so each count belongs to one action.
    volume.checked.clear();
    ASSERT_TRUE(c.action()) << c.name;
    EXPECT_EQ(checks_of(edits), 1) << c.name;
    EXPECT_EQ(checks_of(f.staged_dir()), c.staged_folder_checks) << c.name;
    // Stage does not check the file's own path through the volume, while acknowledge checks it
    // twice. The name is compared as a std::string, since comparing two char pointers would
    // compare addresses.
    EXPECT_EQ(checks_of(f.staged_file(2)), c.name == std::string("stage") ? 0 : 2) << c.name;
  }
}

// Counts the openings for reading of one file, and may replace its bytes just
// before the `replace_at`-th opening.
class StagedFileReads : public platform::FileIoWrapper {
 public:
  explicit StagedFileReads(fs::path watched)
      : FileIoWrapper(platform::system_file_io()), watched_(std::move(watched)) {}
  Result<platform::UniqueFd> open_for_reading(const fs::path& p, platform::Links links) override {
    // The path is tested first, so other files do not move the counter. A `replace_at` of 0 never
    // matches, because the counter is at least 1 when compared.
    if (p == watched_ && ++opened == replace_at) {
      // The temporary stream closes at the end of this statement, so the new bytes are in the file
      // before it is opened below.
      std::ofstream(watched_, std::ios::binary | std::ios::trunc) << replacement;
    }
    return FileIoWrapper::open_for_reading(p, links);
  }
  // Left public so that a test can set it back to 0 after its preparation and count the action
  // alone.
  int opened = 0;
  int replace_at = 0;
  std::string replacement;

 private:
  fs::path watched_;
};

TEST(AcknowledgeEdit, TheStagedFileIsReadOnceToCheckItAndOnceBeforeItsRemoval) {
  JournalFixture f;
  StagedFileReads reads(f.staged_file(1));
  // Set before staging, so reads made by stage itself are counted too.
  f.io = &reads;
  auto staged = f.stage(1);
  ASSERT_TRUE(staged) << staged.error().code;
  // The durable write compared the file with the record it wrote: staging
  // does not read it again.
  EXPECT_EQ(reads.opened, 0);
  auto j = f.journal();
  ASSERT_TRUE(
      acknowledge_edit(j, JournalFixture::receipt_of(*staged), JournalFixture::commit_of(*staged)));
  // One opening to check the record against the receipt and one just before the removal, to see
  // that it is still the same file.
  EXPECT_EQ(reads.opened, 2);
  EXPECT_FALSE(fs::exists(f.staged_file(1)));
}

// A staged file replaced between the first reading of acknowledge or retain
// and its removal stays, and is answered as its load answers: only other
// bytes that still load as an edit are a collision.
TEST(AcknowledgeAndRetain, AStagedFileReplacedBeforeItsRemovalStaysAndAnswersItsLoad) {
  // A record of this workspace protected by another user's key.
  const std::string foreign_record = [] {
    // Another fixture has another key file but the same workspace id, so its record fails at the
    // decryption and not at the workspace comparison.
    JournalFixture g;
    EXPECT_TRUE(g.stage(1));
    return read_text(g.staged_file(1));
  }();
  // The file's own record with one member changed.
  const auto with_member = [](std::string member, std::string value) {
    // Captures by value, since the returned function is used after this call and its parameters
    // are gone.
    return [member, value](JournalFixture&, const std::string& s) {
      auto record = nlohmann::json::parse(s);
      record[member] = value;
      // ordered_json keeps the record's own member order. A plain json value would move ciphertext
      // to the front, and the case would then differ in more than the one member.
      return nlohmann::ordered_json{{"schema", record["schema"]},
                                    {"workspaceId", record["workspaceId"]},
                                    {"ciphertext", record["ciphertext"]}}
          .dump();
    };
  };
  // A record of this workspace and key around `plain`.
  const auto protected_text = [](JournalFixture& f, const std::string& plain) {
    // Encrypts with the fixture's own key and wraps the result in a proper record, so every outer
    // layer loads and only the plaintext inside is at fault.
    auto j = f.journal();
    auto blob = protect_edit_payload(j, plain, kWorkspaceId, true);
    EXPECT_TRUE(blob);
    auto record = serialize_protected_edit(ProtectedEdit{
        std::string(kStagedEditSchema), kWorkspaceId, encode_edit_ciphertext(std::move(*blob))});
    EXPECT_TRUE(record);
    return *record;
  };
  struct Case {
    const char* name;
    std::function<std::string(JournalFixture&, const std::string&)> replace;
    const char* code;
  };
  // The first two replacements still load as edits and are answered as collisions: a trailing
  // space is legal after JSON, and edit 2 is a real staged record. The others fail to load and
  // give the code of that failure; cutting one byte, for example, removes the closing brace.
  const Case cases[] = {
      {"one byte longer, still a record",
       [](JournalFixture&, const std::string& s) { return s + " "; }, "STORAGE_EDIT_COLLISION"},
      {"another edit staged here",
       [](JournalFixture& f, const std::string&) {
         EXPECT_TRUE(f.stage(2));
         return read_text(f.staged_file(2));
       },
       "STORAGE_EDIT_COLLISION"},
      {"one byte shorter",
       [](JournalFixture&, const std::string& s) { return s.substr(0, s.size() - 1); },
       "STORAGE_EDIT_INVALID"},
      {"not a staged record",
       [](JournalFixture&, const std::string& s) { return std::string(s.size(), 'x'); },
       "STORAGE_EDIT_INVALID"},
      {"a plaintext that is no edit",
       [&](JournalFixture& f, const std::string&) { return protected_text(f, R"({"id":1})"); },
       "STORAGE_EDIT_INVALID"},
      {"another schema tag", with_member("schema", "QV-STAGED-EDIT-2"),
       "STORAGE_EDIT_WORKSPACE_MISMATCH"},
      {"another workspace", with_member("workspaceId", "another-workspace"),
       "STORAGE_EDIT_WORKSPACE_MISMATCH"},
      {"over the staged file's limit",
       [](JournalFixture&, const std::string& s) {
         // Pads with spaces to one byte over the limit. The JSON itself stays well formed, so the
         // size is what refuses it.
         return s + std::string(kJournalFileMaxBytes + 1 - s.size(), ' ');
       },
       "STORAGE_EDIT_TOO_LARGE"},
      {"another user's protection",
       [&](JournalFixture&, const std::string&) { return foreign_record; },
       "STORAGE_EDIT_PROTECTION_FAILED"},
      {"a cleaned record",
       [&](JournalFixture& f, const std::string&) {
         // Protected with the right key, so it decrypts; its inner schema tag is what separates it
         // from the case of a plaintext that is no edit and gives it a code of its own.
         return protected_text(f, R"({"schema":"QV-CLEANED-EDIT-1"})");
       },
       "STORAGE_EDIT_CUSTOMER_CLEANUP"},
  };
  for (const bool retain : {false, true}) {
    for (const auto& c : cases) {
      const std::string name = std::string(retain ? "retain: " : "acknowledge: ") + c.name;
      JournalFixture f;
      StagedFileReads reads(f.staged_file(1));
      f.io = &reads;
      auto staged = f.stage(1);
      ASSERT_TRUE(staged) << name;
      // The action reads the file to check it, then again just before removing it.
      reads.replacement = c.replace(f, read_text(f.staged_file(1)));
      // Preparing a case may already have used the wrapper, so the count starts again here, right
      // before the action.
      reads.opened = 0;
      // The first opening sees the genuine record and passes the checks. The second finds the
      // replacement, as if the file had changed halfway through the action.
      reads.replace_at = 2;
      auto j = f.journal();
      const auto receipt = JournalFixture::receipt_of(*staged);
      auto answer = retain ? retain_edit(j, receipt, true)
                           : acknowledge_edit(j, receipt, JournalFixture::commit_of(*staged));
      EXPECT_EQ(code_of(answer), c.code) << name;
      EXPECT_EQ(reads.opened, 2) << name;
      // The replaced file must stay byte for byte, because deleting it would destroy content that
      // the action has not copied to the volume.
      EXPECT_EQ(read_text(f.staged_file(1)), reads.replacement) << name;
    }
  }
}

TEST(AcknowledgeEdit, DisagreementsAreRefusedAndWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&, nlohmann::json&)> change;
    const char* code;
  };
  // Most cases change one side, so receipt and commit disagree with each other. The all-zero
  // digest is set on both, so that refusal can come only from comparing with the staged edit. An
  // id that is no UUID is invalid rather than a missing path, while edit_id(9) has the right form
  // on both sides and fails because no such file exists.
  const std::vector<Case> cases = {
      {"durability relaxed", [](auto&, auto& c) { c["durability"] = "relaxed"; },
       "STORAGE_EDIT_ACK_MISMATCH"},
      {"durability missing", [](auto&, auto& c) { c.erase("durability"); },
       "STORAGE_EDIT_ACK_MISMATCH"},
      {"commit of another id", [](auto&, auto& c) { c["id"] = edit_id(2); },
       "STORAGE_EDIT_ACK_MISMATCH"},
      {"commit digest upper case",
       [](auto&, auto& c) {
         std::string d = c["digest"];
         // The cast is needed because std::toupper is undefined for negative char values. The
         // digest keeps its meaning as a hex number, so the refusal shows that digests are
         // compared as exact text.
         for (auto& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         c["digest"] = d;
       },
       "STORAGE_EDIT_ACK_MISMATCH"},
      {"commit of another database", [](auto&, auto& c) { c["database"] = "quorvane-other"; },
       "STORAGE_EDIT_ACK_MISMATCH"},
      {"commit of another workspace",
       [](auto&, auto& c) { c["workspaceId"] = std::string(32, 'f'); },
       "STORAGE_EDIT_ACK_MISMATCH"},
      {"commit null", [](auto&, auto& c) { c = nullptr; }, "STORAGE_EDIT_ACK_MISMATCH"},
      {"receipt of another workspace",
       [](auto& r, auto&) { r["workspaceId"] = std::string(32, 'f'); },
       "STORAGE_EDIT_ACK_MISMATCH"},
      {"receipt digest of another edit",
       [](auto& r, auto& c) { r["digest"] = c["digest"] = std::string(64, '0'); },
       "STORAGE_EDIT_ACK_MISMATCH"},
      {"receipt id no UUID", [](auto& r, auto&) { r["id"] = "../../etc/passwd"; },
       "STORAGE_EDIT_INVALID"},
      {"receipt id a number", [](auto& r, auto&) { r["id"] = 1; }, "STORAGE_EDIT_INVALID"},
      {"receipt of an edit never staged", [](auto& r, auto& c) { r["id"] = c["id"] = edit_id(9); },
       "STORAGE_PATH_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    JournalFixture f;
    auto staged = f.stage(1);
    ASSERT_TRUE(staged);
    auto receipt = JournalFixture::receipt_of(*staged);
    auto commit = JournalFixture::commit_of(*staged);
    c.change(receipt, commit);
    auto j = f.journal();
    EXPECT_EQ(code_of(acknowledge_edit(j, receipt, commit)), c.code) << c.name;
    EXPECT_TRUE(fs::exists(f.staged_file(1))) << c.name;
    // A refusal must come before the copy to the volume, or a recovered edit would stand there
    // without an agreed commit.
    EXPECT_FALSE(fs::exists(f.recovered_dir() / (edit_id(1) + ".json"))) << c.name;
  }
}

TEST(AcknowledgeEdit, AnInterruptedAcknowledgeIsCompletedByTheSameCallOnly) {
  JournalFixture f;
  auto staged = f.stage(1);
  ASSERT_TRUE(staged);
  const auto receipt = JournalFixture::receipt_of(*staged);
  const auto commit = JournalFixture::commit_of(*staged);
  // An acknowledge that stopped after both files were written.
  const fs::path kept = f.workspace.temp / "kept.json";
  fs::copy_file(f.staged_file(1), kept);
  auto j = f.journal();
  ASSERT_TRUE(acknowledge_edit(j, receipt, commit));
  // Putting the staged file back leaves it beside the recovered copy and the acknowledgement,
  // which is the state of an acknowledge that stopped just before its last step.
  fs::copy_file(kept, f.staged_file(1));
  const auto ack_time = fs::last_write_time(f.recovered_dir() / (edit_id(1) + ".ack.json"));

  // Another commit that still agrees: the acknowledgement holds other bytes.
  auto other = commit;
  // The added member contradicts nothing in the receipt, but it changes the acknowledgement's
  // bytes, so it collides with the one already written.
  other["appliedAt"] = "2026-03-01T00:01:00Z";
  EXPECT_EQ(code_of(acknowledge_edit(j, receipt, other)), "STORAGE_EDIT_COLLISION");
  EXPECT_TRUE(fs::exists(f.staged_file(1)));

  ASSERT_TRUE(acknowledge_edit(j, receipt, commit));
  EXPECT_FALSE(fs::exists(f.staged_file(1)));
  // The unchanged time shows that the repeated call accepted the existing acknowledgement and did
  // not write it again.
  EXPECT_EQ(fs::last_write_time(f.recovered_dir() / (edit_id(1) + ".ack.json")), ack_time);
}

TEST(RetainEdit, NeedsTheJsonTrueAsConfirmation) {
  JournalFixture f;
  auto staged = f.stage(1);
  ASSERT_TRUE(staged);
  auto j = f.journal();
  const auto receipt = JournalFixture::receipt_of(*staged);
  EXPECT_EQ(code_of(retain_edit(j, receipt, false)), "STORAGE_CONFIRM_REQUIRED");
  // Checked before the lock: a failed journal lock does not hide it.
  f.lock.lock()->mark_failed();
  EXPECT_EQ(code_of(retain_edit(j, receipt, false)), "STORAGE_CONFIRM_REQUIRED");
  // With the confirmation given, the call gets as far as the lock and reports its failure.
  EXPECT_EQ(code_of(retain_edit(j, receipt, true)), "STORAGE_BUSY");
}

TEST(RetainEdit, WritesTheReadableRecordAndRemovesThePcCopy) {
  JournalFixture f;
  auto staged = f.stage(1);
  ASSERT_TRUE(staged);
  auto j = f.journal();
  const auto receipt = JournalFixture::receipt_of(*staged);
  auto reply = retain_edit(j, receipt, true);
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ(*reply, (nlohmann::json{{"id", edit_id(1)}, {"status", "retained_not_applied"}}));
  EXPECT_FALSE(fs::exists(f.staged_file(1)));
  const auto record = nlohmann::json::parse(read_text(f.retained_dir() / (edit_id(1) + ".json")));
  // The record is plain JSON with the whole edit inside, so it can be read without the key. The
  // receipt is kept in it, and reviewedBy and storeId match the signed-in session.
  EXPECT_EQ(record, (nlohmann::json{{"edit", edit_to_value(make_edit(1))},
                                    {"receipt", receipt},
                                    {"reviewedBy", "STAFF-1"},
                                    {"schema", "QV-STAGED-EDIT-1"},
                                    {"status", "retained_not_applied"},
                                    {"storeId", "STORE-1"}}));

  auto listed = list_retained_edits(j, kDatabase);
  ASSERT_TRUE(listed) << listed.error().code;
  ASSERT_EQ((*listed)["items"].size(), 1u);
  const auto& item = (*listed)["items"][0];
  // The list returns the stored record whole, with nothing added or left out.
  EXPECT_EQ(item, (nlohmann::json{{"edit", edit_to_value(make_edit(1))},
                                  {"receipt", receipt},
                                  {"reviewedBy", "STAFF-1"},
                                  {"schema", "QV-STAGED-EDIT-1"},
                                  {"status", "retained_not_applied"},
                                  {"storeId", "STORE-1"}}));
}

TEST(ListEdits, ThePendingListIsTheSessionsEditsOfTheDatabaseOldestFirst) {
  JournalFixture f;
  // Staged out of order, with 3 and 2 sharing one creation time. The expected result 2, 3, 1
  // therefore needs the time as first key and the id to settle the tie.
  const std::vector<std::pair<int, const char*>> staged = {
      {3, "2026-03-01T00:00:03Z"}, {1, "2026-03-01T00:00:05Z"}, {2, "2026-03-01T00:00:03Z"}};
  for (const auto& [n, created] : staged) {
    auto j = f.journal();
    ASSERT_TRUE(stage_edit(j, make_edit(n, created)));
  }
  // Another staff member's edit and another database's edit in the same folder.
  apply_app_session_state("suite-activity", session_result("STAFF-2"), f.slot);
  {
    // The session was switched first, since stage refuses an edit whose actor is not the one
    // signed in.
    auto j = f.journal();
    ASSERT_TRUE(stage_edit(j, make_edit(4, "2026-03-01T00:00:00Z", "STAFF-2")));
    auto other_db = make_edit(5);
    other_db.actorId = "STAFF-2";
    other_db.database = "quorvane-other";
    ASSERT_TRUE(stage_edit(j, other_db));
  }
  // Back to STAFF-1, as the list shows the edits of whoever is signed in when it is called.
  apply_app_session_state("suite-activity", session_result(), f.slot);
  // Leftover temporary twins and other names are not journal records.
  write_text(f.staged_dir() / (edit_id(7) + ".writing"), "partial");
  // The extension is matched with its case, so .JSON is passed over and its content does not fail
  // the list.
  write_text(f.staged_dir() / "notes.JSON", "{}");

  auto j = f.journal();
  auto listed = list_pending_edits(j, kDatabase);
  ASSERT_TRUE(listed) << listed.error().code;
  std::vector<std::string> ids;
  for (const auto& item : (*listed)["items"]) {
    ids.push_back(item["edit"]["id"]);
    EXPECT_EQ(item.size(), 2u) << item.dump();  // `edit` and `receipt`
    EXPECT_EQ(item["receipt"]["workspaceId"], kWorkspaceId);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{edit_id(2), edit_id(3), edit_id(1)}));
}

TEST(ListEdits, CappedAtTwoHundredItemsInOrder) {
  JournalFixture f;
  for (int n = 1; n <= 250; ++n) {
    auto j = f.journal();
    char created[32];
    // Gives each edit its own second: n = 250 becomes 00:04:10. The fixed width makes text order
    // equal time order, and 20 characters with the closing zero fit the buffer.
    std::snprintf(created, sizeof created, "2026-03-01T00:%02d:%02dZ", n / 60, n % 60);
    ASSERT_TRUE(stage_edit(j, make_edit(n, created)));
  }
  auto j = f.journal();
  auto listed = list_pending_edits(j, kDatabase);
  ASSERT_TRUE(listed);
  const auto& items = (*listed)["items"];
  ASSERT_EQ(items.size(), 200u);
  // Which 200 depends on the folder's order; that they come oldest first does not.
  for (std::size_t i = 1; i < items.size(); ++i) {
    // Strictly less is right here because no two of the edits share a creation time.
    EXPECT_LT(items[i - 1]["edit"]["createdAt"].get<std::string>(),
              items[i]["edit"]["createdAt"].get<std::string>());
  }
}

TEST(ListEdits, EmptyAndDamagedJournals) {
  JournalFixture f;
  auto j = f.journal();
  EXPECT_EQ(*list_pending_edits(j, kDatabase),
            (nlohmann::json{{"items", nlohmann::json::array()}}));
  EXPECT_EQ(*list_retained_edits(j, kDatabase),
            (nlohmann::json{{"items", nlohmann::json::array()}}));
  // Listing an empty journal must not create the folder; it appears with the first stage.
  EXPECT_FALSE(fs::exists(f.workspace.control / "encrypted-edits"));

  // One staged edit that no longer validates fails the whole list.
  ASSERT_TRUE(stage_edit(j, make_edit(1)));
  ASSERT_TRUE(stage_edit(j, make_edit(2)));
  const std::string good_bytes = read_text(f.staged_file(2));
  // Re-protect an invalid edit under the first file's name through the
  // journal's own pieces.
  auto invalid = make_edit(1);
  // Breaks one validation rule only. The edit still serialises and encrypts, so the fault comes to
  // light when the list validates what it has read.
  invalid.windowId = "Main";
  auto plain = serialize_edit(invalid);
  ASSERT_TRUE(plain);
  auto blob = protect_edit_payload(j, *plain, kWorkspaceId, true);
  ASSERT_TRUE(blob);
  auto record = serialize_protected_edit(
      {"QV-STAGED-EDIT-1", kWorkspaceId, encode_edit_ciphertext(std::move(*blob))});
  ASSERT_TRUE(record);
  write_text(f.staged_file(1), *record);
  // Edit 2 is sound, yet it is not returned either: the damage is reported and not hidden behind a
  // shorter list.
  EXPECT_EQ(code_of(list_pending_edits(j, kDatabase)), "STORAGE_EDIT_INVALID");
  // The failed list leaves the sound record as it was, so it can still be read once the damaged
  // file is dealt with.
  EXPECT_EQ(read_text(f.staged_file(2)), good_bytes);
}

}  // namespace
}  // namespace qv::journal
