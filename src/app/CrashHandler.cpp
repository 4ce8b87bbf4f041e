#include "app/CrashHandler.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <exception>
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

// The C runtimes that can end a process on their own, with a box or without
// a word: ours (msvcrt.dll with this tool chain, ucrtbase.dll with a UCRT
// one) and those that foreign code may bring. Each keeps its handlers to
// itself, so each is adopted on its own.
constexpr const wchar_t* kRuntimeNames[] = {L"msvcrt.dll",   L"ucrtbase.dll", L"vcruntime140.dll", L"msvcr120.dll",
                                            L"msvcr110.dll", L"msvcr100.dll", L"msvcr90.dll",      L"msvcr80.dll",
                                            L"msvcr71.dll",  L"msvcr70.dll"};
constexpr std::size_t kMaxRuntimes = 16;
HMODULE g_runtimes[kMaxRuntimes] = {};
std::atomic<std::size_t> g_runtimeCount{0};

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

bool InRuntime(const void* address) noexcept {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return false;
  }
  HMODULE* const end = g_runtimes + g_runtimeCount.load();
  return std::find(g_runtimes, end, module) != end;
}

// A runtime's own frames say only that it gave up; support needs who called
// it (a DLL that calls abort(), for instance): the first frame below them.
// Where the walk finds no such frame, the runtime's place is still a place.
//
// On i686 the walk follows frame pointers, which g++ leaves out by default:
// this frame and EndWith's keep theirs, so that the walk gets through them
// and the handler (which leaves the register alone) into the runtime's
// frames. A runtime built without them stops the walk there, and the place
// is the runtime's own.
__attribute__((optimize("no-omit-frame-pointer"))) void* PlaceOf(void* handlerReturn) noexcept {
  if (!InRuntime(handlerReturn)) return handlerReturn;
  // Windows XP captures at most 62.
  void* frames[62];
  const USHORT count = RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  USHORT i = 0;
  while (i < count && !InRuntime(frames[i])) ++i;
  while (i < count && InRuntime(frames[i])) ++i;
  return i < count ? frames[i] : handlerReturn;
}

// Where a runtime or std::terminate would end the process itself, with its
// own box, a message on stderr or a silent exit: the fault's report
// instead, entered directly rather than by raising the code, because a
// handler of foreign code on the way (the vendor's, COM's, a window
// procedure's caller) could take a raised exception and let abort() return.
[[noreturn]] __attribute__((optimize("no-omit-frame-pointer"))) void EndWith(DWORD code, void* handlerReturn) noexcept {
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = PlaceOf(handlerReturn);
  EXCEPTION_POINTERS pointers{&record, &context};
  OnUnhandledException(&pointers);
  // Not reached: the report ends the process. Should it not, a trap is a
  // fault during the report, which ends the process at once with the code.
  __builtin_trap();
}

// The runtimes call these with the C calling convention, which on i686 is
// not the default of every function pointer (WINAPI is stdcall there).
void __cdecl OnAbortSignal(int) {
  EndWith(kAbortCode, __builtin_return_address(0));
}

void __cdecl OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {
  EndWith(kInvalidParameterCode, __builtin_return_address(0));
}

void __cdecl OnPureCall() {
  EndWith(kPureCallCode, __builtin_return_address(0));
}

// msvcrt.dll's fatal runtime errors (R6025 pure virtual call, R6016 and the
// like) write their message and end through this pointer with 255; the
// message does not say which, and msvcrt.dll has no purecall handler.
void __cdecl OnRuntimeExit(int) {
  EndWith(kRuntimeErrorCode, __builtin_return_address(0));
}

void OnTerminate() {
  EndWith(kTerminateCode, __builtin_return_address(0));
}

// Takes over the ways one C runtime ends a process by itself, with each
// handler that runtime has: msvcrt.dll has signal, the error mode and its
// exit routine only, the later ones the rest as well.
void AdoptRuntime(HMODULE runtime) noexcept {
  if (runtime == nullptr) return;
  if (const std::size_t count = g_runtimeCount.load();
      std::find(g_runtimes, g_runtimes + count, runtime) == g_runtimes + count) {
    if (count == kMaxRuntimes) return;
    g_runtimes[count] = runtime;
    g_runtimeCount = count + 1;
  }
  const auto find = [runtime](const char* name) { return reinterpret_cast<void*>(GetProcAddress(runtime, name)); };
  // Their messages to stderr, not in a modal box that would hold the
  // process until someone at the machine closes it: a GUI program has no
  // stderr, and a line fits in any pipe a host may have given it instead.
  constexpr int kOutToStderr = 1;
  using SetErrorMode = int(__cdecl*)(int);
  if (const auto set = reinterpret_cast<SetErrorMode>(find("_set_error_mode"))) set(kOutToStderr);
  // Neither abort()'s message nor, should a handler of someone else's
  // return, Windows Error Reporting, which would bypass the report.
  constexpr unsigned kWriteAbortMessage = 0x1;
  constexpr unsigned kCallReportFault = 0x2;
  using SetAbortBehavior = unsigned(__cdecl*)(unsigned, unsigned);
  if (const auto set = reinterpret_cast<SetAbortBehavior>(find("_set_abort_behavior"))) {
    set(0, kWriteAbortMessage | kCallReportFault);
  }
  using SignalHandler = void(__cdecl*)(int);
  using SetSignal = SignalHandler(__cdecl*)(int, SignalHandler);
  if (const auto set = reinterpret_cast<SetSignal>(find("signal"))) set(SIGABRT, &OnAbortSignal);
  using InvalidParameterHandler = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t);
  using SetInvalidParameterHandler = InvalidParameterHandler(__cdecl*)(InvalidParameterHandler);
  if (const auto set = reinterpret_cast<SetInvalidParameterHandler>(find("_set_invalid_parameter_handler"))) {
    set(&OnInvalidParameter);
  }
  using PureCallHandler = void(__cdecl*)();
  using SetPureCallHandler = PureCallHandler(__cdecl*)(PureCallHandler);
  if (const auto set = reinterpret_cast<SetPureCallHandler>(find("_set_purecall_handler"))) set(&OnPureCall);
  using ExitRoutine = void(__cdecl*)(int);
  if (const auto routine = static_cast<ExitRoutine*>(find("_aexit_rtn"))) *routine = &OnRuntimeExit;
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

