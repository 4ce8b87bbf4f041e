// A timing trace of the start-up for support and the benchmarks: with the
// variable below set to 1, the run log gets one line per step of the start,
// with its milliseconds. Off by default, and then each mark is one check.
#pragma once

#include "reporting/RunLog.h"

namespace cephlink {

// An environment variable, like the host link's drain bound: the program
// reads no configuration but its command line, and the host builds that
// line, so support and the tests set this beside it instead.
inline constexpr wchar_t kStartTraceVariable[] = L"CEPHLINK_START_TRACE";

// The end of one step of the start; step is a literal that outlives the
// process's start. Marks beyond a small fixed number are dropped.
void MarkStartStep(const wchar_t* step) noexcept;

// Writes the marks so far to the log, once: "start-up <step> <ms> ms", the
// step's own time, first from the process's creation to the program's entry.
// Called once the first status has gone and the window is on screen, so the
// log's own work stays out of what it measures.
void WriteStartTrace(RunLog& log) noexcept;

}  // namespace cephlink
