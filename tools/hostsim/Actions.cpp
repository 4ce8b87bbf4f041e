/*
 * Runs the session's actions in order against the program's main window, which is found by process
 * id, but only once that window is visible. It prints an ACTION line before each action, and a
 * SKIP line for each action it never reaches. An action either acts at once (posting messages,
 * pressing keys, dumping controls) or polls through WaitUntil on state kept in the session:
 * received messages, recorded boxes, files or panel text. A timed-out wait ends the run silently.
 * If the program ends, the current action gets an ERROR line and the rest are skipped. COM is
 * initialised on this thread around the whole run.
 */
#include "Actions.h"

#include <windows.h>
#include <oleacc.h>
#include <wrl/client.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Input.h"
#include "ProgramWindows.h"

namespace hostsim {

using cephlink::UniqueBstr;
using Microsoft::WRL::ComPtr;

namespace {

// ---------------------------------------------------------------- actions

enum class WaitResult { Met, ProgramEnded, TimedOut };

// Polls condition until it holds, the program ends or the time is up. The
// condition is tried once more after the end: the program's last message
// arrives before its process ends.
WaitResult WaitUntil(const Session& s, const std::function<bool()>& condition) {
  // The condition is tested before anything else, so a condition that is already met wins.
  // Stopping counts the same as the program ending. The deadline is checked only after the end, so
  // a program that ends right at the deadline gives ProgramEnded rather than TimedOut.
  for (;;) {
    if (condition()) return WaitResult::Met;
    if (s.ProgramEnded() || s.stopping) return condition() ? WaitResult::Met : WaitResult::ProgramEnded;
    if (s.TimedOut()) return WaitResult::TimedOut;
    Sleep(PollInterval);
  }
}

// Holds the session by reference and counts the recorded boxes that WaitBox actions have already
// matched. As a result, each WaitBox needs one more box than the one before it.
class ActionRunner {
 public:
  explicit ActionRunner(Session& session) : s_(session) {}

