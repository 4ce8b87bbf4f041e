#include "HostWindow.h"

#include <windows.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ProgramWindows.h"
#include "platform/Callback.h"

namespace hostsim {

using cephlink::UniqueWindow;

namespace {

// ---------------------------------------------------------------- host window

class HostWindow {
 public:
  struct Started {
    HWND window;  // null when it could not be created
    DWORD error;
  };

  // Creates the window on a thread of its own.
  static Started Start(Session& session) {
    std::promise<Started> ready;
    std::future<Started> window = ready.get_future();
    // Detached: a hung window thread must not keep hostsim from ending.
    std::thread([&session, ready = std::move(ready)]() mutable {
      HostWindow host(session);
      host.Run(ready);
    }).detach();
    return window.get();
  }

 private:
  explicit HostWindow(Session& session) : session_(session) {}

  void Run(std::promise<Started>& ready) {
    static constexpr wchar_t className[] = L"HostsimHostWindow";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HostWindow::Procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
    // Hidden: the host's own window has nothing to show, and must not
    // take the activation from the program's window.
    window_.reset(CreateWindowExW(0, className, L"hostsim host", WS_OVERLAPPEDWINDOW, 0, 0, 240, 120, nullptr, nullptr,
                                  wc.hInstance, this));
    session_.hostWindow = window_.get();
    ready.set_value({window_.get(), GetLastError()});
    if (!window_.get()) return;
    if (session_.options.hangAfter == 0) Hang(false);  // announced after START, by the main thread
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == DestroyHostMessage) {
      self->DestroyNow();
      return 0;
    }
    if (self != nullptr && message == FlushHostMessage) {
      SetEvent(self->session_.flushed.get());
      return 0;
    }
    if (self != nullptr && message >= 0xC000 && message <= 0xFFFF) {
      // Out of memory while tracing: the send must still return.
      if (cephlink::Guarded(true, [&] { return self->OnProtocolMessage(message, wParam, lParam); })) return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // The atom's text; none for lParam 0 or an atom that does not exist.
  static std::optional<std::wstring> AtomName(LPARAM lParam) {
    if (lParam == 0) return std::nullopt;
    wchar_t text[256] = {};
    const UINT length = GlobalGetAtomNameW(LOWORD(lParam), text, 256);
    if (length == 0) return std::nullopt;
    return std::wstring(text, length);
  }

  static std::wstring TextField(LPARAM lParam, const std::optional<std::wstring>& name) {
    if (name) return Quoted(*name);
    return lParam == 0 ? L"<none>" : L"<bad atom " + Hex8(static_cast<ULONG_PTR>(lParam)) + L">";
  }

  // False for registered messages that are not ours.
  bool OnProtocolMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const Session& s = session_;
    std::wstring line;
    const wchar_t* name = nullptr;
    std::optional<std::wstring> text;
    if (message == s.statusId) {
      name = StatusName;
      text = AtomName(lParam);
      HWND main = FindMainWindow(s.processId);
      line = L" wparam=" + Hex8(wParam) + L" text=" + TextField(lParam, text) + L" visible=" +
             (main != nullptr && IsWindowVisible(main) ? L"1" : L"0");
    } else if (message == s.newImageId) {
      name = NewImageName;
      text = AtomName(lParam);
      line = L" wparam=" + std::to_wstring(wParam) + L" text=" + TextField(lParam, text);
    } else if (message == s.transferredId) {
      name = TransferredName;
      line = L" wparam=" + std::to_wstring(wParam) + L" lparam=" + std::to_wstring(lParam);
    } else {
      return false;
    }
    // Nesting: 2 means this message arrived while the host was still
    // inside its handler of another one (in a modal loop of its own).
    const Nesting nesting(depth_);
    session_.out.Line(L"MSG " + std::wstring(name) + line + L" depth=" + std::to_wstring(depth_) + L" t=" +
                      std::to_wstring(GetTickCount64() - s.startedAt));
    {
      std::lock_guard lock(session_.mutex);
      session_.received.push_back({name, text.value_or(L"")});
    }
    // The handler's text: the status text, or the message's name.
    const std::wstring key = message == s.statusId ? text.value_or(L"") : std::wstring(name);
    if (message == s.statusId && std::ranges::find(s.options.closeOn, key) != s.options.closeOn.end()) {
      HWND main = FindMainWindow(s.processId);
      if (main != nullptr) PostMessageW(main, WM_CLOSE, 0, 0);
      session_.out.Line(L"CLOSEON text=" + Quoted(key) + L" main=" + (main != nullptr ? L"1" : L"0"));
    }
    for (const AtMessage& at : s.options.hangAt) {
      if (at.text != key || !window_) continue;
      session_.out.Line(L"HANG at=" + Quoted(key) + L" ms=" + std::to_wstring(at.milliseconds));
      // Not a message is touched meanwhile; destroyhost ends it early.
      WaitForSingleObject(s.destroyRequested.get(), at.milliseconds);
      session_.out.Line(L"WAKE at=" + Quoted(key));
    }
    for (const AtMessage& at : s.options.modalAt) {
      if (at.text == key && window_) RunModal(key, at.milliseconds);
    }
    if (s.DestroyRequested()) DestroyNow();
    if (s.options.slowMs > 0) Sleep(s.options.slowMs);
    if (++handled_ == s.options.hangAfter) {
      // Let this send complete, then never touch a message again.
      ReplyMessage(0);
      Hang(true);
    }
    return true;
  }

