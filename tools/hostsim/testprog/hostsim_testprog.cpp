// A stand-in for cephlink, only as large as hostsim's own test needs: the
// window classes and captions hostsim looks for, the three host messages, a
// message box, and a log (in its ListBox) of what each mouse press looked
// like to the receiver: its wParam, GetKeyState of the modifiers and the
// message's extra information.
//
// Arguments: HWND=n PNR=n EXIT=n (exit code), QUIT (end after the first
// status, never showing the window), TOP=sync|async|none (how the host is
// brought to the top at close), SENDWAIT=ms (bound of each send).

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "platform/Handles.h"

namespace {

// Set from HWND=. While it is null, Send does nothing, so the program runs without a host.
HWND g_host = nullptr;
unsigned g_patient = 0;
int g_exitCode = 0;
bool g_quit = false;
std::wstring g_top = L"async";
// Default bound in ms of each send to the host. SENDWAIT= overrides it.
UINT g_sendWait = 1000;
UINT g_statusId = 0;
UINT g_newImageId = 0;
UINT g_transferredId = 0;

HINSTANCE g_instance = nullptr;
HFONT g_font = nullptr;
HWND g_main = nullptr;
HWND g_status = nullptr;
HWND g_log = nullptr;
HWND g_closeButton = nullptr;
bool g_closed = false;
// Written by the box thread and read by the window thread. 0 means the box has not closed yet.
std::atomic<ULONGLONG> g_boxClosedAt{0};

// IdStatus is the panel inside the top panel, which is the shape hostsim's status lookup expects.
enum : int { IdTakePicture = 2, IdSettings = 4, IdClose = 7, IdBoxSend = 8, IdStatus = 1, IdLog = 10 };
constexpr UINT ShownMessage = WM_APP + 1;

// Bounded so a hung host only delays the program, by at most bound ms. The host's answer is
// ignored.
void Send(UINT message, WPARAM wParam, LPARAM lParam, UINT bound) {
  if (g_host == nullptr) return;
  DWORD_PTR result = 0;
  SendMessageTimeoutW(g_host, message, wParam, lParam, SMTO_NORMAL, bound, &result);
}

void Log(const std::wstring& line) {
  const LRESULT index = SendMessageW(g_log, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  // Selecting the new line keeps the latest entry in view.
  SendMessageW(g_log, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// The text is set, and the name change raised, before the send. The host gets the colour in wParam
// and the text as a global atom in lParam. A bound of 0 means g_sendWait.
void SetStatus(COLORREF colour, const std::wstring& text, UINT bound = 0) {
  SetWindowTextW(g_status, text.c_str());
  // As a control that tells screen readers its name changed.
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, g_status, OBJID_CLIENT, CHILDID_SELF);
  Log(text);
  Send(g_statusId, colour, GlobalAddAtomW(text.c_str()), bound ? bound : g_sendWait);
}

LRESULT CALLBACK PanelProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  // Buttons on a panel report to the panel; the window handles them.
  if (message == WM_COMMAND) return SendMessageW(GetAncestor(window, GA_ROOT), message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

const wchar_t* MouseMessageName(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
      return L"WM_LBUTTONDOWN";
    case WM_RBUTTONDOWN:
      return L"WM_RBUTTONDOWN";
    case WM_MBUTTONDOWN:
      return L"WM_MBUTTONDOWN";
    case WM_LBUTTONDBLCLK:
      return L"WM_LBUTTONDBLCLK";
    case WM_RBUTTONDBLCLK:
      return L"WM_RBUTTONDBLCLK";
    case WM_MBUTTONDBLCLK:
      return L"WM_MBUTTONDBLCLK";
    default:
      return nullptr;
  }
}

// Logs each press with its modifier state as the receiver sees it. GetKeyState gives the state at
// the time the message was taken from the queue, and GetMessageExtraInfo gives its extra
// information. The press then goes on to the button's own procedure.
LRESULT CALLBACK ButtonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (const wchar_t* name = MouseMessageName(message)) {
    wchar_t caption[64] = {};
    GetWindowTextW(window, caption, 64);
    // The high bit 0x8000 means the key is down.
    const auto down = [](int vk) { return (GetKeyState(vk) & 0x8000) ? 1 : 0; };
    wchar_t line[256];
    swprintf(line, 256, L"%ls %ls wParam=0x%04X ctrl=%d alt=%d shift=%d extra=0x%08X", caption, name,
             static_cast<unsigned>(wParam), down(VK_CONTROL), down(VK_MENU), down(VK_SHIFT),
             static_cast<unsigned>(GetMessageExtraInfo()));
    Log(line);
  }
  // Child stored the class's own procedure here when it subclassed the button.
  auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_USERDATA));
  return CallWindowProcW(original, window, message, wParam, lParam);
}

