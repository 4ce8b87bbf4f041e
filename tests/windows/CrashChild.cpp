// The crash ends' test's second process: installs the crash handler as the
// program does, links the test's host window, then ends the way it is told.
//   cephlink_crash_child <case> <host window> <patient number>
// A GUI program, as cephlink is: the C runtime would show its boxes here.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>
#include <string_view>

#include "app/CrashHandler.h"
#include "platform/Widgets.h"
#include "reporting/Reporting.h"

// Outside the anonymous namespace: of a class only this file can derive
// from, g++ knows every override, takes a call of Work for Derived's and
// leaves no pure call to make.
struct Base {
  Base();
  virtual ~Base() = default;
  virtual void Work() = 0;
};

struct Derived : Base {
  void Work() override {}
};

void CallWork(Base* base) {
  base->Work();
}

// Through a pointer the compiler cannot see into: in the base's constructor
// the object is a Base yet, and its Work is pure.
void (*volatile g_callWork)(Base*) = &CallWork;
Base::Base() {
  g_callWork(this);
}

// The stack protector's canary of this process (StackGuard.cpp).
extern "C" std::uintptr_t __stack_chk_guard;

namespace {

// Exit codes of a case that went wrong before or instead of its end.
constexpr int kBadArguments = 2;
constexpr int kDidNotEnd = 3;
constexpr int kMissing = 4;  // a DLL or a runtime's function the case needs

[[noreturn]] void Throw() {
  throw std::runtime_error("escaped");
}
void (*volatile g_throw)() = &Throw;

void BreakThePromise() noexcept {
  g_throw();
}

// Through a pointer the compiler cannot see into, past the end of an array
// on the stack and over the canary above it: the check fails on return.
__attribute__((noinline)) void OverrunTheStack() {
  char buffer[16];
  volatile char* volatile cursor = buffer;
  for (int i = 0; i < 48; ++i) cursor[i] = 'x';
}

// A function of a C runtime loaded as foreign code brings it: after the
// handler was installed, and adopted by installing it once more.
FARPROC RuntimeFunction(const wchar_t* runtime, const char* name) {
  const HMODULE module = LoadLibraryW(runtime);
  if (module == nullptr) std::_Exit(kMissing);
  cephlink::InstallCrashHandler();
  const FARPROC function = GetProcAddress(module, name);
  if (function == nullptr) std::_Exit(kMissing);
  return function;
}

template <typename Function>
Function As(FARPROC function) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(function));
}

void EndAs(std::wstring_view how) {
  if (how == L"abort") {
    std::abort();
  } else if (how == L"abort-in-dll") {
    const HMODULE dll = LoadLibraryW(L"crash_aborter.dll");
    if (dll == nullptr) std::_Exit(kMissing);
    const auto abortFromDll = As<void (*)()>(GetProcAddress(dll, "AbortFromDll"));
    if (abortFromDll == nullptr) std::_Exit(kMissing);
    abortFromDll();
  } else if (how == L"escaped-exception") {
    Throw();
  } else if (how == L"noexcept") {
    BreakThePromise();
  } else if (how == L"stack-overrun") {
    OverrunTheStack();
  } else if (how == L"stack-canary") {
    // The canary, folded into the exit code, for the test to compare.
    const auto canary = static_cast<std::uint64_t>(__stack_chk_guard);
    std::_Exit(static_cast<int>(static_cast<std::uint32_t>(canary ^ (canary >> 32))));
  } else if (how == L"pure-call") {
    Derived derived;
  } else if (how == L"msvcrt-purecall") {
    // What code of another compiler that shares msvcrt.dll calls.
    As<int(__cdecl*)()>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_purecall"))();
  } else if (how == L"ucrt-invalid-parameter") {
    As<int(__cdecl*)(char*, size_t, const char*)>(RuntimeFunction(L"ucrtbase.dll", "strcpy_s"))(nullptr, 1, "x");
  } else if (how == L"ucrt-abort") {
    As<void(__cdecl*)()>(RuntimeFunction(L"ucrtbase.dll", "abort"))();
  } else if (how == L"msvcr120-abort") {
    // One that nothing had loaded when the handler was first installed.
    As<void(__cdecl*)()>(RuntimeFunction(L"msvcr120.dll", "abort"))();
  } else if (how == L"ucrt-purecall") {
    As<int(__cdecl*)()>(RuntimeFunction(L"ucrtbase.dll", "_purecall"))();
  } else {
    std::_Exit(kBadArguments);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace cephlink;
  if (__argc != 4) return kBadArguments;
  InstallCrashHandler();
  Panel status;
  ListBox log;
  Reporter reporter(Reporter::Views{status, log, [] {}});
  const auto host = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(__wargv[2], nullptr, 10)));
  reporter.Connect(HostLink{host, static_cast<int32_t>(std::wcstol(__wargv[3], nullptr, 10))});
  reporter.RegisterHostMessages();
  EndAs(__wargv[1]);
  return kDidNotEnd;
}
