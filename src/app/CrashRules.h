// What a crash leaves for support: the dump's name, which old dumps go, and
// the run log's line. Platform-neutral: no <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/ReportTexts.h"

namespace cephlink {

// How many dumps the crash folder keeps, the newest one among them.
inline constexpr std::size_t kKeptCrashDumps = 10;

// "cephlink-20240305-140709-1234.dmp": local time to the second, as the run
// log's lines, then the process id. Names of one form sort by their time.
[[nodiscard]] std::wstring CrashDumpName(const LogStamp& stamp, uint32_t processId);

// Of the folder's names, the dumps that go so that `keep` remain: the
// oldest first. Only names of CrashDumpName's form count; nothing else in
// the folder is ever touched.
[[nodiscard]] std::vector<std::wstring> CrashDumpsToRemove(std::vector<std::wstring> names, std::size_t keep);

struct CrashFacts {
  uint32_t code = 0;       // the exception code
  std::wstring module;     // file name of the module at the faulting address; empty when none
  uint64_t offset = 0;     // from the module's base, else the address itself
  std::wstring dumpPath;   // empty when no dump was written
  std::wstring dumpError;  // why not, when dumpPath is empty
};

// `crash c0000005 at cephsim.dll+0x1f2e4, dump "C:\...\cephlink-....dmp"`;
// `at 0x...` without a module; `, no dump: <why>` without a dump, the why's
// control characters as blanks, so that the event stays one line.
[[nodiscard]] std::wstring CrashLogEvent(const CrashFacts& facts);

}  // namespace cephlink