// Every child gets the shared font. Only Button children are subclassed, so only their presses
// reach the log.
HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
  HWND child = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_instance, nullptr);
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(g_font), FALSE);
  if (lstrcmpiW(cls, L"Button") == 0) {
    const LONG_PTR original = SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ButtonProcedure));
    SetWindowLongPtrW(child, GWLP_USERDATA, original);
  }
  return child;
}

void CreateControls(HWND window) {
  HWND top = Child(window, L"TPanel", L"", 0, 0, 0, 480, 64, 0);
  Child(top, L"Button", L"Ta bild", WS_TABSTOP, 8, 7, 137, 51, IdTakePicture);
  Child(top, L"Button", L"Inställningar...", WS_TABSTOP, 151, 20, 91, 25, IdSettings);
  g_status = Child(top, L"TPanel", L"", 0, 248, 7, 209, 51, IdStatus);
  // Hidden and zero high, so the window's size stays that of the two panels. Lines are still added
  // to it.
  g_log = Child(window, L"ListBox", L"", WS_VSCROLL | LBS_NOTIFY | LBS_HASSTRINGS, 0, 64, 480, 0, IdLog);
  ShowWindow(g_log, SW_HIDE);
  HWND bottom = Child(window, L"TPanel", L"", 0, 0, 64, 480, 37, 0);
  Child(bottom, L"Static", L"Utkatalog: C:\\dir\\", 0, 8, 4, 200, 13, 0);
  Child(bottom, L"Static", (L"Patientnr: " + std::to_wstring(g_patient)).c_str(), 0, 8, 21, 200, 13, 0);
  Child(bottom, L"Button", L"Box+Send", WS_TABSTOP, 300, 1, 90, 35, IdBoxSend);
  g_closeButton = Child(bottom, L"Button", L"&Stäng", WS_TABSTOP, 404, 1, 75, 35, IdClose);
}

// Waits 100 ms so the window thread is already inside its 10 s send. The box has no owner, so it
// runs its own loop on this thread.
DWORD WINAPI BoxThread(void*) {
  Sleep(100);
  MessageBoxW(nullptr, L"Ruta under sändning", L"Information", MB_OK | MB_ICONEXCLAMATION);
  g_boxClosedAt = GetTickCount64();
  return 0;
}

// A box that opens while this thread waits in a send to the host: hostsim
// must record and dismiss it without the window thread's help.
void BoxDuringSend() {
  // Cleared so a time from an earlier press is not taken for this one.
  g_boxClosedAt = 0;
  const cephlink::UniqueHandle thread(CreateThread(nullptr, 0, &BoxThread, nullptr, 0, nullptr));
  SetStatus(RGB(255, 255, 0), L"InSend", 10000);
  const ULONGLONG sendEnded = GetTickCount64();
  WaitForSingleObject(thread.get(), 10000);
  // 0 means the box was still open after the 10 s wait. A time before sendEnded means hostsim
  // dismissed it while the window thread waited in the send.
  const ULONGLONG closed = g_boxClosedAt;
  SetStatus(RGB(0, 128, 0), closed == 0          ? L"BoxNotClosed"
                            : closed < sendEnded ? L"BoxClosedDuringSend"
                                                 : L"BoxClosedAfterSend");
}

// The box is modal, so the new-image message waits until the box is dismissed. With PNR=42, the
// path sent is C:\dir\Rtg42_1.bmp and wParam is 42.
void TakePicture(HWND window) {
  SetStatus(RGB(255, 255, 0), L"Take X-ray now");
  MessageBoxW(window, L"Bilden är tagen", L"Information", MB_OK | MB_ICONEXCLAMATION);
  SetStatus(RGB(0, 128, 0), L"Image saved");
  const std::wstring path = L"C:\\dir\\Rtg" + std::to_wstring(g_patient) + L"_1.bmp";
  Send(g_newImageId, g_patient, GlobalAddAtomW(path.c_str()), g_sendWait);
}

