// The host window, which takes the protocol's messages (and is the one
// --slow, --hang-after, --hang-at and --modal-at act on), and the plain
// button that --button-host passes in its place.
#pragma once

#include <windows.h>

#include "Session.h"

namespace hostsim {

struct HostStarted {
  HWND window;  // null when it could not be created
  DWORD error;
};
// Each creates its window on a thread of its own.
HostStarted StartHostWindow(Session& session);
HWND StartPlainButton(Session& session);
// The button's state once the program has ended.
void ReportPlainButton(Session& session, HWND button);

}  // namespace hostsim
