// The language of what GTK and the engine draw themselves in the GTK host's
// windows. Included only by the GTK host's sources and their tests.
#pragma once

namespace qv::framework {

// The locale whose message catalogues the window's own strings come from.
inline constexpr const char* kKoreanLocale = "ko_KR.UTF-8";

// Makes GTK's own strings (the file chooser's places and columns) and the
// engine's (a file field's button, a form's validation bubble, the date
// picker's months and weekdays) Korean whatever the desktop session's language.
// The message and time languages change; number formats stay the session's. Call once, before GTK starts and before any
// thread: it sets the process environment, which the engine's web process
// inherits. Answers whether the Korean locale exists on the machine; without
// it the messages stay untranslated and the window still works.
bool speak_korean();

}  // namespace qv::framework
