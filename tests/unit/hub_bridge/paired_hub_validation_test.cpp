// Input checks of the hub commands: one table per check, one row per rule, each with
// the exact code and message the command answers.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json.h"
#include "hub_bridge/desktop_paired_hub.h"
#include "hub_bridge/paired_hub.h"

namespace qv::hub_bridge {
namespace {

using nlohmann::json;

// An expected outcome: `code` empty means the check passes.
struct Outcome {
  std::string code;
  // The exact text expected in error().detail. It is ignored when `code` is empty, because
  // expect_outcome then only asks for success.
  std::string message;
};

// Both strings are empty, and the empty `code` sends expect_outcome down its success branch. A row
// meant to fail must therefore name a code, since a message alone would still be read as a pass.
const Outcome PASS{};

// A template because the checks return Results that hold different types. It compares only success
// or failure and the error's three parts, never the value a passing check returns. Tests that care
// about that value, such as PassResults, dereference the result themselves.
template <class T>
void expect_outcome(const Result<T>& result, const Outcome& expected, const std::string& row) {
  if (expected.code.empty()) {
    // GoogleTest evaluates the streamed operands only when the expectation fails, so error() is
    // read only when the result really holds an error.
    EXPECT_TRUE(result.has_value())
        << row << ": " << result.error().code << " " << result.error().detail;
  } else {
    // A fatal assertion, because the lines after it read error(), which a passing result does not
    // hold. It returns from this helper only, so the caller's loop goes on to its next row.
    ASSERT_FALSE(result.has_value()) << row << ": passed";
    EXPECT_EQ(result.error().code, expected.code) << row;
    EXPECT_EQ(result.error().detail, expected.message) << row;
    // The payload is rebuilt from the expected code and message with the same helper the commands
    // share, so an error whose payload disagrees with its own code or text fails here even though
    // the two lines above pass.
    EXPECT_EQ(result.error().payload, command_error_payload(expected.code, expected.message))
        << row;
  }
}

// One table row for a check that takes a single JSON value. `row` is only the label printed on
// failure, so it should say which rule the input isolates.
struct JsonCase {
  std::string row;
  json input;
  Outcome expected;
};

// `Check` may be a plain function or a lambda, as long as it can be called with one json. A check
// with more parameters is wrapped in a lambda that fixes the others, as RequestProgress does. One
// failing row does not stop the rows after it.
template <class Check>
void run_table(const std::vector<JsonCase>& cases, Check check) {
  for (const JsonCase& c : cases) expect_outcome(check(c.input), c.expected, c.row);
}

// Measures the compact JSON text, without indentation or optional blanks. The size limits in these
// tests are stated in this measure, so the limit fixtures are built with it instead of with the
// length of some source text.
std::size_t serialised_size(const json& value) { return common::compact_size(value).value(); }

// A text that is `prefix` padded with `fill` to exactly `bytes` bytes.
std::string padded(std::string_view prefix, std::size_t bytes, char fill = 'a') {
  // The text starts at its full length and the prefix then overwrites its first characters, so the
  // length does not change: padded("c", 256, ' ') is one letter and 255 blanks. The prefix must
  // not be longer than `bytes`, or replace would make the text grow.
  std::string text(bytes, fill);
  text.replace(0, prefix.size(), prefix);
  return text;
}

// An object {"expected": expected, "request": request, "pad": "..."} whose compact JSON
// text is exactly `bytes` bytes.
json exchange_of_size(json expected, json request, std::size_t bytes) {
  // `pad` is put in empty at first so that its key, quotes and comma are already counted when the
  // base size is taken.
  json input{{"expected", std::move(expected)}, {"request", std::move(request)}, {"pad", ""}};
  // With two empty objects the base is 37 bytes, so a request for 16384 bytes adds 16347 letters.
  // `bytes` must be at least the base size, as the subtraction below is unsigned and would wrap.
  // The letter x needs no JSON escape, so each one adds exactly one byte.
  const std::size_t base = serialised_size(input);
  input["pad"] = std::string(bytes - base, 'x');
  return input;
}

// `times` counts pieces, not bytes or characters of the result: 1024 copies of EMOJI are 4096
// bytes and 2048 UTF-16 units. Zero times gives an empty text.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Unicode classes it as a decimal digit, yet the PIN and code checks must refuse it. It therefore
// catches a check that asks for digits in general instead of the ASCII characters 0 to 9.
const std::string FULL_WIDTH_DIGIT = "\xEF\xBC\x91";   // U+FF11, three bytes
// One character and one UTF-16 unit, but three bytes. That tells a limit in characters from one in
// bytes: 80 of them take 240 bytes and still fit the display name limit.
const std::string HANGUL = "\xEA\xB0\x80";             // U+AC00, three bytes
// Four bytes, one code point and two UTF-16 units, so it gives a different count in each measure.
// The length rows use it to pin down that the limit is in UTF-16 units.
const std::string EMOJI = "\xF0\x9F\x98\x80";          // U+1F600, two UTF-16 units
// This and the no-break space lie outside ASCII, so a trim that knows only blanks, tabs and line
// ends would leave them in place and fail the rows that use them.
const std::string IDEOGRAPHIC_SPACE = "\xE3\x80\x80";  // U+3000, white space
const std::string NO_BREAK_SPACE = "\xC2\xA0";         // U+00A0, white space
// Looks empty on screen but counts as visible text in these checks. A text made only of this
// character is neither blank nor shortened by trimming.
const std::string ZERO_WIDTH_SPACE = "\xE2\x80\x8B";   // U+200B, not white space

// ---------------------------------------------------------------------------
// Terms

TEST(PairedHubTerms, UnsignedIntegers) {
  // The values are parsed from text, because the check depends on the number type that the JSON
  // parser picks, and a C++ literal could give another type.
  EXPECT_TRUE(is_unsigned_integer(json::parse("0")));
  // 2^64 - 1, the largest value an unsigned 64-bit integer holds, so the whole range is accepted
  // here.
  EXPECT_TRUE(is_unsigned_integer(json::parse("18446744073709551615")));
  EXPECT_FALSE(is_unsigned_integer(json::parse("-1")));
  // The value is whole, but a fraction or an exponent makes the parser store a floating-point
  // number, and the stored type decides. The same holds for 1e3 on the next line.
  EXPECT_FALSE(is_unsigned_integer(json::parse("1.0")));
  EXPECT_FALSE(is_unsigned_integer(json::parse("1e3")));
  EXPECT_FALSE(is_unsigned_integer(json::parse("\"1\"")));
  // A default-constructed json is null, which is also what an optional member explicitly set to
  // null looks like to the checks.
  EXPECT_FALSE(is_unsigned_integer(json()));
  // 2^53 - 1 is the last integer of the range in which a double represents every integer exactly.
  // The next value, 2^53, is refused although it fits easily in 64 bits.
  EXPECT_TRUE(is_safe_unsigned_integer(json::parse("9007199254740991")));
  EXPECT_FALSE(is_safe_unsigned_integer(json::parse("9007199254740992")));
}

// The accepted form is 8-4-4-4-12 hex digits in either case, with 4 as the first digit of the
// third group. The fourth group starts with a or B in the accepted rows, and c is refused there.
TEST(PairedHubTerms, UuidVersion4Text) {
  EXPECT_TRUE(is_uuid_v4_text("123e4567-e89b-42d3-a456-426614174000"));
  EXPECT_TRUE(is_uuid_v4_text("123E4567-E89B-42D3-B456-426614174000"));
  EXPECT_FALSE(is_uuid_v4_text("123e4567-e89b-12d3-a456-426614174000"));  // version 1
  EXPECT_FALSE(is_uuid_v4_text("123e4567-e89b-42d3-c456-426614174000"));  // variant c
  EXPECT_FALSE(is_uuid_v4_text("{123e4567-e89b-42d3-a456-426614174000}"));
  // The first hyphen is left out and one digit is added at the end. The text thus keeps its 36
  // characters, and only a check of the hyphen positions can refuse it.
  EXPECT_FALSE(is_uuid_v4_text("123e4567e89b-42d3-a456-4266141740000"));
  // Length and hyphens are right, and only the last character is not a hex digit. This shows that
  // the check reads the text to its end.
  EXPECT_FALSE(is_uuid_v4_text("123e4567-e89b-42d3-a456-42661417400g"));
}

TEST(PairedHubTerms, Rfc3339Timestamps) {
  // The rows pin a narrower form than the RFC allows: upper-case T and Z only, no second 60, and
  // no four-digit fraction. The date must exist in the calendar: 2000 is a leap year because 400
  // divides it, while 1900 is not, as 100 divides it but 400 does not. A zone is required, either
  // Z or a signed offset with a colon and a value up to 23:59, and nothing may follow it.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"2024-02-29T23:59:59Z", true},
      {"2000-02-29T00:00:00Z", true},
      {"2024-01-01T00:00:00.123+09:00", true},
      {"2024-01-01T00:00:00.1Z", true},
      {"2024-12-31T23:59:59-23:59", true},
      {"2023-02-29T00:00:00Z", false},
      {"1900-02-29T00:00:00Z", false},
      {"2024-04-31T00:00:00Z", false},
      {"2024-00-10T00:00:00Z", false},
      {"2024-13-10T00:00:00Z", false},
      {"2024-01-00T00:00:00Z", false},
      {"2024-01-01t00:00:00Z", false},
      {"2024-01-01T00:00:00z", false},
      {"2024-01-01T24:00:00Z", false},
      {"2024-01-01T00:60:00Z", false},
      {"2024-01-01T00:00:60Z", false},
      {"2024-01-01T00:00:00.1234Z", false},
      {"2024-01-01T00:00:00.Z", false},
      {"2024-01-01T00:00:00.", false},
      {"2024-01-01T00:00:00", false},
      {"2024-01-01T00:00:00+0900", false},
      {"2024-01-01T00:00:00+24:00", false},
      {"2024-01-01T00:00:00+09:60", false},
      {"2024-01-01T00:00:00ZZ", false},
      {"2024-01-01T00:00:00+09:00Z", false},
      {"2024-01-01 00:00:00Z", false},
      {"2024-1-01T00:00:00Z", false},
      {"+024-01-01T00:00:00Z", false},
      {"2024-01-01T00:00:00.123" + HANGUL, false},
  };
  // The timestamp is its own label, so a failing row prints the text that was judged wrongly.
  for (const auto& [text, valid] : rows) EXPECT_EQ(is_rfc3339_timestamp(text), valid) << text;
}

TEST(PairedHubTerms, BoundedTrimmedText) {
  // The bounds are 1 to 2048 UTF-16 units, and white space at either end is refused rather than
  // trimmed away.
  EXPECT_TRUE(is_bounded_trimmed_text("a"));
  EXPECT_TRUE(is_bounded_trimmed_text(std::string(2048, 'a')));
  // 1024 emoji are 4096 bytes but exactly 2048 units, so this passes only when units are counted.
  // With one letter more, a few lines below, the count is 2049 and the text is refused.
  EXPECT_TRUE(is_bounded_trimmed_text(repeat(EMOJI, 1024)));
  EXPECT_TRUE(is_bounded_trimmed_text(ZERO_WIDTH_SPACE + "a"));
  EXPECT_FALSE(is_bounded_trimmed_text(""));
  EXPECT_FALSE(is_bounded_trimmed_text(std::string(2049, 'a')));
  EXPECT_FALSE(is_bounded_trimmed_text(repeat(EMOJI, 1024) + "a"));
  EXPECT_FALSE(is_bounded_trimmed_text("a "));
  EXPECT_FALSE(is_bounded_trimmed_text(NO_BREAK_SPACE + "a"));
  EXPECT_FALSE(is_bounded_trimmed_text("a" + IDEOGRAPHIC_SPACE));
}

TEST(PairedHubTerms, UnreservedTokenMember) {
  // Each member isolates one reason: `id` uses every kind of allowed character, `slash` and
  // `hangul` hold characters outside the set, and `number` is not a string at all.
  const json object{{"id", "Az09-._~"}, {"slash", "a/b"}, {"hangul", HANGUL}, {"number", 5}};
  // The two numbers are the smallest and largest length, both inclusive. The text of `id` has 8
  // characters, so it passes with 1 to 8 and fails with 1 to 7 and with 9 to 20.
  EXPECT_TRUE(is_unreserved_token_member(object, "id", 1, 8));
  EXPECT_FALSE(is_unreserved_token_member(object, "id", 1, 7));
  EXPECT_FALSE(is_unreserved_token_member(object, "id", 9, 20));
  EXPECT_FALSE(is_unreserved_token_member(object, "slash", 1, 10));
  EXPECT_FALSE(is_unreserved_token_member(object, "hangul", 1, 10));
  EXPECT_FALSE(is_unreserved_token_member(object, "number", 1, 10));
  // The lower bound of 0 does not make the member optional. An absent member is refused even where
  // an empty text would be long enough.
  EXPECT_FALSE(is_unreserved_token_member(object, "absent", 0, 10));
  // The array contains the text "id" but has no members, so the check must test for an object
  // before it looks the name up.
  EXPECT_FALSE(is_unreserved_token_member(json::array({"id"}), "id", 0, 10));
}

TEST(PairedHubTerms, ParseDecimalDigits) {
  // The two numbers are a start and an end position, with the end excluded: 1 and 5 pick the
  // characters at 1, 2, 3 and 4, which are 2024. Read as a start and a length they would also take
  // in the y.
  EXPECT_EQ(parse_decimal_digits("x2024y", 1, 5), 2024u);
  EXPECT_EQ(parse_decimal_digits("0007", 0, 4), 7u);
  EXPECT_FALSE(parse_decimal_digits("20a4", 0, 4));
  // A sign is not a digit, so a text that a general number parser might take as 123 gives no value
  // here. The timestamp table has the matching row, with a year that begins with a plus sign.
  EXPECT_FALSE(parse_decimal_digits("+123", 0, 4));
  // The range runs one past the end of the text. That gives no value, instead of the number made
  // of the two digits that are there.
  EXPECT_FALSE(parse_decimal_digits("12", 0, 3));
}

TEST(PairedHubTerms, TrimmedOptionalText) {
  // Only the ends are trimmed, so the blank between a and b stays. The ends mix ASCII and Unicode
  // white space to show that one pass removes all of it.
  EXPECT_EQ(trimmed_optional_text(" \t" + IDEOGRAPHIC_SPACE + "a b" + NO_BREAK_SPACE + "\n"),
            "a b");
  EXPECT_EQ(trimmed_optional_text(ZERO_WIDTH_SPACE), ZERO_WIDTH_SPACE);
  // A text that is empty after trimming gives the same answer as an absent one. Callers can
  // therefore treat a blank value as not given without a second test.
  EXPECT_FALSE(trimmed_optional_text(" \t\r\n" + IDEOGRAPHIC_SPACE));
  EXPECT_FALSE(trimmed_optional_text(std::nullopt));
}

// ---------------------------------------------------------------------------
// Sign-in texts and PIN

TEST(PairedHubSignIn, Authenticate) {
  // The row keeps the two texts apart because the check takes them as separate arguments, which is
  // why run_table cannot serve here.
  struct Row {
    std::string row, staff_id, pin;
    Outcome expected;
  };
  const Outcome pin{"INVALID_PIN", "pin must be exactly 6 digits"};
  const Outcome staff{"INVALID_ARGUMENT", "staffId is required"};
  // The staffId is judged before the PIN, so a blank staffId with a two-digit PIN answers with the
  // staffId message. Blanks around a visible staffId are accepted, but the PIN is never trimmed:
  // five digits and a blank are six bytes and still fail. Six full-width digits are six
  // characters, and fail as well.
  const std::vector<Row> rows = {
      {"six ASCII digits", "S-1", "012345", PASS},
      {"staffId blanks kept", " S-1 ", "123456", PASS},
      {"blank staffId before a bad PIN", "   ", "12", staff},
      {"empty staffId", "", "123456", staff},
      {"staffId of white space only", IDEOGRAPHIC_SPACE + "\t", "123456", staff},
      {"five digits", "S-1", "12345", pin},
      {"seven digits", "S-1", "1234567", pin},
      {"six digits behind a blank", "S-1", " 123456", pin},
      {"five digits and a blank", "S-1", "12345 ", pin},
      {"a letter", "S-1", "12a456", pin},
      {"full-width digits", "S-1", repeat(FULL_WIDTH_DIGIT, 6), pin},
  };
  for (const Row& r : rows) {
    // Only the outcome is compared here. What the check returns on success is not looked at.
    expect_outcome(validate_authenticate_input(r.staff_id, r.pin), r.expected, r.row);
  }
}

TEST(PairedHubSignIn, AuthenticateAccount) {
  struct Row {
    std::string row, login, pin;
    Outcome expected;
  };
  // One answer serves both for a name that is too long and for a name with white space at either
  // end. An empty or blank name is caught earlier and gets the "required" message instead.
  const Outcome login{"HQ_MASTER_LOGIN_INVALID", "Check the account ID"};
  // The order is a missing name, then its form, then the PIN. A name of 121 bytes with a two-digit
  // PIN therefore answers with the login code. Unlike a staffId, a login name with blanks around
  // it is refused, not accepted as it is.
  const std::vector<Row> rows = {
      {"valid", "hq.owner", "123456", PASS},
      {"120 bytes", std::string(120, 'a'), "123456", PASS},
      {"empty", "", "12", {"INVALID_ARGUMENT", "loginName is required"}},
      {"blanks only", "  ", "123456", {"INVALID_ARGUMENT", "loginName is required"}},
      {"121 bytes before the PIN", std::string(121, 'a'), "12", login},
      {"leading blank", " hq", "123456", login},
      {"trailing no-break space", "hq" + NO_BREAK_SPACE, "123456", login},
      {"bad PIN", "hq", "1234", {"INVALID_PIN", "pin must be exactly 6 digits"}},
  };
  for (const Row& r : rows) {
    expect_outcome(validate_authenticate_account_input(r.login, r.pin), r.expected, r.row);
  }
}

TEST(PairedHubSignIn, Unpair) {
  // `reason` is optional so that the table can tell an absent reason from a blank one. Both must
  // give the same answer.
  struct Row {
    std::string row, staff_id, pin;
    std::optional<std::string> reason;
    Outcome expected;
  };
  // The checks run in the order staffId, PIN, reason, and the first failure decides. The second
  // and third rows each break two rules at once to fix that order, so swapping two checks makes
  // one of them fail.
  const std::vector<Row> rows = {
      {"valid", "S-1", "123456", "lost", PASS},
      {"blank staffId and bad PIN", " ", "1", "x", {"INVALID_ARGUMENT", "staffId is required"}},
      {"bad PIN and blank reason",
       "S-1",
       "12345a",
       " ",
       {"INVALID_PIN", "pin must be exactly 6 digits"}},
      {"blank reason", "S-1", "123456", "\t", {"INVALID_ARGUMENT", "reason is required"}},
      {"no reason", "S-1", "123456", std::nullopt, {"INVALID_ARGUMENT", "reason is required"}},
  };
  for (const Row& r : rows) {
    std::optional<std::string_view> reason;
    // The view points into the row's own string. That is valid because `rows` outlives the call,
    // and an absent reason leaves the view's optional empty.
    if (r.reason) reason = *r.reason;
    expect_outcome(validate_unpair_input(r.staff_id, r.pin, reason), r.expected, r.row);
  }
}

// ---------------------------------------------------------------------------
// Pairing input

TEST(PairedHubPairing, Rules) {
  // PairingInput is filled with designated initialisers, which in C++ must follow the order in
  // which its members are declared. Members a row leaves out keep their defaults, so each row
  // shows only what matters for its rule.
  struct Row {
    std::string row;
    PairingInput input;
    Outcome expected;
  };
  // This is also the answer when scanQr comes with a manual field and a qrPayload together. The
  // manual conflict is therefore found before the scanner conflict.
  const Outcome manual_conflict{"PAIRING_INPUT_CONFLICT",
                                "QR pairing and manual pairing fields cannot be used together"};
  // Needs a qrPayload with visible text. One made only of blanks counts as absent, so scanQr
  // together with it passes.
  const Outcome scanner_conflict{"PAIRING_INPUT_CONFLICT",
                                 "scanQr and qrPayload cannot be used together"};
  // The general answer when no way of pairing is chosen. A fingerprint alone ends here too,
  // because the missing offer is reported before the missing code.
  const Outcome offer{"INVALID_ARGUMENT", "pairingOffer is required"};
  const Outcome code{"INVALID_PAIRING_CODE", "pairingCode must be exactly 8 digits"};
  // The payload size is measured after trimming: the row with 8192 letters, two leading blanks and
  // a line end has 8195 bytes and passes. The pairing code is not trimmed, so a blank and seven
  // digits are refused although they are eight bytes long. Leading zeros count as digits, so the
  // code has to stay text, since a number would lose them.
  const std::vector<Row> rows = {
      {"nothing", {}, offer},
      {"scanQr false alone", {.scan_qr = false}, offer},
      {"only a fingerprint", {.displayed_fingerprint = "F"}, offer},
      {"qrPayload of blanks", {.qr_payload = "  \t"}, offer},
      {"scanQr with a blank qrPayload", {.qr_payload = "  ", .scan_qr = true}, PASS},
      {"scanQr with a pairingCode", {.pairing_code = "12345678", .scan_qr = true}, manual_conflict},
      {"scanQr with a fingerprint and a qrPayload",
       {.displayed_fingerprint = "F", .qr_payload = "qr", .scan_qr = true},
       manual_conflict},
      {"scanQr with a qrPayload", {.qr_payload = "qr", .scan_qr = true}, scanner_conflict},
      {"pairingOffer with a qrPayload",
       {.pairing_offer = "O", .qr_payload = "qr"},
       manual_conflict},
      {"qrPayload of 8192 trimmed bytes",
       {.qr_payload = "  " + std::string(8192, 'q') + "\n"},
       PASS},
      {"qrPayload of 8193 trimmed bytes",
       {.qr_payload = std::string(8193, 'q')},
       {"QR_PAYLOAD_TOO_LARGE", "qrPayload exceeds the allowed size"}},
      {"manual without a code",
       {.pairing_offer = "O", .displayed_fingerprint = "F"},
       {"INVALID_ARGUMENT", "pairingCode is required"}},
      {"manual without a fingerprint",
       {.pairing_offer = "O", .pairing_code = "12345678"},
       {"INVALID_ARGUMENT", "displayedFingerprint is required"}},
      {"manual with a blank fingerprint",
       {.pairing_offer = "O", .pairing_code = "12345678", .displayed_fingerprint = " "},
       {"INVALID_ARGUMENT", "displayedFingerprint is required"}},
      {"code of seven digits behind a blank",
       {.pairing_offer = "O", .pairing_code = " 1234567", .displayed_fingerprint = "F"},
       code},
      {"code of nine digits",
       {.pairing_offer = "O", .pairing_code = "123456789", .displayed_fingerprint = "F"},
       code},
      {"code of full-width digits",
       {.pairing_offer = "O",
        .pairing_code = repeat(FULL_WIDTH_DIGIT, 8),
        .displayed_fingerprint = "F"},
       code},
      {"manual with leading zeros",
       {.pairing_offer = "O", .pairing_code = "00000001", .displayed_fingerprint = "F"},
       PASS},
  };
  // The row label is the only hint to the failing case, because PairingInput itself is not
  // printed.
  for (const Row& r : rows) expect_outcome(validate_pairing_input(r.input), r.expected, r.row);
}

TEST(PairedHubPairing, PassResults) {
  // The result holds only the members of the chosen way. The blank qrPayload is dropped, not
  // passed on as an empty text.
  EXPECT_EQ(*validate_pairing_input({.qr_payload = " ", .scan_qr = true}),
            json({{"scanQr", true}}));
  // The QR text is passed on trimmed, while the manual fields in the next expectation keep their
  // blanks. Those are trimmed only to decide whether they are empty, so " O " and "F " come
  // through unchanged.
  EXPECT_EQ(*validate_pairing_input({.qr_payload = " QV:abc\n"}), json({{"qrPayload", "QV:abc"}}));
  EXPECT_EQ(
      *validate_pairing_input(
          {.pairing_offer = " O ", .pairing_code = "12345678", .displayed_fingerprint = "F "}),
      json({{"pairingOffer", " O "}, {"pairingCode", "12345678"}, {"displayedFingerprint", "F "}}));
}

// ---------------------------------------------------------------------------
// LAN approval, emergency, device sync

TEST(PairedHubLanApproval, Action) {
  // The expected texts are part of the contract and are compared byte for byte, so they must stay
  // exactly as the command sends them, in Korean.
  const Outcome bad{"LAN_APPROVAL_INVALID_ACTION", "지원하지 않는 LAN 승인 작업입니다."};
  for (const std::string action :
       {"lan-approval-start", "lan-approval-status", "lan-approval-approve", "lan-approval-reject",
        "lan-approval-cancel"}) {
    const auto accepted = lan_approval_action(action);
    // Fatal, because the next line dereferences the result and a refused action has no value to
    // read.
    ASSERT_TRUE(accepted) << action;
    EXPECT_EQ(*accepted, action);
  }
  // Each text is a near miss: other case, a trailing blank, the bare prefix, nothing at all, and a
  // known prefix with an unknown ending. Together they require a match of the whole word, without
  // trimming or folding of case.
  for (const std::string action :
       {"LAN-APPROVAL-START", "lan-approval-start ", "lan-approval-", "", "lan-approval-delete"}) {
    expect_outcome(lan_approval_action(action), bad, action);
  }
}

TEST(PairedHubLanApproval, Payload) {
  const Outcome bad{"LAN_APPROVAL_INVALID_REQUEST", "LAN 승인 요청 형식이 올바르지 않습니다."};
  // A pair of payloads that differ by one byte. With both, the test finds a limit that is off by
  // one in either direction.
  const json at_limit = exchange_of_size(json::object(), json::object(), 16384);
  const json over_limit = exchange_of_size(json::object(), json::object(), 16385);
  // A payload is either an object or null. An array or a string is refused whatever its size, and
  // the members inside the object are not checked here.
  run_table(
      {
          {"null becomes {}", json(), PASS},
          {"object", json{{"pin", "1"}}, PASS},
          {"16384 bytes", at_limit, PASS},
          {"16385 bytes", over_limit, bad},
          {"array", json::array(), bad},
          {"string", "x", bad},
      },
      validate_lan_approval_payload);
  // Null is replaced by an empty object, so code that uses the result can rely on getting an
  // object. The next line shows that any real object comes back unchanged.
  EXPECT_EQ(*validate_lan_approval_payload(json()), json::object());
  EXPECT_EQ(*validate_lan_approval_payload(at_limit), at_limit);
}

TEST(PairedHubEmergency, Rules) {
  const Outcome bad{"INVALID_ARGUMENT", "invalid emergency preparation action"};
  // This call only supplies the two empty objects. Its padding is thrown away, because the
  // `action` member added next would push the size past 4096 bytes.
  json at_limit = exchange_of_size(json::object(), json::object(), 4096);
  at_limit.erase("pad");
  at_limit["action"] = "designate";
  // The empty `pad` has to be in place before the size is taken, so that its key and quotes are
  // counted. The object is then 58 bytes, and 4038 letters fill it up to 4096.
  at_limit["pad"] = "";
  at_limit["pad"] = std::string(4096 - serialised_size(at_limit), 'x');
  json over_limit = at_limit;
  // One letter more is one byte more, and nothing else changes, so only the size can explain the
  // refusal.
  over_limit["pad"] = at_limit["pad"].get<std::string>() + "x";
  // The passing rows use the actions revoke, status and designate. Apart from the size limit,
  // other members do not matter: `note` passes beside a valid action, and `note` alone fails only
  // because the action is missing.
  run_table(
      {
          {"revoke alone", json{{"action", "revoke"}}, PASS},
          {"status with other members", json{{"action", "status"}, {"note", 1}}, PASS},
          {"designate at 4096 bytes", at_limit, PASS},
          {"designate at 4097 bytes", over_limit, bad},
          {"capitalised action", json{{"action", "Status"}}, bad},
          {"no action", json{{"note", 1}}, bad},
          {"action not a string", json{{"action", 1}}, bad},
          {"input null", json(), bad},
          {"input an array", json::array({"status"}), bad},
      },
      validate_emergency_input);
}

TEST(PairedHubDeviceSync, Rules) {
  const Outcome bad{"INVALID_REQUEST", "Invalid device sync request"};
  // Eight bytes is the shortest idempotency key accepted. The rows with 7 and 129 bytes lie just
  // outside the range of 8 to 128.
  const std::string key8(8, 'k');
  // The two actions have different member rules. A status request may carry a deviceId but no
  // idempotencyKey, and a member set to null counts as present, so a null key is refused as well.
  // A request action needs both members and allows no fourth one. A deviceId has 1 to 160
  // unreserved characters, which rules out blanks, slashes and Hangul.
  run_table(
      {
          {"status alone", json{{"action", "status"}}, PASS},
          {"status with a deviceId", json{{"action", "status"}, {"deviceId", "tab-1"}}, PASS},
          {"status with a null deviceId", json{{"action", "status"}, {"deviceId", nullptr}}, bad},
          {"status with an idempotencyKey", json{{"action", "status"}, {"idempotencyKey", key8}},
           bad},
          {"status with a null idempotencyKey",
           json{{"action", "status"}, {"idempotencyKey", nullptr}}, bad},
          {"request with 8-byte key",
           json{{"action", "request"}, {"deviceId", "d"}, {"idempotencyKey", key8}}, PASS},
          {"request with 128-byte key and 160-byte device",
           json{{"action", "request"},
                {"deviceId", std::string(160, 'd')},
                {"idempotencyKey", std::string(128, 'k')}},
           PASS},
          {"request with 7-byte key",
           json{{"action", "request"}, {"deviceId", "d"}, {"idempotencyKey", "kkkkkkk"}}, bad},
          {"request with 129-byte key",
           json{
               {"action", "request"}, {"deviceId", "d"}, {"idempotencyKey", std::string(129, 'k')}},
           bad},
          {"request without deviceId", json{{"action", "request"}, {"idempotencyKey", key8}}, bad},
          {"request with 161-byte device",
           json{{"action", "request"},
                {"deviceId", std::string(161, 'd')},
                {"idempotencyKey", key8}},
           bad},
          {"deviceId with a blank",
           json{{"action", "request"}, {"deviceId", "a b"}, {"idempotencyKey", key8}}, bad},
          {"deviceId with a slash", json{{"action", "status"}, {"deviceId", "a/b"}}, bad},
          {"deviceId with Hangul", json{{"action", "status"}, {"deviceId", HANGUL}}, bad},
          {"valid request with a fourth member",
           json{{"action", "request"}, {"deviceId", "d"}, {"idempotencyKey", key8}, {"x", 1}}, bad},
          {"status with another member", json{{"action", "status"}, {"note", "x"}}, bad},
          {"no action", json{{"deviceId", "d"}}, bad},
          {"another action word", json{{"action", "Status"}}, bad},
          {"action not a string", json{{"action", true}}, bad},
          {"not an object", json::array(), bad},
      },
      validate_device_sync_input);
  // On success the check returns not the input but a command word, built from the action: status
  // gives device-sync-status, and request gives device-sync-request in the expectation below.
  EXPECT_EQ(*validate_device_sync_input(json{{"action", "status"}}), "device-sync-status");
  EXPECT_EQ(*validate_device_sync_input(
                json{{"action", "request"}, {"deviceId", "d"}, {"idempotencyKey", key8}}),
            "device-sync-request");
}

// ---------------------------------------------------------------------------
// Sync operations

const std::string SYNTH_ID = "QV-SYNTH-123e4567-e89b-42d3-a456-426614174000";
// The demo form is QV-, six digits, a hyphen and a tail of 1 to 80 characters. The tail here
// contains a hyphen itself, which is allowed, while the table below refuses an underscore.
const std::string DEMO_ID = "QV-123456-Kim-01";

// A program needs no matching identifiers, which is why recordId can be any text. Only the store
// name and `synthetic` being the boolean true matter, and one row below removes recordId
// altogether and still passes.
json program_operation() {
  return json{{"storeName", "programs"},
              {"recordId", "anything"},
              {"payload", {{"synthetic", true}, {"name", "P"}}}};
}

// The two identifiers are separate parameters because the check requires them to be equal. Rows
// can then make them differ, or give both the same malformed value.
json synthetic_workspace_operation(const std::string& record_id, const std::string& payload_id) {
  return json{{"storeName", "customerWorkspaces"},
              {"recordId", record_id},
              {"payload", {{"synthetic", true}, {"id", payload_id}}}};
}

// A complete enrolment record with exactly six members. The table adds, removes or replaces one
// member at a time, so each refusal can be traced to that single change. The source customer is
// DEMO_ID, the default identifier of demo_workspace_operation.
json enrolment() {
  return json{{"kind", "confirmed-demo"},
              {"version", 1},
              {"actorId", "staff-1"},
              {"deviceId", "pc-1"},
              {"confirmedAt", "2024-05-01T09:00:00.123+09:00"},
              {"sourceCustomerId", DEMO_ID}};
}

// `id` is written in three places: recordId, payload.id and customer.id. The enrolment's
// sourceCustomerId is not touched, so a row that passes another `id` must edit the enrolment as
// well. Otherwise it is refused for the mismatch and not for the rule it names.
json demo_workspace_operation(const json& enrolment_record, const std::string& id = DEMO_ID) {
  return json{{"storeName", "customerWorkspaces"},
              {"recordId", id},
              {"payload",
               {{"synthetic", true},
                {"id", id},
                {"customer",
                 {{"id", id},
                  {"synthetic", true},
                  {"syncScope", "customerWorkspaces"},
                  {"syncEnrollment", enrolment_record}}}}}};
}

// Takes the value by copy and returns the changed copy. A fixture shared by several rows therefore
// stays as it was, and an edit can be written inside a table initialiser.
template <class Edit>
json edited(json value, Edit edit) {
  edit(value);
  return value;
}

TEST(PairedHubSync, OperationRules) {
  // The first rule applied. An operation without a payload gets this answer even when its store
  // name is unknown, and so does a workspace operation whose `synthetic` is false.
  const Outcome synthetic{"INVALID_PAYLOAD", "sync_push only accepts payload.synthetic=true"};
  // Reached only when `synthetic` is the boolean true. A store name that is missing, not a string
  // or written in another case gets the same answer as an unknown one.
  const Outcome store{"STORE_NOT_ALLOWED",
                      "sync_push only accepts synthetic programs or customerWorkspaces operations"};
  // One answer covers every failure of the identifier and enrolment rules, so the code alone does
  // not tell which part failed. The row labels carry that information.
  const Outcome workspace{
      "INVALID_PAYLOAD",
      "customerWorkspaces requires a matching synthetic ID or explicitly enrolled demo customer"};
  // Hex digits may be in either case, but recordId and payload.id must match exactly. This text
  // passes when it is used for both, and fails when the payload spells a single e in lower case.
  const std::string synth_with_upper_hex = "QV-SYNTH-123E4567-E89B-42D3-A456-426614174000";
  // A workspace passes in one of two ways: both identifiers are the same QV-SYNTH- UUID of version
  // 4, or a demo identifier comes with a complete enrolment. For actorId and deviceId the limit is
  // 128 UTF-16 units, so 64 emoji pass and 65, which are 130 units, do not. Version 1.0 is refused
  // because it is stored as a floating-point number. When recordId is absent, an empty payload id
  // must not count as equal to it.
  run_table(
      {
          {"program", program_operation(), PASS},
          {"program whatever its other members",
           edited(program_operation(),
                  [](json& o) {
                    // Removing one member and adding another shows that a program operation is not
                    // held to a fixed set of members.
                    o.erase("recordId");
                    o["x"] = {1, 2};
                  }),
           PASS},
          {"synthetic a string",
           edited(program_operation(), [](json& o) { o["payload"]["synthetic"] = "true"; }),
           synthetic},
          {"synthetic the number 1",
           edited(program_operation(), [](json& o) { o["payload"]["synthetic"] = 1; }), synthetic},
          {"no payload, any store", json{{"storeName", "somethingElse"}}, synthetic},
          {"payload not an object",
           edited(program_operation(), [](json& o) { o["payload"] = json::array({true}); }),
           synthetic},
          {"operation not an object", json("programs"), synthetic},
          {"workspace with synthetic false",
           edited(synthetic_workspace_operation("x", "y"),
                  [](json& o) { o["payload"]["synthetic"] = false; }),
           synthetic},
          {"third store name",
           edited(program_operation(), [](json& o) { o["storeName"] = "visits"; }), store},
          {"store name case",
           edited(program_operation(), [](json& o) { o["storeName"] = "Programs"; }), store},
          {"no store name", edited(program_operation(), [](json& o) { o.erase("storeName"); }),
           store},
          {"store name not a string",
           edited(program_operation(), [](json& o) { o["storeName"] = 1; }), store},
          {"synthetic workspace", synthetic_workspace_operation(SYNTH_ID, SYNTH_ID), PASS},
          {"synthetic workspace with upper-case hex",
           synthetic_workspace_operation(synth_with_upper_hex, synth_with_upper_hex), PASS},
          {"synthetic workspace whose payload id differs in case",
           synthetic_workspace_operation(synth_with_upper_hex,
                                         "QV-SYNTH-123e4567-E89B-42D3-A456-426614174000"),
           workspace},
          {"synthetic workspace without payload id",
           edited(synthetic_workspace_operation(SYNTH_ID, SYNTH_ID),
                  [](json& o) { o["payload"].erase("id"); }),
           workspace},
          {"synthetic workspace identified by entityId only",
           edited(synthetic_workspace_operation(SYNTH_ID, SYNTH_ID),
                  [](json& o) {
                    // The same valid identifier is moved to another member name. The check reads
                    // recordId only, so this row must fail, although payload.id is still correct.
                    o.erase("recordId");
                    o["entityId"] = SYNTH_ID;
                  }),
           workspace},
          {"synthetic version 5",
           synthetic_workspace_operation("QV-SYNTH-123e4567-e89b-52d3-a456-426614174000",
                                         "QV-SYNTH-123e4567-e89b-52d3-a456-426614174000"),
           workspace},
          {"synthetic variant c",
           synthetic_workspace_operation("QV-SYNTH-123e4567-e89b-42d3-c456-426614174000",
                                         "QV-SYNTH-123e4567-e89b-42d3-c456-426614174000"),
           workspace},
          {"lower-case synthetic prefix",
           synthetic_workspace_operation("qv-synth-123e4567-e89b-42d3-a456-426614174000",
                                         "qv-synth-123e4567-e89b-42d3-a456-426614174000"),
           workspace},
          {"demo customer", demo_workspace_operation(enrolment()), PASS},
          {"demo id of 11 bytes",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["sourceCustomerId"] = "QV-123456-K"; }),
               "QV-123456-K"),
           PASS},
          {"demo id without tail",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["sourceCustomerId"] = "QV-123456-"; }),
               "QV-123456-"),
           workspace},
          {"demo id with five digits",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["sourceCustomerId"] = "QV-12345-Kim"; }),
               "QV-12345-Kim"),
           workspace},
          {"demo id with a tail of 80",
           demo_workspace_operation(
               edited(enrolment(),
                      [](json& e) { e["sourceCustomerId"] = "QV-123456-" + std::string(80, 'k'); }),
               "QV-123456-" + std::string(80, 'k')),
           PASS},
          {"demo id with a tail of 81",
           demo_workspace_operation(
               edited(enrolment(),
                      [](json& e) { e["sourceCustomerId"] = "QV-123456-" + std::string(81, 'k'); }),
               "QV-123456-" + std::string(81, 'k')),
           workspace},
          {"demo id with an underscore",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["sourceCustomerId"] = "QV-123456-K_1"; }),
               "QV-123456-K_1"),
           workspace},
          {"enrolment with a seventh member",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["note"] = "x"; })),
           workspace},
          {"enrolment without confirmedAt",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e.erase("confirmedAt"); })),
           workspace},
          {"enrolment with another member instead",
           demo_workspace_operation(edited(enrolment(),
                                           [](json& e) {
                                             // One member goes and another comes, so the record
                                             // still has six. A check that only counted members
                                             // would accept it, and this row makes sure that the
                                             // names are compared too.
                                             e.erase("confirmedAt");
                                             e["confirmed"] = "2024-05-01T09:00:00Z";
                                           })),
           workspace},
          {"version 2",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["version"] = 2; })),
           workspace},
          {"version 1.0",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["version"] = 1.0; })),
           workspace},
          {"another kind",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["kind"] = "confirmed"; })),
           workspace},
          {"sourceCustomerId differs",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["sourceCustomerId"] = "QV-123456-Lee"; })),
           workspace},
          {"actorId with a trailing blank",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["actorId"] = "staff-1 "; })),
           workspace},
          {"actorId empty",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["actorId"] = ""; })),
           workspace},
          {"actorId of 128 units",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["actorId"] = std::string(128, 'a'); })),
           PASS},
          {"actorId of 129 units",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["actorId"] = std::string(129, 'a'); })),
           workspace},
          {"actorId of 64 astral characters",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["actorId"] = repeat(EMOJI, 64); })),
           PASS},
          {"deviceId of 65 astral characters",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["deviceId"] = repeat(EMOJI, 65); })),
           workspace},
          {"deviceId not a string",
           demo_workspace_operation(edited(enrolment(), [](json& e) { e["deviceId"] = 7; })),
           workspace},
          {"confirmedAt without zone",
           demo_workspace_operation(
               edited(enrolment(), [](json& e) { e["confirmedAt"] = "2024-05-01T09:00:00"; })),
           workspace},
          {"customer not synthetic",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"]["customer"]["synthetic"] = false; }),
           workspace},
          {"customer in another sync scope",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"]["customer"]["syncScope"] = "programs"; }),
           workspace},
          {"customer id differs",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"]["customer"]["id"] = "QV-123456-Lee"; }),
           workspace},
          {"payload id differs",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"]["id"] = "QV-123456-Lee"; }),
           workspace},
          {"enrolment not an object",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"]["customer"]["syncEnrollment"] = json::array(); }),
           workspace},
          {"no customer",
           edited(demo_workspace_operation(enrolment()),
                  [](json& o) { o["payload"].erase("customer"); }),
           workspace},
          {"no recordId",
           edited(synthetic_workspace_operation("", ""), [](json& o) { o.erase("recordId"); }),
           workspace},
          {"recordId not a string",
           edited(synthetic_workspace_operation("", SYNTH_ID), [](json& o) { o["recordId"] = 5; }),
           workspace},
          {"any other record id", synthetic_workspace_operation("customer-1", "customer-1"),
           workspace},
      },
      validate_sync_operation);
}

