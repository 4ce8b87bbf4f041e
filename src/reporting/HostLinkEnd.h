// The end of the host link, read in one place: the last message
// (XRAY_TRANSFERRED) as the crash path finds it, the drain after the window
// has closed, and its bound.
#pragma once

#include <windows.h>

#include "reporting/HostOutbox.h"

namespace cephlink {

// How long a closed program stays behind for a host that has not taken its
// messages. Long enough for a host held in a debugger or a long modal dialog
// to come back; short enough that a host that never will does not leave a
// process for ever. Nothing of the device is held meanwhile.
inline constexpr DWORD kHostDrainBoundMs = 10 * 60 * 1000;

// Names the variable through which support or a test lowers the end's bound
// for a host that does not take its messages (milliseconds). It is no setting
// of the program's behaviour towards the host, only of how long a process
// stays behind for one that has stopped answering.
inline constexpr wchar_t kDrainBoundVariable[] = L"CEPHLINK_HOSTLINK_DRAIN_MS";

// The last message, kept where a crash finds it without the reporter, whose
// state may be anything by then. Its registered id, then a new link's host
// and patient number (not made yet); queued once it is in the outbox.
void NameEndMessage(UINT id) noexcept;
void ArmEndMessage(HWND host, WPARAM patientNumber) noexcept;
void QueueEndMessage() noexcept;
// Right before its delivery: false when a crash has posted it already. At
// most one of the sender and the crash path gets true.
[[nodiscard]] bool ClaimEndMessage() noexcept;

// The end of the process, after the main window is gone and the control
// released: waits until the host has had every message (at most
// kHostDrainBoundMs, or the variable's value), logs what it did not get and
// writes the end to the run log. outbox may be null (no host).
void FinishHostLink(HostOutbox* outbox, int exitCode);

// After a crash: posts XRAY_TRANSFERRED (the patient number, lParam 0) to
// the host unless its delivery has begun, at most once in the process.
// Posted, never sent: a crashed process must not wait on anyone. Takes no
// lock and allocates nothing.
void PostTransferredAfterCrash() noexcept;

}  // namespace cephlink
