// Finding and reading the program's windows from outside its process. Only
// calls that never wait for the program's thread are used here, so they work
// while the program is blocked in a send to us or inside a modal loop.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace hostsim {

inline constexpr wchar_t MainWindowClass[] = L"TfrmVelkoraMain";
inline constexpr wchar_t PanelClass[] = L"TPanel";
inline constexpr wchar_t DialogClass[] = L"#32770";

[[nodiscard]] std::wstring ClassOf(HWND window);
// For another process's window this is the text the system keeps, not a WM_GETTEXT.
[[nodiscard]] std::wstring TextOf(HWND window);
[[nodiscard]] bool IsClass(HWND window, std::wstring_view name);

// Top-level windows of that process and class (every class for an empty
// name), in Z order.
[[nodiscard]] std::vector<HWND> TopLevelWindows(DWORD processId, std::wstring_view className);
[[nodiscard]] HWND FindMainWindow(DWORD processId);

struct Descendant {
  HWND window;
  int depth;  // 1 for a child of the root
};
// Every descendant, depth first in Z order (EnumChildWindows' order).
[[nodiscard]] std::vector<Descendant> Descendants(HWND root);

// The first descendant whose text is exactly caption; of that class unless className is empty.
[[nodiscard]] HWND FindByCaption(HWND root, std::wstring_view caption, std::wstring_view className);
[[nodiscard]] HWND FindFirstOfClass(HWND root, std::wstring_view className);
// The status display: the panel inside the topmost panel of the window.
[[nodiscard]] HWND FindStatusPanel(HWND mainWindow);
// A caption, or "#status" / "#log" for the status panel and the debug log.
[[nodiscard]] HWND FindTarget(HWND mainWindow, std::wstring_view target);

// A message box's text: its text static (control id 0xFFFF), else its longest static text.
[[nodiscard]] std::wstring BoxText(HWND box);
// The button that dismisses a box: OK, else Cancel, else its first visible button.
[[nodiscard]] HWND BoxButton(HWND box, int preferred = 0);

// Position of a window relative to its parent's client area.
[[nodiscard]] RECT RectInParent(HWND window);

}  // namespace hostsim
