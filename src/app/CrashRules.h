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

// The codes of the ends that are no fault of the processor's: the process
// ends with them and the run log names them. Windows has a status for an
// invalid parameter to the C runtime, which its own runtimes report, so
// that one is the system's; for the others it has none that says what
// happened (STATUS_FATAL_APP_EXIT is a mere warning by its severity), so
// they are codes of our own: error severity with the customer bit, then
// "CL" for cephlink, so that no system or compiler code can be one of them.
inline constexpr uint32_t kTerminateCode = 0xE0434C01;         // std::terminate()
inline constexpr uint32_t kAbortCode = 0xE0434C02;             // abort(), SIGABRT
inline constexpr uint32_t kRuntimeErrorCode = 0xE0434C03;      // a fatal error of the C runtime (R6xxx)
inline constexpr uint32_t kPureCallCode = 0xE0434C04;          // a pure virtual call
inline constexpr uint32_t kInvalidParameterCode = 0xC0000417;  // STATUS_INVALID_CRUNTIME_PARAMETER

// What one of those codes means, for the log line; empty for every other
// code (a fault's line names its code alone).
[[nodiscard]] std::wstring_view CrashKindName(uint32_t code);

struct CrashFacts {
  uint32_t code = 0;       // the exception code
  std::wstring module;     // file name of the module at the faulting address; empty when none
  uint64_t offset = 0;     // from the module's base, else the address itself
  std::wstring dumpPath;   // empty when no dump was written
  std::wstring dumpError;  // why not, when dumpPath is empty
};

// `crash c0000005 at cephsim.dll+0x1f2e4, dump "C:\...\cephlink-....dmp"`;
// `at 0x...` without a module; ` (abort())` after the place for a code that
// CrashKindName names; `, no dump: <why>` without a dump, the why's control
// characters as blanks, so that the event stays one line.
[[nodiscard]] std::wstring CrashLogEvent(const CrashFacts& facts);

}  // namespace cephlink
