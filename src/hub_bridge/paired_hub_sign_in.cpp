// The sign-in and pairing checks: staff and account sign-in, unpairing, and
// the three ways to pair (scanner, QR text, manual fields).
#include "common/text.h"
#include "hub_bridge/paired_hub.h"
#include "hub_bridge/paired_hub_internal.h"

namespace qv::hub_bridge {

using nlohmann::json;

namespace {

// Codes and messages of these checks.
constexpr std::string_view HQ_MASTER_LOGIN_INVALID = "HQ_MASTER_LOGIN_INVALID";
constexpr std::string_view LOGIN_MESSAGE = "Check the account ID";
constexpr std::string_view PAIRING_INPUT_CONFLICT = "PAIRING_INPUT_CONFLICT";
constexpr std::string_view MANUAL_CONFLICT_MESSAGE =
    "QR pairing and manual pairing fields cannot be used together";
constexpr std::string_view SCANNER_CONFLICT_MESSAGE =
    "scanQr and qrPayload cannot be used together";
constexpr std::string_view QR_PAYLOAD_TOO_LARGE = "QR_PAYLOAD_TOO_LARGE";
constexpr std::string_view QR_PAYLOAD_MESSAGE = "qrPayload exceeds the allowed size";
constexpr std::string_view INVALID_PAIRING_CODE = "INVALID_PAIRING_CODE";
constexpr std::string_view PAIRING_CODE_MESSAGE = "pairingCode must be exactly 8 digits";

constexpr std::size_t PAIRING_CODE_LENGTH = 8;
constexpr std::size_t MAX_LOGIN_NAME_BYTES = 120;
constexpr std::size_t MAX_QR_PAYLOAD_BYTES = 8192;

}  // namespace

// The staff ID is checked first, so a call with both values wrong reports the staff ID.
Result<> validate_authenticate_input(std::string_view staff_id, std::string_view pin) {
  if (auto checked = require_text("staffId", staff_id); !checked) return checked;
  return validate_pin(pin);
}

Result<> validate_authenticate_account_input(std::string_view login_name, std::string_view pin) {
  if (auto checked = require_text("loginName", login_name); !checked) return checked;
  // Surrounding white space is refused, not removed: `" admin"` has 6 bytes but 5 after trimming,
  // so it fails. A name of exactly 120 bytes passes.
  if (login_name.size() > MAX_LOGIN_NAME_BYTES ||
      common::trim_white_space(login_name).size() != login_name.size()) {
    return reject(HQ_MASTER_LOGIN_INVALID, LOGIN_MESSAGE);
  }
  return validate_pin(pin);
}

Result<> validate_unpair_input(std::string_view staff_id, std::string_view pin,
                               std::optional<std::string_view> reason) {
  if (auto checked = require_text("staffId", staff_id); !checked) return checked;
  if (auto checked = validate_pin(pin); !checked) return checked;
  // The signature lets the reason be absent, but it goes through the same required-text check as
  // the staff ID.
  return require_text("reason", reason);
}

// Chooses one way to pair and returns JSON with the members of that way alone. The scanner is
// tried first, then QR text. Manual entry is the fallback, so an input with nothing filled in ends
// there and is told about `pairingOffer`.
Result<json> validate_pairing_input(const PairingInput& input) {
  // Blank text counts as not given, so form fields sent empty do not clash with the scanner or QR
  // text.
  const auto given = [](const std::optional<std::string>& text) {
    return text && !common::trim_white_space(*text).empty();
  };
  const std::optional<std::string> qr = trimmed_optional_text(input.qr_payload);
  const bool manual =
      given(input.pairing_offer) || given(input.pairing_code) || given(input.displayed_fingerprint);

  // An absent `scan_qr` means false. Manual fields are tested before QR text, so an input with all
  // three gets the manual conflict message.
  if (input.scan_qr.value_or(false)) {
    if (manual) return reject(PAIRING_INPUT_CONFLICT, MANUAL_CONFLICT_MESSAGE);
    if (qr) return reject(PAIRING_INPUT_CONFLICT, SCANNER_CONFLICT_MESSAGE);
    return json{{"scanQr", true}};
  }
  if (manual && qr) return reject(PAIRING_INPUT_CONFLICT, MANUAL_CONFLICT_MESSAGE);
  if (qr) {
    // The limit applies to the trimmed text, which is also what is returned.
    if (qr->size() > MAX_QR_PAYLOAD_BYTES) return reject(QR_PAYLOAD_TOO_LARGE, QR_PAYLOAD_MESSAGE);
    return json{{"qrPayload", *qr}};
  }

  // These three checks must stay ahead of the dereferences below. The error is moved into a new
  // `std::unexpected` because the check returns `Result<>` and this function `Result<json>`.
  if (auto checked = require_text("pairingOffer", input.pairing_offer); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = require_text("pairingCode", input.pairing_code); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto checked = require_text("displayedFingerprint", input.displayed_fingerprint); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The code is measured as given: `" 12345678"` has 9 bytes and fails although its digits are
  // right.
  if (input.pairing_code->size() != PAIRING_CODE_LENGTH || !all_digits(*input.pairing_code)) {
    return reject(INVALID_PAIRING_CODE, PAIRING_CODE_MESSAGE);
  }
  // The manual values go out as entered, without the trimming that QR text gets.
  return json{{"pairingOffer", *input.pairing_offer},
              {"pairingCode", *input.pairing_code},
              {"displayedFingerprint", *input.displayed_fingerprint}};
}

}  // namespace qv::hub_bridge
