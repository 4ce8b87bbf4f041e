#include "acquisition/Safekeeping.h"

#include <windows.h>

#include "acquisition/StoreRules.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/TextRules.h"

namespace cephlink {

namespace {

// Beside the temporary files it speaks for; never matches "RTG_PX_tmp*".
constexpr wchar_t kMarkerName[] = L"cephlink-unstored.txt";
constexpr int kNameAttempts = 100;

std::wstring LocalStamp() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t stamp[32];
  swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
           now.wSecond);
  return stamp;
}

std::wstring DirectoryOf(const std::wstring& path) {
  return path.substr(0, path.size() - FileNameOf(path).size());
}

enum class KeepBy {
  Moving,   // the temporary name is needed again
  Copying,  // the temporary file stays where it is, as after a failed store
};

// Moves or copies the image into the folder under a name of its own,
// never replacing anything; the kept path, or empty with the error.
std::wstring PlaceInto(const std::wstring& folder, const RunNote& note, KeepBy how, DWORD& error) {
  const std::wstring extension = ExtensionOf(note.exportedTo);
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    const std::wstring target = folder + KeptImageName(note, extension, attempt);
    if (how == KeepBy::Copying) {
      error = CopyFileNoReplace(note.exportedTo, target);
    } else {
      error = WaitOutHolds([&] {
        return MoveFileExW(note.exportedTo.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) !=
               FALSE;
      });
    }
    if (error == ERROR_SUCCESS) return target;
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return {};
  }
  return {};
}

// Keeps the exported file with its note: in the program's folder, or beside
// it when that folder cannot take it. Returns where; throws Error when the
// image can be kept nowhere.
std::wstring Keep(const RunNote& note, KeepBy how, Reporter& report) {
  DWORD error = ERROR_PATH_NOT_FOUND;
  for (const std::wstring& folder : {ProgramDataFolder(L"unsaved"), DirectoryOf(note.exportedTo)}) {
    if (folder.empty()) continue;
    const std::wstring kept = PlaceInto(folder, note, how, error);
    if (kept.empty()) continue;
    const std::wstring notePath = folder + KeptNoteName(FileNameOf(kept));
    report.Note(L"kept " + LogQuoted(kept) + L" from " + LogQuoted(note.exportedTo) + L": " + note.why);
    if (const DWORD noteError = WriteTextFile(notePath, NoteText(note), true); noteError != ERROR_SUCCESS)
      report.Note(FailureText(L"no note " + LogQuoted(notePath), SystemErrorText(noteError)));
    return kept;
  }
  report.Note(FailureText(L"not kept " + LogQuoted(note.exportedTo), SystemErrorText(error)));
  throw SystemFailure(L"An earlier image in " + note.exportedTo + L" could not be kept", error);
}

// Called with the lock held: a marker still there is that of a run that
// ended inside its section.
void KeepAfterLostRun(const std::wstring& markerPath, Reporter& report) {
  if (!FileExists(markerPath)) return;
  const std::optional<std::wstring> text = ReadTextFile(markerPath);
  std::optional<RunNote> note = text ? ReadNote(*text) : std::nullopt;
  if (note && FileExists(note->exportedTo)) {
    if (!note->storedAs.empty() || !note->keptAs.empty()) {
      // Stored, or kept already: only the temporary file outlived its run.
      DeleteFileQuietly(note->exportedTo);
    } else {
      note->why = L"the program (process " + std::to_wstring(note->processId) + L") ended before the image was stored";
      (void)Keep(*note, KeepBy::Moving, report);
    }
  }
  DeleteFileQuietly(markerPath);
}

}  // namespace

TempFileLock::TempFileLock(const std::wstring& tempDirectory)
    : mutex_(CreateMutexW(nullptr, FALSE, SessionObjectName(L"tempfiles", tempDirectory).c_str())) {}

TempFileLock::~TempFileLock() {
  if (owned_) ReleaseMutex(mutex_.get());
}

