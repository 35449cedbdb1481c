// URL and query decoding on arbitrary bytes: the browser-form URL parser, the
// form and percent decoders, the attach server's query lookup and the demo
// hub's query reading. Besides not crashing, a value written in form encoding
// decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/url.h"
#include "hub_runtime/synthetic_local_hub.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qv::common::parse_url(text);
  (void)qv::common::parse_form(text);
  (void)qv::common::percent_decode(text);
  (void)qv::common::target_query_value(text, "secret");
  (void)qv::hub_runtime::parse_query(text);
  (void)qv::hub_runtime::decode_query_value(text);

  const auto strict = qv::common::percent_decode_strict(text);
  // What the strict decoder reads, the lenient one reads the same.
  if (strict && *strict != qv::common::percent_decode(text)) std::abort();

  const auto pairs = qv::common::parse_form("v=" + qv::common::form_encode(text));
  if (pairs.size() != 1 || pairs.front().second != text) std::abort();
  return 0;
}
