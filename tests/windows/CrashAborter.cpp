// A DLL of another's that shares the program's C runtime (msvcrt.dll, as
// every mingw-w64 DLL does) and calls its abort(), for the crash ends' test.
#include <cstdlib>

extern "C" __declspec(dllexport) void AbortFromDll() {
  std::abort();
}
