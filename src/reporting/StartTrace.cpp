#include "reporting/StartTrace.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace cephlink {

namespace {

struct Mark {
  const wchar_t* step;
  ULONGLONG at;  // 100 ns units of the system time, as the process's creation
};

constexpr int kMaxMarks = 24;
Mark g_marks[kMaxMarks];
int g_count = 0;
bool g_written = false;

bool Enabled() noexcept {
  // Read once: a mark must cost next to nothing when the trace is off.
  static const bool enabled = [] {
    wchar_t value[4];
    const DWORD length = GetEnvironmentVariableW(kStartTraceVariable, value, 4);
    return length == 1 && value[0] == L'1';
  }();
  return enabled;
}

ULONGLONG Ticks(const FILETIME& time) noexcept {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

void MarkStartStep(const wchar_t* step) noexcept {
  if (!Enabled() || g_count == kMaxMarks) return;
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  g_marks[g_count++] = {step, Ticks(now)};
}

void WriteStartTrace(RunLog& log) noexcept {
  if (!Enabled() || g_written || g_count == 0) return;
  g_written = true;
  FILETIME created{}, exited{}, kernel{}, user{};
  ULONGLONG previous = g_marks[0].at;
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) previous = Ticks(created);
  const ULONGLONG first = previous;
  try {
    for (int i = 0; i < g_count; ++i) {
      const Mark& mark = g_marks[i];
      // The creation time and the marks share one clock; a mark before it
      // (a clock step) counts as none.
      const ULONGLONG own = mark.at > previous ? mark.at - previous : 0;
      wchar_t figures[64];
      swprintf(figures, 64, L" %.1f ms (at %.1f ms)", static_cast<double>(own) / 1e4,
               static_cast<double>(mark.at > first ? mark.at - first : 0) / 1e4);
      log.Write(std::wstring(L"start-up ") + mark.step + figures);
      previous = mark.at;
    }
  } catch (...) {
    // The trace is for support: a line it could not make is left out.
  }
}

}  // namespace cephlink
