// A DLL that a scenario copies under a system DLL's name into the places an
// attacker can write to (the working directory, the program's folder). When
// any process loads it, it appends one line to the file that
// CEPHLINK_PLANTED_LOG names: its own path, then the process's program.
#include <windows.h>

namespace {

void AppendUtf8(HANDLE file, const wchar_t* text) {
  char buffer[3 * MAX_PATH + 8];
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  DWORD written = 0;
  if (length > 1) WriteFile(file, buffer, length - 1, &written, nullptr);
}

void Record(HINSTANCE self) {
  wchar_t log[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"CEPHLINK_PLANTED_LOG", log, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  wchar_t own[MAX_PATH] = L"?";
  wchar_t program[MAX_PATH] = L"?";
  GetModuleFileNameW(self, own, MAX_PATH);
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  const HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  AppendUtf8(file, own);
  AppendUtf8(file, L"|");
  AppendUtf8(file, program);
  AppendUtf8(file, L"\r\n");
  CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) Record(self);
  return TRUE;
}
