// No exposure is lost to a store that failed, to a crash, or to a second
// program: the temporary file names are used by one run of the user's
// session at a time, and an exported image that was not stored is kept in
// %LOCALAPPDATA%\cephlink\unsaved\ with a note of its run.
#pragma once

#include <optional>
#include <string>

#include "acquisition/ImageStore.h"
#include "acquisition/KeepRules.h"
#include "platform/Handles.h"
#include "reporting/Reporting.h"

namespace cephlink {

// The session's lock on the temporary files of one temporary directory.
class TempFileLock {
 public:
  explicit TempFileLock(const std::wstring& tempDirectory);
  ~TempFileLock();
  TempFileLock(const TempFileLock&) = delete;
  TempFileLock& operator=(const TempFileLock&) = delete;

  // Takes the lock if no other program holds it.
  [[nodiscard]] bool TryEnter() noexcept;
  // Waits for it, handling the thread's messages meanwhile.
  void Enter(Reporter& report);

 private:
  UniqueHandle mutex_;
  bool owned_ = false;
};

// From the first delete of a run's temporary file to the end of its store.
// While it lasts, a marker beside the temporary files names the export, so
// that a program that dies in between leaves its image to be kept by the
// next one. Only the thread that made it may end it.
class TempFileSection {
 public:
  // Waits, handling the window's messages, until no other program of the
  // session is in its section, then keeps what an earlier run left unstored.
  // Throws Error when such an image can be kept nowhere: it is never
  // deleted or overwritten.
  TempFileSection(const std::wstring& tempDirectory, const StoreTarget& target, Reporter& report);
  // Keeps the export unless it was stored, then lets the next program in.
  ~TempFileSection();
  TempFileSection(const TempFileSection&) = delete;
  TempFileSection& operator=(const TempFileSection&) = delete;

  // Before the temporary file is written. A file already there is an
  // earlier image and is kept, not deleted. Throws Error as the constructor.
  void Exporting(const std::wstring& tempPath, bool twelveBit);
  // The store succeeded: nothing is kept.
  void Stored(const std::wstring& storedPath);
  // The store did not succeed, and why, for the kept image's note.
  void NotStored(std::wstring why);

 private:
  Reporter& report_;
  TempFileLock lock_;
  std::wstring markerPath_;
  RunNote note_;
  bool exporting_ = false;
  bool stored_ = false;
};

// At start-up: keeps what a program that ended inside its section left
// behind. Never waits for another program; never fails.
void KeepLeftExposures(Reporter& report) noexcept;

}  // namespace cephlink
