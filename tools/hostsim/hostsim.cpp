// hostsim: stands in for the practice host. Starts the program with HWND= of
// its own window, prints every protocol message it receives, dismisses the
// program's message boxes and drives the program's window like a user.
//
// Threads, so that nothing the program does can stall the rest:
//   window thread  - owns the host window and handles the protocol messages
//                    (it is the one --slow, --hang-after, --hang-at and
//                    --modal-at act on);
//   box watcher    - records and dismisses message boxes, also while the
//                    program is blocked in a send to the window thread;
//   action thread  - runs the --do actions;
//   WinEvent thread - with --winevents, the out-of-context hook and the
//                    message loop its callbacks need;
//   button thread  - with --button-host, the plain button passed instead;
//   writer threads - the files "another program" is writing (write:);
//   main thread    - starts the program and waits for its end or the timeout.

#include "Input.h"
#include "Options.h"
#include "Scanner.h"
#include "Output.h"
#include "Writer.h"
#include "ProgramWindows.h"

#include <windows.h>
#include <oleacc.h>
#include <wrl/client.h>

#include "platform/Callback.h"
#include "platform/Handles.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hostsim {

using cephlink::UniqueBstr;
using cephlink::UniqueHandle;
using cephlink::UniqueWindow;
using cephlink::UniqueWinEventHook;
using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t StatusName[] = L"XRAY_STATUS_CHANGED";
constexpr wchar_t NewImageName[] = L"XRAY_NEW_IMAGE";
constexpr wchar_t TransferredName[] = L"XRAY_TRANSFERRED";

constexpr DWORD PollInterval = 10;
// Bound of our own queries to the program's window; it answers them in its
// message loop, and also while it waits in a send of its own.
constexpr UINT QueryTimeout = 2000;
// Posted to the host window: destroy yourself (destroyhost).
constexpr UINT DestroyHostMessage = WM_APP + 1;
// Posted to the host window once the program has ended: what the program
// posted before its end (a crashed program's XRAY_TRANSFERRED) is handled
// before it, as queued messages keep their order.
constexpr UINT FlushHostMessage = WM_APP + 2;
// Posted to the plain button once the program has ended, likewise.
constexpr UINT FlushButtonMessage = WM_APP + 3;
constexpr wchar_t ApplicationClass[] = L"TApplication";

struct Received {
  std::wstring name;
  std::wstring text;
};

// What the threads share: set before they start, atomic, or under the mutex.
struct Session {
  Session(const Options& o, Output& output) : options(o), out(output) {}

