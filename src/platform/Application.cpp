#include "platform/Application.h"

#include <vector>

#include "platform/Callback.h"
#include "platform/Error.h"
#include "platform/Widgets.h"
#include "platform/TextRules.h"

namespace cephlink {

namespace {

constexpr wchar_t kApplicationClass[] = L"TApplication";

}  // namespace

Application& Application::Instance() {
  static Application application;
  return application;
}

LRESULT Application::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        OnActivate();
        return 0;
      }
      break;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
          Minimize();
          return 0;
        case SC_RESTORE:
          Restore();
          return 0;
        default:
          break;
      }
      break;
    case WM_CLOSE:
      // The taskbar entry's "Close window": the main window closes by its
      // own route, which may defer the close while work is under way.
      if (mainWindow_ != nullptr && IsWindow(mainWindow_)) SendMessageW(mainWindow_, WM_CLOSE, 0, 0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void Application::OnActivate() {
  // The taskbar entry activates this window; the user means the main one.
  HWND popup = GetLastActivePopup(hwnd_);
  if (popup != nullptr && popup != hwnd_ && IsWindowEnabled(popup)) SetActiveWindow(popup);
}

void Application::Minimize() {
  // The main window is owned by this one and has no taskbar entry of its
  // own: left visible, it would stay on the screen as a stub.
  if (mainWindow_ != nullptr) ShowWindow(mainWindow_, SW_HIDE);
  ShowWindow(hwnd_, SW_MINIMIZE);
}

void Application::Restore() {
  ShowWindow(hwnd_, SW_RESTORE);
  if (mainWindow_ != nullptr && IsWindow(mainWindow_)) {
    ShowWindow(mainWindow_, SW_SHOW);
    SetForegroundWindow(mainWindow_);
  }
}

void Application::Initialize(std::wstring_view title, UniqueIcon icon) {
  title_ = title;
  icon_ = std::move(icon);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WindowObject::Procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = icon_.get();
  wc.hIconSm = icon_.get();
  wc.lpszClassName = kApplicationClass;
  RegisterOwnClass(wc);
  // A visible window of no size: it carries the taskbar entry, as the main
  // window that it owns carries none of its own.
  const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
  const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
  window_.reset(CreateOwn(kApplicationClass, WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, 0,
                          {.left = x, .top = y, .text = title_}));
}

void Application::ShowTaskbarEntry() {
  // Shown with the main window rather than at once: mapping a window is
  // costly under X, and the host waits for the first status meanwhile. The
  // icons too, which the class already gives the entry: Wine converts each
  // set icon for X (some 3 ms), and Windows asks the window for them first.
  if (hwnd_ != nullptr && !IsWindowVisible(hwnd_)) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_.get()));
    ShowWindow(hwnd_, SW_SHOWNA);
  }
}

void Application::Destroy() noexcept {
  mainWindow_ = nullptr;
  window_.reset();
}

void Application::Dispatch(MSG& message) {
  if (HandleDialogKey(message)) return;
  if (mainWindow_ != nullptr && IsWindow(mainWindow_) && IsDialogMessageW(mainWindow_, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

int Application::Run() {
  MSG message;
  while (!terminated_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) break;
    if (got == 0) {
      terminated_ = true;
      exitCode_ = static_cast<int>(message.wParam);
      break;
    }
    Dispatch(message);
  }
  return exitCode_;
}

void Application::ProcessMessages() {
  MSG message;
  while (!terminated_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The loop that called us must still see the end.
      terminated_ = true;
      exitCode_ = static_cast<int>(message.wParam);
      break;
    }
    Dispatch(message);
  }
}

bool Application::OnItsThread() const noexcept {
  return hwnd_ != nullptr && GetWindowThreadProcessId(hwnd_, nullptr) == GetCurrentThreadId();
}

void PauseHandlingMessages(DWORD ms) {
  Application& application = Application::Instance();
  if (!application.OnItsThread()) {
    Sleep(ms);
    return;
  }
  const ULONGLONG deadline = GetTickCount64() + ms;
  for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
    const DWORD left = static_cast<DWORD>(deadline - now);
    if (MsgWaitForMultipleObjectsEx(0, nullptr, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0)
      application.ProcessMessages();
  }
}

namespace {

struct DisabledWindows {
  HWND keep;
  std::vector<HWND> windows;
};

BOOL CALLBACK DisableOne(HWND hwnd, LPARAM state) noexcept {
  return Guarded(FALSE, [&] {
    auto* disabled = reinterpret_cast<DisabledWindows*>(state);
    if (hwnd != disabled->keep && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
      disabled->windows.push_back(hwnd);  // first, so that a failure leaves nothing disabled unrecorded
      EnableWindow(hwnd, FALSE);
    }
    return TRUE;
  });
}

}  // namespace

// One open box of ours: the program's other windows disabled and the box
// counted from its start to its end, however it ends. An exception inside
// the box must leave no window disabled and no close waiting for ever.
class Application::ModalBox {
 public:
  ModalBox(Application& application, HWND owner) : application_(application), disabled_{owner, {}} {
    disabled_.windows.reserve(16);  // a thread of ours has a handful of top-level windows
    // MessageBoxW disables only its owner; the program's other windows must
    // not take input either.
    EnumThreadWindows(GetCurrentThreadId(), &DisableOne, reinterpret_cast<LPARAM>(&disabled_));
    ++application_.modalBoxes_;
  }
  ~ModalBox() {
    --application_.modalBoxes_;
    for (HWND hwnd : disabled_.windows)
      if (IsWindow(hwnd)) EnableWindow(hwnd, TRUE);
    if (application_.modalBoxes_ == 0 && application_.modalEnd_) Guarded([this] { application_.modalEnd_(); });
  }
  ModalBox(const ModalBox&) = delete;
  ModalBox& operator=(const ModalBox&) = delete;

 private:
  Application& application_;
  DisabledWindows disabled_;
};

int Application::ShowMessageBox(std::wstring_view text, std::wstring_view caption, UINT flags) {
  ShowTaskbarEntry();  // whatever the user must answer has its taskbar entry
  HWND owner = GetActiveWindow();
  if (owner == nullptr || GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) owner = hwnd_;
  const ModalBox box(*this, owner);
  const std::wstring boxText(text);
  const std::wstring boxCaption(caption);
  if (messageBox_) return messageBox_(owner, boxText, boxCaption, flags);
  return ::MessageBoxW(owner, boxText.c_str(), boxCaption.c_str(), flags);
}

void Application::ShowError(std::wstring_view text) {
  ShowMessageBox(WithFullStop(text), title_, MB_OK | MB_ICONSTOP);
}

}  // namespace cephlink