bool TempFileLock::TryEnter() noexcept {
  if (!mutex_) return false;
  // An owner that died leaves the lock abandoned: ours now, with its marker.
  const DWORD result = WaitForSingleObject(mutex_.get(), 0);
  owned_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  return owned_;
}

void TempFileLock::Enter(Reporter& report) {
  // Without a lock the run goes on as it always did.
  if (!mutex_ || TryEnter()) return;
  report.Note(L"waiting for another cephlink of this session to finish with its temporary file");
  const HANDLE mutex = mutex_.get();
  for (;;) {
    // The other program may be showing a box that its user has not read yet;
    // this window must stay alive meanwhile.
    const DWORD result = MsgWaitForMultipleObjectsEx(1, &mutex, INFINITE, QS_ALLINPUT, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) {
      owned_ = true;
      return;
    }
    if (result != WAIT_OBJECT_0 + 1) return;
    Application::Instance().ProcessMessages();
  }
}

TempFileSection::TempFileSection(const std::wstring& tempDirectory, const StoreTarget& target, Reporter& report)
    : report_(report), lock_(tempDirectory), markerPath_(tempDirectory + kMarkerName) {
  note_.patientNumber = target.patientNumber;
  note_.outputDirectory = target.outputDirectory;
  note_.dpiText = target.dpiText;
  note_.zoomText = target.zoomText;
  note_.processId = GetCurrentProcessId();
  lock_.Enter(report_);
  KeepAfterLostRun(markerPath_, report_);
}

void TempFileSection::Exporting(const std::wstring& tempPath, bool twelveBit) {
  if (FileExists(tempPath)) {
    RunNote found;
    found.exportedTo = tempPath;
    found.exportedAt = LocalStamp();
    found.twelveBit = IsDicomExtension(ExtensionOf(tempPath));
    found.why = L"found under the temporary name, without a record of its run";
    (void)Keep(found, KeepBy::Moving, report_);
  }
  note_.exportedTo = tempPath;
  note_.exportedAt = LocalStamp();
  note_.twelveBit = twelveBit;
  if (const DWORD error = WriteTextFile(markerPath_, NoteText(note_), false); error != ERROR_SUCCESS)
    report_.Note(FailureText(L"no marker " + LogQuoted(markerPath_), SystemErrorText(error)));
  exporting_ = true;
}

void TempFileSection::Stored(const std::wstring& storedPath) {
  stored_ = true;
  note_.storedAs = storedPath;
}

void TempFileSection::NotStored(std::wstring why) {
  note_.why = std::move(why);
}

TempFileSection::~TempFileSection() {
  if (!exporting_) return;
  try {
    const std::wstring& temp = note_.exportedTo;
    if (stored_) {
      // The store deletes its source; a hold that outlasted its wait leaves
      // it, and the marker then says that it is stored.
      if (FileExists(temp)) DeleteFileQuietly(temp);
      if (FileExists(temp)) {
        (void)WriteTextFile(markerPath_, NoteText(note_), false);
        return;
      }
    } else if (FileExists(temp)) {
      // The temporary file stays, as after every failed store; the marker
      // then says that it has been kept, and the next run may delete it.
      if (note_.why.empty()) note_.why = L"the run ended before the image was stored";
      note_.keptAs = Keep(note_, KeepBy::Copying, report_);
      note_.why.clear();
      (void)WriteTextFile(markerPath_, NoteText(note_), false);
      return;
    }
    DeleteFileQuietly(markerPath_);
  } catch (...) {
    // Kept nowhere, and logged: the marker stays for the next program.
  }
}

void KeepLeftExposures(Reporter& report) noexcept {
  try {
    const std::wstring temp = GetTempDirectory();
    const std::wstring marker = temp + kMarkerName;
    if (!FileExists(marker)) return;
    TempFileLock lock(temp);
    // A program in its section owns its marker; the next run here takes care.
    if (lock.TryEnter()) KeepAfterLostRun(marker, report);
  } catch (...) {
    // The next run keeps it, or says why it cannot.
  }
}

}  // namespace cephlink
