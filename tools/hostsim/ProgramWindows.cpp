/*
 * Finds and reads the program's windows. TopLevelWindows and Descendants collect windows through
 * EnumWindows and EnumChildWindows callbacks; each descendant carries its depth below the root.
 * The finders search that list in enumeration order by class, caption or position, and BoxText and
 * BoxButton read a message box's text and choose the button to press in it.
 */
#include "ProgramWindows.h"

#include "platform/Callback.h"

namespace hostsim {

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  // Class names longer than 255 characters are cut; a failed call leaves the zeroed buffer, so the
  // result is empty.
  GetClassNameW(window, name, 256);
  return name;
}

std::wstring TextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  // One extra slot for the terminator; the resize keeps only what GetWindowTextW actually copied,
  // since the length is an upper estimate.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

bool IsClass(HWND window, std::wstring_view name) {
  const std::wstring actual = ClassOf(window);
  // System classes answer in their own spelling ("Button" for "BUTTON").
  return CompareStringOrdinal(actual.data(), static_cast<int>(actual.size()), name.data(),
                              static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

namespace {

// Named callbacks, not lambdas: a lambda does not convert to the 32-bit
// build's stdcall WNDENUMPROC.
struct Search {
  DWORD processId;
  std::wstring_view className;
  std::vector<HWND> found;
};

// An empty className matches any class. Returning TRUE keeps EnumWindows going, so every window of
// the process is collected.
BOOL CALLBACK CollectTopLevel(HWND window, LPARAM data) noexcept {
  return cephlink::Guarded(FALSE, [&] {
    auto& s = *reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == s.processId && (s.className.empty() || IsClass(window, s.className))) s.found.push_back(window);
    return TRUE;
  });
}

struct Walk {
  HWND root;
  std::vector<Descendant> found;
};

BOOL CALLBACK CollectDescendant(HWND window, LPARAM data) noexcept {
  return cephlink::Guarded(FALSE, [&] {
    auto& w = *reinterpret_cast<Walk*>(data);
    // Counts the parents up to root: a direct child is 1 and a grandchild is 2.
    int depth = 1;
    for (HWND parent = GetAncestor(window, GA_PARENT); parent != nullptr && parent != w.root;
         parent = GetAncestor(parent, GA_PARENT))
      ++depth;
    w.found.push_back({window, depth});
    return TRUE;
  });
}

}  // namespace

std::vector<HWND> TopLevelWindows(DWORD processId, std::wstring_view className) {
  Search search{processId, className, {}};
  EnumWindows(&CollectTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindMainWindow(DWORD processId) {
  if (processId == 0) return nullptr;
  const std::vector<HWND> windows = TopLevelWindows(processId, MainWindowClass);
  // The first window EnumWindows reports is taken when several share the class.
  return windows.empty() ? nullptr : windows.front();
}

std::vector<Descendant> Descendants(HWND root) {
  Walk walk{root, {}};
  EnumChildWindows(root, &CollectDescendant, reinterpret_cast<LPARAM>(&walk));
  return walk.found;
}

HWND FindByCaption(HWND root, std::wstring_view caption, std::wstring_view className) {
  for (const Descendant& d : Descendants(root))
    if ((className.empty() || IsClass(d.window, className)) && TextOf(d.window) == caption) return d.window;
  return nullptr;
}

HWND FindFirstOfClass(HWND root, std::wstring_view className) {
  for (const Descendant& d : Descendants(root))
    if (IsClass(d.window, className)) return d.window;
  return nullptr;
}

// Of the main window's direct child panels, the one whose top edge is highest in its parent is
// chosen; ties keep the earlier one. The status is the last direct child panel of that one. If
// either panel is missing, the result is null.
HWND FindStatusPanel(HWND mainWindow) {
  // Found by place, not by text: the status may be empty or anything.
  HWND topPanel = nullptr;
  LONG topEdge = 0;
  for (const Descendant& d : Descendants(mainWindow)) {
    if (d.depth != 1 || !IsClass(d.window, PanelClass)) continue;
    const LONG y = RectInParent(d.window).top;
    if (topPanel == nullptr || y < topEdge) {
      topPanel = d.window;
      topEdge = y;
    }
  }
  HWND status = nullptr;
  if (topPanel != nullptr)
    for (const Descendant& d : Descendants(topPanel))
      if (d.depth == 1 && IsClass(d.window, PanelClass)) status = d.window;
  return status;
}

// Because the names are checked first, a control whose caption is literally "#status" or "#log"
// cannot be reached by caption.
HWND FindTarget(HWND mainWindow, std::wstring_view target) {
  if (target == L"#status") return FindStatusPanel(mainWindow);
  if (target == L"#log") return FindFirstOfClass(mainWindow, L"ListBox");
  return FindByCaption(mainWindow, target, L"");
}

// Returns the text of the first Static whose id is -1 in its low word; otherwise it returns the
// longest Static text, or empty if there is none.
std::wstring BoxText(HWND box) {
  std::wstring longest;
  for (const Descendant& d : Descendants(box)) {
    if (!IsClass(d.window, L"Static")) continue;
    const std::wstring text = TextOf(d.window);
    // The id is a WORD in a dialog template; some systems widen it with its sign.
    if ((GetDlgCtrlID(d.window) & 0xFFFF) == 0xFFFF) return text;
    if (text.size() > longest.size()) longest = text;
  }
  return longest;
}

HWND BoxButton(HWND box, int preferred) {
  // A preferred value of 0 is skipped, and so are hidden buttons. With IDYES preferred, a Yes/No
  // box gets Yes, and a box with only OK gets OK.
  for (const int id : {preferred, IDOK, IDCANCEL}) {
    if (id == 0) continue;
    HWND button = GetDlgItem(box, id);
    if (button != nullptr && IsWindowVisible(button)) return button;
  }
  // The fallback is the first visible Button in enumeration order.
  for (const Descendant& d : Descendants(box))
    if (IsClass(d.window, L"Button") && IsWindowVisible(d.window)) return d.window;
  return nullptr;
}

RECT RectInParent(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  HWND parent = GetAncestor(window, GA_PARENT);
  // Both corners are mapped from screen coordinates into the parent's client coordinates, so top
  // is the offset inside the parent.
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace hostsim
