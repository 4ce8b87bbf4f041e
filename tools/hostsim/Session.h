// What hostsim's threads share: the protocol's names, our own messages and
// bounds, and the session every thread reads.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Options.h"
#include "Output.h"
#include "Writer.h"
#include "platform/Handles.h"

namespace hostsim {

inline constexpr wchar_t StatusName[] = L"XRAY_STATUS_CHANGED";
inline constexpr wchar_t NewImageName[] = L"XRAY_NEW_IMAGE";
inline constexpr wchar_t TransferredName[] = L"XRAY_TRANSFERRED";

inline constexpr DWORD PollInterval = 10;
// Bound of our own queries to the program's window; it answers them in its
// message loop, and also while it waits in a send of its own.
inline constexpr UINT QueryTimeout = 2000;
// Posted to the host window: destroy yourself (destroyhost).
inline constexpr UINT DestroyHostMessage = WM_APP + 1;
// Posted to the host window once the program has ended: what the program
// posted before its end (a crashed program's XRAY_TRANSFERRED) is handled
// before it, as queued messages keep their order.
inline constexpr UINT FlushHostMessage = WM_APP + 2;
// Posted to the plain button once the program has ended, likewise.
inline constexpr UINT FlushButtonMessage = WM_APP + 3;
inline constexpr wchar_t ApplicationClass[] = L"TApplication";

struct Received {
  std::wstring name;
  std::wstring text;
};

// What the threads share: set before they start, atomic, or under the mutex.
struct Session {
  Session(const Options& o, Output& output) : options(o), out(output) {}

  const Options& options;
  Output& out;
  UINT statusId = 0;
  UINT newImageId = 0;
  UINT transferredId = 0;
  ULONGLONG deadline = 0;
  std::atomic<DWORD> processId{0};
  HANDLE process = nullptr;
  std::atomic<bool> stopping{false};
  ULONGLONG startedAt = GetTickCount64();  // t= of the MSG lines counts from here
  std::atomic<HWND> hostWindow{nullptr};
  // destroyhost: set by the action thread, ends a hang or modal loop at once.
  cephlink::UniqueHandle destroyRequested{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  cephlink::UniqueHandle flushed{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  cephlink::UniqueHandle buttonFlushed{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Writers* writers = nullptr;

  std::mutex mutex;
  std::vector<Received> received;
  unsigned boxesRecorded = 0;

  [[nodiscard]] bool ProgramEnded() const noexcept { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }
  [[nodiscard]] bool TimedOut() const noexcept { return GetTickCount64() >= deadline; }
  [[nodiscard]] bool DestroyRequested() const noexcept {
    return WaitForSingleObject(destroyRequested.get(), 0) == WAIT_OBJECT_0;
  }
};

// Under Wine a test may well name a file by its Unix path.
std::wstring WindowsPath(const std::wstring& path);
// The system's text for code, and the code.
std::wstring SystemText(DWORD code);

}  // namespace hostsim