  const Options& options;
  Output& out;
  UINT statusId = 0;
  UINT newImageId = 0;
  UINT transferredId = 0;
  ULONGLONG deadline = 0;
  std::atomic<DWORD> processId{0};
  HANDLE process = nullptr;
  std::atomic<bool> stopping{false};
  ULONGLONG startedAt = GetTickCount64();  // t= of the MSG lines counts from here
  std::atomic<HWND> hostWindow{nullptr};
  // destroyhost: set by the action thread, ends a hang or modal loop at once.
  UniqueHandle destroyRequested{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle flushed{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle buttonFlushed{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Writers* writers = nullptr;

  std::mutex mutex;
  std::vector<Received> received;
  unsigned boxesRecorded = 0;

  [[nodiscard]] bool ProgramEnded() const noexcept { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }
  [[nodiscard]] bool TimedOut() const noexcept { return GetTickCount64() >= deadline; }
  [[nodiscard]] bool DestroyRequested() const noexcept {
    return WaitForSingleObject(destroyRequested.get(), 0) == WAIT_OBJECT_0;
  }
};

// Under Wine a test may well name a file by its Unix path.
std::wstring WindowsPath(const std::wstring& path);

std::wstring SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length ? std::wstring(buffer, length) : L"";
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return text + L" (error " + std::to_wstring(code) + L")";
}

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

// ---------------------------------------------------------------- box watcher

void WatchBoxes(Session& s) {
  struct Box {
    HWND window;
    ULONGLONG seenAt;
    ULONGLONG pressedAt;
    int presses;
  };
  std::vector<Box> boxes;
  while (!s.stopping) {
    std::erase_if(boxes, [](const Box& b) { return !IsWindow(b.window); });
    for (HWND window : TopLevelWindows(s.processId, DialogClass)) {
      if (!IsWindowVisible(window)) continue;
      const bool known = std::ranges::any_of(boxes, [&](const Box& b) { return b.window == window; });
      if (known) continue;
      const HWND main = FindMainWindow(s.processId);
      s.out.Line(L"BOX caption=" + Quoted(TextOf(window)) + L" text=" + Quoted(BoxText(window)) + L" mainvisible=" +
                 (main != nullptr && IsWindowVisible(main) ? L"1" : L"0"));
      boxes.push_back({window, GetTickCount64(), 0, 0});
      std::lock_guard lock(s.mutex);
      ++s.boxesRecorded;
    }
    const ULONGLONG now = GetTickCount64();
    for (Box& box : boxes) {
      if (now < box.seenAt + s.options.boxDelayMs || !IsWindowVisible(box.window)) continue;
      // Posted, not sent: the program may be blocked in a send to us,
      // and it takes the click when it gets back to its message loop.
      // A box still there a second later gets the command itself.
      if (box.presses > 0 && now < box.pressedAt + 1000) continue;
      HWND button = BoxButton(box.window, s.options.boxAnswer);
      if (box.presses % 2 == 0 && button != nullptr)
        PostMessageW(button, BM_CLICK, 0, 0);
      else
        PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      box.pressedAt = now;
      ++box.presses;
    }
    Sleep(PollInterval * 2);
  }
}

// ---------------------------------------------------------------- actions

enum class WaitResult { Met, ProgramEnded, TimedOut };

// Polls condition until it holds, the program ends or the time is up. The
// condition is tried once more after the end: the program's last message
// arrives before its process ends.
WaitResult WaitUntil(const Session& s, const std::function<bool()>& condition) {
  for (;;) {
    if (condition()) return WaitResult::Met;
    if (s.ProgramEnded() || s.stopping) return condition() ? WaitResult::Met : WaitResult::ProgramEnded;
    if (s.TimedOut()) return WaitResult::TimedOut;
    Sleep(PollInterval);
  }
}

class ActionRunner {
 public:
  explicit ActionRunner(Session& session) : s_(session) {}

  void Run() {
    const auto& actions = s_.options.actions;
    if (actions.empty()) return;
    // acc reads the controls through oleacc, which wants COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    RunActions(actions);
    if (SUCCEEDED(com)) CoUninitialize();
  }

 private:
  void RunActions(const std::vector<Action>& actions) {
    const WaitResult shown = WaitUntil(s_, [&] {
      HWND main = FindMainWindow(s_.processId);
      return main != nullptr && IsWindowVisible(main);
    });
    size_t next = 0;
    if (shown == WaitResult::Met) {
      for (; next < actions.size(); ++next) {
        if (s_.ProgramEnded() || s_.stopping) break;
        s_.out.Line(L"ACTION " + actions[next].text);
        const WaitResult result = Perform(actions[next]);
        if (result == WaitResult::TimedOut) return;  // the main thread reports it
        if (result == WaitResult::ProgramEnded) {
          s_.out.Line(L"ERROR program ended during " + actions[next].text);
          ++next;
          break;
        }
      }
    } else if (shown == WaitResult::TimedOut) {
      return;
    }
    for (; next < actions.size(); ++next) s_.out.Line(L"SKIP " + actions[next].text);
  }

  void Error(const std::wstring& text) { s_.out.Line(L"ERROR " + text); }

  WaitResult Perform(const Action& action) {
    HWND main = FindMainWindow(s_.processId);
    if (main == nullptr && NeedsMainWindow(action.kind)) return WaitResult::ProgramEnded;
    switch (action.kind) {
      case ActionKind::Click:
        Click(main, action.argument);
        break;
      case ActionKind::Close:
        PostMessageW(main, WM_CLOSE, 0, 0);
        break;
      case ActionKind::SysCommandClose:
        PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
      case ActionKind::AltS:
        if (!BringToFront(main)) Error(L"window not in front for alt-s");
        PressAltS();
        break;
      case ActionKind::Wait:
        return WaitUntil(s_, [&] { return HasReceived(StatusName, &action.argument); });
      case ActionKind::WaitMessage:
        return WaitUntil(s_, [&] { return HasReceived(action.argument.c_str(), nullptr); });
      case ActionKind::WaitBox: {
        const WaitResult result = WaitUntil(s_, [&] {
          std::lock_guard lock(s_.mutex);
          return s_.boxesRecorded > boxesWaited_;
        });
        if (result == WaitResult::Met) ++boxesWaited_;
        return result;
      }
      case ActionKind::Sleep:
      case ActionKind::ScreenshotWait:
        // Ends early with the program: there is nothing left to wait for.
        WaitForSingleObject(s_.process, action.milliseconds);
        break;
      case ActionKind::Ping:
        Ping(main, action.milliseconds);
        break;
      case ActionKind::Dump:
        Dump(main);
        break;
      case ActionKind::Log:
        Log(main);
        break;
      case ActionKind::Status: {
        HWND panel = FindStatusPanel(main);
        if (panel == nullptr)
          Error(L"no status panel");
        else
          s_.out.Line(L"STATUS text=" + Quoted(TextOf(panel)));
        break;
      }
      case ActionKind::Mouse:
        Mouse(main, action.gesture);
        break;
      case ActionKind::WaitPanel:
        return WaitUntil(s_, [&] {
          HWND panel = FindStatusPanel(main);
          return panel != nullptr && TextOf(panel) == action.argument;
        });
      case ActionKind::Windows: {
        const std::vector<HWND> windows = TopLevelWindows(s_.processId, {});
        if (windows.empty()) s_.out.Line(L"TOPLEVEL none");
        for (HWND window : windows) {
          s_.out.Line(L"TOPLEVEL class=" + ClassOf(window) + L" text=" + Quoted(TextOf(window)) + L" visible=" +
                      (IsWindowVisible(window) ? L"1" : L"0"));
        }
        break;
      }
      case ActionKind::WaitGone:
        // The window, not the process: a program may stay behind it.
        return WaitUntil(s_, [&] { return main == nullptr || !IsWindow(main); });
      case ActionKind::WaitFile:
        return WaitUntil(s_, [&] { return GetFileAttributesW(action.argument.c_str()) != INVALID_FILE_ATTRIBUTES; });
      case ActionKind::Write:
        s_.writers->Start(WindowsPath(action.argument), action.milliseconds);
        break;
      case ActionKind::Kill:
        // As "End task" does once the program does not close: nothing of
        // it runs any more, no message of its own is sent.
        TerminateProcess(s_.process, 1);
        break;
      case ActionKind::DestroyHost:
        SetEvent(s_.destroyRequested.get());
        if (HWND host = s_.hostWindow) PostMessageW(host, DestroyHostMessage, 0, 0);
        break;
      case ActionKind::Acc:
        Accessibility(main);
        break;
      case ActionKind::Key:
        if (!BringToFront(main)) Error(L"window not in front for " + action.text);
        PressKey(std::vector<WORD>(action.keys.begin(), action.keys.end() - 1), action.keys.back());
        break;
      case ActionKind::Focus: {
        HWND control = FindSoon(main, [&](HWND m) { return FindByCaption(m, action.argument, L""); });
        if (control == nullptr) {
          Error(L"no control " + Quoted(action.argument));
          break;
        }
        const std::wstring via = FocusControl(main, control);
        if (via.empty())
          Error(L"could not focus " + Quoted(action.argument));
        else
          s_.out.Line(L"FOCUSED text=" + Quoted(action.argument) + L" via=" + via);
        break;
      }
      case ActionKind::AppClose:
      case ActionKind::AppSysCommandClose: {
        const std::vector<HWND> apps = TopLevelWindows(s_.processId, ApplicationClass);
        if (apps.empty()) {
          Error(L"no TApplication window");
          break;
        }
        if (action.kind == ActionKind::AppClose)
          PostMessageW(apps.front(), WM_CLOSE, 0, 0);
        else
          PostMessageW(apps.front(), WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
      }
    }
    return WaitResult::Met;
  }

  // What a screen reader reads: each control's accessible name and role
  // through oleacc, for a standard control the system's own proxy.
  void Accessibility(HWND main) {
    for (const Descendant& d : Descendants(main)) {
      std::wstring line = L"ACC class=" + ClassOf(d.window) + L" text=" + Quoted(TextOf(d.window));
      ComPtr<IAccessible> accessible;
      // __uuidof: with IID_IAccessible as mingw links it, Wine answers E_NOINTERFACE.
      const HRESULT hr = AccessibleObjectFromWindow(d.window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                                    reinterpret_cast<void**>(accessible.GetAddressOf()));
      if (FAILED(hr) || !accessible) {
        s_.out.Line(line + L" error=" + Hex8(static_cast<unsigned long>(hr)));
        continue;
      }
      VARIANT self{};
      self.vt = VT_I4;
      self.lVal = CHILDID_SELF;
      UniqueBstr name;
      if (SUCCEEDED(accessible->get_accName(self, name.put())) && name)
        line += L" name=" + Quoted(std::wstring(name.get(), SysStringLen(name.get())));
      else
        line += L" name=<none>";
      VARIANT role{};
      if (SUCCEEDED(accessible->get_accRole(self, &role)) && role.vt == VT_I4)
        line += L" role=" + std::to_wstring(role.lVal);
      else
        line += L" role=<none>";
      VariantClear(&role);
      s_.out.Line(line);
    }
  }

  // Whether the program's thread answers: a WM_NULL round trip every 50 ms,
  // the longest one printed. A thread that handles no messages stays in the
  // round trip until it does.
  void Ping(HWND main, DWORD milliseconds) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    ULONGLONG longest = 0;
    unsigned count = 0, lost = 0;
    while (GetTickCount64() < end && WaitForSingleObject(s_.process, 50) == WAIT_TIMEOUT) {
      DWORD_PTR ignored = 0;
      const ULONGLONG start = GetTickCount64();
      if (!SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &ignored)) ++lost;
      longest = std::max(longest, GetTickCount64() - start);
      ++count;
    }
    s_.out.Line(L"PING n=" + std::to_wstring(count) + L" max=" + std::to_wstring(longest) + L" lost=" +
                std::to_wstring(lost));
  }

  // The rest also serve while the program outlives its window (it waits
  // for the host to take its last messages).
  static bool NeedsMainWindow(ActionKind kind) {
    switch (kind) {
      case ActionKind::Wait:
      case ActionKind::WaitMessage:
      case ActionKind::WaitBox:
      case ActionKind::Sleep:
      case ActionKind::ScreenshotWait:
      case ActionKind::WaitGone:
      case ActionKind::WaitFile:
      case ActionKind::Kill:
      case ActionKind::Write:
      case ActionKind::Windows:
      case ActionKind::DestroyHost:
      case ActionKind::AppClose:
      case ActionKind::AppSysCommandClose:
        return false;
      default:
        return true;
    }
  }

  bool HasReceived(const wchar_t* name, const std::wstring* text) {
    std::lock_guard lock(s_.mutex);
    return std::ranges::any_of(
        s_.received, [&](const Received& r) { return r.name == name && (text == nullptr || r.text == *text); });
  }

  // Retried briefly: a button may be created just after the window shows.
  HWND FindSoon(HWND main, const std::function<HWND(HWND)>& find) {
    for (int i = 0; i < 50; ++i) {
      if (HWND found = find(main)) return found;
      if (s_.ProgramEnded()) break;
      Sleep(PollInterval * 2);
    }
    return nullptr;
  }

  void Click(HWND main, const std::wstring& caption) {
    HWND button = FindSoon(main, [&](HWND m) { return FindByCaption(m, caption, L"Button"); });
    if (button == nullptr)
      Error(L"no button " + Quoted(caption));
    else
      PostMessageW(button, BM_CLICK, 0, 0);
  }

  void Mouse(HWND main, const MouseGesture& gesture) {
    HWND target = FindSoon(main, [&](HWND m) { return FindTarget(m, gesture.target); });
    if (target == nullptr) {
      Error(L"no control " + Quoted(gesture.target));
      return;
    }
    const std::wstring complaint = PlayGesture(main, target, gesture);
    if (!complaint.empty()) Error(complaint);
  }

  static std::wstring Flag(bool on) { return on ? L"1" : L"0"; }

  void Dump(HWND main) {
    LetFocusSettle(main);
    const LONG style = GetWindowLongW(main, GWL_STYLE);
    RECT client{};
    GetClientRect(main, &client);
    RECT outer{};
    GetWindowRect(main, &outer);
    s_.out.Line(
        L"WINDOW class=" + ClassOf(main) + L" caption=" + Quoted(TextOf(main)) + L" client=" +
        std::to_wstring(client.right) + L"x" + std::to_wstring(client.bottom) + L" style=" +
        Hex8(static_cast<DWORD>(style)) + L" exstyle=" + Hex8(static_cast<DWORD>(GetWindowLongW(main, GWL_EXSTYLE))) +
        L" visible=" + Flag(IsWindowVisible(main)) + L" maximizebox=" + Flag(style & WS_MAXIMIZEBOX) + L" thickframe=" +
        Flag(style & WS_THICKFRAME) + L" x=" + std::to_wstring(outer.left) + L" y=" + std::to_wstring(outer.top) +
        L" w=" + std::to_wstring(outer.right - outer.left) + L" h=" + std::to_wstring(outer.bottom - outer.top));
    for (const Descendant& d : Descendants(main)) {
      const LONG childStyle = GetWindowLongW(d.window, GWL_STYLE);
      const RECT r = RectInParent(d.window);
      s_.out.Line(L"CTRL depth=" + std::to_wstring(d.depth) + L" class=" + ClassOf(d.window) + L" text=" +
                  Quoted(TextOf(d.window)) + L" id=" + std::to_wstring(GetDlgCtrlID(d.window)) + L" x=" +
                  std::to_wstring(r.left) + L" y=" + std::to_wstring(r.top) + L" w=" +
                  std::to_wstring(r.right - r.left) + L" h=" + std::to_wstring(r.bottom - r.top) + L" visible=" +
                  Flag(childStyle & WS_VISIBLE) + L" enabled=" + Flag(!(childStyle & WS_DISABLED)) + L" tabstop=" +
                  Flag(childStyle & WS_TABSTOP));
    }
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info) && info.hwndFocus)
      s_.out.Line(L"FOCUS class=" + ClassOf(info.hwndFocus) + L" text=" + Quoted(TextOf(info.hwndFocus)));
    else
      s_.out.Line(L"FOCUS none");
    // No FONT: Wine does not carry WM_GETFONT across processes ("not
    // supported yet"), and a font handle means nothing outside its process.
  }

  void Log(HWND main) {
    HWND list = FindFirstOfClass(main, L"ListBox");
    if (list == nullptr) {
      Error(L"no ListBox");
      return;
    }
    const auto query = [&](UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR& result) {
      return SendMessageTimeoutW(list, message, wParam, lParam, SMTO_ABORTIFHUNG, QueryTimeout, &result) != 0;
    };
    DWORD_PTR count = 0;
    if (!query(LB_GETCOUNT, 0, 0, count)) {
      Error(L"ListBox does not answer");
      return;
    }
    for (DWORD_PTR i = 0; i < count; ++i) {
      DWORD_PTR length = 0;
      if (!query(LB_GETTEXTLEN, i, 0, length) || static_cast<LRESULT>(length) == LB_ERR) length = 0;
      std::wstring text(length + 1, L'\0');
      DWORD_PTR copied = 0;
      if (!query(LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()), copied) ||
          static_cast<LRESULT>(copied) == LB_ERR)
        copied = 0;
      text.resize(std::min<size_t>(copied, length));
      s_.out.Line(L"LOG " + Quoted(text));
    }
    DWORD_PTR selection = 0;
    if (query(LB_GETCURSEL, 0, 0, selection))
      s_.out.Line(L"LOGSEL " + std::to_wstring(static_cast<LRESULT>(selection)));
  }

  Session& s_;
  unsigned boxesWaited_ = 0;
};

