// The time zone of what GTK and the engine show themselves in the GTK host's
// windows. Included only by the GTK host's sources and their tests.
#pragma once

namespace qv::framework {

// The shop's time zone: every date the client shows is its calendar day.
inline constexpr const char* kShopTimeZone = "Asia/Seoul";

// Makes the shop's time zone the process's local time, whatever the machine's:
// the engine's own date UI (an empty date field's hint, its picker's today)
// and GTK's (the file chooser's times) show the shop's day. The engine's web
// process and every process started later inherit it. Nothing the program
// stores or logs reads local time: its time stamps are UTC. Call once, before
// GTK starts and before any thread: it sets the process environment.
void use_shop_time_zone();

}  // namespace qv::framework