// Copies one operation `count` times. The copies are identical, so the tests that use it also show
// that repeated operations are accepted up to the limit.
std::vector<json> many(const json& operation, std::size_t count) {
  return std::vector<json>(count, operation);
}

TEST(PairedHubSync, PushAndEnqueue) {
  // It has no payload, so the operation check refuses it with INVALID_PAYLOAD. That makes it
  // useful for showing which rule is applied first.
  const json invalid = json{{"storeName", "programs"}};
  {
    const auto payload = validate_sync_push_input(json::array(), std::nullopt, std::nullopt);
    ASSERT_TRUE(payload);
    // The dump is compared as text, which works because the json type keeps its members sorted by
    // name. The absent sequence number becomes 0, while an absent request identifier adds no
    // member at all.
    EXPECT_EQ(payload->dump(), R"({"lastPulledServerSeq":0,"operations":[]})");
  }
  // All 101 operations are invalid on their own. An answer about their number shows that the count
  // is checked before the first operation is looked at.
  expect_outcome(validate_sync_push_input(json(many(invalid, 101)), 0, std::nullopt),
                 {"TOO_MANY_OPERATIONS", "sync_push accepts at most 100 operations"}, "101 push");
  // The count message names the command that was called, so it differs from the push message
  // above. The messages for a single operation do not make this distinction.
  expect_outcome(validate_sync_enqueue_input(json(many(invalid, 101)), 0),
                 {"TOO_MANY_OPERATIONS", "sync_enqueue accepts at most 100 operations"},
                 "101 enqueue");
  // Exactly 100 operations pass, so the limit is inclusive.
  expect_outcome(validate_sync_push_input(json(many(program_operation(), 100)), 7, "req-1"), PASS,
                 "100 push");
  // The first failing operation decides; the enqueue check names sync_push too.
  json mixed = json::array({program_operation(),
                            edited(program_operation(), [](json& o) { o["storeName"] = "visits"; }),
                            invalid});
  // The operation at index 0 passes, the one at index 1 has a wrong store and the one at index 2
  // has no payload. The answer about the store shows that the check goes in order and stops at the
  // first failure.
  expect_outcome(validate_sync_enqueue_input(mixed, std::nullopt),
                 {"STORE_NOT_ALLOWED",
                  "sync_push only accepts synthetic programs or customerWorkspaces operations"},
                 "first failure");
  // Operations are checked before the request identifier.
  expect_outcome(validate_sync_push_input(json::array({invalid}), 0, ""),
                 {"INVALID_PAYLOAD", "sync_push only accepts payload.synthetic=true"},
                 "operation before id");

  // The identifier contains all four unreserved punctuation marks, and it must come back under
  // syncRequestId exactly as it was given.
  const auto payload = validate_sync_push_input(json::array({program_operation()}), 42, "req.1~_-");
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, (json{{"operations", json::array({program_operation()})},
                            {"lastPulledServerSeq", 42},
                            {"syncRequestId", "req.1~_-"}}));
  // The enqueue check takes no request identifier, so its result has just these two members. An
  // empty batch is valid here, unlike in the workroom push.
  const auto enqueued = validate_sync_enqueue_input(json::array(), 5);
  ASSERT_TRUE(enqueued);
  EXPECT_EQ(*enqueued, (json{{"operations", json::array()}, {"lastPulledServerSeq", 5}}));
}

