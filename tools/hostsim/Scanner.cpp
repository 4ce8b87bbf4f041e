#include "Scanner.h"

#include <set>
#include <tuple>

#include "platform/Handles.h"

namespace hostsim {
namespace {

// A file counts as new again once it has been written: a scanner looks at
// what was changed, as on-access scanners do after a write.
using Version = std::tuple<std::wstring, ULONGLONG, ULONGLONG>;  // path, last write, size

struct Held {
  cephlink::UniqueFile file;
  ULONGLONG until;
  std::wstring path;
};

Version VersionOf(const std::wstring& path, FILETIME written, DWORD sizeHigh, DWORD sizeLow) {
  return {path, (static_cast<ULONGLONG>(written.dwHighDateTime) << 32) | written.dwLowDateTime,
          (static_cast<ULONGLONG>(sizeHigh) << 32) | sizeLow};
}

std::vector<Version> FilesIn(const std::wstring& directory) {
  std::vector<Version> files;
  WIN32_FIND_DATAW data;
  const cephlink::UniqueFind find(FindFirstFileW((directory + L"*").c_str(), &data));
  if (!find) return files;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    files.push_back(VersionOf(directory + data.cFileName, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow));
  } while (FindNextFileW(find.get(), &data));
  return files;
}

std::wstring WithBackslash(std::wstring directory) {
  if (!directory.empty() && directory.back() != L'\\' && directory.back() != L'/') directory += L'\\';
  return directory;
}

}  // namespace

Scanner::Scanner(std::vector<ScanTarget> targets, Output& out) : targets_(std::move(targets)), out_(out) {
  for (ScanTarget& target : targets_) target.directory = WithBackslash(target.directory);
  if (!targets_.empty()) thread_ = std::thread([this] { Run(); });
}

Scanner::~Scanner() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void Scanner::Run() {
  std::set<Version> seen;
  for (const ScanTarget& target : targets_) {
    for (Version& file : FilesIn(target.directory)) seen.insert(std::move(file));
  }
  std::vector<Held> held;
  while (!stop_) {
    const ULONGLONG now = GetTickCount64();
    for (auto it = held.begin(); it != held.end();) {
      if (now < it->until) {
        ++it;
        continue;
      }
      out_.Line(L"SCAN released " + Quoted(it->path));
      it = held.erase(it);
    }
    for (const ScanTarget& target : targets_) {
      for (Version& file : FilesIn(target.directory)) {
        if (seen.count(file) != 0) continue;
        const std::wstring path = std::get<0>(file);
        // Fails while the writer still has the file open: tried again at
        // the next look, so the hold begins the moment the writer lets go.
        cephlink::UniqueFile handle(
            CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) {
          if (GetLastError() != ERROR_SHARING_VIOLATION) seen.insert(std::move(file));
          continue;
        }
        // What is held is the file as it is now: the listing may have caught
        // it mid-write, and that version would make it new again at release.
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle.get(), &info))
          file = VersionOf(path, info.ftLastWriteTime, info.nFileSizeHigh, info.nFileSizeLow);
        out_.Line(L"SCAN held " + Quoted(path) + L" ms=" + std::to_wstring(target.holdMs));
        held.push_back(Held{std::move(handle), GetTickCount64() + target.holdMs, path});
        seen.insert(std::move(file));
      }
    }
    Sleep(2);
  }
}

}  // namespace hostsim
