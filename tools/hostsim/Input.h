// Input as a user makes it: SendInput, with the program's window in front, so
// the program sees the keys in GetKeyState and in the mouse messages' flags.
#pragma once

#include "Options.h"

#include <windows.h>

#include <string>

namespace hostsim {

// False when the window did not become the foreground window within a second.
[[nodiscard]] bool BringToFront(HWND window);

void PressAltS();

// Brings window to the front, moves the pointer to the centre of target (a
// descendant of window) and plays the gesture there. Returns a complaint when
// the window would not come to the front (nothing played) or something else
// lies under that point, else empty.
[[nodiscard]] std::wstring PlayGesture(HWND window, HWND target, const MouseGesture& gesture);

} // namespace hostsim