  // An empty action list returns before COM is touched. CoUninitialize pairs only with a
  // successful CoInitializeEx, which includes S_FALSE. A failed init, such as a thread already in
  // another apartment mode, still runs the actions.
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
    // If the window never shows before the deadline, this returns without printing even SKIP
    // lines. If the program ends first, every action prints SKIP.
    const WaitResult shown = WaitUntil(s_, [&] {
      HWND main = FindMainWindow(s_.processId);
      return main != nullptr && IsWindowVisible(main);
    });
    size_t next = 0;
    if (shown == WaitResult::Met) {
      for (; next < actions.size(); ++next) {
        // Tested before each action, so actions after the program's end get only a SKIP line and
        // no ACTION line.
        if (s_.ProgramEnded() || s_.stopping) break;
        s_.out.Line(L"ACTION " + actions[next].text);
        const WaitResult result = Perform(actions[next]);
        if (result == WaitResult::TimedOut) return;  // the main thread reports it
        if (result == WaitResult::ProgramEnded) {
          s_.out.Line(L"ERROR program ended during " + actions[next].text);
          // The failed action already has its ERROR line, so only the actions after it are
          // skipped. Example: with 5 actions and the program ending during index 1, index 1 prints
          // ERROR and indexes 2 to 4 print SKIP.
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
    // Only the kinds that need the main window fail here; the others run with main null. Failures
    // inside most of the cases below print an ERROR line but still return Met, so the run goes on.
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
        // Matches any status message with exactly this text received during the session, including
        // one that arrived before this action began.
        return WaitUntil(s_, [&] { return HasReceived(StatusName, &action.argument); });
      case ActionKind::WaitMessage:
        return WaitUntil(s_, [&] { return HasReceived(action.argument.c_str(), nullptr); });
      case ActionKind::WaitBox: {
        const WaitResult result = WaitUntil(s_, [&] {
          std::lock_guard lock(s_.mutex);
          return s_.boxesRecorded > boxesWaited_;
        });
        // The counter moves only on success, so a wait that times out or ends does not use up a
        // box. Example: with boxesRecorded 2 and boxesWaited_ 1, the wait is met at once and the
        // counter becomes 2. The next WaitBox then waits for a third box.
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
        // The panel is looked up again on every poll, because it may appear after the action
        // starts. main stays the window that was found when the action began.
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
      // A main window that was already gone when the action started counts as met at once.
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
        // The event is set first, so that a host blocked in a HANG wait on it wakes up and a modal
        // tick closes its box. The posted message then destroys the window on the host's own
        // thread. If hostWindow is null, only the event is set.
        SetEvent(s_.destroyRequested.get());
        if (HWND host = s_.hostWindow) PostMessageW(host, DestroyHostMessage, 0, 0);
        break;
      case ActionKind::Acc:
        Accessibility(main);
        break;
      case ActionKind::Key:
        if (!BringToFront(main)) Error(L"window not in front for " + action.text);
        // The last entry is the key that is pressed; all the entries before it go as the first
        // argument. Example: keys {Ctrl, Shift, S} become {Ctrl, Shift} and S.
        PressKey(std::vector<WORD>(action.keys.begin(), action.keys.end() - 1), action.keys.back());
        break;
      case ActionKind::Focus: {
        HWND control = FindSoon(main, [&](HWND m) { return FindByCaption(m, action.argument, L""); });
        if (control == nullptr) {
          Error(L"no control " + Quoted(action.argument));
          break;
        }
        // An empty via means the focus could not be set. Otherwise via names the way it was set
        // and is printed.
        const std::wstring via = FocusControl(main, control);
        if (via.empty())
          Error(L"could not focus " + Quoted(action.argument));
        else
          s_.out.Line(L"FOCUSED text=" + Quoted(action.argument) + L" via=" + via);
        break;
      }
      case ActionKind::AppClose:
      case ActionKind::AppSysCommandClose: {
        // Targets the first top-level window of the process that has the application class, not
        // the main window. This lets it work after the main window is gone.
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
    // Reached by every kind that does not return its own wait result, whatever the outcome.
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
      // A failed lookup still prints the line, with the HRESULT in hex, and the loop goes on to
      // the next control.
      if (FAILED(hr) || !accessible) {
        s_.out.Line(line + L" error=" + Hex8(static_cast<unsigned long>(hr)));
        continue;
      }
      // VT_I4 with CHILDID_SELF asks about the control itself, not about one of its child
      // elements.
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
      // Frees whatever the role call returned, including a variant that is not VT_I4 and was
      // therefore not printed.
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
    // Each round first waits 50 ms on the process handle, which is both the pause and the test for
    // the program's end. Sends that fail or time out after 30 s add to lost, and their time still
    // counts toward longest. Example: 1000 ms with quick replies gives about 20 rounds.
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
    // Locked because the host window thread appends to received while this thread reads it. A null
    // text matches a message of that name with any text.
    std::lock_guard lock(s_.mutex);
    return std::ranges::any_of(
        s_.received, [&](const Received& r) { return r.name == name && (text == nullptr || r.text == *text); });
  }

  // Retried briefly: a button may be created just after the window shows.
  HWND FindSoon(HWND main, const std::function<HWND(HWND)>& find) {
    // Makes up to 50 tries, pausing twice the poll interval between them. It returns null early if
    // the program ends.
    for (int i = 0; i < 50; ++i) {
      if (HWND found = find(main)) return found;
      if (s_.ProgramEnded()) break;
      Sleep(PollInterval * 2);
    }
    return nullptr;
  }

  void Click(HWND main, const std::wstring& caption) {
    // BM_CLICK is posted rather than sent, so a button that opens a modal dialog does not block
    // the action thread.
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
    // An empty complaint means the gesture was played.
    const std::wstring complaint = PlayGesture(main, target, gesture);
    if (!complaint.empty()) Error(complaint);
  }

  static std::wstring Flag(bool on) { return on ? L"1" : L"0"; }

  void Dump(HWND main) {
    LetFocusSettle(main);
    const LONG style = GetWindowLongW(main, GWL_STYLE);
    RECT client{};
    // The client rectangle starts at 0,0, so right and bottom are its width and height. The outer
    // rectangle gives the position on screen.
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
    // Focus is kept per thread, so the query goes to the main window's thread. Both a failed call
    // and no focused window print FOCUS none.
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
      // Each query is a timed send across processes. SMTO_ABORTIFHUNG returns at once if the
      // program's thread is hung, and a false result then ends or shortens the read.
      return SendMessageTimeoutW(list, message, wParam, lParam, SMTO_ABORTIFHUNG, QueryTimeout, &result) != 0;
    };
    DWORD_PTR count = 0;
    if (!query(LB_GETCOUNT, 0, 0, count)) {
      Error(L"ListBox does not answer");
      return;
    }
    for (DWORD_PTR i = 0; i < count; ++i) {
      DWORD_PTR length = 0;
      // A failed read or an LB_ERR length counts as 0, which leaves a buffer of one character for
      // the terminator.
      if (!query(LB_GETTEXTLEN, i, 0, length) || static_cast<LRESULT>(length) == LB_ERR) length = 0;
      std::wstring text(length + 1, L'\0');
      DWORD_PTR copied = 0;
      if (!query(LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()), copied) ||
          static_cast<LRESULT>(copied) == LB_ERR)
        copied = 0;
      // Keeps the smaller of the copied count and the earlier length. A failed copy prints an
      // empty LOG line.
      text.resize(std::min<size_t>(copied, length));
      s_.out.Line(L"LOG " + Quoted(text));
    }
    DWORD_PTR selection = 0;
    if (query(LB_GETCURSEL, 0, 0, selection))
      s_.out.Line(L"LOGSEL " + std::to_wstring(static_cast<LRESULT>(selection)));
  }

  Session& s_;
  // The number of recorded boxes already matched by earlier WaitBox actions in this run.
  unsigned boxesWaited_ = 0;
};

}  // namespace

void RunActions(Session& session) {
  // A new runner is made for each call, so the box count starts at 0 each time.
  ActionRunner(session).Run();
}

}  // namespace hostsim