// ---------------------------------------------------------------- WinEvents

Session* g_winEventSession = nullptr;

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG idObject, LONG idChild, DWORD, DWORD) noexcept {
  Session* s = g_winEventSession;
  if (s == nullptr || event != EVENT_OBJECT_NAMECHANGE || window == nullptr) return;
  // A window's own name, or its client's (the form a control raises).
  if (idObject != OBJID_WINDOW && idObject != OBJID_CLIENT) return;
  cephlink::Guarded([&] {
    s->out.Line(L"WINEVENT namechange class=" + ClassOf(window) + L" text=" + Quoted(TextOf(window)) + L" idObject=" +
                std::to_wstring(idObject) + L" idChild=" + std::to_wstring(idChild));
  });
}

// Out of context, the hook's callbacks arrive as messages to the thread that
// set it: this thread pumps for them until hostsim stops.
void WatchWinEvents(Session& s, std::promise<bool>& ready) {
  g_winEventSession = &s;
  UniqueWinEventHook hook(SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, &OnWinEvent,
                                          s.processId, 0, WINEVENT_OUTOFCONTEXT));
  ready.set_value(static_cast<bool>(hook));
  if (!hook) return;
  MSG msg;
  while (!s.stopping) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

// ---------------------------------------------------------------- start-up

