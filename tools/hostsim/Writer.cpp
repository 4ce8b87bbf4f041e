/*
 * Starts writers that each create a file, open to other readers, writers and deleters, and append
 * one 4096-byte chunk every 50 ms until their time is up or the Writers object is destroyed. Start
 * creates the file on the caller's thread, so a failure is reported before it returns. After that,
 * the writer's thread owns the handle. It closes the handle, then prints the byte count. The
 * destructor sets the shared stop flag and joins every thread, so every closing line is printed
 * before it returns.
 */
#include "Writer.h"

#include "platform/Handles.h"

namespace hostsim {
namespace {

constexpr DWORD kChunk = 4096;
constexpr DWORD kPauseMs = 50;

// Byte n of a written file. Not one chunk repeated: a copy that lost or
// doubled a chunk shows.
unsigned char ByteAt(unsigned long long n) noexcept {
  // The n / kChunk term shifts each chunk: byte 0 is 0 but byte 4096 is (126976 + 1) & 0xFF = 1,
  // so two chunks never match.
  return static_cast<unsigned char>((n * 31 + n / kChunk) & 0xFF);
}

}  // namespace

Writers::~Writers() {
  stop_ = true;
  for (std::thread& thread : threads_) thread.join();
}

void Writers::Start(const std::wstring& path, DWORD ms) {
  cephlink::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    out_.Line(L"ERROR writer cannot create " + Quoted(path) + L": error " + std::to_wstring(GetLastError()));
    return;
  }
  out_.Line(L"WRITER open " + Quoted(path) + L" ms=" + std::to_wstring(ms));
  std::lock_guard lock(mutex_);
  threads_.emplace_back([this, path, ms, file = std::move(file)]() mutable {
    const ULONGLONG until = GetTickCount64() + ms;
    std::vector<unsigned char> chunk(kChunk);
    unsigned long long written = 0;
    while (!stop_ && GetTickCount64() < until) {
      for (DWORD i = 0; i < kChunk; ++i) chunk[i] = ByteAt(written + i);
      DWORD done = 0;
      if (WriteFile(file.get(), chunk.data(), kChunk, &done, nullptr)) written += done;
      Sleep(kPauseMs);
    }
    // Read before the close, so the line tells whether the destructor cut the write short.
    const bool stopped = stop_;
    file.reset();
    out_.Line(L"WRITER closed " + Quoted(path) + L" bytes=" + std::to_wstring(written) +
              (stopped ? L" stopped=1" : L""));
  });
}

}  // namespace hostsim
