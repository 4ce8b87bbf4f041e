// Start-up time as the host sees it: from CreateProcess to the first
// "XRAY_STATUS_CHANGED". Runs cephlink and a minimal Win32 program in turns
// under the same conditions and prints the medians and their ratio.
//   startbench <runs> <program.exe> [args...] -- <minimal.exe>
#include <windows.h>

#include "BenchTiming.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Handles.h"

namespace {

UINT g_status = 0;
bool g_seen = false;
LARGE_INTEGER g_seenAt{};

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_status && g_status != 0) {
    if (!g_seen) QueryPerformanceCounter(&g_seenAt);
    g_seen = true;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct CloseState {
  DWORD pid;
};

BOOL CALLBACK CloseWindowsOf(HWND hwnd, LPARAM state) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == reinterpret_cast<CloseState*>(state)->pid && IsWindowVisible(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

// Milliseconds from CreateProcess to the first status; -1 on failure.
double RunOnce(const std::wstring& commandLine) {
  std::wstring line = commandLine;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  g_seen = false;
  LARGE_INTEGER start{}, frequency{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  const cephlink::UniqueHandle thread(pi.hThread), process(pi.hProcess);
  const ULONGLONG deadline = GetTickCount64() + 30000;
  MSG msg;
  while (!g_seen && GetTickCount64() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  const double ms = g_seen ? 1000.0 * static_cast<double>(g_seenAt.QuadPart - start.QuadPart) /
                                 static_cast<double>(frequency.QuadPart)
                           : -1;
  // Close the program the way the user would, once its window is up.
  CloseState state{pi.dwProcessId};
  while (WaitForSingleObject(process.get(), 100) == WAIT_TIMEOUT && GetTickCount64() < deadline + 10000) {
    EnumWindows(&CloseWindowsOf, reinterpret_cast<LPARAM>(&state));
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  TerminateProcess(process.get(), 1);
  return ms;
}

std::wstring Quoted(const std::wstring& arg) {
  return arg.find(L' ') == std::wstring::npos ? arg : L"\"" + arg + L"\"";
}

}  // namespace

using cephlink::bench::Median;

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) {
    std::fwprintf(stderr, L"usage: startbench <runs> <program> [args...] -- <minimal>\n");
    return 2;
  }
  const int runs = _wtoi(argv[1]);
  WNDCLASSW wc{};
  wc.lpfnWndProc = &HostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"StartBenchHost";
  RegisterClassW(&wc);
  HWND host =
      CreateWindowW(L"StartBenchHost", L"host", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, wc.hInstance, nullptr);
  g_status = RegisterWindowMessageW(L"XRAY_STATUS_CHANGED");
  const std::wstring hwndArg = L"HWND=" + std::to_wstring(reinterpret_cast<LONG_PTR>(host));

  std::wstring program = Quoted(argv[2]) + L" " + hwndArg;
  int i = 3;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) program += L" " + Quoted(argv[i]);
  if (i + 1 >= argc) return 2;
  const std::wstring minimal = Quoted(argv[i + 1]) + L" " + hwndArg;

  const std::wstring minimalOle = minimal + L" OLE";
  std::vector<double> programTimes, minimalTimes, minimalOleTimes;
  RunOnce(minimal);  // warms Wine's caches for all alike
  RunOnce(minimalOle);
  RunOnce(program);
  for (int run = 0; run < runs; ++run) {
    programTimes.push_back(RunOnce(program));
    minimalTimes.push_back(RunOnce(minimal));
    minimalOleTimes.push_back(RunOnce(minimalOle));
  }
  const double p = Median(programTimes), m = Median(minimalTimes), o = Median(minimalOleTimes);
  std::wprintf(
      L"start-up to first status: cephlink %.1f ms, minimal Win32 program %.1f ms, "
      L"the same with OleInitialize %.1f ms (median of %d)\n",
      p, m, o, runs);
  std::wprintf(L"start-up ratio cephlink/minimal = %.2f (goal: at most 1.30)\n", m > 0 ? p / m : -1.0);
  std::wprintf(L"start-up ratio cephlink/minimal with OLE = %.2f (goal: at most 1.15)\n", o > 0 ? p / o : -1.0);
  // Each round's own ratio, its two starts next to each other: the machine's
  // drift from round to round (Wine's process start varies by a tenth)
  // cancels, which the ratio of the medians leaves in.
  std::vector<double> paired;
  for (int run = 0; run < runs; ++run) {
    if (programTimes[run] > 0 && minimalOleTimes[run] > 0) paired.push_back(programTimes[run] / minimalOleTimes[run]);
  }
  if (!paired.empty()) {
    std::wprintf(L"  the same, median of the %d rounds' own ratios: %.2f\n", static_cast<int>(paired.size()),
                 Median(paired));
  }
  return 0;
}