TEST(PairedHubSync, RequestId) {
  const Outcome bad{"INVALID_REQUEST", "Invalid sync request ID"};
  struct Row {
    std::string row;
    // Absent and empty are different inputs here: an absent identifier passes, and an empty one is
    // refused because a given identifier needs 1 to 160 unreserved characters.
    std::optional<std::string> id;
    Outcome expected;
  };
  const std::vector<Row> rows = {
      {"absent", std::nullopt, PASS},
      {"160 unreserved bytes", std::string(160, '~'), PASS},
      {"empty", "", bad},
      {"161 bytes", std::string(161, 'a'), bad},
      {"slash", "a/b", bad},
      {"blank", "a b", bad},
      {"non-ASCII", "a" + HANGUL, bad},
  };
  for (const Row& r : rows) {
    std::optional<std::string_view> id;
    if (r.id) id = *r.id;
    // The check takes the command payload and returns it with the identifier added. A small
    // payload is enough, because only the identifier can cause a refusal.
    const auto result = validate_sync_request_id(json{{"operations", json::array()}}, id);
    expect_outcome(result, r.expected, r.row);
    if (result) {
      // The member must exist exactly when an identifier was given. For the absent row this rules
      // out a null or empty syncRequestId in the result.
      EXPECT_EQ(result->contains("syncRequestId"), r.id.has_value()) << r.row;
      if (r.id) {
        EXPECT_EQ(result->at("syncRequestId"), *r.id);
      }
    }
  }
}