// The loader's report of each DLL loaded (documented as a developer note:
// LdrRegisterDllNotification, from ntdll.dll by name).
struct LoaderNotification {
  ULONG flags;
  const UNICODE_STRING* fullName;
  const UNICODE_STRING* baseName;
  void* base;
  ULONG size;
};
constexpr ULONG kDllLoaded = 1;
constexpr ULONG kDllUnloaded = 2;
using LoaderCallback = void(CALLBACK*)(ULONG reason, const LoaderNotification* data, void* context);
using RegisterLoaderCallback = LONG(NTAPI*)(ULONG flags, LoaderCallback callback, void* context, void** cookie);

// The runtimes loaded since the first installation, as the loader reported
// them. Asking the loader for each runtime by name instead costs, under
// Wine, a search of the disk for each one that is not loaded (some 0.3 ms
// apiece, twice before the first status).
struct LoadedRuntime {
  void* base;
  std::atomic<bool> unloaded;
};
constexpr std::size_t kMaxLoadedRuntimes = 16;
LoadedRuntime g_loaded[kMaxLoadedRuntimes] = {};
std::atomic<std::size_t> g_loadedCount{0};
std::atomic<bool> g_loadedOverflow{false};
std::size_t g_loadedAdopted = 0;
bool g_watchingLoads = false;

bool IsRuntimeName(const UNICODE_STRING& name) noexcept {
  const int length = name.Length / sizeof(wchar_t);
  return std::any_of(std::begin(kRuntimeNames), std::end(kRuntimeNames), [&](const wchar_t* runtime) {
    return CompareStringOrdinal(name.Buffer, length, runtime, -1, TRUE) == CSTR_EQUAL;
  });
}

// Under the loader's lock, on whichever thread loads: it only records.
void CALLBACK OnDllLoadedOrUnloaded(ULONG reason, const LoaderNotification* data, void*) {
  if (data == nullptr || data->baseName == nullptr || !IsRuntimeName(*data->baseName)) return;
  if (reason == kDllUnloaded) {
    const std::size_t count = std::min(g_loadedCount.load(), kMaxLoadedRuntimes);
    for (std::size_t i = 0; i < count; ++i) {
      if (g_loaded[i].base == data->base) g_loaded[i].unloaded = true;
    }
  } else if (reason == kDllLoaded) {
    const std::size_t slot = g_loadedCount.load();
    if (slot == kMaxLoadedRuntimes) {
      g_loadedOverflow = true;
      return;
    }
    g_loaded[slot].base = data->base;
    g_loaded[slot].unloaded = false;
    g_loadedCount = slot + 1;  // one loader lock: no other writer meanwhile
  }
}

bool WatchLoads() noexcept {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  const auto watch = reinterpret_cast<RegisterLoaderCallback>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrRegisterDllNotification")));
  void* cookie = nullptr;
  return watch != nullptr && watch(0, &OnDllLoadedOrUnloaded, nullptr, &cookie) >= 0;
}

void AdoptLoadedRuntimes() noexcept {
  if (!g_watchingLoads) {
    // Before the watch, only the system's own DLLs are loaded, and those
    // link no runtime but these two.
    g_watchingLoads = WatchLoads();
    if (g_watchingLoads) {
      AdoptRuntime(GetModuleHandleW(L"msvcrt.dll"));
      AdoptRuntime(GetModuleHandleW(L"ucrtbase.dll"));
      return;
    }
  } else if (!g_loadedOverflow) {
    const std::size_t count = std::min(g_loadedCount.load(), kMaxLoadedRuntimes);
    for (; g_loadedAdopted < count; ++g_loadedAdopted) {
      if (!g_loaded[g_loadedAdopted].unloaded) AdoptRuntime(static_cast<HMODULE>(g_loaded[g_loadedAdopted].base));
    }
    return;
  }
  // Without the loader's reports, or with more than they could hold.
  for (const wchar_t* name : kRuntimeNames) AdoptRuntime(GetModuleHandleW(name));
}

}  // namespace

void InstallCrashHandler() noexcept {
  LetFaultsLeaveCallbacks();
  SetUnhandledExceptionFilter(&OnUnhandledException);
  std::set_terminate(&OnTerminate);
  AdoptLoadedRuntimes();
}

}  // namespace cephlink

// g++ for mingw-w64 refers to this only weakly and links none: a pure
// virtual call of ours would jump to address 0 and be reported as an access
// violation there. This one makes it the end it is.
extern "C" [[noreturn]] void __cxa_pure_virtual() noexcept {
  cephlink::EndWith(cephlink::kPureCallCode, __builtin_return_address(0));
}
