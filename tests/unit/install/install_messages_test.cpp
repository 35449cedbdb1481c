// The install line records: exact written forms and the strict readers.
#include "install/install_messages.h"

#include <gtest/gtest.h>

#include "support/install_plan_fixture.h"

namespace qv::install {
namespace {

using nlohmann::json;

// Sixty-four lower-case hex digits. The length matters to the envelope test, which overwrites it
// in place with 64 upper-case ones.
const std::string kNonce(64, 'f');

// The fixture goes through text and the strict parser because the plan reader takes a parsed
// value. Neither result is tested before it is dereferenced, so the fixture must stay readable.
InstallPlan valid_plan() {
  auto value = common::parse_strict(test::valid_plan_json().dump(), common::ReadLimits{1 << 20});
  return *read_install_plan(*value);
}

TEST(InstallMessages, SignalReading) {
  const std::string s = "\"schema\":\"QV-WINDOWS-INSTALL-IPC-1\"";
  const std::string n = "\"nonce\":\"" + kNonce + "\"";
  const std::string k = "\"kind\":\"READY\"";
  // The object rows vary the same members, so order, count, spelling and trailing characters are
  // tried separately. Order is free and an array of three values reads too, but a member that is
  // missing, repeated, null or added is refused. After the closing brace, spaces and a CR are
  // tolerated while an x is not.
  const struct {
    const char* name;
    std::string line;
    bool reads;
  } cases[] = {
      {"written order", "{" + s + "," + n + "," + k + "}", true},
      {"kind, nonce, schema", "{" + k + "," + n + "," + s + "}", true},
      {"positional", "[\"QV-WINDOWS-INSTALL-IPC-1\",\"" + kNonce + "\",\"READY\"]", true},
      {"positional of two", "[\"QV-WINDOWS-INSTALL-IPC-1\",\"" + kNonce + "\"]", false},
      {"a fourth member", "{" + s + "," + n + "," + k + ",\"x\":1}", false},
      {"kind twice", "{" + s + "," + n + "," + k + "," + k + "}", false},
      {"no kind", "{" + s + "," + n + "}", false},
      {"a null kind", "{" + s + "," + n + ",\"kind\":null}", false},
      {"followed by spaces and CR", "{" + s + "," + n + "," + k + "}  \r", true},
      {"followed by another character", "{" + s + "," + n + "," + k + "}x", false},
      {"a Schema in other case", "{\"Schema\":\"QV-WINDOWS-INSTALL-IPC-1\"," + n + "," + k + "}",
       false},
      {"not JSON", "READY", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_signal(c.line).has_value(), c.reads) << c.name;
  }
}

TEST(InstallMessages, ReadyReading) {
  // The preparation, job and evidence values use different letters, so two swapped fields would
  // show in the exact text compared below. The pid is 2^32-1, the largest 32-bit value, which lets
  // the first row below step just past the range.
  const Ready ready{std::string(kInstallStartupSchema),
                    kNonce,
                    std::string(64, 'a'),
                    std::string(64, 'b'),
                    "op-1",
                    std::string(64, 'c'),
                    4'294'967'295U,
                    133'801'234'567'890'123ULL};
  const auto text = serialize_ready(ready);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\"schema\":\"QV-WINDOWS-INSTALL-STARTUP-1\",\"nonce\":\"" + kNonce +
                       "\",\"preparationId\":\"" + std::string(64, 'a') + "\",\"jobId\":\"" +
                       std::string(64, 'b') + "\",\"operationId\":\"op-1\",\"evidenceHash\":\"" +
                       std::string(64, 'c') +
                       "\",\"pid\":4294967295,\"created\":133801234567890123}");
  ASSERT_TRUE(read_ready(*text).has_value());
  EXPECT_EQ(*read_ready(*text), ready);

  // Edits the first match in a fresh copy of the written line. The text to replace must occur in
  // it: otherwise find gives npos and replace throws std::out_of_range.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string line = *text;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  // Range and form are both checked: 4294967296 is one too large for the pid, while 1e3 and 12.0
  // are whole numbers refused for how they are written. The evidenceHash row also removes the
  // leading comma, so the line stays well-formed JSON and only the missing member can fail it.
  const struct {
    const char* name;
    std::string line;
    bool reads;
  } cases[] = {
      {"pid 2^32", replaced("4294967295", "4294967296"), false},
      {"pid -1", replaced("4294967295", "-1"), false},
      {"pid 12.0", replaced("4294967295", "12.0"), false},
      {"created 2^64-1", replaced("133801234567890123", "18446744073709551615"), true},
      {"created 2^64", replaced("133801234567890123", "18446744073709551616"), false},
      {"created 1e3", replaced("133801234567890123", "1e3"), false},
      {"a text pid", replaced("4294967295", "\"1\""), false},
      {"no evidenceHash", replaced(",\"evidenceHash\":\"" + std::string(64, 'c') + "\"", ""),
       false},
      {"an extra requestId", replaced("{", "{\"requestId\":\"x\","), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_ready(c.line).has_value(), c.reads) << c.name;
  }
  // A present-day creation time (above 2^53) survives every digit.
  auto big = read_ready(replaced("133801234567890123", "18446744073709551615"));
  ASSERT_TRUE(big.has_value());
  // As a double, 2^64-1 would round up to 2^64, so this equality holds only if the number stays an
  // integer throughout.
  EXPECT_EQ(big->created, 18'446'744'073'709'551'615ULL);
}

TEST(InstallMessages, EnvelopesRoundTripWithTheirNestedRecordsInOrder) {
  const InstallIpcEnvelope envelope{
      std::string(kInstallIpcSchema), kNonce,
      ParentIdentity{4242, 133'801'234'567'890'123ULL,
                     "C:\\Users\\김민지\\AppData\\Local\\Quorvane\\quorvane-charting-demo.exe"},
      valid_plan()};
  const auto text = serialize_install_ipc_envelope(envelope);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with(
      "{\"schema\":\"QV-WINDOWS-INSTALL-IPC-1\",\"nonce\":\"" + kNonce +
      "\",\"parent\":{\"pid\":4242,\"created\":133801234567890123,\"image\":\"C:\\\\Users\\\\김민지"
      "\\\\AppData\\\\Local\\\\Quorvane\\\\quorvane-charting-demo.exe\"},\"plan\":{"));
  // One record has to fit on one line. The check for spaces works because no value in this
  // envelope contains one, unlike the Program Files path in the startup envelope below.
  EXPECT_EQ(text->find_first_of(" \n\r"), std::string::npos);
  auto back = read_install_ipc_envelope(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->parent, envelope.parent);
  EXPECT_EQ(back->nonce, kNonce);
  EXPECT_TRUE(common::strict_equal(*serialize_install_plan(back->plan),
                                   *serialize_install_plan(envelope.plan)));