TEST(PairedHubSync, ReceiptIds) {
  // Too many identifiers and a malformed identifier share this answer, so the message states both
  // rules.
  const Outcome bad{"INVALID_RECEIPTS", "Expected at most 100 native UUIDv4 receipt IDs"};
  const std::string id = "123e4567-e89b-42d3-a456-426614174000";
  struct Row {
    std::string row;
    std::vector<std::string> ids;
    Outcome expected;
  };
  // The limit of 100 is inclusive, an empty list is valid, and the 100 equal entries show that
  // duplicates are not refused. One bad entry rejects the whole list, whatever its position.
  // Braces or a prefix around a valid UUID are not stripped.
  const std::vector<Row> rows = {
      {"none", {}, PASS},
      {"100 valid", std::vector<std::string>(100, id), PASS},
      {"101 valid", std::vector<std::string>(101, id), bad},
      {"upper-case hex", {"123E4567-E89B-42D3-A456-426614174000"}, PASS},
      {"version 1", {"123e4567-e89b-12d3-a456-426614174000"}, bad},
      {"variant c", {"123e4567-e89b-42d3-c456-426614174000"}, bad},
      {"braces", {"{" + id + "}"}, bad},
      {"prefixed id", {"receipt:" + id}, bad},
      {"one bad among good", {id, id, "x"}, bad},
  };
  for (const Row& r : rows) expect_outcome(validate_receipt_ids(r.ids), r.expected, r.row);
}

