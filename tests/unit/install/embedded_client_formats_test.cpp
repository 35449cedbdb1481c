/*
 * Checks how the small JSON document that states an edition's data format numbers is read, from
 * its text to the report line and the exit code. The document tests pass an application identifier
 * and an optional text to the validator and expect a report or one error code; texts with several
 * faults show which check comes first. The loader and the command-line mode get their text through
 * a lookup function that stands in for the embedded assets. The tests share just constants and
 * helper functions, so they can run in any order.
 */
#include "install/embedded_client_formats.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/digest.h"
#include "config/app_config.h"

namespace qv::install {
namespace {

using nlohmann::json;

// Serves as the channel whose document must say "store"; kHeadquarters is the one whose document
// must say "headquarters".
constexpr std::string_view kDemo = config::kDemoApplicationIdentifier;
constexpr std::string_view kHeadquarters = config::kHeadquartersApplicationIdentifier;

// The store edition's document, byte for byte.
const std::string kStoreDocument =
    "{\n"
    "  \"schema\": \"QV-CLIENT-FORMATS-1\",\n"
    "  \"edition\": \"store\",\n"
    "  \"formats\": {\n"
    "    \"clinicDatabase\": 16,\n"
    "    \"deviceSync\": 1,\n"
    "    \"customerWorkspace\": 1\n"
    "  }\n"
    "}\n";

// Joins the parts without escaping. schema and edition get quotes, while formats is raw JSON, so a
// caller can pass an array or an odd number form. extra lands before the closing brace and must
// bring its own leading comma.
std::string document(std::string_view schema, std::string_view edition, std::string_view formats,
                     std::string_view extra = "") {
  return "{\"schema\":\"" + std::string(schema) + "\",\"edition\":\"" + std::string(edition) +
         "\",\"formats\":" + std::string(formats) + std::string(extra) + "}";
}

std::string store_with_formats(std::string_view formats) {
  return document("QV-CLIENT-FORMATS-1", "store", formats);
}

// An absent optional stands for a missing document and stays distinct from an empty text, which is
// present with size 0. doc is taken by value, so the view made from it stays valid during the
// call.
std::string code_of(std::string_view identifier, std::optional<std::string> doc) {
  auto result = validate_client_formats_document(
      identifier, doc ? std::optional<std::string_view>(*doc) : std::nullopt);
  return result ? "ok" : result.error().code;
}

TEST(ClientFormats, StoreDocumentIs154BytesAndGivesTheReport) {
  // Pins the sample first: 154 appears again in the report's bytes member and in the padding sum
  // of the next test, so an edit to the sample is noticed here.
  ASSERT_EQ(kStoreDocument.size(), 154u);
  auto report = validate_client_formats_document(kDemo, kStoreDocument);
  ASSERT_TRUE(report) << report.error().code;
  const std::string line = report->dump();
  EXPECT_EQ(line.size(), 258u);
  // Members come out in alphabetical order because nlohmann's default object is sorted, so
  // customerWorkspace precedes deviceSync although the document has them the other way round. The
  // hash covers the raw text, line feeds included.
  EXPECT_EQ(line, "{\"asset\":{\"bytes\":154,\"path\":\"qv-client-formats.json\",\"sha256\":\"" +
                      common::sha256_hex(kStoreDocument) +
                      "\"},\"edition\":\"store\",\"formats\":{\"clinicDatabase\":16,"
                      "\"customerWorkspace\":1,\"deviceSync\":1},\"schema\":\"QV-EMBEDDED-CLIENT-"
                      "FORMATS-1\"}");
}

// The rows establish the order identifier, presence, size, JSON form, schema, edition, value. A
// document with several faults reports the earliest, so moving a check changes the code that some
// row expects.
TEST(ClientFormats, ChecksInTheirOrder) {
  const std::string good_formats =
      "{\"clinicDatabase\":16,\"deviceSync\":1,\"customerWorkspace\":1}";
  struct Case {
    std::string name;
    std::string_view identifier;
    std::optional<std::string> doc;
    std::string code;
  };
  // 154 bytes plus 8,038 blanks make 8,192, the largest accepted size. Arrays are read by
  // position: clinicDatabase, deviceSync, customerWorkspace. Values from 1 to 9007199254740991
  // (2^53 - 1) pass. 0 and 2^53 still read as integers and get the value code, whereas 2^64, 16.0
  // and 1e1 fail earlier, as invalid JSON form.
  const std::vector<Case> cases = {
      {"store document", kDemo, kStoreDocument, "ok"},
      {"unknown identifier before a missing document", "com.example.other", std::nullopt,
       "QV_CLIENT_FORMAT_IDENTIFIER_INVALID"},
      {"missing", kDemo, std::nullopt, "QV_CLIENT_FORMAT_ASSET_MISSING"},
      {"empty", kDemo, "", "QV_CLIENT_FORMAT_ASSET_SIZE_INVALID"},
      {"8,193 bytes before the text is read", kDemo, std::string(8193, 'x'),
       "QV_CLIENT_FORMAT_ASSET_SIZE_INVALID"},
      {"8,192 bytes pass", kDemo, kStoreDocument + std::string(8192 - 154, ' '), "ok"},
      {"trailing line feeds", kDemo, kStoreDocument + "\n\r\n\t", "ok"},
      {"formats as an array", kDemo, store_with_formats("[16,1,1]"), "ok"},
      {"whole document as an array", kDemo, "[\"QV-CLIENT-FORMATS-1\",\"store\",[16,1,1]]", "ok"},
      {"largest value", kDemo,
       store_with_formats(
           "{\"clinicDatabase\":9007199254740991,\"deviceSync\":1,\"customerWorkspace\":1}"),
       "ok"},
      {"members in another order", kDemo,
       "{\"formats\":{\"customerWorkspace\":1,\"clinicDatabase\":2,\"deviceSync\":3},"
       "\"edition\":\"store\",\"schema\":\"QV-CLIENT-FORMATS-1\"}",
       "ok"},
      {"extra top-level member", kDemo,
       document("QV-CLIENT-FORMATS-1", "store", good_formats, ",\"comment\":\"x\""),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"extra formats member", kDemo,
       store_with_formats(
           "{\"clinicDatabase\":16,\"deviceSync\":1,\"customerWorkspace\":1,\"x\":1}"),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"missing deviceSync", kDemo,
       store_with_formats("{\"clinicDatabase\":16,\"customerWorkspace\":1}"),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"member twice", kDemo,
       store_with_formats("{\"clinicDatabase\":16,\"clinicDatabase\":16,\"deviceSync\":1,"
                          "\"customerWorkspace\":1}"),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"16.0", kDemo,
       store_with_formats("{\"clinicDatabase\":16.0,\"deviceSync\":1,\"customerWorkspace\":1}"),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"\"16\"", kDemo,
       store_with_formats("{\"clinicDatabase\":\"16\",\"deviceSync\":1,\"customerWorkspace\":1}"),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"-1", kDemo,
       store_with_formats("{\"clinicDatabase\":-1,\"deviceSync\":1,\"customerWorkspace\":1}"),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"1e1", kDemo,
       store_with_formats("{\"clinicDatabase\":1e1,\"deviceSync\":1,\"customerWorkspace\":1}"),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"null value", kDemo,
       store_with_formats("{\"clinicDatabase\":null,\"deviceSync\":1,\"customerWorkspace\":1}"),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"above 64 bits", kDemo,
       store_with_formats(
           "{\"clinicDatabase\":18446744073709551616,\"deviceSync\":1,\"customerWorkspace\":1}"),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"text after the brace", kDemo, kStoreDocument + "x", "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"byte-order mark", kDemo, "\xEF\xBB\xBF" + kStoreDocument, "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"invalid UTF-8", kDemo, document("QV-CLIENT-FORMATS-1\xff", "store", good_formats),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"array of the wrong length", kDemo, store_with_formats("[16,1]"),
       "QV_CLIENT_FORMAT_JSON_INVALID"},
      {"schema in lower case", kDemo, document("qv-client-formats-1", "store", good_formats),
       "QV_CLIENT_FORMAT_SCHEMA_INVALID"},
      {"wrong in schema, edition and value: schema first", kDemo,
       document("QV-CLIENT-FORMATS-2", "headquarters",
                "{\"clinicDatabase\":0,\"deviceSync\":1,\"customerWorkspace\":1}"),
       "QV_CLIENT_FORMAT_SCHEMA_INVALID"},
      {"edition before value", kDemo,
       document("QV-CLIENT-FORMATS-1", "headquarters",
                "{\"clinicDatabase\":0,\"deviceSync\":1,\"customerWorkspace\":1}"),
       "QV_CLIENT_FORMAT_EDITION_MISMATCH"},
      {"store document in the headquarters channel", kHeadquarters, kStoreDocument,
       "QV_CLIENT_FORMAT_EDITION_MISMATCH"},
      {"headquarters document in the headquarters channel", kHeadquarters,
       document("QV-CLIENT-FORMATS-1", "headquarters", good_formats), "ok"},
      {"zero", kDemo,
       store_with_formats("{\"clinicDatabase\":16,\"deviceSync\":0,\"customerWorkspace\":1}"),
       "QV_CLIENT_FORMAT_VALUE_INVALID"},
      {"2^53", kDemo,
       store_with_formats(
           "{\"clinicDatabase\":16,\"deviceSync\":1,\"customerWorkspace\":9007199254740992}"),
       "QV_CLIENT_FORMAT_VALUE_INVALID"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(c.identifier, c.doc), c.code) << c.name;
}

TEST(ClientFormats, LoadKeepsFormatsOrNothing) {
  // The returned lambda holds its own copy of doc, so it can outlive this call. It answers just
  // the key with a leading slash; the path printed in the report has no slash and would find
  // nothing.
  auto lookup_of = [](std::optional<std::string> doc) -> EmbeddedLookup {
    return [doc](std::string_view key) -> std::optional<std::string> {
      return key == "/qv-client-formats.json" ? doc : std::nullopt;
    };
  };
  auto loaded = load_embedded_client_formats(kDemo, lookup_of(kStoreDocument));
  ASSERT_TRUE(loaded.formats);
  EXPECT_EQ(*loaded.formats, (Formats{16, 1, 1}));
  // A wrong edition, an absent asset and a document lacking its members all leave formats empty,
  // so a caller must test it before use.
  EXPECT_FALSE(load_embedded_client_formats(kHeadquarters, lookup_of(kStoreDocument)).formats);
  EXPECT_FALSE(load_embedded_client_formats(kDemo, lookup_of(std::nullopt)).formats);
  EXPECT_FALSE(load_embedded_client_formats(kDemo, lookup_of("{}")).formats);
}

TEST(ClientFormats, ModeWritesOneLineAndItsExitCode) {
  const EmbeddedLookup lookup = [](std::string_view) {
    return std::optional<std::string>(kStoreDocument);
  };
  struct Case {
    std::vector<std::string> args;
    std::string_view identifier;
    // nullopt means that the arguments do not ask for this mode, which then writes nothing; 0 and
    // 1 are exit codes and come with one line.
    std::optional<int> code;
    std::string line_start;
  };
  const std::string invalid = "{\"code\":\"QV_CLIENT_FORMAT_ARGUMENTS_INVALID\",\"ok\":false}\n";
  // The option must match in case and stand alone. With another argument before or after it, or
  // given twice, the answer is 1 with the arguments code.
  const std::vector<Case> cases = {
      {{}, kDemo, std::nullopt, ""},
      {{"--qv-other"}, kDemo, std::nullopt, ""},
      {{"--QV-CLIENT-FORMATS"}, kDemo, std::nullopt, ""},
      {{"--qv-client-formats"}, kDemo, 0, "{\"asset\":{\"bytes\":154,"},
      {{"--qv-client-formats", "x"}, kDemo, 1, invalid},
      {{"x", "--qv-client-formats"}, kDemo, 1, invalid},
      {{"--qv-client-formats", "--qv-client-formats"}, kDemo, 1, invalid},
      {{"--qv-client-formats"},
       kHeadquarters,
       1,
       "{\"code\":\"QV_CLIENT_FORMAT_EDITION_MISMATCH\",\"ok\":false}\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(run_client_formats_mode(c.identifier, lookup, c.args, out), c.code);
    const std::string written = out.str();
    // An empty line_start matches any text, so the rows without an exit code need the separate
    // check for empty output in the else branch.
    EXPECT_TRUE(written.starts_with(c.line_start)) << written;
    if (c.code) {
      EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
    } else {
      EXPECT_EQ(written, "");
    }
  }
}

TEST(ClientFormats, ModeAnswers2WhenTheLineCannotBeWritten) {
  const EmbeddedLookup lookup = [](std::string_view) {
    return std::optional<std::string>(kStoreDocument);
  };
  std::ostringstream out;
  // With badbit set each insertion fails, so even a valid report cannot get out. The answer 2
  // keeps this apart from 1, which stands for a refused document or wrong arguments.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(run_client_formats_mode(kDemo, lookup, {"--qv-client-formats"}, out), 2);
}

TEST(ClientFormats, RecordsReadStrictlyAndWriteInTheirForms) {
  EXPECT_TRUE(read_formats(json::array({1, 2, 3})));
  // An array must have the exact length; a fourth element is refused, not dropped.
  EXPECT_FALSE(read_formats(json::array({1, 2, 3, 4})));
  EXPECT_FALSE(read_formats(json::object()));
  // Names are matched by case, so CustomerWorkspace leaves the required customerWorkspace missing.
  EXPECT_FALSE(
      read_formats(json{{"clinicDatabase", 1}, {"deviceSync", 2}, {"CustomerWorkspace", 3}}));
  // 64-bit values are kept exact.
  auto big = read_formats(json::parse(
      "{\"clinicDatabase\":18446744073709551615,\"deviceSync\":2,\"customerWorkspace\":3}"));
  ASSERT_TRUE(big);
  // 2^64 - 1 is read here although validation stops at 2^53 - 1: read_formats judges the shape,
  // and the range is a separate step.
  EXPECT_EQ(big->clinic_database, 18446744073709551615ULL);
  auto runtime = read_runtime_formats(json::array({1, 2, 3, 4, 5, 6, 7}));
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->audio, 7u);
  EXPECT_FALSE(read_runtime_formats(json{{"deviceSync", 1}}));
  // The text form keeps the document's member order, while the JSON form below sorts by name.
  // deviceSync and customerWorkspace get different numbers, 1 and 2, so that a swap would show.
  EXPECT_EQ(formats_to_text(Formats{16, 1, 2}),
            "{\"clinicDatabase\":16,\"deviceSync\":1,\"customerWorkspace\":2}");
  EXPECT_EQ(formats_to_json(Formats{16, 1, 2}).dump(),
            "{\"clinicDatabase\":16,\"customerWorkspace\":2,\"deviceSync\":1}");
}

}  // namespace
}  // namespace qv::install
