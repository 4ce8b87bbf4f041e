#include "reporting/HostLinkEnd.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/TextRules.h"
#include "reporting/RunLog.h"

namespace cephlink {

namespace {

struct EndMessage {
  std::atomic<HWND> host{nullptr};
  std::atomic<UINT> id{0};
  std::atomic<WPARAM> patient{0};
  // 0: not made yet, 1: queued, 2: its delivery has begun (or a crash posted it)
  std::atomic<int> state{0};
};
EndMessage g_end;

DWORD DrainBound() {
  wchar_t value[32] = {};
  const DWORD length = GetEnvironmentVariableW(kDrainBoundVariable, value, 32);
  if (length == 0 || length >= 32) return kHostDrainBoundMs;
  const std::optional<int32_t> ms = ReadInteger(std::wstring_view(value, length));
  return ms && *ms >= 0 && static_cast<DWORD>(*ms) <= kHostDrainBoundMs ? static_cast<DWORD>(*ms) : kHostDrainBoundMs;
}

}  // namespace

void NameEndMessage(UINT id) noexcept {
  g_end.id = id;
}

void ArmEndMessage(HWND host, WPARAM patientNumber) noexcept {
  g_end.state = 0;
  g_end.host = host;
  g_end.patient = patientNumber;
}

void QueueEndMessage() noexcept {
  int none = 0;
  g_end.state.compare_exchange_strong(none, 1);
}

bool ClaimEndMessage() noexcept {
  return g_end.state.exchange(2) != 2;
}

void FinishHostLink(HostOutbox* outbox, int exitCode) {
  const DWORD bound = DrainBound();
  if (outbox != nullptr) {
    if (const size_t pending = outbox->Pending(); pending > 0) {
      ProgramLog().Write(L"waiting up to " + std::to_wstring(bound) + L" ms for the host to handle " +
                         std::to_wstring(pending) + L" message" + (pending == 1 ? L"" : L"s") +
                         L"; the window is closed and nothing of the device is held");
    }
  }
  const size_t undelivered = outbox != nullptr ? outbox->Drain(bound) : 0;
  ProgramLog().Write(L"end exit=" + std::to_wstring(exitCode) + L" undelivered=" + std::to_wstring(undelivered));
  // The last lines are on the log's own thread; the process must not end
  // before they are written.
  ProgramLog().Flush(kLogFlushBoundMs);
}

void PostTransferredAfterCrash() noexcept {
  if (!ClaimEndMessage()) return;
  const HWND host = g_end.host;
  // A number that is no window must not become a broadcast.
  if (host != nullptr && IsWindow(host)) PostMessageW(host, g_end.id, g_end.patient, 0);
}

}  // namespace cephlink