TEST(PairedHubSync, RequestProgress) {
  const Outcome bad{"INVALID_REQUEST", "Invalid sync request progress"};
  // The smallest object that is accepted: both members are required, and the rows without one of
  // them fail.
  const json base{{"requestId", "req-1"}, {"phase", "received"}};
  // Works on a copy of `base`, so the rows do not affect each other. The name may be new or one
  // that `base` has already, in which case the value is replaced.
  const auto with = [&](const char* name, json value) {
    json progress = base;
    progress[name] = std::move(value);
    return progress;
  };
  // Null as a whole means that no progress is reported, and passes, but a count set to null is
  // refused. The counts are optional, and those given must be integers from 0 to 2^53 - 1, stored
  // as integers: 1.0 fails even though its value is whole. An unknown member is refused as well.
  run_table(
      {
          {"null", json(), PASS},
          {"requestId and phase", base, PASS},
          {"every member",
           json{{"requestId", "r"},
                {"phase", "completed"},
                {"pendingCount", 0},
                {"failedCount", 9007199254740991ULL},
                {"receivedCount", 3},
                {"appliedThroughServerSeq", 10},
                {"applyStatus", "success"}},
           PASS},
          {"not an object", json::array(), bad},
          {"another member", with("note", "x"), bad},
          {"no requestId", json{{"phase", "received"}}, bad},
          {"empty requestId", with("requestId", ""), bad},
          {"requestId of 161 bytes", with("requestId", std::string(161, 'r')), bad},
          {"requestId with a slash", with("requestId", "a/b"), bad},
          {"no phase", json{{"requestId", "r"}}, bad},
          {"another phase", with("phase", "applied"), bad},
          {"pendingCount -1", with("pendingCount", -1), bad},
          {"pendingCount 1.5", with("pendingCount", 1.5), bad},
          {"pendingCount 2^53", with("pendingCount", 9007199254740992ULL), bad},
          {"failedCount null", with("failedCount", nullptr), bad},
          {"receivedCount a string", with("receivedCount", "3"), bad},
          {"appliedThroughServerSeq 1.0", with("appliedThroughServerSeq", json::parse("1.0")), bad},
          {"applyStatus other", with("applyStatus", "partial"), bad},
          {"applyStatus failed", with("applyStatus", "failed"), PASS},
      },
      [](const json& progress) {
        // run_table passes one value, so the payload parameter is fixed to an empty object here.
        // The expectations after the table cover how the progress is joined to a payload that has
        // members.
        return validate_sync_request_progress(json::object(), progress);
      });

  const json pull{{"limit", 50}};
  // With null progress the payload comes back unchanged, without a syncRequestProgress member.
  // With a real progress object, `limit` is kept and the progress is added beside it.
  EXPECT_EQ(*validate_sync_request_progress(pull, json()), pull);
  EXPECT_EQ(*validate_sync_request_progress(pull, base),
            (json{{"limit", 50}, {"syncRequestProgress", base}}));
}

// ---------------------------------------------------------------------------
// Workroom

json workroom_operation() {
  // Builds an operation with all eleven required members set to null. It is accepted, which shows
  // that the push check asks whether the members are present and not what they contain.
  json operation = json::object();
  for (const char* name :
       {"operationId", "deviceId", "storeName", "entityId", "operation", "baseRevision",
        "clientRevision", "author", "authoredAt", "payloadHash", "payload"}) {
    // Assigning null still creates the member. That matters because a row that erases payloadHash
    // is refused, while one that leaves it null passes.
    operation[name] = nullptr;
  }
  return operation;
}

