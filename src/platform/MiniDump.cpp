#include "platform/MiniDump.h"

#include <dbghelp.h>

#include "platform/Handles.h"

namespace cephlink {

namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// Never from the program's folder or the current one, where anyone could
// have put a dbghelp.dll of their own. Windows 7 without its loader update
// does not know the flag; the full system path does as well there.
HMODULE LoadDbgHelp() noexcept {
  if (HMODULE module = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
  if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  wchar_t path[MAX_PATH + 16];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  lstrcpyW(path + length, L"\\dbghelp.dll");
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

DWORD WriteMiniDump(const std::wstring& path, DWORD threadId, EXCEPTION_POINTERS* exception) noexcept {
  // Kept loaded: the process ends right after the dump.
  static const HMODULE dbghelp = LoadDbgHelp();
  if (dbghelp == nullptr) return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_MOD_NOT_FOUND;
  const auto writeDump = reinterpret_cast<MiniDumpWriteDumpFunction>(
      reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  if (writeDump == nullptr) return ERROR_PROC_NOT_FOUND;

  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError();
  MINIDUMP_EXCEPTION_INFORMATION info{};
  info.ThreadId = threadId;
  info.ExceptionPointers = exception;
  info.ClientPointers = FALSE;
  SetLastError(ERROR_SUCCESS);
  if (writeDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(), MiniDumpNormal,
                exception != nullptr ? &info : nullptr, nullptr, nullptr)) {
    return ERROR_SUCCESS;
  }
  // MiniDumpWriteDump reports an HRESULT in the thread's error.
  DWORD error = GetLastError();
  if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
  FILE_DISPOSITION_INFO remove{TRUE};
  SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove);
  return error;
}

}  // namespace cephlink
