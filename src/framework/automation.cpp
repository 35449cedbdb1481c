/*
 * Decides from text alone whether an automation session was asked for and whether its inspector
 * address is acceptable. The address is split at its last colon, and both the IPv4 parts and the
 * port go through the same bounded number check.
 */
#include "framework/automation.h"

#include <algorithm>
#include <charconv>

namespace qv::framework {
namespace {

// A decimal number of at most `digits` digits in [lo, hi], the whole of `text`.
bool number_in(std::string_view text, std::size_t digits, unsigned lo, unsigned hi) {
  // The length limit comes first, so the callers' 3 or 5 digits cannot overflow `value`.
  if (text.empty() || text.size() > digits) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= lo && value <= hi;
}

bool loopback_ipv4(std::string_view host) {
  std::size_t parts = 0;
  std::string_view first;
  while (true) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (!number_in(part, 3, 0, 255)) return false;
    if (parts++ == 0) first = part;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == "127";
}

}  // namespace

bool automation_requested(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kAutomationFlag) != args.end();
}

Result<> check_automation_address(const char* value) {
  // An unset variable is treated as empty text, which has no colon and so is refused.
  const std::string_view text = value ? value : "";
  const auto colon = text.rfind(':');
  if (colon != std::string_view::npos && loopback_ipv4(text.substr(0, colon)) &&
      number_in(text.substr(colon + 1), 5, 1, 65535)) {
    return {};
  }
  std::string detail(kInspectorServerVariable);
  detail += " must name a loopback address and port (127.0.0.1:<port>) for ";
  detail += kAutomationFlag;
  detail += ", not \"";
  detail += text;
  detail += '"';
  return fail(std::string(kAutomationAddressRefused), detail);
}

}  // namespace qv::framework
