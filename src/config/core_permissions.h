// Permissions of the framework's core commands ("plugin:<group>|<command>"),
// for the eight window labels of the program.
//
// `kCorePermissionKeys` is the resolved table of the framework's default core
// sets as the program's capability grants them (92 keys). The program serves
// a narrower table: its pages use only event listening, and letting a page
// emit would let it forge the program's own native events, so the table given
// to the framework (`served_permission_table`) allows exactly
// "plugin:event|listen" and "plugin:event|unlisten", to the eight labels.
#pragma once

#include <array>
#include <string_view>

#include "framework/config.h"

namespace qv::config {

// The window labels of the capability, in its order: the main window and the
// seven work windows. Labels match whole, byte for byte.
inline constexpr std::array<std::string_view, 8> kCapabilityWindows = {
    "main",           "work-appointments", "work-benefits", "work-chart",
    "work-customers", "work-programs",     "work-records",  "work-sales"};

using framework::kEventListen;
using framework::kEventUnlisten;

// The resolved keys of the default core sets, ascending byte order.
extern const std::array<std::string_view, 92> kCorePermissionKeys;

// The table the framework checks core commands against.
framework::PermissionTable served_permission_table();

}  // namespace qv::config
