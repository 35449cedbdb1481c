// Reading of received bytes as text, as the demo hub's request rules need it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::hub_runtime::detail {

// Bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The words of a UTF-8 text separated by runs of Unicode white space (the
// White_Space property).
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace qv::hub_runtime::detail
