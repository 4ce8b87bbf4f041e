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
// (kRuntimeErrorCode). A C runtime keeps its handlers to itself: the first
// call, at the program's entry, adopts the system's (msvcrt.dll,
// ucrtbase.dll), the only ones loaded by then, and has the loader report
// each one loaded later; a later call adopts those that foreign code has
// loaded since. Where the loader reports nothing, each call asks for every
// runtime by name. One thread at a time.
void InstallCrashHandler() noexcept;

}  // namespace cephlink