TEST(PairedHubWorkroom, Push) {
  const Outcome bad{"WORKROOM_INVALID_INPUT", "Invalid workroom operation batch"};
  json big = workroom_operation();
  // The payload becomes an empty string before the size is taken. With null still there, four
  // bytes would be counted where the final text needs only its two quotes, and the batch would end
  // up two bytes short of the limit.
  big["payload"] = "";
  // Built in a lambda that is called at once, so the batch can be adjusted step by step and still
  // be const afterwards.
  const json batch_at_limit = [&] {
    json batch = json::array({big});
    // The size taken is that of the operations array, since the limit applies to the array and not
    // to the whole input. The passing input is 15 bytes larger than 1048576, because of the object
    // and the member name around the array.
    batch[0]["payload"] = std::string(1048576 - serialised_size(batch), 'p');
    return batch;
  }();
  // The copy differs from the passing batch by one letter in the payload, so its operation is just
  // as complete and only the size can refuse it.
  json batch_over_limit = batch_at_limit;
  batch_over_limit[0]["payload"] = batch_at_limit[0]["payload"].get<std::string>() + "p";
  // A batch needs 1 to 100 operations, so an empty one is refused here. Each entry must be an
  // object with all the required members, and every failure gives the same answer.
  run_table(
      {
          {"one operation of nulls", json{{"operations", json::array({workroom_operation()})}},
           PASS},
          {"100 operations", json{{"operations", many(workroom_operation(), 100)}}, PASS},
          {"101 operations", json{{"operations", many(workroom_operation(), 101)}}, bad},
          {"empty batch", json{{"operations", json::array()}}, bad},
          {"operations not an array", json{{"operations", json::object()}}, bad},
          {"no operations", json::object(), bad},
          {"input not an object", json::array({workroom_operation()}), bad},
          {"lacking payloadHash",
           json{{"operations", json::array({edited(workroom_operation(),
                                                   [](json& o) { o.erase("payloadHash"); })})}},
           bad},
          {"operation not an object", json{{"operations", json::array({1})}}, bad},
          {"batch of 1048576 bytes", json{{"operations", batch_at_limit}}, PASS},
          {"batch of 1048577 bytes", json{{"operations", batch_over_limit}}, bad},
      },
      validate_workroom_push_input);
}

TEST(PairedHubWorkroom, Pull) {
  // Covers both a missing or unusable afterServerSeq and a high watermark below it. The limit has
  // a message of its own, although the code is the same.
  const Outcome cursor{"WORKROOM_INVALID_INPUT", "Invalid workroom pull cursor"};
  const Outcome limit{"WORKROOM_INVALID_INPUT", "Invalid workroom pull limit"};
  // The high watermark and the limit are judged only when they are numbers: 9 below a cursor of 10
  // is refused, but the text "9" passes, and so does a limit of "0". afterServerSeq is stricter
  // and must be an unsigned integer. A numeric limit may go up to 200. The last row breaks both
  // rules, and the cursor is reported first.
  run_table(
      {
          {"cursor only", json{{"afterServerSeq", 0}}, PASS},
          {"high watermark equal", json{{"afterServerSeq", 10}, {"highWatermarkServerSeq", 10}},
           PASS},
          {"high watermark below", json{{"afterServerSeq", 10}, {"highWatermarkServerSeq", 9}},
           cursor},
          {"high watermark as digits",
           json{{"afterServerSeq", 10}, {"highWatermarkServerSeq", "9"}}, PASS},
          {"high watermark null", json{{"afterServerSeq", 10}, {"highWatermarkServerSeq", nullptr}},
           PASS},
          {"no afterServerSeq", json{{"limit", 10}}, cursor},
          {"afterServerSeq -1", json{{"afterServerSeq", -1}}, cursor},
          {"afterServerSeq 1.0", json{{"afterServerSeq", 1.0}}, cursor},
          {"afterServerSeq as digits", json{{"afterServerSeq", "1"}}, cursor},
          {"input null", json(), cursor},
          {"limit 1 and 200", json{{"afterServerSeq", 0}, {"limit", 200}}, PASS},
          {"limit 0", json{{"afterServerSeq", 0}, {"limit", 0}}, limit},
          {"limit 201", json{{"afterServerSeq", 0}, {"limit", 201}}, limit},
          {"limit as digits", json{{"afterServerSeq", 0}, {"limit", "0"}}, PASS},
          {"cursor and limit both wrong",
           json{{"afterServerSeq", 5}, {"highWatermarkServerSeq", 4}, {"limit", 0}}, cursor},
      },
      validate_workroom_pull);
}

// ---------------------------------------------------------------------------
// Staff management

json hq_setup(json fields) {
  // Wraps the fields in the two-member envelope that the setup action requires. `fields` need not
  // be an object, and the rows for a wrong input pass a text or null.
  return json{{"action", "bootstrap-hq"}, {"input", std::move(fields)}};
}

// Exactly the four members that setup accepts, all valid. The two PINs have different digits, so
// an edit of one cannot be hidden by the other.
json hq_fields() {
  return json{
      {"displayName", "본사"}, {"confirmed", true}, {"managerPin", "123456"}, {"pin", "654321"}};
}

// The same envelope as hq_setup, with a free action name, because each recovery action expects its
// own set of fields.
json recovery(const std::string& action, json fields) {
  return json{{"action", action}, {"input", std::move(fields)}};
}

TEST(PairedHubManageStaff, GeneralActions) {
  // Used when there is no action to judge: the input is not an object, the member is missing, or
  // it is not a string. An unknown action that is a string gets the next message.
  const Outcome required{"INVALID_ARGUMENT", "manage staff action is required"};
  const Outcome other{"INVALID_ARGUMENT",
                      "manage staff action must be create, update, or reset-pin"};
  const Outcome staff{"INVALID_ARGUMENT", "staffId is required"};
  // Only update and reset-pin need a staffId, and it must be a string with visible text. A create
  // passes with any other members, since this check does not look at its input. Action names are
  // compared whole and with their case, so neither a longer name that starts with bootstrap-hq nor
  // a capitalised one reaches the setup rules.
  run_table(
      {
          {"create alone", json{{"action", "create"}}, PASS},
          {"create with anything", json{{"action", "create"}, {"input", {{"x", 1}}}}, PASS},
          {"update with staffId", json{{"action", "update"}, {"staffId", " S-1 "}}, PASS},
          {"reset-pin with staffId", json{{"action", "reset-pin"}, {"staffId", "S-1"}}, PASS},
          {"update alone", json{{"action", "update"}}, staff},
          {"update with blank staffId", json{{"action", "update"}, {"staffId", "   "}}, staff},
          {"reset-pin with numeric staffId", json{{"action", "reset-pin"}, {"staffId", 7}}, staff},
          {"delete", json{{"action", "delete"}}, other},
          {"prefix of bootstrap-hq", json{{"action", "bootstrap-hq-x"}}, other},
          {"capitalised setup", json{{"action", "Bootstrap-hq"}, {"input", hq_fields()}}, other},
          {"empty object", json::object(), required},
          {"action not a string", json{{"action", 1}}, required},
          {"array", json::array({"create"}), required},
          {"null", json(), required},
      },
      validate_manage_staff_input);
}

TEST(PairedHubManageStaff, HeadquartersSetup) {
  // The outcomes are listed in the order of the checks: the envelope, the type of `input`, the
  // names of the fields, the name and confirmation, and last the PINs.
  const Outcome shape{"INVALID_ARGUMENT", "HQ setup accepts action and input only"};
  const Outcome input{"INVALID_ARGUMENT", "HQ setup input is required"};
  const Outcome fields{"INVALID_ARGUMENT", "HQ setup contains unsupported fields"};
  const Outcome name{"INVALID_ARGUMENT", "HQ setup requires a name and explicit confirmation"};
  const Outcome pin{"PIN_INVALID", "HQ setup requires six digit PINs"};
  // Starts from fresh valid fields for every row and changes one member. The inner lambda may
  // refer to `value` because it runs before this one returns.
  const auto with = [](const char* member, json value) {
    return hq_setup(edited(hq_fields(), [&](json& f) { f[member] = value; }));
  };
  // The name has 1 to 80 characters after trimming: 80 Hangul characters with two blanks before
  // and one ideographic space behind are 83 characters and pass, while 81 visible ones fail.
  // `confirmed` must be the boolean true, since the text "true" is refused, and a PIN must be a
  // string, so the number 123456 is refused too. The status action allows no `input`, not even an
  // empty object.
  run_table(
      {
          {"valid", hq_setup(hq_fields()), PASS},
          {"80 Hangul characters", with("displayName", repeat(HANGUL, 80)), PASS},
          {"80 characters with surrounding blanks",
           with("displayName", "  " + repeat(HANGUL, 80) + IDEOGRAPHIC_SPACE), PASS},
          {"81 Hangul characters", with("displayName", repeat(HANGUL, 81)), name},
          {"blank name", with("displayName", "  \t"), name},
          {"name not a string", with("displayName", 5), name},
          {"confirmed false", with("confirmed", false), name},
          {"confirmed as text", with("confirmed", "true"), name},
          {"pin of five digits", with("pin", "12345"), pin},
          {"managerPin with a letter", with("managerPin", "12345a"), pin},
          {"pin a number", with("pin", 123456), pin},
          {"empty name before a bad pin",
           hq_setup(edited(hq_fields(),
                           [](json& f) {
                             // Both the name and the PIN are made wrong, so the expected name
                             // message proves that the name is checked first.
                             f["displayName"] = "";
                             f["pin"] = "1";
                           })),
           name},
          {"fifth member", with("extra", 1), fields},
          {"confirmed missing",
           hq_setup(edited(hq_fields(), [](json& f) { f.erase("confirmed"); })), fields},
          {"a member replaced",
           hq_setup(edited(hq_fields(),
                           [](json& f) {
                             // The count stays at four, so this row fails only if the member names
                             // are compared and not just counted.
                             f.erase("confirmed");
                             f["confirm"] = true;
                           })),
           fields},
          {"input not an object", hq_setup("x"), input},
          {"input null", hq_setup(nullptr), input},
          {"third top-level member",
           edited(hq_setup(hq_fields()), [](json& i) { i["staffId"] = "x"; }), shape},
          {"no input", json{{"action", "bootstrap-hq"}}, shape},
          {"two members without input", json{{"action", "bootstrap-hq"}, {"inputs", hq_fields()}},
           shape},
          {"status alone", json{{"action", "bootstrap-hq-status"}}, PASS},
          {"status with input",
           json{{"action", "bootstrap-hq-status"}, {"input", json::object()}},
           {"INVALID_ARGUMENT", "HQ status accepts only action"}},
      },
      validate_manage_staff_input);
}

