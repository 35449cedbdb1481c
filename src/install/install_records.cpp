/*
 * Turns one JSON value into a list of pointers to a record's member values, or into a checked text
 * or integer. A record reader calls record_members first, which hides whether the object or the
 * positional form came in. The pointers refer into the caller's JSON value, so that value must
 * outlive them.
 */
#include "install/install_records.h"

#include <algorithm>
#include <limits>

namespace qv::install {

Result<std::vector<const common::Json*>> record_members(const common::Json& value,
                                                        std::span<const std::string_view> names,
                                                        std::size_t required) {
  std::vector<const common::Json*> out(names.size(), nullptr);
  if (value.is_array()) {
    if (value.size() < required || value.size() > names.size()) {
      return fail(kInstallRecordInvalid, "wrong number of positional values");
    }
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return fail(kInstallRecordInvalid, "not an object");
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto found = std::find(names.begin(), names.end(), it.key());
    if (found == names.end()) return fail(kInstallRecordInvalid, "unknown member " + it.key());
    out[static_cast<std::size_t>(found - names.begin())] = &it.value();
  }
  // A member written as JSON null has a non-null pointer and counts as present. The positional
  // form needs no such loop: with 12 of 13 names required, an array of 12 values leaves just the
  // last slot null.
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      return fail(kInstallRecordInvalid, "missing member " + std::string(names[i]));
    }
  }
  return out;
}

Result<std::string> record_text(const common::Json& value) {
  if (!value.is_string()) return fail(kInstallRecordInvalid, "not a text");
  return value.get<std::string>();
}

Result<std::uint64_t> record_u64(const common::Json& value) {
  const auto number = common::unsigned_integer_form(value);
  if (!number) return fail(kInstallRecordInvalid, "not a non-negative integer");
  return *number;
}

Result<std::uint32_t> record_u32(const common::Json& value) {
  const auto number = common::unsigned_integer_form(value);
  // 4294967295 still fits; 4294967296 is refused here, where the cast below would turn it into 0.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
    return fail(kInstallRecordInvalid, "not a 32-bit non-negative integer");
  }
  return static_cast<std::uint32_t>(*number);
}

}  // namespace qv::install
