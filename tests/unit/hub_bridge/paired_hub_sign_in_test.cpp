// Sign-in and pairing inputs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hub_bridge/paired_hub.h"
#include "paired_hub_cases.h"

namespace qv::hub_bridge {
namespace {

using nlohmann::json;
using namespace testing;

// The staffId is checked before the PIN: a blank one together with the PIN "12" reports the
// staffId.
TEST(PairedHubSignIn, Authenticate) {
  // The check takes two texts instead of one JSON value, so the rows need a type of their own and
  // cannot go through run_table().
  struct Row {
    std::string row, staff_id, pin;
    Outcome expected;
  };
  const Outcome pin{"INVALID_PIN", "pin must be exactly 6 digits"};
  const Outcome staff{"INVALID_ARGUMENT", "staffId is required"};
  // Blank means Unicode white space, as the row with an ideographic space and a tab shows. The PIN
  // is never trimmed, and its digits must be ASCII: six full-width digits are digits to a reader
  // but 18 bytes here, and they fail.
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
    expect_outcome(validate_authenticate_input(r.staff_id, r.pin), r.expected, r.row);
  }
}

// A login name that is empty or blank is reported as missing; one that is over 120 bytes or has
// white space at either end is reported as wrong. Both come before the PIN, so 121 letters with
// the PIN "12" give the login error.
TEST(PairedHubSignIn, AuthenticateAccount) {
  struct Row {
    std::string row, login, pin;
    Outcome expected;
  };
  const Outcome login{"HQ_MASTER_LOGIN_INVALID", "Check the account ID"};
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

// Checks run in the order staffId, PIN, reason, and the first fault is the one reported. Two rows
// break two rules at once to pin that order down.
TEST(PairedHubSignIn, Unpair) {
  struct Row {
    std::string row, staff_id, pin;
    // Kept apart from an empty text so that a missing reason can be passed as such; missing and
    // blank give the same error.
    std::optional<std::string> reason;
    Outcome expected;
  };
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
    // The view points into the row's own string, which outlives the call because the rows stay in
    // place for the whole loop.
    if (r.reason) reason = *r.reason;
    expect_outcome(validate_unpair_input(r.staff_id, r.pin, reason), r.expected, r.row);
  }
}

// ---------------------------------------------------------------------------
// Pairing input

TEST(PairedHubPairing, Rules) {
  // Fields that a row does not name keep their defaults, so each row lists only what the caller
  // would have supplied.
  struct Row {
    std::string row;
    PairingInput input;
    Outcome expected;
  };
  // Both conflicts have the same code and differ in the message. The manual one is found first: a
  // fingerprint with both scanQr and a qrPayload gets this message, not the scanner one.
  const Outcome manual_conflict{"PAIRING_INPUT_CONFLICT",
                                "QR pairing and manual pairing fields cannot be used together"};
  const Outcome scanner_conflict{"PAIRING_INPUT_CONFLICT",
                                 "scanQr and qrPayload cannot be used together"};
  const Outcome offer{"INVALID_ARGUMENT", "pairingOffer is required"};
  const Outcome code{"INVALID_PAIRING_CODE", "pairingCode must be exactly 8 digits"};
  // A blank qrPayload counts as absent: alone it leads to the missing offer, and beside scanQr it
  // causes no conflict. Its size is taken after trimming, so two blanks, 8192 letters and a line
  // break, 8195 bytes in all, still pass. The pairing code is not trimmed: a blank and seven
  // digits are eight characters, yet they are refused.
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
  for (const Row& r : rows) expect_outcome(validate_pairing_input(r.input), r.expected, r.row);
}

// The rules table sees only that an input passed; these cases fix the JSON that is handed on,
// which holds just the members of the chosen way of pairing.
TEST(PairedHubPairing, PassResults) {
  // The blank qrPayload is left out altogether instead of being passed on as an empty text.
  EXPECT_EQ(*validate_pairing_input({.qr_payload = " ", .scan_qr = true}),
            json({{"scanQr", true}}));
  // The scanned text is trimmed at both ends before it is handed on.
  EXPECT_EQ(*validate_pairing_input({.qr_payload = " QV:abc\n"}), json({{"qrPayload", "QV:abc"}}));
  // Manual fields keep their blanks, " O " and "F " included: they are tested for being blank but
  // passed on as typed.
  EXPECT_EQ(
      *validate_pairing_input(
          {.pairing_offer = " O ", .pairing_code = "12345678", .displayed_fingerprint = "F "}),
      json({{"pairingOffer", " O "}, {"pairingCode", "12345678"}, {"displayedFingerprint", "F "}}));
}

}  // namespace
}  // namespace qv::hub_bridge
