// Windows path texts as the install records carry them ("C:\Users\...\x"),
// compared and taken apart without touching the file system. Both "/" and "\"
// separate; repeated separators, a trailing separator and "." names do not
// count; a drive letter compares without regard to case and every other name
// compares exactly.
//
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::install {

// True in the Windows sense: a drive letter followed by a separator, or a
// path that begins with two separators (a UNC share, a verbatim "\\?\" or a
// device "\\.\" prefix). "C:x" and "\x" are not absolute.
bool is_absolute_windows_path(std::string_view path);

// The names of a path in order, without empty and "." names; the first one is
// the drive ("C:") or the share's server when the path has one.
std::vector<std::string_view> windows_path_names(std::string_view path);

// Whether two paths name the same entry by the comparison rules above. A path
// that starts with a separator never equals one that does not.
bool same_windows_path(std::string_view a, std::string_view b);

// True when `path` lies inside `folder` or is `folder` itself, by the same
// comparison.
bool windows_path_within(std::string_view path, std::string_view folder);

// The final name (a trailing separator and "." names do not count); absent
// when the path is only a root or ends in "..".
std::optional<std::string_view> windows_final_name(std::string_view path);

// The path without its final name, as text; absent when there is no final
// name or nothing before it.
std::optional<std::string> windows_parent_path(std::string_view path);

}  // namespace qv::install
