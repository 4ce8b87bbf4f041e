// The ends that are no fault of the processor's (std::terminate, abort(), a
// pure virtual call, an invalid parameter, a fatal error of the C runtime)
// and the stack protector's trap,
// each in a process of its own (cephlink_crash_child) that has installed
// the crash handler and links a host window of this test: each must end as
// a fault does, with a dump, one run-log line and one XRAY_TRANSFERRED, and
// on its own, without a box of the C runtime's that holds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "WinTestSupport.h"
#include "platform/Handles.h"

// The stack protector's canary of this process (StackGuard.cpp).
extern "C" std::uintptr_t __stack_chk_guard;

namespace cephlink {
namespace {

struct Posted {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Posted> g_posted;

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= 0xC000) {
    g_posted.push_back({message, wParam, lParam});
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::wstring ProgramFolder() {
  wchar_t self[MAX_PATH];
  const std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// cephlink_crash_child started with its arguments (how to end, the host
// window, the patient number); an empty handle when it could not start.
UniqueHandle StartChild(const std::wstring& arguments, DWORD& id) {
  const std::wstring program = ProgramFolder() + L"cephlink_crash_child.exe";
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return UniqueHandle();
  CloseHandle(info.hThread);
  id = info.dwProcessId;
  return UniqueHandle(info.hProcess);
}

std::string Narrow(std::wstring_view text) {
  std::string out;
  for (const wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

struct WindowSearch {
  DWORD processId;
  std::string titles;
};

BOOL CALLBACK CollectTitle(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search.processId) {
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    search.titles += " \"" + Narrow(title) + "\"" + (IsWindowVisible(window) ? " (visible)" : "");
  }
  return TRUE;
}

// The titles of a process's top-level windows: what holds it when it hangs.
std::string WindowsOf(DWORD processId) {
  WindowSearch search{processId, {}};
  EnumWindows(&CollectTitle, reinterpret_cast<LPARAM>(&search));
  return search.titles.empty() ? " none" : search.titles;
}

// LogQuoted's escapes that a path under the temporary folder can hold.
std::string Unquoted(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) out += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
  return out;
}

TEST(CrashEnds, EachEndsAsAFaultDoesWithItsCodeAndOnItsOwn) {
  const std::string child = "cephlink_crash_child.exe";
  const struct {
    int row;
    const wchar_t* how;
    DWORD code;
    std::string kind;
    std::string place;  // the module that called the runtime, or ours
  } cases[] = {
      {1, L"abort", 0xE0434C02, "abort()", child},
      {2, L"abort-in-dll", 0xE0434C02, "abort()", "crash_aborter.dll"},
      {3, L"escaped-exception", 0xE0434C01, "std::terminate()", child},
      {4, L"noexcept", 0xE0434C01, "std::terminate()", child},
      {5, L"pure-call", 0xE0434C04, "pure virtual call", child},
      // Code of another compiler that shares msvcrt.dll: its pure call is
      // one of msvcrt.dll's fatal errors (R6025), which say no more.
      {6, L"msvcrt-purecall", 0xE0434C03, "C runtime error", child},
      // A second C runtime, as a DLL of the vendor's may bring one.
      {7, L"ucrt-invalid-parameter", 0xC0000417, "invalid C runtime parameter", child},
      {8, L"ucrt-abort", 0xE0434C02, "abort()", child},
      {9, L"ucrt-purecall", 0xE0434C04, "pure virtual call", child},
      // The stack protector's failure traps where it was called, as libssp's.
      {10, L"stack-overrun", 0xC000001D, "", child},
      // A runtime first loaded after the handler's installation.
      {11, L"msvcr120-abort", 0xE0434C02, "abort()", child},
  };
  test::ScratchDirectory scratch;
  g_posted.clear();
  const UniqueWindow host(test::CreateTestWindow(L"CrashEndsTestHost", &HostProc));
  ASSERT_TRUE(host);

  // One at a time: under Wine the dumps of several at once share one
  // wineserver and take longer than the report's bound. Each child has a
  // folder of its own for its log and its dump, and a patient number of
  // its own.
  struct Child {
    std::wstring folder;
    UniqueHandle process;
    DWORD id = 0;
    bool hung = false;
  };
  std::vector<Child> children;
  wchar_t saved[MAX_PATH] = {};
  const DWORD savedLength = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
  for (const auto& c : cases) {
    Child& started = children.emplace_back();
    started.folder = scratch.path() + L"row" + std::to_wstring(c.row) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(started.folder.c_str(), nullptr)) << "row " << c.row;
    // Without the last backslash, as the system's own value is.
    SetEnvironmentVariableW(L"LOCALAPPDATA", started.folder.substr(0, started.folder.size() - 1).c_str());
    started.process = StartChild(std::wstring(c.how) + L" " + std::to_wstring(reinterpret_cast<UINT_PTR>(host.get())) +
                                     L" " + std::to_wstring(7000 + c.row),
                                 started.id);
    SetEnvironmentVariableW(L"LOCALAPPDATA", savedLength > 0 && savedLength < MAX_PATH ? saved : nullptr);
    ASSERT_TRUE(started.process) << "row " << c.row << ": the child did not start";
    // The report is bounded to 30 s; a child still there well after that
    // is held, by a box of the runtime's or by the report itself.
    if (WaitForSingleObject(started.process.get(), 90000) != WAIT_OBJECT_0) {
      started.hung = true;
      ADD_FAILURE() << "row " << c.row << ": did not end on its own; its windows:" << WindowsOf(started.id);
      TerminateProcess(started.process.get(), 1);
      WaitForSingleObject(started.process.get(), 10000);
    }
  }
  // What they posted before their end is in this thread's queue.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);

  const UINT transferred = RegisterWindowMessageW(L"XRAY_TRANSFERRED");
  const std::regex line(R"re(crash ([0-9a-f]{8}) at ([^ ]+)\+0x[0-9a-f]+(?: \((.*)\))?, dump "(.*)")re");
  for (size_t i = 0; i < children.size(); ++i) {
    const auto& c = cases[i];
    const Child& ended = children[i];
    if (ended.hung) continue;
    DWORD exitCode = 0;
    GetExitCodeProcess(ended.process.get(), &exitCode);
    EXPECT_EQ(exitCode, c.code) << "row " << c.row << ": exit code";
    int ends = 0;
    for (const Posted& posted : g_posted) {
      if (posted.message == transferred && posted.wParam == static_cast<WPARAM>(7000 + c.row)) {
        ++ends;
        EXPECT_EQ(posted.lParam, 0) << "row " << c.row;
      }
    }
    EXPECT_EQ(ends, 1) << "row " << c.row << ": XRAY_TRANSFERRED posted";

    const std::string pid = " pid=" + std::to_string(ended.id) + " ";
    std::vector<std::string> crashLines;
    const std::vector<std::string> lines = test::LogLines(ended.folder + L"cephlink\\cephlink.log");
    for (const std::string& logLine : lines) {
      if (logLine.find(pid) != std::string::npos && test::LogEvent(logLine).starts_with("crash ")) {
        crashLines.push_back(logLine);
      }
    }
    if (crashLines.size() != 1) {
      ADD_FAILURE() << "row " << c.row << ": not one crash line in the log's lines\n" << testing::PrintToString(lines);
      continue;
    }
    EXPECT_NE(crashLines[0].find(" pnr=" + std::to_string(7000 + c.row) + " "), std::string::npos)
        << "row " << c.row << ": " << crashLines[0];
    std::smatch m;
    const std::string event = test::LogEvent(crashLines[0]);
    if (!std::regex_match(event, m, line)) {
      ADD_FAILURE() << "row " << c.row << ": " << event;
      continue;
    }
    char code[9];
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(c.code));
    EXPECT_EQ(m[1].str(), code) << "row " << c.row << ": " << event;
    EXPECT_EQ(m[2].str(), c.place) << "row " << c.row << ": " << event;
    EXPECT_EQ(m[3].str(), c.kind) << "row " << c.row << ": " << event;
    const std::string dump = Unquoted(m[4].str());
    const std::string folder = Narrow(ended.folder) + "cephlink\\crashes\\cephlink-";
    EXPECT_TRUE(dump.starts_with(folder) && dump.ends_with("-" + std::to_string(ended.id) + ".dmp"))
        << "row " << c.row << ": " << dump;
    std::wstring widePath(dump.begin(), dump.end());
    EXPECT_EQ(test::ReadBytes(widePath).value_or("").substr(0, 4), "MDMP") << "row " << c.row << ": " << dump;
  }
}

// Ends the child the way it is told and returns its exit code.
DWORD ExitCodeOfChild(const std::wstring& how) {
  DWORD id = 0;
  const UniqueHandle process = StartChild(how + L" 0 1", id);
  if (!process) {
    ADD_FAILURE() << "the child did not start";
    return 0;
  }
  DWORD code = 0;
  if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code)) {
    TerminateProcess(process.get(), 1);
    ADD_FAILURE() << "the child did not end";
  }
  return code;
}

// The canary is the system's random bytes, seeded before the first
// protected frame: never the constant it starts from, never the same in two
// processes, its low byte zero.
TEST(StackCanary, IsRandomPerProcessAndNotItsStartingValue) {
  constexpr std::uintptr_t kStartingValue = (std::uintptr_t{0xff} << (8 * (sizeof(std::uintptr_t) - 1))) |
                                            (std::uintptr_t{'\n'} << (8 * (sizeof(std::uintptr_t) - 2)));
  EXPECT_NE(__stack_chk_guard, kStartingValue);
  EXPECT_EQ(__stack_chk_guard & 0xff, 0u);
  const auto fold = [](std::uint64_t canary) { return static_cast<DWORD>(canary ^ (canary >> 32)); };
  const DWORD first = ExitCodeOfChild(L"stack-canary");
  const DWORD second = ExitCodeOfChild(L"stack-canary");
  EXPECT_NE(first, fold(kStartingValue));
  EXPECT_NE(first, second);
  EXPECT_NE(first, fold(__stack_chk_guard));
}

}  // namespace
}  // namespace cephlink
