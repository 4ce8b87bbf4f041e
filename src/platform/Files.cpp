#include "platform/Files.h"

#include <shlobj.h>

#include <atomic>

#include "platform/Error.h"
#include "platform/Handles.h"
#include "platform/TextRules.h"

namespace cephlink {

namespace {

DWORD Attributes(std::wstring_view path) {
  return GetFileAttributesW(std::wstring(path).c_str());
}

std::wstring WithoutTrailingSeparators(std::wstring_view path) {
  std::wstring result(path);
  while (result.size() > 1 && (result.back() == L'\\' || result.back() == L'/')) result.pop_back();
  return result;
}

}  // namespace

bool DirectoryExists(std::wstring_view path) {
  if (path.empty()) return false;
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(std::wstring_view path) {
  if (path.empty()) return false;
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool ForceDirectories(std::wstring_view path) {
  const std::wstring dir = WithoutTrailingSeparators(path);
  if (dir.empty()) return false;
  if (DirectoryExists(dir)) return true;
  const std::size_t cut = dir.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0) {
    const std::wstring parent = dir.substr(0, cut);
    // A drive root or a bare share name has no parent to create.
    const bool isRoot = parent.size() <= 2 || parent.back() == L':';
    if (!isRoot && !ForceDirectories(parent)) return false;
  }
  if (CreateDirectoryW(dir.c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(dir);
}

std::vector<std::wstring> ListDirectory(std::wstring_view pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  const UniqueFind find(
      FindFirstFileExW(std::wstring(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (!find) return names;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (FindNextFileW(find.get(), &data));
  return names;
}

namespace {

// CopyFileW gives the copy the source's attributes, so a staging file of a
// read-only source is read-only and refuses a plain DeleteFileW.
void RemoveStaging(const std::wstring& staging) {
  SetFileAttributesW(staging.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(staging.c_str());
}

}  // namespace

DWORD CopyFileNoReplace(std::wstring_view source, std::wstring_view target) {
  const std::wstring from(source), to(target);
  if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) return ERROR_FILE_EXISTS;

  // The staging name starts with "~cephlink" so that neither its long nor its
  // 8.3 name can match "Rtg*.*" and reserve an image number.
  static std::atomic<unsigned> counter{0};
  const std::size_t cut = to.find_last_of(L"\\/:");
  const std::wstring dir = cut == std::wstring::npos ? std::wstring() : to.substr(0, cut + 1);
  const std::wstring prefix = dir + L"~cephlink" + std::to_wstring(GetCurrentProcessId()) + L"-";

  // Process ids are reused: a program that ended between staging and
  // renaming leaves a file under a name this process would take. That file
  // is not ours to delete, and its existence says nothing about the target.
  constexpr int kStagingAttempts = 1000;
  std::wstring staging;
  for (int attempt = 0;; ++attempt) {
    staging = prefix + std::to_wstring(counter++) + L".part";
    if (CopyFileW(from.c_str(), staging.c_str(), TRUE)) break;
    const DWORD error = GetLastError();
    const bool nameTaken = (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) &&
                           GetFileAttributesW(staging.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (nameTaken && attempt + 1 < kStagingAttempts) continue;
    if (!nameTaken) RemoveStaging(staging);  // a full disk leaves a partial staging file
    return error;
  }
  // Without MOVEFILE_REPLACE_EXISTING the rename refuses an existing target,
  // so a file another program stored meanwhile is never replaced either.
  if (!MoveFileExW(staging.c_str(), to.c_str(), 0)) {
    DWORD error = GetLastError();
    RemoveStaging(staging);
    if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    return error;
  }
  return ERROR_SUCCESS;
}

void DeleteFileQuietly(std::wstring_view path) {
  DeleteFileW(std::wstring(path).c_str());
}

std::wstring GetTempDirectory() {
  wchar_t buffer[kTempPathBuffer + 1];
  const DWORD length = GetTempPathW(kTempPathBuffer, buffer);
  // A longer path is reported as the size it needs; it is not cut to fit.
  if (length == 0 || length > kTempPathBuffer) throw Error(FailureTexts::kTempPathUnavailable);
  std::wstring path(buffer, length);
  if (path.back() != L'\\') path += L'\\';
  return path;
}

namespace {

// The shell's answer, when the session's variable is missing. shell32 is
// loaded only then: linked, it would load with the program.
std::wstring KnownLocalAppData() {
  const UniqueModule shell(LoadLibraryW(L"shell32.dll"));
  if (!shell) return {};
  using KnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  const auto knownFolderPath =
      reinterpret_cast<KnownFolderPath>(reinterpret_cast<void*>(GetProcAddress(shell.get(), "SHGetKnownFolderPath")));
  if (knownFolderPath == nullptr) return {};
  PWSTR folder = nullptr;
  std::wstring path;
  if (SUCCEEDED(knownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder))) path = folder;
  CoTaskMemFree(folder);
  return path;
}

}  // namespace

std::wstring ProgramDataFolder(std::wstring_view subfolder) {
  // Every user session has LOCALAPPDATA, the same folder the shell names;
  // asking the shell loads shell32, which costs tens of milliseconds and
  // holds the loader lock that the start-up's own DLLs need meanwhile.
  wchar_t variable[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", variable, MAX_PATH);
  std::wstring path = length > 0 && length < MAX_PATH ? std::wstring(variable, length) : KnownLocalAppData();
  if (path.empty()) return path;
  path += L"\\cephlink\\";
  if (!subfolder.empty()) path.append(subfolder).push_back(L'\\');
  return ForceDirectories(path) ? path : std::wstring();
}

}  // namespace cephlink
