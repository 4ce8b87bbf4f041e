#include "acquisition/Safekeeping.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "acquisition/StoreRules.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/TextRules.h"

namespace cephlink {

namespace {

constexpr int kNameAttempts = 100;

std::wstring LocalStamp() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t stamp[32];
  swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
           now.wSecond);
  return stamp;
}

uint32_t NextRunOfThisProcess() {
  static std::atomic<uint32_t> runs{0};
  return ++runs;
}

ProcessIdentity OwnerOf(const RunNote& note) {
  return {note.processId, note.processStarted};
}

// One attempt, no wait: a file that another program holds stays where it is.
DWORD MoveOnce(const std::wstring& from, const std::wstring& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return ERROR_SUCCESS;
  DWORD error = GetLastError();
  if (error != ERROR_NOT_SAME_DEVICE) return error;
  // A profile on another volume than the temporary directory: a flushed
  // copy, and the original goes only once the copy is complete.
  error = CopyFileNoReplace(from, to);
  if (error != ERROR_SUCCESS) return error;
  if (DeleteFileW(from.c_str())) return ERROR_SUCCESS;
  error = GetLastError();
  // Never two copies of one exposure.
  DeleteFileW(to.c_str());
  return error;
}

// Moves the image into the kept folder under a name of its own, its note
// beside it, never replacing anything. The kept path (and its note's), or
// empty with the error.
std::wstring MoveIntoKept(const std::wstring& image, const RunNote& note, std::wstring& notePath, DWORD& error) {
  const std::wstring folder = ProgramDataFolder(L"unsaved");
  if (folder.empty()) {
    error = ERROR_PATH_NOT_FOUND;
    return {};
  }
  const std::wstring extension = ExtensionOf(image);
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    const std::wstring target = folder + KeptImageName(note, extension, attempt);
    const std::wstring noteOfTarget = folder + KeptNoteName(FileNameOf(target));
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    // The note first: a kept image always has its patient beside it.
    error = WriteTextFile(noteOfTarget, NoteText(note), true);
    if (error == ERROR_FILE_EXISTS) continue;
    if (error != ERROR_SUCCESS) return {};
    error = MoveOnce(image, target);
    if (error == ERROR_SUCCESS) {
      notePath = noteOfTarget;
      return target;
    }
    DeleteFileW(noteOfTarget.c_str());
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return {};
  }
  return {};
}

// Keeps the file with its note and logs where, or why it stays where it is
// for the next time: the kept path (and its note's), or empty.
std::wstring KeepFile(const std::wstring& path, const RunNote& note, std::wstring& notePath, Reporter& report) {
  DWORD error = ERROR_SUCCESS;
  const std::wstring kept = MoveIntoKept(path, note, notePath, error);
  if (kept.empty()) {
    report.Note(FailureText(L"not kept yet " + LogQuoted(path), SystemErrorText(error)));
  } else {
    report.Note(L"kept " + LogQuoted(kept) + L" from " + LogQuoted(path) + L": " + note.why);
  }
  return kept;
}

// A file of a run that has ended.
std::wstring KeepLeftFile(const std::wstring& path, const RunNote& note, Reporter& report) {
  std::wstring notePath;
  return KeepFile(path, note, notePath, report);
}

std::wstring EndedWhy(uint32_t processId) {
  return L"the program (process " + std::to_wstring(processId) + L") ended before the image was stored";
}

// A file without a readable record: its picture is kept, without a patient.
RunNote UnknownNote(const std::wstring& path, const std::optional<RunId>& run, std::wstring why) {
  RunNote note;
  note.exportedTo = path;
  note.exportedAt = LocalStamp();
  note.twelveBit = IsDicomExtension(ExtensionOf(path));
  if (run) {
    note.processId = run->processId;
    note.processStarted = run->processStarted;
  }
  note.why = std::move(why);
  return note;
}

// Beside a run's record, where the run's store will file its export. Written
// unflushed: it only tells the next start that a copy which outlived its
// program is the filed picture, and a crash that loses it costs a duplicate
// at worst. The flushed record it stands beside, which names the patient and
// guards the exposure, is never rewritten for it.
std::wstring StoringPathOf(const std::wstring& recordPath) {
  return recordPath + L".storing";
}

// Beside a run's record, under the record's name: the run's export once it
// is filed and its own name has gone, until the run deletes its bytes. The
// store takes the name before the host hears of the image and leaves the
// deletion, the costly part, to the end of the run.
std::wstring RetiredPathOf(const std::wstring& recordPath) {
  return recordPath + L".filed";
}

bool SameRun(const RunId& a, const RunId& b) {
  return a.processId == b.processId && a.processStarted == b.processStarted && a.run == b.run;
}

