// Text helpers of the demo hub (temporary until common/ provides them).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::hub_runtime::detail {

// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool valid_utf8(std::string_view bytes);
// Removes Unicode white space (the White_Space property) at both ends.
std::string_view trim_white_space(std::string_view text);
// The words of a UTF-8 text separated by runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace qv::hub_runtime::detail
