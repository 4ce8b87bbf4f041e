#include "platform/Process.h"

#include "platform/Handles.h"

namespace cephlink {

namespace {

bool CreationTime(HANDLE process, uint64_t& started) noexcept {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  started = static_cast<uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
  return true;
}

}  // namespace

ProcessIdentity CurrentProcessIdentity() noexcept {
  ProcessIdentity self{GetCurrentProcessId(), 0};
  (void)CreationTime(GetCurrentProcess(), self.started);
  return self;
}

bool ProcessRuns(const ProcessIdentity& process) noexcept {
  if (process.id == 0) return false;
  bool canWait = true;
  UniqueHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process.id));
  if (!handle && GetLastError() == ERROR_ACCESS_DENIED) {
    // Another user's process may grant the query but not the wait.
    canWait = false;
    handle.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.id));
  }
  if (!handle) {
    // No such process; anything else means one that is there.
    return GetLastError() != ERROR_INVALID_PARAMETER;
  }
  uint64_t started = 0;
  if (!CreationTime(handle.get(), started)) return true;
  if (started != process.started) return false;  // the id now names another process
  // An ended process can still be opened while handles to it remain.
  if (canWait) return WaitForSingleObject(handle.get(), 0) == WAIT_TIMEOUT;
  DWORD code = 0;
  return !GetExitCodeProcess(handle.get(), &code) || code == STILL_ACTIVE;
}

}  // namespace cephlink