// The files of one run whose process has ended. True when nothing of the
// run is left in the temporary directory.
bool KeepLeftRun(const std::wstring& temp, const RunId& run, Reporter& report) {
  const std::wstring recordPath = temp + RecordName(run);
  const std::optional<std::wstring> text = ReadTextFile(recordPath);
  const std::optional<RunNote> note = text ? ReadNote(*text) : std::nullopt;
  const std::wstring storingPath = StoringPathOf(recordPath);
  const std::optional<std::wstring> storingText = ReadTextFile(storingPath);
  const std::optional<RunNote> storing = storingText ? ReadNote(*storingText) : std::nullopt;
  // The record's own word when the run's note of its store is missing or cut.
  const std::wstring storingAs = storing && !storing->storingAs.empty() ? storing->storingAs
                                 : note                                 ? note->storingAs
                                                                        : std::wstring();
  bool allGone = true;
  // Found by the run's name, never by the record's path: the record is a
  // file anyone could have written.
  for (const std::wstring& name : ListDirectory(temp + ExportName(run, L"") + L"*")) {
    const std::optional<RunId> of = RunOfExport(name);
    if (!of || !SameRun(*of, run)) continue;
    const std::wstring path = temp + name;
    if (note && !storingAs.empty() && SameContents(path, storingAs)) {
      // Filed: only the temporary file outlived its run.
      if (!DeleteFileW(path.c_str())) allGone = false;
      continue;
    }
    RunNote kept = note ? *note : UnknownNote(path, run, L"found with a record of its run that cannot be read");
    kept.storingAs.clear();
    if (kept.why.empty()) kept.why = EndedWhy(run.processId);
    if (KeepLeftFile(path, kept, report).empty()) allGone = false;
  }
  // Filed: the run only did not live to delete its bytes.
  if (const std::wstring retired = RetiredPathOf(recordPath);
      !DeleteFileW(retired.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    allGone = false;
  if (allGone) {
    DeleteFileW(recordPath.c_str());
    DeleteFileW(storingPath.c_str());
    // A rewrite that its program did not live to finish.
    DeleteFileW((recordPath + L".new").c_str());
  }
  return allGone;
}

}  // namespace

Exposure::Exposure(const StoreTarget& target, Reporter& report) : report_(report) {
  note_.patientNumber = target.patientNumber;
  note_.outputDirectory = target.outputDirectory;
  note_.dpiText = target.dpiText;
  note_.zoomText = target.zoomText;
  const ProcessIdentity self = CurrentProcessIdentity();
  note_.processId = self.id;
  note_.processStarted = self.started;
}

Exposure::~Exposure() {
  if (retiredPath_.empty()) {
    if (!path_.empty() && !filed_ && !settled_) (void)KeepUnstored(L"the run ended before the image was stored");
    return;
  }
  try {
    DeleteFileQuietly(retiredPath_);
    // Still there: the record stays with it, and a later start removes both.
    if (!FileExists(retiredPath_)) RemoveRecord();
  } catch (...) {
    // Out of memory: a later start removes what is left.
  }
}

const std::wstring& Exposure::Begin(const std::wstring& extension, bool twelveBit) {
  const std::wstring temp = GetTempDirectory();
  const RunId run{note_.processId, note_.processStarted, NextRunOfThisProcess()};
  note_.exportedTo = temp + ExportName(run, extension);
  note_.exportedAt = LocalStamp();
  note_.twelveBit = twelveBit;
  recordPath_ = temp + RecordName(run);
  if (const DWORD error = WriteTextFile(recordPath_, NoteText(note_), true); error == ERROR_SUCCESS) {
    recorded_ = true;
  } else {
    report_.Note(FailureText(L"no record " + LogQuoted(recordPath_), SystemErrorText(error)));
  }
  path_ = note_.exportedTo;
  return path_;
}

void Exposure::Exported() {
  if (recorded_ || !FileExists(path_)) return;
  // Nothing would tell another program whose picture this is.
  note_.why = L"kept at once: the record of its run could not be written";
  std::wstring notePath;
  const std::wstring kept = KeepFile(path_, note_, notePath, report_);
  note_.why.clear();
  if (kept.empty()) return;
  path_ = kept;
  recordPath_ = notePath;
  recorded_ = true;
  inKeptFolder_ = true;
}

bool Exposure::TwelveBit(const TCephCtrl& control) const {
  return control.TwelveBitAcquisition();
}

void Exposure::Storing(const std::wstring& storedPath) {
  note_.storingAs = storedPath;
  if (!recorded_) return;
  // A kept note is read by the kept pictures' search, which knows no note beside it.
  const std::wstring& path = inKeptFolder_ ? recordPath_ : StoringPathOf(recordPath_);
  const DWORD error =
      inKeptFolder_ ? ReplaceTextFile(path, NoteText(note_)) : WriteCachedTextFile(path, NoteText(note_));
  if (error != ERROR_SUCCESS)
    report_.Note(FailureText(L"record not updated " + LogQuoted(path), SystemErrorText(error)));
}

void Exposure::RemoveRecord() {
  if (!inKeptFolder_) DeleteFileQuietly(StoringPathOf(recordPath_));
  DeleteFileQuietly(recordPath_);
}

void Exposure::RemoveSource() {
  // The name goes before the host hears of the image, as ever; the bytes at
  // the run's end, beside the record that says the run filed them.
  if (recorded_ && !inKeptFolder_) {
    std::wstring retired = RetiredPathOf(recordPath_);
    if (RetireFile(path_, retired)) {
      retiredPath_ = std::move(retired);
      settled_ = true;
      return;
    }
  }
  DeleteFileQuietly(path_);
  // Still there: the record says where it was filed, and a later start
  // removes both.
  if (FileExists(path_)) return;
  if (recorded_) RemoveRecord();
  settled_ = true;
}

std::wstring Exposure::KeepUnstored(const std::wstring& why) noexcept {
  try {
    if (filed_ || settled_ || path_.empty()) return {};
    settled_ = true;
    note_.storingAs.clear();
    note_.why = why;
    if (inKeptFolder_) {
      (void)ReplaceTextFile(recordPath_, NoteText(note_));
      return path_;
    }
    if (!FileExists(path_)) {
      if (recorded_) RemoveRecord();
      return {};
    }
    std::wstring notePath;
    if (const std::wstring kept = KeepFile(path_, note_, notePath, report_); !kept.empty()) {
      if (recorded_) RemoveRecord();
      return kept;
    }
    // It stays where it is, its record saying why, and the next start keeps
    // it once this program has ended.
    if (recorded_) {
      // Not stored: the note of the store goes before the record says why.
      if (!inKeptFolder_) DeleteFileQuietly(StoringPathOf(recordPath_));
      (void)ReplaceTextFile(recordPath_, NoteText(note_));
    }
    return path_;
  } catch (...) {
    return path_;
  }
}

void KeptPicture::Storing(const std::wstring& storedPath) {
  note_.storingAs = storedPath;
  (void)ReplaceTextFile(notePath_, NoteText(note_));
}

void KeptPicture::RemoveSource() {
  DeleteFileQuietly(path_);
  if (!FileExists(path_)) DeleteFileQuietly(notePath_);
}

std::wstring KeptPicture::KeepUnstored(const std::wstring& why) noexcept {
  try {
    note_.storingAs.clear();
    note_.why = why;
    (void)ReplaceTextFile(notePath_, NoteText(note_));
  } catch (...) {
  }
  return path_;
}

void KeepLeftExposures(Reporter& report) noexcept {
  try {
    const std::wstring temp = GetTempDirectory();
    for (const std::wstring& name : ListDirectory(temp + std::wstring(kRecordPrefix) + L"*")) {
      const std::optional<RunId> run = RunOfRecord(name);
      if (!run || ProcessRuns({run->processId, run->processStarted})) continue;
      (void)KeepLeftRun(temp, *run, report);
    }
    for (const std::wstring& name : ListDirectory(temp + std::wstring(kExportPrefix) + L"*")) {
      if (!IsExportName(name)) continue;
      const std::optional<RunId> run = RunOfExport(name);
      // A running owner's, or one whose record stays and speaks for it.
      if (run && (ProcessRuns({run->processId, run->processStarted}) || FileExists(temp + RecordName(*run)))) continue;
      const std::wstring path = temp + name;
      (void)KeepLeftFile(path,
                         UnknownNote(path, run,
                                     run ? L"found without the record of its run"
                                         : L"found under the fixed temporary name of an earlier version"),
                         report);
    }
  } catch (...) {
    // The next start keeps it, or says why it cannot.
  }
}

std::vector<KeptPicture> KeptPicturesOf(int32_t patientNumber, Reporter& report) noexcept {
  std::vector<KeptPicture> found;
  try {
    const std::wstring folder = ProgramDataFolder(L"unsaved");
    if (folder.empty()) return found;
    for (const std::wstring& name : ListDirectory(folder + L"*.txt")) {
      const std::optional<std::wstring> image = KeptImageOfNote(name);
      if (!image) continue;
      const std::optional<std::wstring> text = ReadTextFile(folder + name);
      const std::optional<RunNote> note = text ? ReadNote(*text) : std::nullopt;
      if (!note || note->patientNumber != patientNumber || ProcessRuns(OwnerOf(*note))) continue;
      const std::wstring imagePath = folder + *image;
      if (!FileExists(imagePath)) continue;
      if (!note->storingAs.empty() && SameContents(imagePath, note->storingAs)) {
        // Its filing got as far as the copy; the program ended before it
        // could remove the kept one.
        report.Note(L"filed already: " + LogQuoted(imagePath) + L" is " + LogQuoted(note->storingAs));
        DeleteFileQuietly(imagePath);
        if (!FileExists(imagePath)) DeleteFileQuietly(folder + name);
        continue;
      }
      found.emplace_back(imagePath, folder + name, *note);
    }
    std::sort(found.begin(), found.end(),
              [](const KeptPicture& a, const KeptPicture& b) { return a.Note().exportedAt < b.Note().exportedAt; });
  } catch (...) {
    // Asked again at the next start.
  }
  return found;
}

}  // namespace cephlink
