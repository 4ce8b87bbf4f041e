// The run log for support: one line per event of a run, in
// %LOCALAPPDATA%\cephlink\cephlink.log, shared by every cephlink process of
// the user and bounded in size by a few rotated files.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Handles.h"

namespace cephlink {

struct RunLogLimits {
  // A line that would take the file past this size first moves it to
  // cephlink.log.1 (and .1 to .2, and so on): about four thousand runs.
  uint64_t maxBytes = 1024 * 1024;
  // How many moved-away files are kept beside the current one.
  int keptFiles = 3;
};

class RunLog {
 public:
  using Limits = RunLogLimits;

  // Writes nothing: for a process whose log folder is unknown.
  RunLog() = default;
  explicit RunLog(std::wstring path, Limits limits = {});
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // %LOCALAPPDATA%\cephlink\cephlink.log; empty when the folder is unknown.
  [[nodiscard]] static std::wstring DefaultPath();

  // Every later line carries this number.
  void SetPatientNumber(int32_t number) noexcept { patientNumber_ = number; }

  // Appends one line: the local time, the process id, the patient number and
  // the event. Safe from any thread and any number of processes at once. A
  // log that cannot be written loses the line and nothing else: no box, no
  // error, and never more than a short wait for another writer.
  void Write(std::wstring_view event) noexcept;

  [[nodiscard]] const std::wstring& path() const noexcept { return path_; }

 private:
  void Append(const std::string& line);
  void Rotate();

  std::wstring path_;
  Limits limits_;
  UniqueHandle mutex_;
  std::atomic<int32_t> patientNumber_{0};
};

// The program's own log, at RunLog::DefaultPath(); made on first use and
// never destroyed, since the host link's thread may still write to it while
// the process ends.
[[nodiscard]] RunLog& ProgramLog();

}  // namespace cephlink
