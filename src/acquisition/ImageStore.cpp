#include "acquisition/ImageStore.h"

#include <windows.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/KeepRules.h"
#include "acquisition/StoreRules.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Handles.h"
#include "platform/TextRules.h"
#include "reporting/Reporting.h"
#include "reporting/RunLog.h"

namespace cephlink {

namespace {

constexpr wchar_t kSection[] = L"ImageInformation";

bool FitsAnsiCodePage(const std::wstring& text) {
  // A UTF-8 code page holds every character (and refuses the lossy check).
  if (text.empty() || GetACP() == CP_UTF8) return true;
  BOOL lossy = FALSE;
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, &lossy);
  return length > 0 && !lossy;
}

// The profile writer makes a new file ANSI and turns what the code page lacks
// into "?", which would point the host at a file that does not exist. A file
// that starts with a UTF-16 byte-order mark is kept in UTF-16 by the same
// writer, so such a sidecar is begun that way; all others stay ANSI.
void PrepareUnicodeSidecar(const std::wstring& path) {
  const UniqueFile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  const unsigned char bom[] = {0xFF, 0xFE};
  DWORD written = 0;
  WriteFile(file.get(), bom, sizeof bom, &written, nullptr);
}

using SidecarKeys = std::vector<std::pair<const wchar_t*, std::wstring>>;

// A new sidecar in one write and one flush, byte for byte as the profile
// writer makes a new file of these keys (ANSI, or UTF-16 after its
// byte-order mark): key by key it opens, reads and rewrites the file each
// time, nine times the work. False when the file exists or the write fails,
// with no file left by it.
bool WriteNewSidecar(const std::wstring& path, const SidecarKeys& keys, bool unicode) {
  std::wstring text = L"[" + std::wstring(kSection) + L"]\r\n";
  for (const auto& [key, value] : keys) text.append(key).append(L"=").append(value).append(L"\r\n");
  std::string bytes;
  if (unicode) {
    bytes.assign("\xFF\xFE");
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  } else {
    // As the profile writer converts: the code page's default for what it lacks.
    const int length =
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return false;
    bytes.resize(static_cast<std::size_t>(length));
    if (WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                            nullptr) != length)
      return false;
  }
  return WriteNewFile(path, bytes) == ERROR_SUCCESS;
}

// The profile writer resolves its path into a MAX_PATH buffer. Given a
// longer one, Wine's writes the keys into a file named by whatever that
// buffer held, in the current directory (measured), so such a path is never
// handed over: the sidecar is then not written, a failure that goes
// unreported like any other of the profile writer.
bool FitsProfileWriter(const std::wstring& file) {
  wchar_t full[MAX_PATH];
  const DWORD length = GetFullPathNameW(file.c_str(), MAX_PATH, full, nullptr);
  return length != 0 && length < MAX_PATH;
}

}  // namespace

void WriteIniValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                   const std::wstring& value) {
  if (!FitsProfileWriter(file)) return;
  // An empty string, never a null pointer: null would remove the key. A
  // scanner that opens the new file between two keys would otherwise cost
  // the sidecar its later keys.
  (void)WaitOutHolds(
      [&] { return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != FALSE; });
}

bool FileSource::TwelveBit(const TCephCtrl& control) const {
  return control.TwelveBitAcquisition();
}

void FileSource::RemoveSource() {
  if (deleteAfter_) DeleteFileQuietly(path_);
}

StoreResult StoreImage(const StoreTarget& target, const TCephCtrl* control, StoreSource& source) {
  StoreResult result;
  const auto fail = [&](std::wstring text) {
    result.keptPath = source.KeepUnstored(L"the store did not succeed: " + text);
    ShowInfoBox(result.keptPath.empty() ? text : text + L"\r\r" + KeptPictureSentence(result.keptPath));
    result.failure = std::move(text);
    return result;
  };
  const std::wstring& from = source.Path();
  const std::wstring extension = ExtensionOf(from);

  const std::wstring& directory = target.patientDirectory;
  if (!DirectoryExists(directory) && !ForceDirectories(directory)) {
    const DWORD error = GetLastError();
    ProgramLog().Write(FailureText(L"directory " + LogQuoted(directory) + L" not made", SystemErrorText(error)));
    return fail(CreateDirectoryFailedText(directory));
  }

  // The numbering lives in the directory alone: every entry that yields a
  // number reserves it, sidecars and directories included.
  const std::optional<int32_t> imageNumber = NextImageNumber(LargestImageNumber(ListDirectory(directory + L"Rtg*.*")));
  if (!imageNumber) return fail(NumbersExhaustedText(directory));

  result.path = StoredImagePath(directory, target.patientNumber, *imageNumber, extension);
  source.Storing(result.path);
  if (const DWORD error = CopyFileNoReplace(from, result.path); error != ERROR_SUCCESS)
    return fail(CopyFailedText(from, result.path, SystemErrorText(error)));
  source.Filed();
  result.stored = true;

  const TCephCtrl& acq = RequireControl(control);
  if (!source.TwelveBit(acq)) {
    const std::wstring& storedPath = result.path;
    const std::wstring sidecar = SidecarPathOf(storedPath);
    const bool unicode =
        !FitsAnsiCodePage(storedPath) || !FitsAnsiCodePage(target.dpiText) || !FitsAnsiCodePage(target.zoomText);
    SidecarKeys keys{{L"SourceFile", storedPath},
                     {L"kV", L""},
                     {L"mA", L""},
                     {L"mS", L""},
                     {L"Resolution", target.dpiText},
                     {L"Zoom", target.zoomText},
                     {L"ManuFacturer", L"Schick"},
                     {L"Modality", L"PX"}};
    // A label the control cannot give still leaves the keys before it, as
    // the run has always left them.
    std::exception_ptr labelFailure;
    try {
      keys.emplace_back(L"ScannerLabel", acq.ScannerLabel());
    } catch (...) {
      labelFailure = std::current_exception();
    }
    if (FitsProfileWriter(sidecar) && !WriteNewSidecar(sidecar, keys, unicode)) {
      // A sidecar already there (another program's): its keys are merged.
      if (unicode) PrepareUnicodeSidecar(sidecar);
      for (const auto& [key, value] : keys) WriteIniValue(sidecar, kSection, key, value);
      // Unnoticed when it fails, as a key that cannot be written is.
      if (!labelFailure) (void)FlushFile(sidecar);
    }
    if (labelFailure) std::rethrow_exception(labelFailure);
  }

  source.RemoveSource();
  return result;
}

}  // namespace cephlink
