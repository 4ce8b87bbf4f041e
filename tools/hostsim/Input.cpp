#include "Input.h"

#include "Output.h"
#include "ProgramWindows.h"

#include <algorithm>
#include <ranges>

namespace hostsim {

namespace {

// Each event is a separate SendInput so the program's thread takes them one
// by one, as from a hand.
constexpr DWORD EventPause = 15;
// Enough for the program to have handled the last event before the next action.
constexpr DWORD SettlePause = 100;
// An unassigned virtual key: tapped while Alt is held so that releasing Alt
// does not open the window's system menu.
constexpr WORD MaskKey = 0xE8;

void Send(INPUT input) {
  SendInput(1, &input, sizeof input);
  Sleep(EventPause);
}

void Key(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  Send(input);
}

void Mouse(DWORD flags, ULONG_PTR extraInfo, LONG dx = 0, LONG dy = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.dwFlags = flags;
  input.mi.dwExtraInfo = extraInfo;
  Send(input);
}

DWORD DownFlag(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return MOUSEEVENTF_LEFTDOWN;
    case MouseButton::Right:
      return MOUSEEVENTF_RIGHTDOWN;
    case MouseButton::Middle:
      return MOUSEEVENTF_MIDDLEDOWN;
  }
  return 0;
}

// In every SendInput flag set the release is the bit above the press.
DWORD UpFlag(MouseButton button) {
  return DownFlag(button) << 1;
}

// Presses at one place within the double-click time make a double click,
// also across two gestures; each gesture starts a fresh click.
ULONGLONG g_lastPress = 0;

void WaitOutDoubleClick() {
  const ULONGLONG quiet = g_lastPress + GetDoubleClickTime() + 50;
  const ULONGLONG now = GetTickCount64();
  if (g_lastPress != 0 && now < quiet) Sleep(static_cast<DWORD>(quiet - now));
}

void Press(MouseButton button, ULONG_PTR extraInfo) {
  Mouse(DownFlag(button), extraInfo);
  g_lastPress = GetTickCount64();
}

LONG Absolute(LONG pixel, int screenSize) {
  return screenSize > 1 ? MulDiv(pixel, 65535, screenSize - 1) : 0;
}

}  // namespace

bool BringToFront(HWND window) {
  SetForegroundWindow(window);
  for (int i = 0; i < 100; ++i) {
    if (GetForegroundWindow() == window) return true;
    Sleep(10);
  }
  return false;
}

// Wine takes the keyboard state from X when a window gains the focus, in
// the window's own thread; a press sent before that thread has run would be
// overwritten by it. A pause alone is not enough on a loaded machine: the
// thread must also have taken its messages, X's among them, since.
void LetFocusSettle(HWND window) {
  Sleep(SettlePause);
  DWORD_PTR ignored = 0;
  for (int i = 0; i < 2; ++i) SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 2000, &ignored);
}

void PressAltS() {
  LetFocusSettle(GetForegroundWindow());
  Key(VK_MENU, false);
  Key('S', false);
  Key('S', true);
  Key(VK_MENU, true);
  Sleep(SettlePause);
}

void PressKey(const std::vector<WORD>& modifiers, WORD key) {
  LetFocusSettle(GetForegroundWindow());
  for (const WORD vk : modifiers) Key(vk, false);
  Key(key, false);
  Key(key, true);
  if (std::ranges::find(modifiers, WORD{VK_MENU}) != modifiers.end() && key != MaskKey) {
    Key(MaskKey, false);
    Key(MaskKey, true);
  }
  for (const WORD vk : modifiers | std::views::reverse) Key(vk, true);
  Sleep(SettlePause);
}

namespace {

HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
}

bool FocusArrives(HWND window, HWND control) {
  for (int i = 0; i < 20; ++i) {
    if (FocusOf(window) == control) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

std::wstring FocusControl(HWND window, HWND control) {
  if (!BringToFront(window)) return L"";
  if (FocusOf(window) == control) return L"already";
  // SetFocus works on another thread's window only while the two input
  // queues are attached.
  const DWORD target = GetWindowThreadProcessId(window, nullptr);
  const DWORD self = GetCurrentThreadId();
  if (AttachThreadInput(self, target, TRUE)) {
    SetFocus(control);
    AttachThreadInput(self, target, FALSE);
    if (FocusArrives(window, control)) return L"attach";
  }
  // As a user would: Tab through the controls, at most once round.
  for (int i = 0; i < 32; ++i) {
    PressKey({}, VK_TAB);
    if (FocusArrives(window, control)) return L"tab";
  }
  return L"";
}

std::wstring PlayGesture(HWND window, HWND target, const MouseGesture& gesture) {
  WaitOutDoubleClick();
  // Right before the keys: they go to whichever window is in front.
  if (!BringToFront(window)) return L"window not in front for the gesture";
  LetFocusSettle(window);
  RECT rect{};
  GetWindowRect(target, &rect);
  const POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  SetCursorPos(centre.x, centre.y);
  Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, gesture.extraInfo, Absolute(centre.x, GetSystemMetrics(SM_CXSCREEN)),
        Absolute(centre.y, GetSystemMetrics(SM_CYSCREEN)));

  std::wstring complaint;
  HWND hit = WindowFromPoint(centre);
  if (hit != target && !IsChild(target, hit))
    complaint = L"pointer at " + std::to_wstring(centre.x) + L"," + std::to_wstring(centre.y) + L" is over class=" +
                ClassOf(hit) + L" text=" + Quoted(TextOf(hit));

  for (const WORD vk : gesture.modifiers) Key(vk, false);
  // The modifiers must be down before the button is: wait until the
  // system's key state says so.
  for (int i = 0; i < 50; ++i) {
    const bool allDown = std::ranges::all_of(gesture.modifiers, [](WORD vk) { return GetAsyncKeyState(vk) < 0; });
    if (allDown) break;
    Sleep(10);
  }
  for (const ButtonPress& press : gesture.presses) {
    if (press.doubleClick) {
      Press(press.button, gesture.extraInfo);
      Mouse(UpFlag(press.button), gesture.extraInfo);
    }
    Press(press.button, gesture.extraInfo);
  }
  for (const ButtonPress& press : gesture.presses | std::views::reverse) Mouse(UpFlag(press.button), gesture.extraInfo);
  const bool altHeld = std::ranges::find(gesture.modifiers, WORD{VK_MENU}) != gesture.modifiers.end();
  if (altHeld) {
    Key(MaskKey, false);
    Key(MaskKey, true);
  }
  for (const WORD vk : gesture.modifiers | std::views::reverse) Key(vk, true);
  Sleep(SettlePause);
  return complaint;
}

}  // namespace hostsim
