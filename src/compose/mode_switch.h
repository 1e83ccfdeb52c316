#pragma once
// The two working modes and their looks: direct mode ("Прямое общение", datagrams to one
// computer) and server mode ("Работа через сервер").

#include "form/form1.h"

namespace vel {

enum class WorkMode { kDirect, kServer };

// Sets the controls that make a mode visible. In the server look the send controls are
// disabled unless the server connection is up, and left alone when it is.
void ApplyModeLook(Form1& form, WorkMode mode);

}  // namespace vel