void Shutdown(HWND window) {
  // A second WM_CLOSE while the send below is waiting, or after it, does nothing.
  if (g_closed) return;
  g_closed = true;
  if (g_host != nullptr) {
    // sync waits for the host's thread, async only queues the change, and any other TOP= value
    // leaves the host where it is. Either way, this happens before XRAY_TRANSFERRED is sent.
    if (g_top == L"sync")
      BringWindowToTop(g_host);
    else if (g_top == L"async")
      SetWindowPos(g_host, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  }
  Send(g_transferredId, g_patient, 0, g_sendWait);
  // Leads to WM_DESTROY, whose quit message ends the loop in wWinMain.
  DestroyWindow(window);
}

LRESULT CALLBACK MainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  switch (message) {
    case WM_CREATE:
      g_main = window;
      CreateControls(window);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(g_font);
    case WM_COMMAND:
      // Only button clicks count. Notifications from other controls are dropped.
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case IdTakePicture:
            TakePicture(window);
            break;
          case IdBoxSend:
            BoxDuringSend();
            break;
          case IdClose:
            // Through WM_CLOSE, so this button and the system menu's close both reach Shutdown.
            SendMessageW(window, WM_CLOSE, 0, 0);
            break;
          default:
            break;
        }
      }
      return 0;
    case ShownMessage:
      // Here, not at the show: activating the window gives it the focus.
      SetFocus(g_closeButton);
      SetStatus(RGB(0, 128, 0), L"Shown");
      return 0;
    case WM_CLOSE:
      Shutdown(window);
      return 0;
    case WM_DESTROY:
      // The exit code travels in the quit message's wParam, which wWinMain returns.
      PostQuitMessage(g_exitCode);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// A key matches by prefix, and a later argument overrides an earlier one. _wtoi gives 0 for text
// that is not a number, and unknown arguments are ignored.
void ReadArguments() {
  for (int i = 1; i < __argc; ++i) {
    const std::wstring arg = __wargv[i];
    const auto value = [&](const wchar_t* key) -> const wchar_t* {
      const size_t length = wcslen(key);
      return arg.compare(0, length, key) == 0 ? arg.c_str() + length : nullptr;
    };
    if (const wchar_t* v = value(L"HWND="))
      g_host = reinterpret_cast<HWND>(static_cast<INT_PTR>(_wtoi(v)));
    else if (const wchar_t* v = value(L"PNR="))
      g_patient = static_cast<unsigned>(_wtoi(v));
    else if (const wchar_t* v = value(L"EXIT="))
      g_exitCode = _wtoi(v);
    else if (const wchar_t* v = value(L"TOP="))
      g_top = v;
    else if (const wchar_t* v = value(L"SENDWAIT="))
      g_sendWait = static_cast<UINT>(_wtoi(v));
    else if (arg == L"QUIT")
      g_quit = true;
  }
}

ATOM Register(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = procedure;
  wc.hInstance = g_instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  return RegisterClassExW(&wc);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  g_instance = instance;
  ReadArguments();
  // The same names hostsim registers, so both processes get the same message ids.
  g_transferredId = RegisterWindowMessageW(L"XRAY_TRANSFERRED");
  g_newImageId = RegisterWindowMessageW(L"XRAY_NEW_IMAGE");
  g_statusId = RegisterWindowMessageW(L"XRAY_STATUS_CHANGED");
  g_font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
  Register(L"TApplication", DefWindowProcW);
  Register(L"TPanel", PanelProcedure);
  Register(L"TfrmVelkoraMain", MainProcedure);

  // A hidden popup that owns the main window, so the main window has no taskbar button of its own.
  HWND application =
      CreateWindowExW(0, L"TApplication", L"Testprog", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // The client area is 480 by 101: the 64-high top panel plus the 37-high bottom panel. The
  // adjustment turns this into the size of the whole frame.
  RECT frame{0, 0, 480, 101};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  HWND window =
      CreateWindowExW(0, L"TfrmVelkoraMain", L"Testprog för hostsim", style, 100, 100, frame.right - frame.left,
                      frame.bottom - frame.top, application, nullptr, instance, nullptr);
  // Logged first, so a test can see the exact command line it was given.
  Log(std::wstring(L"CMDLINE ") + GetCommandLineW());
  SetStatus(RGB(0, 128, 0), L"Idle");
  // With QUIT, it ends after one status, without showing the window or entering the loop.
  if (g_quit) return g_exitCode;
  // Quotes, a backslash, CR LF, a control character, non-ASCII letters and a character outside the
  // BMP, which needs a surrogate pair, all go through the atom and the window text.
  SetStatus(RGB(0, 128, 0), L"Tecken: \"a\\b\"\r\n\x01 åäö €\U0001F600");
  ShowWindow(window, SW_SHOW);
  // Posted, not sent, so it is handled in the loop after the show has been processed.
  PostMessageW(window, ShownMessage, 0, 0);

  MSG msg;
  // "> 0" ends the loop on an error (-1) as well as on WM_QUIT.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Gives the window its mnemonics (Alt+S) like a dialog.
    if (!IsDialogMessageW(window, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  DestroyWindow(application);
  return static_cast<int>(msg.wParam);
}
