#pragma once
// Where a window the program opens goes: over the main window, and wholly on the screen that holds
// the main window, its title bar and borders included. The toolkit's own placement of a dialog
// keeps the dialog's inside on the screen but not the title bar the window system adds around
// it, so a dialog opened from a main window at the top edge could not be moved any more.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace vel {

// The outer rectangle (frame included) of a window whose inside is `size` and whose frame is
// `frame`: centred on `anchor` (an outer rectangle too) and moved into `area`. A window larger
// than `area` keeps its top left corner (and so its title bar) inside.
QRect PlaceWithin(QSize size, QMargins frame, QRect anchor, QRect area);

// Moves `window`, about to be shown, to its place over `anchor` on `anchor`'s screen. The window
// system has not framed `window` yet, so its frame is taken to be as wide as `anchor`'s.
void PlaceOnScreen(QWidget* window, const QWidget* anchor);

}  // namespace vel
