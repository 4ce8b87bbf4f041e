// The run log for support: one line per event of a run, in
// %LOCALAPPDATA%\cephlink\cephlink.log, shared by every cephlink process of
// the user and bounded in size by a few rotated files.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Handles.h"

namespace cephlink {

// How long the end of a run waits for the log's last lines: a writer waits at
// most a second for another process's lock, for each of a handful of lines.
inline constexpr DWORD kLogFlushBoundMs = 5000;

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

  // A log whose file is found, and whose lines are written, on a thread of
  // its own: the shell's folder lookup and the file's lock stay out of the
  // time before the host hears the first status. Lines keep their order and
  // the time of their event. findPath gives an empty text for no log. The
  // writer thread is never stopped: such a log is never destroyed.
  explicit RunLog(std::function<std::wstring()> findPath, Limits limits = {});

  // %LOCALAPPDATA%\cephlink\cephlink.log; empty when the folder is unknown.
  [[nodiscard]] static std::wstring DefaultPath();

  // Waits until every line given so far is written, at most boundMs.
  void Flush(DWORD boundMs) noexcept;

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
  [[nodiscard]] bool Fits(const std::string& line) const;
  [[nodiscard]] LONG Rotations() const noexcept;
  void Rotate();
  void Open(std::wstring path);
  void WriteQueued() noexcept;

  // The writer thread's queue, for a log made with findPath.
  std::function<std::wstring()> findPath_;
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::deque<std::string> queue_;
  bool writerStarted_ = false;
  bool writing_ = false;

  std::wstring path_;
  Limits limits_;
  UniqueHandle mutex_;

  // The file stays open between lines: opening it for each one was most of
  // a line's cost. Every writer of the path counts its rotations in shared
  // memory, so a writer whose open file was moved away opens the new one.
  std::mutex fileLock_;  // for a log without a writer thread, written from several
  UniqueFile file_;
  LONG fileRotations_ = 0;  // the count when file_ was opened
  UniqueHandle rotationsMapping_;
  UniqueMappedView rotationsView_;
  std::atomic<int32_t> patientNumber_{0};
};

// The program's own log, at RunLog::DefaultPath(); made on first use and
// never destroyed, since the host link's thread may still write to it while
// the process ends.
[[nodiscard]] RunLog& ProgramLog();

}  // namespace cephlink