std::wstring DefaultExe() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"cephlink.exe";
}

// Under Wine a test may well name the program by its Unix path.
std::wstring WindowsPath(const std::wstring& path) {
  if (path.empty() || path[0] != L'/') return path;
  using ToDos = wchar_t*(CDECL*)(const char*);
  FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
  if (proc == nullptr) return path;
  wchar_t* dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(proc))(ToUtf8(path).c_str());
  if (dos == nullptr) return path;
  std::wstring result = dos;
  HeapFree(GetProcessHeap(), 0, dos);
  return result;
}

// Each argument quoted only when it holds a blank; otherwise passed exactly.
std::wstring CommandLine(const Options& options, const std::wstring& exe, HWND host) {
  std::wstring line = L"\"" + exe + L"\"";
  if (options.passHwnd) line += L" HWND=" + std::to_wstring(static_cast<int>(reinterpret_cast<INT_PTR>(host)));
  for (const std::wstring& arg : options.programArgs) {
    const bool blank = arg.empty() || arg.find_first_of(L" \t") != std::wstring::npos;
    line += blank ? L" \"" + arg + L"\"" : L" " + arg;
  }
  if (!options.rawTail.empty()) line += L" " + options.rawTail;
  return line;
}

int Run(int argc, wchar_t** argv) {
  Output out;
  Options options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const UsageError& error) {
    out.Error(error.Message() + L" (hostsim.exe --help shows the usage)");
    return 2;
  }
  if (options.help) {
    std::wstring usage = UsageText;
    usage.pop_back();
    out.Line(usage);
    return 0;
  }

  Session s(options, out);
  s.deadline = GetTickCount64() + options.timeoutMs;
  s.statusId = RegisterWindowMessageW(StatusName);
  s.newImageId = RegisterWindowMessageW(NewImageName);
  s.transferredId = RegisterWindowMessageW(TransferredName);
  if (!s.statusId || !s.newImageId || !s.transferredId) {
    out.Error(L"cannot register the host messages: " + SystemText(GetLastError()));
    return 2;
  }
  const auto [host, error] = HostWindow::Start(s);
  if (host == nullptr) {
    out.Error(L"cannot create the host window: " + SystemText(error));
    return 2;
  }

  const HWND passed = options.buttonHost ? PlainButton::Start(s) : host;
  if (passed == nullptr) {
    out.Error(L"cannot create the plain button: " + SystemText(GetLastError()));
    return 2;
  }
  const std::wstring exe = WindowsPath(options.exe.empty() ? DefaultExe() : options.exe);
  std::wstring commandLine = CommandLine(options, exe, passed);
  if (options.fillTo > 0) {
    if (commandLine.size() > options.fillTo) {
      out.Error(L"--fill-to " + std::to_wstring(options.fillTo) + L": the command line is " +
                std::to_wstring(commandLine.size()) + L" characters already");
      return 2;
    }
    std::wstring& last = options.programArgs.back();
    last.append(options.fillTo - commandLine.size(), last.back());
    commandLine = CommandLine(options, exe, passed);
  }
  std::optional<Writers> writers(std::in_place, out);
  s.writers = &*writers;
  // Wine builds a Windows process's TMP and TEMP from the prefix, not from
  // the Unix environment: the program inherits what is set here.
  for (const auto& [name, value] : options.environment) SetEnvironmentVariableW(name.c_str(), value.c_str());
  // Held before the program runs, each released on a thread of its own,
  // or when hostsim ends, whichever comes first.
  const UniqueHandle holdsEnd(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::vector<std::thread> holders;
  const struct EndHolds {
    HANDLE end;
    std::vector<std::thread>& threads;
    ~EndHolds() {
      SetEvent(end);
      for (std::thread& t : threads) t.join();
    }
  } endHolds{holdsEnd.get(), holders};
  for (const Options::Hold& hold : options.holds) {
    const std::wstring path = WindowsPath(hold.path);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      out.Error(L"cannot hold \"" + path + L"\": " + SystemText(GetLastError()));
      return 2;
    }
    out.Line(L"HOLD held " + Quoted(path) + L" ms=" + std::to_wstring(hold.holdMs));
    holders.emplace_back([&out, end = holdsEnd.get(), file, path, ms = hold.holdMs] {
      WaitForSingleObject(end, ms);
      CloseHandle(file);
      out.Line(L"HOLD released " + Quoted(path));
    });
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Suspended until START is out, so that line comes before the program's first message.
  // Wine answers ERROR_INTERNAL_ERROR when its new process ended before the
  // loader was done, before any code of the program's ran; seen once in
  // thousands of starts. Such a start is tried again, and says so.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                       &startup, &info))
      break;
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
      out.Error(L"cannot start \"" + exe + L"\": " + SystemText(error));
      return 2;
    }
    out.Line(L"STARTRETRY attempt=" + std::to_wstring(attempt) + L" error=" + std::to_wstring(error));
    Sleep(500);
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  AllowSetForegroundWindow(info.dwProcessId);
  out.Line(L"START pid=" + std::to_wstring(info.dwProcessId));
  if (options.hangAfter == 0) out.Line(L"HANG after=0");
  s.processId = info.dwProcessId;
  s.process = process.get();

  std::vector<ScanTarget> scanTargets;
  for (const Options::Scan& scan : options.scanners) scanTargets.push_back({WindowsPath(scan.directory), scan.holdMs});
  // Watching before the program runs: every file it writes is new.
  Scanner scanner(std::move(scanTargets), out);
  std::thread watcher(WatchBoxes, std::ref(s));
  std::thread winEvents;
  if (options.winEvents) {
    // Set before the program runs, so its first events are seen.
    std::promise<bool> hooked;
    std::future<bool> result = hooked.get_future();
    winEvents = std::thread([&s, &hooked] { WatchWinEvents(s, hooked); });
    if (!result.get()) out.Line(L"ERROR SetWinEventHook: " + SystemText(GetLastError()));
  }
  std::thread actions([&s] { ActionRunner(s).Run(); });
  ResumeThread(thread.get());

  const ULONGLONG now = GetTickCount64();
  const DWORD left = s.deadline > now ? static_cast<DWORD>(s.deadline - now) : 0;
  if (WaitForSingleObject(process.get(), left) != WAIT_OBJECT_0) {
    out.Final(L"TIMEOUT");
    TerminateProcess(process.get(), 3);
    WaitForSingleObject(process.get(), 5000);
    // The other threads may be anywhere; none of them holds anything to keep.
    ExitProcess(3);
  }
  s.stopping = true;
  actions.join();
  watcher.join();
  if (winEvents.joinable()) winEvents.join();
  // A hung host window takes nothing: then not for long.
  if (HWND hostWindow = s.hostWindow; hostWindow != nullptr && PostMessageW(hostWindow, FlushHostMessage, 0, 0))
    WaitForSingleObject(s.flushed.get(), 1000);
  if (options.buttonHost) PlainButton::Report(s, passed);
  writers.reset();  // what they still write, they stop: their last lines come before EXIT
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  out.Final(L"EXIT code=" + std::to_wstring(code));
  return 0;
}

}  // namespace

}  // namespace hostsim

int wmain(int argc, wchar_t** argv) {
  try {
    return hostsim::Run(argc, argv);
  } catch (const std::exception&) {
    hostsim::Output().Error(L"out of memory");
    return 2;
  }
}
