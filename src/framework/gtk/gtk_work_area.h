// The part of a monitor the program's windows and dialogs may take: the
// monitor less the desktop's panels and docks. Included only by the GTK host's
// sources and their tests; main thread only.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace qv::framework {

// The work area of the monitor `near` is on (its parent for a dialog not yet
// shown), else of the primary monitor, else of the first; nothing without a
// monitor or with an empty area.
std::optional<GdkRectangle> monitor_work_area(GtkWindow* near);

// Keeps `window` within the work area of the monitor of `parent` (else the
// primary monitor): its size is limited to the area, so a dialog that would
// open larger (the file chooser sizes itself by its font, and remembers its
// last size) opens inside the screen with its buttons in reach.
void fit_to_work_area(GtkWindow* window, GtkWindow* parent);

}  // namespace qv::framework
