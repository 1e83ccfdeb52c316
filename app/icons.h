#pragma once
// The pictures of the program, compiled into it.

#include <QIcon>

namespace vel {

// Image list picture 1..7 of the toolbar (send, connect, settings, disconnect, minimise, exit,
// direct send); a null icon for 0.
QIcon PictureIcon(int picture);
QIcon TrayNormalIcon();
QIcon TrayFlashIcon();
QIcon ProgramIcon();

}  // namespace vel
