#include "app/CrashHandler.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/CrashRules.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Handles.h"
#include "platform/MiniDump.h"
#include "reporting/Reporting.h"
#include "reporting/RunLog.h"

namespace cephlink {

namespace {

// A dump and one log line take well under a second on Windows, and 4 to 5
// seconds under Wine on a busy machine (its dbghelp walks every module); a
// report that takes longer is stuck (on a lock the faulting thread held),
// and the host must not wait for it longer than this.
constexpr DWORD kCrashReportBoundMs = 30000;

std::atomic<bool> g_crashed{false};
std::atomic<DWORD> g_code{0};
EXCEPTION_POINTERS* g_exception = nullptr;
DWORD g_faultingThread = 0;

CrashFacts WhereItHappened(const EXCEPTION_RECORD& record) {
  CrashFacts facts;
  facts.code = record.ExceptionCode;
  const auto address = reinterpret_cast<ULONG_PTR>(record.ExceptionAddress);
  facts.offset = address;
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(record.ExceptionAddress), &module)) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      const std::wstring full(path, length);
      facts.module = full.substr(full.find_last_of(L"\\/") + 1);
      facts.offset = address - reinterpret_cast<ULONG_PTR>(module);
    }
  }
  return facts;
}

void RemoveOldDumps(const std::wstring& folder) {
  std::vector<std::wstring> names = ListDirectory(folder + L"cephlink-*.dmp");
  for (const std::wstring& name : CrashDumpsToRemove(std::move(names), kKeptCrashDumps)) {
    DeleteFileQuietly(folder + name);
  }
}

// On a thread of its own: the faulting thread may have little stack left,
// and it waits for this one only so long.
DWORD WINAPI ReportCrash(void*) noexcept {
  try {
    CrashFacts facts = WhereItHappened(*g_exception->ExceptionRecord);
    const std::wstring folder = ProgramDataFolder(L"crashes");
    if (folder.empty()) {
      facts.dumpError = L"the folder %LOCALAPPDATA%\\cephlink\\crashes cannot be made";
    } else {
      SYSTEMTIME now{};
      GetLocalTime(&now);
      const LogStamp stamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
      const std::wstring path = folder + CrashDumpName(stamp, GetCurrentProcessId());
      const DWORD error = WriteMiniDump(path, g_faultingThread, g_exception);
      if (error == ERROR_SUCCESS) {
        facts.dumpPath = path;
      } else {
        facts.dumpError = SystemErrorText(error);
      }
      RemoveOldDumps(folder);
    }
    ProgramLog().Write(CrashLogEvent(facts));
    ProgramLog().Flush(kLogFlushBoundMs);
  } catch (...) {
    // Out of memory: the host still hears of the end, and the code tells.
  }
  return 0;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) noexcept {
  if (g_crashed.exchange(true)) {
    // A fault while the first one is reported: that one's code is the end's.
    TerminateProcess(GetCurrentProcess(), g_code.load());
    return EXCEPTION_EXECUTE_HANDLER;
  }
  const DWORD code = exception != nullptr && exception->ExceptionRecord != nullptr
                         ? exception->ExceptionRecord->ExceptionCode
                         : static_cast<DWORD>(E_UNEXPECTED);
  g_code = code;
  if (exception != nullptr && exception->ExceptionRecord != nullptr) {
    g_exception = exception;
    g_faultingThread = GetCurrentThreadId();
    if (const UniqueHandle reporter{CreateThread(nullptr, 0, &ReportCrash, nullptr, 0, nullptr)}) {
      WaitForSingleObject(reporter.get(), kCrashReportBoundMs);
    }
  }
  // Last: a host that starts the next program on it finds the device free
  // of this one as soon as the process is gone.
  PostTransferredAfterCrash();
  // Not ExitProcess: the DLLs' detach code must not run in a process whose
  // state is unknown.
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Some 64-bit Windows swallow a fault that passes a window procedure called
// back from the kernel and go on as if nothing had happened. Where the
// system offers the policy, the fault is let through to the filter; Wine
// has no such policy.
void LetFaultsLeaveCallbacks() noexcept {
  constexpr DWORD kCallbackFilterEnabled = 0x1;
  using GetPolicy = BOOL(WINAPI*)(LPDWORD);
  using SetPolicy = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto get =
      reinterpret_cast<GetPolicy>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetProcessUserModeExceptionPolicy")));
  const auto set =
      reinterpret_cast<SetPolicy>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessUserModeExceptionPolicy")));
  DWORD flags = 0;
  if (get != nullptr && set != nullptr && get(&flags)) set(flags & ~kCallbackFilterEnabled);
}

}  // namespace

void InstallCrashHandler() noexcept {
  LetFaultsLeaveCallbacks();
  SetUnhandledExceptionFilter(&OnUnhandledException);
}

}  // namespace cephlink