  class Nesting {
   public:
    explicit Nesting(int& depth) noexcept : depth_(depth) { ++depth_; }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    int& depth_;
  };

  // A real modal loop inside the handler, as a host that shows a dialog:
  // a message box of the host's own, closed by a timer after ms (or at
  // once by destroyhost). Messages sent to the window meanwhile are
  // handled nested in it.
  void RunModal(const std::wstring& key, DWORD ms) {
    session_.out.Line(L"MODAL at=" + Quoted(key) + L" ms=" + std::to_wstring(ms));
    modalEnd_ = GetTickCount64() + ms;
    modalOwner_ = this;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &HostWindow::ModalTick);
    MessageBoxW(window_.get(), L"hostsim: a modal loop inside the handler", L"hostsim", MB_OK);
    KillTimer(nullptr, timer);
    modalOwner_ = nullptr;
    session_.out.Line(L"MODALEND at=" + Quoted(key));
  }

  static BOOL CALLBACK CloseOwnBox(HWND window, LPARAM) noexcept {
    if (IsClass(window, DialogClass)) PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return TRUE;
  }

  static void CALLBACK ModalTick(HWND, UINT, UINT_PTR, DWORD) noexcept {
    HostWindow* self = modalOwner_;
    if (self == nullptr) return;
    if (GetTickCount64() >= self->modalEnd_ || self->session_.DestroyRequested())
      EnumThreadWindows(GetCurrentThreadId(), &CloseOwnBox, 0);
  }

  void DestroyNow() {
    if (!window_) return;
    session_.hostWindow = nullptr;
    window_.reset();
    session_.out.Line(L"DESTROYED host");
  }

  [[noreturn]] void Hang(bool announce) {
    if (announce) session_.out.Line(L"HANG after=" + std::to_wstring(handled_));
    for (;;) Sleep(INFINITE);
  }

  Session& session_;
  UniqueWindow window_;
  long handled_ = 0;
  int depth_ = 0;
  ULONGLONG modalEnd_ = 0;
  static inline thread_local HostWindow* modalOwner_ = nullptr;
};

// ---------------------------------------------------------------- a plain button

// A window of ours that is no host (--button-host): a standard push button,
// whose own procedure knows nothing of the protocol, passed as HWND= in
// place of the host window. Traced: every registered message it receives
// (BUTTONMSG), every message that would press, change or end it
// (BUTTONGOT), and its state once the program has ended (BUTTON).
class PlainButton {
 public:
  static HWND Start(Session& session) {
    std::promise<HWND> ready;
    std::future<HWND> button = ready.get_future();
    // Detached, as the host window's thread.
    std::thread([&session, ready = std::move(ready)]() mutable { Run(session, ready); }).detach();
    return button.get();
  }

