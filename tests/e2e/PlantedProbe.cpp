// The control of test_dll_planting: loads each DLL named on its command line
// as a program of the old kind would, by its bare name ("!name": from System32
// alone).
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  int loaded = 0;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* name = argv[i];
    if (name[0] == L'!') {
      if (LoadLibraryExW(name + 1, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) ++loaded;
    } else if (LoadLibraryW(name)) {
      ++loaded;
    }
  }
  return loaded;
}
