// Minidumps for support: dbghelp, loaded from the system directory only
// when a dump is to be written.
#pragma once

#include <windows.h>

#include <string>

namespace cephlink {

// Writes a MiniDumpNormal of this process to path (replacing a file there)
// for the exception that thread threadId took; callable from another thread
// than that one, which is how a crash is best written. Returns
// ERROR_SUCCESS or why it failed; a partial file is removed.
[[nodiscard]] DWORD WriteMiniDump(const std::wstring& path, DWORD threadId, EXCEPTION_POINTERS* exception) noexcept;

}  // namespace cephlink
