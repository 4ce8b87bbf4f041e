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
// The host window and the plain button are in HostWindow.cpp, the actions in
// Actions.cpp, what the threads share in Session.h.

#include <windows.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Actions.h"
#include "HostWindow.h"
#include "ProgramWindows.h"
#include "Scanner.h"
#include "platform/Callback.h"

namespace hostsim {

using cephlink::UniqueHandle;
using cephlink::UniqueWinEventHook;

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

// Under Wine a test may well name the program or a file by its Unix path.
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

namespace {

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
  const auto [host, error] = StartHostWindow(s);
  if (host == nullptr) {
    out.Error(L"cannot create the host window: " + SystemText(error));
    return 2;
  }

  const HWND passed = options.buttonHost ? StartPlainButton(s) : host;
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
  std::thread actions([&s] { RunActions(s); });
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
  if (options.buttonHost) ReportPlainButton(s, passed);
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
