#include "platform/Files.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <vector>

#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/Handles.h"
#include "platform/TextRules.h"

namespace cephlink {

namespace {

DWORD Attributes(std::wstring_view path) {
  return GetFileAttributesW(std::wstring(path).c_str());
}

// DOS device names resolve to the device namespace, bare (NUL, CON, COM1)
// and inside any folder alike (C:\Bilder\nul.bmp), as do \\.\PIPE\ names:
// none of them is a file, and reading one may never end (a console, a serial
// port, a pipe). A drive or share reached through that namespace is a path.
bool IsDevicePath(std::wstring_view path) {
  const std::wstring given(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) return false;
  const std::wstring_view resolved(full.data(), length);
  if (!resolved.starts_with(L"\\\\.\\") && !resolved.starts_with(L"\\\\?\\")) return false;
  const std::wstring_view rest = resolved.substr(4);
  const bool drive = rest.size() >= 2 && std::iswalpha(rest[0]) && rest[1] == L':';
  const bool share = rest.size() >= 4 && std::towupper(rest[0]) == L'U' && std::towupper(rest[1]) == L'N' &&
                     std::towupper(rest[2]) == L'C' && rest[3] == L'\\';
  return !drive && !share;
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
  if (path.empty() || IsDevicePath(path)) return false;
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

FileStepHook& StepHook() {
  static FileStepHook hook;
  return hook;
}

void Report(FileStep step, std::wstring_view path) {
  if (const FileStepHook& hook = StepHook()) hook(step, path);
}

bool IsHold(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// A short read or write that sets no error says nothing of why; the device
// did not take or give the bytes.
DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? fallback : error;
}

UniqueFile OpenHeld(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD& error) {
  UniqueFile file;
  error = WaitOutHolds([&] {
    file.reset(CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
  });
  return file;
}

// A write may take fewer bytes than asked without failing (Wine does so
// on a full disk); the rest is written again, and that write says why.
DWORD WriteAll(HANDLE to, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(to, data, size, &written, nullptr)) return LastErrorOr(ERROR_WRITE_FAULT);
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return ERROR_SUCCESS;
}

DWORD CopyContents(HANDLE from, HANDLE to) {
  // CopyFileW's own chunk. Measured under Wine on ext4 with a fresh 21.6 MB
  // image, copy and flush: 64 KiB as fast as CopyFileW, 1 MiB 10-20 %
  // slower, 4 MiB and a mapped source twice as slow; preallocating the
  // target (its end of file or its allocation set first) slower too.
  constexpr DWORD kChunk = 64u << 10;
  std::vector<char> buffer(kChunk);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(from, buffer.data(), kChunk, &read, nullptr)) return LastErrorOr(ERROR_READ_FAULT);
    if (read == 0) return ERROR_SUCCESS;
    if (const DWORD error = WriteAll(to, buffer.data(), read); error != ERROR_SUCCESS) return error;
  }
}

}  // namespace

void SetFileStepHook(FileStepHook hook) {
  StepHook() = std::move(hook);
}

DWORD WaitOutHolds(const std::function<bool()>& step) {
  const ULONGLONG deadline = GetTickCount64() + kHoldWaitMs;
  DWORD pause = 10;
  for (;;) {
    if (step()) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    const ULONGLONG now = GetTickCount64();
    if (!IsHold(error) || now >= deadline) return error;
    // The window must answer while a scanner holds the file: a store can
    // wait out several holds in a row.
    PauseHandlingMessages(static_cast<DWORD>(std::min<ULONGLONG>(pause, deadline - now)));
    pause = std::min<DWORD>(pause * 2, 500);
  }
}

DWORD CopyFileNoReplace(std::wstring_view source, std::wstring_view target) {
  const std::wstring from(source), to(target);
  // CREATE_NEW would refuse an existing file too, but not always with the
  // code CopyFileW gives for it (a directory, say).
  if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) return ERROR_FILE_EXISTS;

  DWORD error = ERROR_SUCCESS;
  const UniqueFile in = OpenHeld(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, error);
  if (!in) return error;
  // No delete right is asked for: archives often let users create files but
  // not delete them, and such an open would fail there.
  UniqueFile out = OpenHeld(to, GENERIC_WRITE, 0, CREATE_NEW, error);
  if (!out) return error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error;

  error = CopyContents(in.get(), out.get());
  if (error == ERROR_SUCCESS && !FlushFileBuffers(out.get())) error = LastErrorOr(ERROR_WRITE_FAULT);
  out.reset();
  if (error != ERROR_SUCCESS) {
    // This call made the file, so it is this call's to remove: a partial
    // image must never stay under a final name.
    DeleteFileQuietly(to);
    return error;
  }
  Report(FileStep::Flushed, to);
  return ERROR_SUCCESS;
}

DWORD FlushFile(std::wstring_view path) {
  const std::wstring file(path);
  DWORD error = ERROR_SUCCESS;
  const UniqueFile handle = OpenHeld(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, error);
  if (!handle) return error;
  if (!FlushFileBuffers(handle.get())) return LastErrorOr(ERROR_WRITE_FAULT);
  Report(FileStep::Flushed, file);
  return ERROR_SUCCESS;
}

