// Reading of received bytes as text: lossy UTF-8 and white-space words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::common {

// Bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The words of a UTF-8 text separated by runs of Unicode white space (the
// White_Space property).
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace qv::common
