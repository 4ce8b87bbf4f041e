// The end of a process that has crashed: a fault that nothing handled, in
// the vendor's code or ours. The control's state is then unknown, and a
// wrong image is worse than none, so the program never goes on after one.
#pragma once

namespace cephlink {

// From then on an unhandled exception writes a minidump to
// %LOCALAPPDATA%\cephlink\crashes\ (the last kKeptCrashDumps kept), logs one
// run-log line with its code and where it happened, posts XRAY_TRANSFERRED
// to the host unless it was sent, and ends the process with the exception's
// code. A fault while that runs, or a report that does not finish within a
// bound, ends the process at once: it never hangs.
//
// The other ends take the same way, each with its code (app/CrashRules.h)
// and without the C runtime's box or its own exit: std::terminate
// (kTerminateCode), abort() (kAbortCode), a pure virtual call
// (kPureCallCode), an invalid parameter to a C runtime that checks them
// (kInvalidParameterCode) and msvcrt.dll's fatal runtime errors
// (kRuntimeErrorCode). A C runtime keeps its handlers to itself: each one
// loaded by then is adopted, ours and any DLL's; a second call adopts those
// that foreign code has loaded since. One thread at a time.
void InstallCrashHandler() noexcept;

}  // namespace cephlink
