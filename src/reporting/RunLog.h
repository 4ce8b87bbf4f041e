// The run log for support: one line per event of a run, in
// %LOCALAPPDATA%\cephlink\cephlink.log, shared by every cephlink process of
// the user and bounded in size by a few rotated files.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Handles.h"

namespace cephlink {

// How long the end of a run waits for the log's last lines: a writer waits at
// most a second for another process's lock, for each of a handful of lines.
inline constexpr DWORD kLogFlushBoundMs = 5000;

struct RunLogLimits {
  // A line that would take the file past this size first moves it to
  // cephlink.log.1 (and .1 to .2, and so on): some seven hundred runs of one
  // image each (about 1.4 KB a run, measured).
  uint64_t maxBytes = 1024 * 1024;
  // How many moved-away files are kept beside the current one.
  int keptFiles = 3;
};

// The log as its writers hold it. This one writes each line to its file
// before Write returns; the program's own (BackgroundRunLog) does it later.
class RunLog {
 public:
  using Limits = RunLogLimits;

  // Writes nothing: for a process whose log folder is unknown.
  RunLog() = default;
  explicit RunLog(std::wstring path, Limits limits = {});
  virtual ~RunLog() = default;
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
  // The same, the line ending in " " and what more() gives (nothing when it
  // gives an empty text): for facts that take time to find out. The
  // program's log gathers them on its own thread once ReleaseFacts() has
  // been called, and the lines after it wait; flushed before that, the line
  // goes without them. The line keeps its place and time.
  void Write(std::wstring_view event, std::function<std::wstring()> more) noexcept;
  virtual void ReleaseFacts() noexcept {}

  // Waits until every line given so far is written, at most boundMs.
  virtual void Flush(DWORD /*boundMs*/) noexcept {}

 protected:
  explicit RunLog(Limits limits) : limits_(limits) {}
  // Names the file; the program's log does it on its own thread.
  void Open(std::wstring path);
  // A line made by Write, with its time: appended here and now.
  virtual void Put(std::string line) noexcept;
  // A line that make() gives, with the facts or without them: made here and
  // now, with them.
  virtual void PutMade(std::function<std::string(bool withFacts)> make) noexcept;

 private:
  void Append(const std::string& line);
  [[nodiscard]] bool Fits(const std::string& line) const;
  [[nodiscard]] LONG Rotations() const noexcept;
  void Rotate();

  std::wstring path_;
  Limits limits_;
  UniqueHandle mutex_;

  // The file stays open between lines: opening it for each one was most of
  // a line's cost. Every writer of the path counts its rotations in shared
  // memory, so a writer whose open file was moved away opens the new one.
  std::mutex fileLock_;  // for writers on several threads of one process
  UniqueFile file_;
  LONG fileRotations_ = 0;  // the count when file_ was opened
  UniqueHandle rotationsMapping_;
  UniqueMappedView rotationsView_;
  std::atomic<int32_t> patientNumber_{0};
};

// The program's own log: its file is found, and its lines are written, on a
// thread of its own, so the shell's folder lookup and the file's lock stay
// out of the time before the host hears the first status. Lines keep their
// order and the time of their event. findPath gives an empty text for no
// log. The thread is never stopped: such a log is never destroyed.
class BackgroundRunLog final : public RunLog {
 public:
  explicit BackgroundRunLog(std::function<std::wstring()> findPath, Limits limits = {});

  void Flush(DWORD boundMs) noexcept override;
  void ReleaseFacts() noexcept override;

 private:
  void Put(std::string line) noexcept override;
  void PutMade(std::function<std::string(bool withFacts)> make) noexcept override;
  void Queue(std::string line, std::function<std::string(bool withFacts)> make) noexcept;
  void WriteQueued() noexcept;

  struct Queued {
    std::string line;
    std::function<std::string(bool withFacts)> make;  // when set, it gives the line
  };

  std::function<std::wstring()> findPath_;
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::deque<Queued> queue_;
  bool writerStarted_ = false;
  bool writing_ = false;
  bool factsReleased_ = false;
  bool flushed_ = false;  // a flush has begun: lines wait for no facts
};

// The program's own log, at RunLog::DefaultPath(); made on first use and
// never destroyed, since the host link's thread may still write to it while
// the process ends.
[[nodiscard]] RunLog& ProgramLog();

}  // namespace cephlink
