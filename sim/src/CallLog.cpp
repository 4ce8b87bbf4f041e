/*
 * Formats HRESULTs for the log and appends UTF-8 lines to the file whose path PathFromEnvironment
 * reads from CEPHSIM_LOG on every call. Log converts the whole line first and adds the newline. It
 * then opens the file for appending only, writes once, and lets UniqueFile close it on return. A
 * sharing violation is retried up to 50 times, 10 ms apart; any other open failure drops the line.
 */
#include "CallLog.h"

#include "Config.h"

#include "platform/Handles.h"

#include <cstdio>
#include <iterator>
#include <string>

namespace cephsim {

std::wstring HexCode(HRESULT hr) {
  wchar_t text[16];
  // The cast to unsigned long keeps a failure code from printing with a sign, so E_FAIL comes out
  // as 0x80004005.
  std::swprintf(text, std::size(text), L"0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

void Log(const std::wstring& line) {
  const std::wstring path = PathFromEnvironment(L"CEPHSIM_LOG");
  if (path.empty()) return;
  std::string bytes;
  if (!line.empty()) {
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), n, nullptr, nullptr);
  }
  bytes += '\n';
  // Append-only access makes each write land at the end even when another
  // process wrote in between; a brief sharing clash is retried.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const cephlink::UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      DWORD written = 0;
      WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      return;
    }
    // Only a sharing clash is worth waiting for; a missing directory or denied access ends the
    // attempt at once.
    if (GetLastError() != ERROR_SHARING_VIOLATION) return;
    Sleep(10);
  }
}

}  // namespace cephsim