  // An upper-case nonce still reads; refusing it is the receiver's check.
  std::string upper = *text;
  upper.replace(upper.find(kNonce), 64, std::string(64, 'F'));
  EXPECT_TRUE(read_install_ipc_envelope(upper).has_value());
  // A plan that does not read fails the envelope.
  std::string bad_plan = *text;
  // Changing one letter's case leaves the plan without its version and with an unknown member
  // instead.
  bad_plan.replace(bad_plan.find("\"version\""), 9, "\"Version\"");
  EXPECT_FALSE(read_install_ipc_envelope(bad_plan).has_value());
  // A parent with a fourth member fails the envelope.
  std::string bad_parent = *text;
  bad_parent.replace(bad_parent.find("\"pid\":4242"), 10, "\"pid\":4242,\"ppid\":1");
  EXPECT_FALSE(read_install_ipc_envelope(bad_parent).has_value());

  const StartupEnvelope startup{
      std::string(kInstallStartupSchema), kNonce,
      ParentIdentity{7, 8, "C:\\qv\\installation-x\\qv-update-helper.exe"},
      "C:\\Program Files\\Quorvane\\quorvane-charting-demo.exe", valid_plan()};
  const auto startup_text = serialize_startup_envelope(startup);
  ASSERT_TRUE(startup_text.has_value());
  EXPECT_NE(startup_text->find("\"parent\":{\"pid\":7,\"created\":8,\"image\":"),
            std::string::npos);
  // The closing brace before image shows that this is the envelope's own member, written after
  // parent, and not the image inside parent.
  EXPECT_NE(startup_text->find("},\"image\":\"C:\\\\Program Files\\\\Quorvane"), std::string::npos);
  auto startup_back = read_startup_envelope(*startup_text);
  ASSERT_TRUE(startup_back.has_value());
  EXPECT_EQ(startup_back->image, startup.image);
  // The two envelopes are different records.
  EXPECT_FALSE(read_startup_envelope(*text).has_value());
  EXPECT_FALSE(read_install_ipc_envelope(*startup_text).has_value());
}

TEST(InstallMessages, APathThatIsNotUnicodeIsNotWritten) {
  // The byte 0xFF never occurs in UTF-8, so the path cannot be written as JSON text. The
  // serializer must report that with an empty result.
  InstallIpcEnvelope envelope{std::string(kInstallIpcSchema), kNonce,
                              ParentIdentity{1, 2, "C:\\bad\xFF.exe"}, valid_plan()};
  EXPECT_FALSE(serialize_install_ipc_envelope(envelope).has_value());
}

}  // namespace
}  // namespace qv::install
