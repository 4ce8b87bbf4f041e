// No exposure is lost to a store that failed, to a program that died, or to
// another program. Each run exports to a file of its own in the temporary
// directory, named for the run, with the run's record beside it; another
// program touches them only once the run's process has ended, judged by its
// id and creation time, never by the spelling of a path. An exported image
// that was not stored is kept in %LOCALAPPDATA%\cephlink\unsaved\ with a
// note of its run, and offered again when its patient is next opened.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/ImageStore.h"
#include "acquisition/KeepRules.h"
#include "reporting/Reporting.h"

namespace cephlink {

// One run's export, from the record that names it to its store or its
// keeping. Only the thread that made it may use it.
class Exposure final : public StoreSource {
 public:
  Exposure(const StoreTarget& target, Reporter& report);
  // An export neither filed nor kept is kept; the bytes of a filed one go,
  // then its record.
  ~Exposure();
  Exposure(const Exposure&) = delete;
  Exposure& operator=(const Exposure&) = delete;

  // The run's own export file in the temporary directory, with its record
  // written beside it first. Throws Error when there is no temporary
  // directory.
  [[nodiscard]] const std::wstring& Begin(const std::wstring& extension, bool twelveBit);
  // The export is written. Without a record it is kept at once, and filed
  // from where it is kept.
  void Exported();

  [[nodiscard]] const std::wstring& Path() const override { return path_; }
  [[nodiscard]] bool TwelveBit(const TCephCtrl& control) const override;
  void Storing(const std::wstring& storedPath) override;
  void Filed() noexcept override { filed_ = true; }
  void RemoveSource() override;
  // Also for a run that failed before its store: keeps the export, if one
  // was written and not filed.
  [[nodiscard]] std::wstring KeepUnstored(const std::wstring& why) noexcept override;

 private:
  // The record and the note of its store beside it.
  void RemoveRecord();

  Reporter& report_;
  RunNote note_;
  std::wstring path_;
  std::wstring recordPath_;    // the record, or the kept note once kept
  bool recorded_ = false;      // recordPath_ exists
  bool inKeptFolder_ = false;  // kept at once, filed from there
  bool filed_ = false;
  bool settled_ = false;      // removed, or kept: nothing more to do
  std::wstring retiredPath_;  // filed, its name gone: its bytes, until the end
};

// A picture kept earlier, filed now for its patient.
class KeptPicture final : public StoreSource {
 public:
  KeptPicture(std::wstring path, std::wstring notePath, RunNote note)
      : path_(std::move(path)), notePath_(std::move(notePath)), note_(std::move(note)) {}

  [[nodiscard]] const RunNote& Note() const noexcept { return note_; }
  [[nodiscard]] const std::wstring& Path() const override { return path_; }
  [[nodiscard]] bool TwelveBit(const TCephCtrl&) const override { return note_.twelveBit; }
  void Storing(const std::wstring& storedPath) override;
  void Filed() noexcept override {}
  void RemoveSource() override;
  [[nodiscard]] std::wstring KeepUnstored(const std::wstring& why) noexcept override;

 private:
  std::wstring path_;
  std::wstring notePath_;
  RunNote note_;
};

// Keeps what runs whose process has ended left in the temporary directory.
// Never waits and never fails: what cannot be kept now stays for the next
// time.
void KeepLeftExposures(Reporter& report) noexcept;

// The kept pictures of the patient whose run has ended, oldest first. One
// that its run had filed already leaves the folder instead.
[[nodiscard]] std::vector<KeptPicture> KeptPicturesOf(int32_t patientNumber, Reporter& report) noexcept;

}  // namespace cephlink
