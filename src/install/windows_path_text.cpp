/*
 * Compares and splits Windows path texts by reducing each to two things: the number of leading
 * separators, counted up to two, and the list of its names. The comparisons first require the same
 * kind of root and then match names from the left. The names are views into the caller's text, so
 * that text must outlive them.
 */
#include "install/windows_path_text.h"

namespace qv::install {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_drive(std::string_view name) {
  return name.size() == 2 && is_ascii_letter(name[0]) && name[1] == ':';
}

char lower_letter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// How many separators the path begins with, counted up to two: the kind of
// its root (none, a root of the current drive, a share or device prefix).
int leading_separators(std::string_view path) {
  int count = 0;
  while (count < 2 && static_cast<std::size_t>(count) < path.size() && is_separator(path[count])) {
    ++count;
  }
  return count;
}

bool same_name(std::string_view a, std::string_view b, bool first) {
  // Letter case is ignored for a drive in first place only; "c:" further along a path is compared
  // like an ordinary name.
  if (first && is_drive(a) && is_drive(b)) return lower_letter(a[0]) == lower_letter(b[0]);
  return a == b;
}

bool names_lead(const std::vector<std::string_view>& whole,
                const std::vector<std::string_view>& lead) {
  if (lead.size() > whole.size()) return false;
  for (std::size_t i = 0; i < lead.size(); ++i) {
    if (!same_name(whole[i], lead[i], i == 0)) return false;
  }
  return true;
}

}  // namespace

bool is_absolute_windows_path(std::string_view path) {
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
    return true;
  }
  return leading_separators(path) == 2;
}

std::vector<std::string_view> windows_path_names(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  // The extra step at the end of the text closes a last name that no separator follows.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      const auto name = path.substr(start, i - start);
      if (!name.empty() && name != ".") names.push_back(name);
      start = i + 1;
    }
  }
  return names;
}

bool same_windows_path(std::string_view a, std::string_view b) {
  // The names alone would not tell "\a" from "\\a", as both give the single name "a"; the root
  // kind does.
  if (leading_separators(a) != leading_separators(b)) return false;
  const auto names_a = windows_path_names(a);
  const auto names_b = windows_path_names(b);
  // With equal counts, a full leading match means that all names agree.
  return names_a.size() == names_b.size() && names_lead(names_a, names_b);
}

bool windows_path_within(std::string_view path, std::string_view folder) {
  if (leading_separators(path) != leading_separators(folder)) return false;
  return names_lead(windows_path_names(path), windows_path_names(folder));
}

std::optional<std::string_view> windows_final_name(std::string_view path) {
  const auto names = windows_path_names(path);
  if (names.empty()) return std::nullopt;
  const auto last = names.back();
  if (last == "..") return std::nullopt;
  // A lone drive or the server of a share is a root, not a name.
  if (names.size() == 1 && (is_drive(last) || leading_separators(path) == 2)) return std::nullopt;
  return last;
}

std::optional<std::string> windows_parent_path(std::string_view path) {
  if (!windows_final_name(path)) return std::nullopt;
  const auto names = windows_path_names(path);
  // "x" has nothing before it and gives no parent, while "\x" still has its root and gives "\".
  if (names.size() < 2 && leading_separators(path) == 0) return std::nullopt;
  // The root is rebuilt with backslashes and every kept name is followed by one, so the result
  // ends in a separator: "C:/a/x" gives "C:\a\" and "\\srv\share\x" gives "\\srv\share\".
  std::string parent(static_cast<std::size_t>(leading_separators(path)), '\\');
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    parent += names[i];
    parent += '\\';
  }
  return parent;
}

}  // namespace qv::install
