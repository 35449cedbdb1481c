// The strict JSON reader on arbitrary bytes: it refuses or reads, never
// crashes, and whatever it reads is written back compactly and reads back
// as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"
#include "framework/command.h"

namespace {

constexpr qv::common::ReadLimits kLimits{.max_bytes = 1 << 20, .max_depth = 128};

template <class Value>
void check_round_trip(const Value& value) {
  const auto text = qv::common::write_compact(value);
  // The reader refuses invalid UTF-8 in strings, so everything it read writes.
  if (!text) std::abort();
  const auto again = qv::common::parse_strict(*text, kLimits);
  if (!again || *again != qv::common::Json(value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto value = qv::common::parse_strict(text, kLimits)) check_round_trip(*value);
  if (const auto ordered = qv::common::parse_strict_ordered(text, kLimits)) {
    check_round_trip(*ordered);
  }
  (void)qv::framework::read_command_message(text);
  return 0;
}