TEST(PairedHubManageStaff, Recovery) {
  // The envelope must have exactly `action` and `input`. A missing `input` gets this answer, and
  // an `input` that is present but not an object gets the next one.
  const Outcome shape{"INVALID_ARGUMENT", "Recovery accepts action and input only"};
  const Outcome required{"INVALID_ARGUMENT", "Recovery fields are required"};
  const Outcome fields{"INVALID_ARGUMENT", "Invalid recovery fields"};
  const Outcome pin{"INVALID_ARGUMENT", "PIN must be six digits"};
  // A full set of fields for the email verification, which has the most fields of the actions
  // tested here. Its `code` follows the six-digit rule, although the member is not called a PIN.
  const json verify{{"staffId", "S"}, {"requestId", "R"}, {"challengeId", "C"}, {"code", "123456"}};
  // Replaces one field of the valid set and captures it by reference, so `verify` itself stays
  // unchanged from row to row.
  const auto verify_with = [&](const char* member, json value) {
    return recovery("director-recovery-email-verify",
                    edited(verify, [&](json& f) { f[member] = value; }));
  };
  // Each action has a fixed set of field names, with nothing missing and nothing extra. A field
  // must be a string of 1 to 256 bytes, and a single blank is enough because nothing is trimmed.
  // The fields that hold a PIN or code must also be six ASCII digits, and they get the PIN message
  // when only that rule is broken. The row with `tokens` keeps the right count under a wrong name.
  run_table(
      {
          {"email verify", recovery("director-recovery-email-verify", verify), PASS},
          {"email verify, code of seven digits", verify_with("code", "1234567"), pin},
          {"email verify, code of five digits", verify_with("code", "12345"), pin},
          {"email verify, empty requestId", verify_with("requestId", ""), fields},
          {"email verify, empty challengeId", verify_with("challengeId", ""), fields},
          {"email verify, requestId of 257 bytes", verify_with("requestId", std::string(257, 'r')),
           fields},
          {"email verify, requestId of 256 bytes", verify_with("requestId", std::string(256, 'r')),
           PASS},
          {"email verify, a field of one blank", verify_with("challengeId", " "), PASS},
          {"email verify, requestId a number", verify_with("requestId", 5), fields},
          {"cancel with a third field",
           recovery("recovery-cancel", {{"approvalId", "A"}, {"token", "T"}, {"x", "y"}}), fields},
          {"cancel", recovery("recovery-cancel", {{"approvalId", "A"}, {"token", "T"}}), PASS},
          {"cancel lacking token but same count",
           recovery("recovery-cancel", {{"approvalId", "A"}, {"tokens", "T"}}), fields},
          {"approve with full-width managerPin",
           recovery("recovery-approve", {{"actorStaffId", "A"},
                                         {"targetStaffId", "B"},
                                         {"managerPin", repeat(FULL_WIDTH_DIGIT, 6)}}),
           pin},
          {"approve with a fourth member",
           recovery("recovery-approve", {{"actorStaffId", "A"},
                                         {"targetStaffId", "B"},
                                         {"managerPin", "123456"},
                                         {"x", "y"}}),
           fields},
          {"complete with newPin of letters",
           recovery("recovery-complete",
                    {{"approvalId", "A"}, {"token", "T"}, {"newPin", "abcdef"}}),
           pin},
          {"director complete",
           recovery("director-recovery-complete",
                    {{"staffId", "S"}, {"requestId", "R"}, {"newPin", "000000"}}),
           PASS},
          {"director status", recovery("director-recovery-status", {{"staffId", "S"}}), PASS},
          {"director request with requestId too",
           recovery("director-recovery-request", {{"staffId", "S"}, {"requestId", "R"}}), fields},
          {"director cancel",
           recovery("director-recovery-cancel", {{"staffId", "S"}, {"requestId", "R"}}), PASS},
          {"email send",
           recovery("director-recovery-email-send", {{"staffId", "S"}, {"requestId", "R"}}), PASS},
          {"email preview",
           recovery("director-recovery-email-preview", {{"staffId", "S"}, {"requestId", "R"}}),
           PASS},
          {"input an array", recovery("recovery-cancel", json::array()), required},
          {"third top-level member",
           edited(recovery("director-recovery-status", {{"staffId", "S"}}),
                  [](json& i) { i["x"] = 1; }),
           shape},
          {"action alone", json{{"action", "director-recovery-status"}}, shape},
      },
      validate_manage_staff_input);
}

// ---------------------------------------------------------------------------
// Edit sessions

json edit_request(const std::string& action) {
  // The four members that every action needs. The customerId is deliberately short of a full
  // synthetic identifier and still passes, so this check looks at presence and length, not at the
  // form used for sync operations.
  return json{{"action", action},
              {"customerId", "QV-SYNTH-c"},
              {"recordId", "care-1"},
              {"recordKind", "careRecord"}};
}

TEST(PairedHubEditSession, Rules) {
  // Null gets this answer too. An absent request is not turned into an empty object here, as it is
  // for the LAN approval payload.
  const Outcome object{"INVALID_ARGUMENT", "edit session request must be an object"};
  // Checked before the action: the row with both a windowId and a capitalised action gives this
  // message.
  const Outcome fields{"INVALID_ARGUMENT", "edit session request contains unsupported fields"};
  const Outcome action{"INVALID_ARGUMENT", "edit session action is not supported"};
  const Outcome kind{"INVALID_ARGUMENT",
                     "edit session recordKind must be careRecord or chartSession"};
  // The whole unsigned 64-bit range is accepted, up to 2^64 - 1. This is wider than the generation
  // in a customer data request, which stops at 2^53 - 1.
  const Outcome generation{"INVALID_ARGUMENT",
                           "edit session generation must be an unsigned integer"};
  // Changes or adds one member of a request that is otherwise minimal. The action is a parameter
  // because the need for a lease depends on it.
  const auto with = [](const std::string& act, const char* member, json value) {
    return edited(edit_request(act), [&](json& r) { r[member] = value; });
  };
  // Release and heartbeat need a leaseId with visible text, while acquire passes without one. The
  // length of customerId is measured before trimming: one letter with 255 blanks is 256 bytes and
  // passes, and one blank more is refused, although the visible text is the same. A generation
  // that is present must be an integer, so null is not the same as leaving it out.
  run_table(
      {
          {"acquire", edit_request("acquire"), PASS},
          {"presence with every member",
           edited(edit_request("presence"),
                  [](json& r) {
                    // Sets every optional member once and uses the other record kind, so that the
                    // list of allowed names is covered in full.
                    r["recordKind"] = "chartSession";
                    r["leaseId"] = "L";
                    r["generation"] = 3;
                    // Null is accepted for this member, unlike for `generation`, where a null is
                    // refused.
                    r["acknowledgedOperationId"] = nullptr;
                  }),
           PASS},
          {"release without lease",
           edit_request("release"),
           {"INVALID_ARGUMENT", "leaseId is required"}},
          {"heartbeat with blank lease",
           with("heartbeat", "leaseId", "  "),
           {"INVALID_ARGUMENT", "leaseId is required"}},
          {"request-handoff with lease", with("request-handoff", "leaseId", "L"), PASS},
          {"release with lease", with("release", "leaseId", "L"), PASS},
          {"not an object", json::array(), object},
          {"null", json(), object},
          {"windowId", with("acquire", "windowId", "w"), fields},
          {"windowId with a wrong action", with("Acquire", "windowId", "w"), fields},
          {"capitalised action", edit_request("Acquire"), action},
          {"no action", edited(edit_request("acquire"), [](json& r) { r.erase("action"); }),
           action},
          {"action not a string", with("acquire", "action", 1), action},
          {"customerId of blanks only",
           with("acquire", "customerId", std::string(256, ' ')),
           {"INVALID_ARGUMENT", "customerId is required"}},
          {"customerId of 256 bytes, one visible",
           with("acquire", "customerId", padded("c", 256, ' ')), PASS},
          {"customerId of 257 bytes, one visible",
           with("acquire", "customerId", padded("c", 257, ' ')),
           {"INVALID_ARGUMENT", "customerId is required"}},
          {"customerId a number",
           with("acquire", "customerId", 5),
           {"INVALID_ARGUMENT", "customerId is required"}},
          {"no recordId",
           edited(edit_request("acquire"), [](json& r) { r.erase("recordId"); }),
           {"INVALID_ARGUMENT", "recordId is required"}},
          {"capital C record kind", with("acquire", "recordKind", "CareRecord"), kind},
          {"no record kind",
           edited(edit_request("acquire"), [](json& r) { r.erase("recordKind"); }), kind},
          {"generation 0", with("acquire", "generation", 0), PASS},
          {"generation max", with("acquire", "generation", json::parse("18446744073709551615")),
           PASS},
          {"generation -1", with("acquire", "generation", -1), generation},
          {"generation 2.0", with("acquire", "generation", json::parse("2.0")), generation},
          {"generation 1.5", with("acquire", "generation", 1.5), generation},
          {"generation null", with("acquire", "generation", nullptr), generation},
          {"generation as digits", with("acquire", "generation", "1"), generation},
      },
      validate_edit_session_request);
}

// ---------------------------------------------------------------------------
// Exchanges

TEST(PairedHubExchange, ChartLiveAndCloseRequest) {
  const Outcome chart{"INVALID_CHART_LIVE_REQUEST", "Invalid live chart request"};
  const Outcome close{"INVALID_CLOSE_REQUEST", "Invalid store close request"};
  // A third member is allowed in these two exchanges. The appointment and customer data requests
  // below refuse one.
  const json valid{{"expected", json::object()}, {"request", json::object()}, {"third", 1}};
  // The size is that of the compact form, not of the text received: the indented version is longer
  // than 262144 bytes, but after parsing it counts as exactly 262144 and passes. Both `expected`
  // and `request` must be objects, so null or an array is refused.
  run_table(
      {
          {"third member allowed", valid, PASS},
          {"262144 bytes", exchange_of_size(json::object(), json::object(), 262144), PASS},
          {"262145 bytes", exchange_of_size(json::object(), json::object(), 262145), chart},
          {"262144 bytes read from an indented text",
           json::parse(exchange_of_size(json::object(), json::object(), 262144).dump(4)), PASS},
          {"null", json(), chart},
          {"array", json::array(), chart},
          {"no expected", json{{"request", json::object()}}, chart},
          {"request an array", json{{"expected", json::object()}, {"request", json::array()}},
           chart},
          {"expected null", json{{"expected", nullptr}, {"request", json::object()}}, chart},
      },
      validate_chart_live_input);
  // The same shape with half the size limit and its own code. The rows cover only what differs,
  // together with one missing member.
  run_table(
      {
          {"third member allowed", valid, PASS},
          {"131072 bytes", exchange_of_size(json::object(), json::object(), 131072), PASS},
          {"131073 bytes", exchange_of_size(json::object(), json::object(), 131073), close},
          {"no request", json{{"expected", json::object()}}, close},
      },
      validate_close_request_input);
}

json appointment(json request_members = {}) {
  // The defaults form the smallest valid request. Without an argument `request_members` is null,
  // and iterating over null yields nothing, so the defaults stay as they are.
  json request{{"storeId", "S"}, {"cursor", 0}, {"operations", json::array()}};
  // A given member replaces the default of the same name, so a row states only the value it tests.
  for (auto& [name, value] : request_members.items()) request[name] = value;
  return json{{"expected", json::object()}, {"request", request}};
}

