// Faults that the program must not turn into ordinary errors: a real access
// violation inside the vendor's code, and an allocation failure in the
// program's own code at a moment the settings choose.
#pragma once

#include <windows.h>

namespace cephsim {

// How often the place named key has run in this process, this time included:
// the count by which settings pick a call ("the second picture of a run").
long NextCall(const wchar_t* key);

// [section] key=<n>: the n-th time this place runs in the process (1: the
// first) logs "crash <key>" and writes through a null pointer.
void CrashIfAsked(const wchar_t* section, const wchar_t* key) noexcept;

// [Control] key=1: the program's next allocation fails, through the seam a
// test build of the program exports; logs "host allocation fails <key>", or
// "no host allocation seam" for a program without one.
void FailHostAllocationIfAsked(const wchar_t* key) noexcept;

}  // namespace cephsim