  // After the program's end: what it posted before is handled first.
  static void Report(Session& s, HWND button) {
    if (PostMessageW(button, FlushButtonMessage, 0, 0)) WaitForSingleObject(s.buttonFlushed.get(), 1000);
    const LONG style = GetWindowLongW(button, GWL_STYLE);
    s.out.Line(L"BUTTON text=" + Quoted(TextOf(button)) + L" window=" + (IsWindow(button) ? L"1" : L"0") +
               L" enabled=" + (IsWindowEnabled(button) ? L"1" : L"0") + L" style=" + Hex8(static_cast<DWORD>(style)));
  }

 private:
  static void Run(Session& session, std::promise<HWND>& ready) {
    session_ = &session;
    // Hidden, as the host window: nothing to show, no activation to take.
    UniqueWindow button(CreateWindowExW(0, L"BUTTON", L"hostsim button", WS_OVERLAPPED | WS_CAPTION | BS_PUSHBUTTON, 0,
                                        0, 200, 80, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
    if (button) {
      original_ = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(button.get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PlainButton::Procedure)));
    }
    ready.set_value(button.get());
    if (!button) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  static std::wstring NameOf(UINT message) {
    const Session& s = *session_;
    if (message == s.statusId) return StatusName;
    if (message == s.newImageId) return NewImageName;
    if (message == s.transferredId) return TransferredName;
    // Registered messages and clipboard formats share one table of names.
    wchar_t name[256] = {};
    const int length = GetClipboardFormatNameW(message, name, 256);
    return length > 0 ? std::wstring(name, static_cast<size_t>(length)) : Hex8(message);
  }

  static const wchar_t* Harmful(UINT message) {
    switch (message) {
      case WM_SETTEXT:
        return L"WM_SETTEXT";
      case WM_ENABLE:
        return L"WM_ENABLE";
      case WM_CLOSE:
        return L"WM_CLOSE";
      case WM_DESTROY:
        return L"WM_DESTROY";
      case WM_COMMAND:
        return L"WM_COMMAND";
      case WM_SYSCOMMAND:
        return L"WM_SYSCOMMAND";
      case WM_KEYDOWN:
        return L"WM_KEYDOWN";
      case WM_CHAR:
        return L"WM_CHAR";
      case WM_LBUTTONDOWN:
        return L"WM_LBUTTONDOWN";
      case WM_LBUTTONUP:
        return L"WM_LBUTTONUP";
      case BM_CLICK:
        return L"BM_CLICK";
      case BM_SETSTATE:
        return L"BM_SETSTATE";
      case BM_SETCHECK:
        return L"BM_SETCHECK";
      case BM_SETSTYLE:
        return L"BM_SETSTYLE";
      default:
        return nullptr;
    }
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    Session& s = *session_;
    if (message == FlushButtonMessage) {
      SetEvent(s.buttonFlushed.get());
      return 0;
    }
    cephlink::Guarded([&] {
      if (message >= 0xC000 && message <= 0xFFFF) {
        wchar_t text[256] = {};
        const UINT length = lParam != 0 ? GlobalGetAtomNameW(LOWORD(lParam), text, 256) : 0;
        s.out.Line(L"BUTTONMSG " + NameOf(message) + L" wparam=" + Hex8(wParam) + L" lparam=" +
                   Hex8(static_cast<ULONG_PTR>(lParam)) + L" text=" +
                   (length > 0 ? Quoted(std::wstring_view(text, length)) : L"<none>"));
      } else if (const wchar_t* name = Harmful(message)) {
        s.out.Line(L"BUTTONGOT " + std::wstring(name) + L" wparam=" + Hex8(wParam));
      } else if (message == WM_WINDOWPOSCHANGED) {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        s.out.Line(L"BUTTONGOT WM_WINDOWPOSCHANGED flags=" + Hex8(pos->flags));
      }
    });
    return CallWindowProcW(original_, window, message, wParam, lParam);
  }

  static inline Session* session_ = nullptr;
  static inline WNDPROC original_ = nullptr;
};

}  // namespace

HostStarted StartHostWindow(Session& session) {
  const auto [window, error] = HostWindow::Start(session);
  return {window, error};
}

HWND StartPlainButton(Session& session) {
  return PlainButton::Start(session);
}

void ReportPlainButton(Session& session, HWND button) {
  PlainButton::Report(session, button);
}

}  // namespace hostsim