TEST(PairedHubExchange, Appointment) {
  const Outcome bad{"INVALID_APPOINTMENT_REQUEST", "Invalid appointment request"};
  // The padding goes inside `expected`, because a third member at the top level would be refused
  // for its own sake. The members of `expected` are not checked, which leaves the size as the only
  // thing tested.
  const json big_expected = [] {
    json input = appointment();
    input["expected"]["pad"] = "";
    // The empty `pad` set just before is already counted in the size, so the added letters bring
    // the text to exactly 1048576 bytes.
    input["expected"]["pad"] = std::string(1048576 - serialised_size(input), 'x');
    return input;
  }();
  json over = big_expected;
  over["expected"]["pad"] = big_expected["expected"]["pad"].get<std::string>() + "x";
  // The cursor must be an unsigned integer, so 1.5 and the text "1" are refused, and 0 is a valid
  // start. storeId must be a string but may be empty. The batch may hold up to 100 operations, and
  // an empty one is accepted.
  run_table(
      {
          {"cursor 0, no operations", appointment(), PASS},
          {"empty storeId", appointment({{"storeId", ""}}), PASS},
          {"100 operations", appointment({{"operations", json(many(json::object(), 100))}}), PASS},
          {"101 operations", appointment({{"operations", json(many(json::object(), 101))}}), bad},
          {"cursor -1", appointment({{"cursor", -1}}), bad},
          {"cursor 1.5", appointment({{"cursor", 1.5}}), bad},
          {"cursor digits", appointment({{"cursor", "1"}}), bad},
          {"storeId a number", appointment({{"storeId", 1}}), bad},
          {"operations an object", appointment({{"operations", json::object()}}), bad},
          {"third member", edited(appointment(), [](json& i) { i["x"] = 1; }), bad},
          {"expected an array",
           edited(appointment(), [](json& i) { i["expected"] = json::array(); }), bad},
          {"request not an object", json{{"expected", json::object()}, {"request", 1}}, bad},
          {"1048576 bytes", big_expected, PASS},
          {"1048577 bytes", over, bad},
          {"null", json(), bad},
      },
      validate_appointment_input);
}

TEST(PairedHubExchange, AppointmentEnqueue) {
  // Has the same code as the exchange failure below, so only the message tells an unknown action
  // from a malformed request.
  const Outcome queue{"INVALID_APPOINTMENT_REQUEST", "Unknown appointment queue action"};
  const Outcome bad{"INVALID_APPOINTMENT_REQUEST", "Invalid appointment request"};
  // Adds two members to a valid exchange. The plain appointment check would refuse them, so the
  // passing row shows that the enqueue check applies only the other exchange rules.
  const auto with_action = [](json action) {
    return edited(appointment(), [&](json& i) {
      i["action"] = action;
      i["note"] = "extra members are allowed here";
    });
  };
  // The action is judged first: a valid exchange without an action, and a null input, both get the
  // queue message. Only an exact "exchange" leads on to the request, where a missing `expected` or
  // a negative cursor gives the general answer.
  run_table(
      {
          {"exchange with extra members", with_action("exchange"), PASS},
          {"exchange followed by a blank", with_action("exchange "), queue},
          {"no action", appointment(), queue},
          {"action not a string", with_action(1), queue},
          {"not an object", json(), queue},
          {"exchange without expected",
           edited(with_action("exchange"), [](json& i) { i.erase("expected"); }), bad},
          {"exchange with a bad cursor",
           edited(with_action("exchange"), [](json& i) { i["request"]["cursor"] = -1; }), bad},
      },
      validate_appointment_enqueue_input);
}

// Exactly six members, all of them required. The generation sits at the highest accepted value,
// 2^53 - 1, so every row that keeps it also covers the upper bound.
json identity() {
  return json{{"realmId", "realm"},        {"storeId", "STORE-1"},
              {"deviceId", "pc-1"},        {"actorId", "staff-1"},
              {"authorizationId", "auth"}, {"generation", 9007199254740991ULL}};
}

// The default request names the same store as identity(), since the two must agree. A row that
// changes the store on one side only is meant to be refused.
json customer_data(json expected, json request = {{"storeId", "STORE-1"}, {"action", "list"}}) {
  return json{{"expected", std::move(expected)}, {"request", std::move(request)}};
}

TEST(PairedHubExchange, CustomerDataRequest) {
  const Outcome bad{"INVALID_CUSTOMER_DATA_REQUEST", "Invalid customer data request"};
  // Changes one member of the identity and keeps the default request, so a changed storeId also
  // stops matching the store in the request.
  const auto expected_with = [](const char* member, json value) {
    return customer_data(edited(identity(), [&](json& e) { e[member] = value; }));
  };
  // The padding goes into `request` here, because `expected` allows exactly six members and a
  // `pad` there would be refused at any size.
  const json at_limit = [] {
    json input = customer_data(identity());
    input["request"]["pad"] = "";
    input["request"]["pad"] = std::string(1048576 - serialised_size(input), 'x');
    return input;
  }();
  json over = at_limit;
  over["request"]["pad"] = at_limit["request"]["pad"].get<std::string>() + "x";
  // The two store identifiers must match exactly, including case and trailing blanks. The texts in
  // `expected` follow the bounded text rule, with 1 to 2048 units, so an empty realmId and an
  // actorId of 2049 letters are refused. The generation must be stored as an integer, so 1.0
  // fails.
  run_table(
      {
          {"valid", customer_data(identity()), PASS},
          {"third member", edited(customer_data(identity()), [](json& i) { i["x"] = 1; }), bad},
          {"expected storeId with trailing blank", expected_with("storeId", "STORE-1 "), bad},
          {"request storeId differs in case", customer_data(identity(), {{"storeId", "store-1"}}),
           bad},
          {"request storeId absent", customer_data(identity(), json::object()), bad},
          {"request not an object", customer_data(identity(), json::array()), bad},
          {"seventh member", expected_with("extra", 1), bad},
          {"a member missing",
           customer_data(edited(identity(), [](json& e) { e.erase("deviceId"); })), bad},
          {"generation 2^53", expected_with("generation", 9007199254740992ULL), bad},
          {"generation 1.0", expected_with("generation", json::parse("1.0")), bad},
          {"realmId empty", expected_with("realmId", ""), bad},
          {"actorId of 2048 units", expected_with("actorId", std::string(2048, 'a')), PASS},
          {"actorId of 2049 units", expected_with("actorId", std::string(2049, 'a')), bad},
          {"authorizationId not a string", expected_with("authorizationId", 1), bad},
          {"1048576 bytes", at_limit, PASS},
          {"1048577 bytes", over, bad},
          {"null", json(), bad},
      },
      validate_customer_data_request_input);
}

TEST(PairedHubExchange, SupportSiteInput) {
  const Outcome bad{"HQ_STORE_SUPPORT_SITE_INVALID", "Invalid support site request"};
  // The request holds only its action. The row that adds a `reason` is refused, so nothing else
  // may travel in `request`.
  const json valid{{"expected", {{"storeId", "S"}}}, {"request", {{"action", "start"}}}};
  // `expected` takes the padding because its extra members are not refused. The small limit of
  // 8192 bytes applies to the whole input, both parts included.
  const json at_limit = [&] {
    json input = valid;
    input["expected"]["pad"] = "";
    input["expected"]["pad"] = std::string(8192 - serialised_size(input), 'x');
    return input;
  }();
  json over = at_limit;
  over["expected"]["pad"] = at_limit["expected"]["pad"].get<std::string>() + "x";
  // The action must be exactly "start", without other case or a trailing blank. The row without
  // `expected` has another member in its place, so the count of two is right and only the name is
  // wrong.
  run_table(
      {
          {"valid", valid, PASS},
          {"8192 bytes", at_limit, PASS},
          {"8193 bytes", over, bad},
          {"request with reason", edited(valid, [](json& i) { i["request"]["reason"] = "x"; }),
           bad},
          {"capitalised action", edited(valid, [](json& i) { i["request"]["action"] = "Start"; }),
           bad},
          {"action with trailing blank",
           edited(valid, [](json& i) { i["request"]["action"] = "start "; }), bad},
          {"third member", edited(valid, [](json& i) { i["x"] = 1; }), bad},
          {"no expected", json{{"request", {{"action", "start"}}}, {"x", json::object()}}, bad},
          {"expected an array", edited(valid, [](json& i) { i["expected"] = json::array(); }), bad},
          {"null", json(), bad},
      },
      validate_support_site_input);
}

TEST(PairedHubExchange, SupportSiteHandoffUrl) {
  const Outcome bad{"HQ_STORE_SUPPORT_SITE_INVALID_RESPONSE",
                    "공식 제보 사이트 주소를 확인하지 못했습니다."};
  // The five leading characters cover upper case, lower case, a digit and both punctuation marks
  // of the URL form of Base64. The letter z fills the token up to 43 characters, the only length
  // that is accepted.
  const std::string token = padded("Ab0-_", 43, 'z');
  const std::string prefix(SUPPORT_SITE_HANDOFF_PREFIX);
  // The `ok` and `expiresAt` members are there only to make the answer look complete. The last
  // argument lets a row change the state while the address stays valid.
  const auto answer = [](json url, json state = "opened") {
    return json{{"ok", true}, {"data", {{"state", state}, {"url", url}, {"expiresAt", "t"}}}};
  };
  const std::string good = prefix + token + "&bridgePort=43184";
  // The address must match as a whole: the fixed prefix, the token, and one exact port with
  // nothing behind it. Dropping the first character gives 42, and adding a z gives 44. The rows
  // with +, / and = replace one character and keep 43, so only the alphabet can refuse them. The
  // plain http row cuts five characters, the word https, from the prefix.
  run_table(
      {
          {"exact form", answer(good), PASS},
          {"state closed", answer(good, "closed"), bad},
          {"state missing", edited(answer(good), [](json& a) { a["data"].erase("state"); }), bad},
          {"token of 42", answer(prefix + token.substr(1) + "&bridgePort=43184"), bad},
          {"token of 44", answer(prefix + token + "z&bridgePort=43184"), bad},
          {"token with +", answer(prefix + "+" + token.substr(1) + "&bridgePort=43184"), bad},
          {"token with /", answer(prefix + "/" + token.substr(1) + "&bridgePort=43184"), bad},
          {"token with =", answer(prefix + token.substr(1) + "=&bridgePort=43184"), bad},
          {"headquarters port", answer(prefix + token + "&bridgePort=43194"), bad},
          {"port with a leading zero", answer(prefix + token + "&bridgePort=043184"), bad},
          {"text after the port", answer(prefix + token + "&bridgePort=43184&x=1"), bad},
          {"no port", answer(prefix + token), bad},
          {"another host",
           answer("https://evil.example/roradeve/support/send#handoff=" + token +
                  "&bridgePort=43184"),
           bad},
          {"plain http", answer("http" + prefix.substr(5) + token + "&bridgePort=43184"), bad},
          {"url not a string", answer(5), bad},
          {"data not an object", json{{"data", "x"}}, bad},
          {"not an object", json::array(), bad},
      },
      support_site_handoff_url);
  // The address is returned unchanged and in full, including the token and the port, so the caller
  // does not have to put it together again.
  EXPECT_EQ(*support_site_handoff_url(answer(good)), good);
}

}  // namespace
}  // namespace qv::hub_bridge
