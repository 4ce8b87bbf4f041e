// Input as a user makes it: SendInput, with the program's window in front, so
// the program sees the keys in GetKeyState and in the mouse messages' flags.
#pragma once

#include "Options.h"

#include <windows.h>

#include <string>
#include <vector>

namespace hostsim {

// False when the window did not become the foreground window within a second.
[[nodiscard]] bool BringToFront(HWND window);

// Returns once window's thread has come back to its pump twice, after a
// short pause: its activation, and the focus that follows, have then run.
// The thread's window is shown before it is activated, so a look at the
// focus as soon as the window is visible can come between the two.
void LetFocusSettle(HWND window);

void PressAltS();

// Presses the modifiers in order, taps key, releases them in reverse: the
// window in front gets it, as from a keyboard.
void PressKey(const std::vector<WORD>& modifiers, WORD key);

// Gives the keyboard focus to control, a descendant of window (brought to
// the front first). Returns how it got there ("attach": SetFocus through
// AttachThreadInput; "tab": Tab pressed until it had it), empty if not.
[[nodiscard]] std::wstring FocusControl(HWND window, HWND control);

// Brings window to the front, moves the pointer to the centre of target (a
// descendant of window) and plays the gesture there. Returns a complaint when
// the window would not come to the front (nothing played) or something else
// lies under that point, else empty.
[[nodiscard]] std::wstring PlayGesture(HWND window, HWND target, const MouseGesture& gesture);

}  // namespace hostsim