namespace {

DWORD WriteBytes(std::wstring_view path, const void* data, std::size_t size, bool createNew, bool flush) {
  const std::wstring file(path);
  if (size > MAXDWORD) return ERROR_ARITHMETIC_OVERFLOW;
  DWORD error = ERROR_SUCCESS;
  UniqueFile handle = OpenHeld(file, GENERIC_WRITE, 0, createNew ? CREATE_NEW : CREATE_ALWAYS, error);
  if (!handle) return error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error;
  error = WriteAll(handle.get(), static_cast<const char*>(data), static_cast<DWORD>(size));
  if (error == ERROR_SUCCESS && flush && !FlushFileBuffers(handle.get())) error = LastErrorOr(ERROR_WRITE_FAULT);
  handle.reset();
  if (error != ERROR_SUCCESS) {
    DeleteFileQuietly(file);
    return error;
  }
  if (flush) Report(FileStep::Flushed, file);
  return ERROR_SUCCESS;
}

DWORD WriteText(std::wstring_view path, std::wstring_view text, bool createNew, bool flush) {
  std::wstring content;
  content.reserve(text.size() + 1);
  content.push_back(L'\xFEFF');
  content.append(text);
  return WriteBytes(path, content.data(), content.size() * sizeof(wchar_t), createNew, flush);
}

}  // namespace

DWORD WriteTextFile(std::wstring_view path, std::wstring_view text, bool createNew) {
  return WriteText(path, text, createNew, true);
}

DWORD WriteNewFile(std::wstring_view path, std::string_view bytes) {
  return WriteBytes(path, bytes.data(), bytes.size(), true, true);
}

DWORD WriteCachedTextFile(std::wstring_view path, std::wstring_view text) {
  return WriteText(path, text, false, false);
}

DWORD ReplaceTextFile(std::wstring_view path, std::wstring_view text) {
  const std::wstring file(path), fresh = file + L".new";
  if (const DWORD error = WriteTextFile(fresh, text, false); error != ERROR_SUCCESS) return error;
  const DWORD error = WaitOutHolds([&] {
    return MoveFileExW(fresh.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  });
  if (error != ERROR_SUCCESS) DeleteFileQuietly(fresh);
  return error;
}

bool SameContents(std::wstring_view first, std::wstring_view second) {
  DWORD error = ERROR_SUCCESS;
  const UniqueFile a = OpenHeld(std::wstring(first), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, error);
  const UniqueFile b = OpenHeld(std::wstring(second), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, error);
  LARGE_INTEGER sizeA{}, sizeB{};
  if (!a || !b || !GetFileSizeEx(a.get(), &sizeA) || !GetFileSizeEx(b.get(), &sizeB) ||
      sizeA.QuadPart != sizeB.QuadPart)
    return false;
  constexpr DWORD kChunk = 1u << 20;
  std::vector<char> bufferA(kChunk), bufferB(kChunk);
  for (;;) {
    DWORD readA = 0, readB = 0;
    if (!ReadFile(a.get(), bufferA.data(), kChunk, &readA, nullptr) ||
        !ReadFile(b.get(), bufferB.data(), kChunk, &readB, nullptr) || readA != readB)
      return false;
    if (readA == 0) return true;
    if (!std::equal(bufferA.begin(), bufferA.begin() + readA, bufferB.begin())) return false;
  }
}

std::optional<std::wstring> ReadTextFile(std::wstring_view path) {
  DWORD error = ERROR_SUCCESS;
  const UniqueFile handle = OpenHeld(std::wstring(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, error);
  if (!handle) return std::nullopt;
  LARGE_INTEGER size{};
  // A note is a few hundred characters; anything far larger is not ours.
  if (!GetFileSizeEx(handle.get(), &size) || size.QuadPart > (1 << 20) || size.QuadPart % 2 != 0) return std::nullopt;
  std::wstring text(static_cast<std::size_t>(size.QuadPart) / 2, L'\0');
  DWORD read = 0;
  if (!ReadFile(handle.get(), text.data(), static_cast<DWORD>(size.QuadPart), &read, nullptr) ||
      read != static_cast<DWORD>(size.QuadPart))
    return std::nullopt;
  if (!text.empty() && text.front() == L'\xFEFF') text.erase(0, 1);
  return text;
}

bool RetireFile(std::wstring_view path, std::wstring_view retired) {
  const std::wstring from(path);
  if (!MoveFileExW(from.c_str(), std::wstring(retired).c_str(), 0)) return false;
  Report(FileStep::Deleted, from);
  return true;
}

void DeleteFileQuietly(std::wstring_view path) {
  const std::wstring file(path);
  if (WaitOutHolds([&] { return DeleteFileW(file.c_str()) != FALSE; }) == ERROR_SUCCESS)
    Report(FileStep::Deleted, file);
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
  const UniqueModule shell(LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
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

std::wstring SessionObjectName(std::wstring_view kind, std::wstring_view path) {
  uint64_t hash = 14695981039346656037ull;
  for (const wchar_t c : path) {
    hash ^= static_cast<uint64_t>(std::towupper(c));
    hash *= 1099511628211ull;
  }
  wchar_t digits[17];
  swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return L"Local\\cephlink-" + std::wstring(kind) + L"-" + digits;
}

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
