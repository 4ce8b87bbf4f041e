// Which process a file of ours belongs to, and whether it still runs. A
// process id alone is reused once its process has ended; with the process's
// creation time it names one process.
#pragma once

#include <windows.h>

#include <cstdint>

namespace cephlink {

struct ProcessIdentity {
  uint32_t id = 0;
  uint64_t started = 0;  // creation time, FILETIME
};

[[nodiscard]] ProcessIdentity CurrentProcessIdentity() noexcept;

// True while that very process runs, in any session. A process that cannot
// be asked (another user's, protected) counts as running: its files are left
// alone, which costs nothing but time.
[[nodiscard]] bool ProcessRuns(const ProcessIdentity& process) noexcept;

}  // namespace cephlink
