#pragma once
// Where a window the program opens goes: over the main window, and wholly on the screen that holds
// the main window, its title bar and borders included. The toolkit's own placement of a dialog
// keeps the dialog's inside on the screen but not the title bar the window system adds around
// it, so a dialog opened from a main window at the top edge could not be moved any more.

#include <QMargins>
#include <QRect>
#include <QSize>

class QScrollArea;
class QWidget;

namespace vel {

// The outer rectangle (frame included) of a window whose inside is `size` and whose frame is
// `frame`: centred on `anchor` (an outer rectangle too) and moved into `area`. A window larger
// than `area` keeps its top left corner (and so its title bar) inside.
QRect PlaceWithin(QSize size, QMargins frame, QRect anchor, QRect area);

// Moves `window`, about to be shown, to its place over `anchor` on `anchor`'s screen. The window
// system has not framed `window` yet, so its frame is taken to be as wide as `anchor`'s.
void PlaceOnScreen(QWidget* window, const QWidget* anchor);

// Once the window system has framed `window` after a show, puts it back wholly on its screen (over
// its parent) if the frame, built around a place chosen before the frame was known, sticks out
// (a busy window manager frames it before or after the toolkit learns of it). Only then: a
// window the user moves later stays where he puts it.
void SettleOnScreen(QWidget* window);

// The largest inside a window on `window`'s screen can have with its title bar and borders still
// on the free part of the screen: the frame as the window system drew it, or a generous guess
// before the window has one.
QSize ScreenRoom(const QWidget* window);

// Puts `content` into a scroll area of no frame of its own that gives it at least the room it
// needs, so a screen too small for it scrolls it instead of squeezing it.
QScrollArea* ScrollingHolder(QWidget* content);

}  // namespace vel
