// The strict reading rules shared by the install records: an object whose
// members all belong to the record (any order, names case-sensitive, each at
// most once, every required one present), or the positional form, an array of
// the member values in member order. Repeated members are refused by the
// strict JSON reader before a record is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace qv::install {

// The one failure of every install record reader; each receiver reports its
// own code instead.
inline constexpr const char* kInstallRecordInvalid = "INSTALL_RECORD_INVALID";

// The member values in member order; an optional trailing member that is
// absent is null. The first `required` names are required, the rest optional.
Result<std::vector<const common::Json*>> record_members(const common::Json& value,
                                                        std::span<const std::string_view> names,
                                                        std::size_t required);

// A JSON string's text.
Result<std::string> record_text(const common::Json& value);
// A non-negative integer in integer form within 64 bits.
Result<std::uint64_t> record_u64(const common::Json& value);
// A non-negative integer in integer form within 32 bits.
Result<std::uint32_t> record_u32(const common::Json& value);

}  // namespace qv::install
