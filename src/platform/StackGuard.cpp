// The stack protector's canary and its two failure entries, for every binary
// of ours in place of libssp's. libssp seeds the canary through
// CryptAcquireContext, which loads rsaenh.dll, crypt32.dll and bcrypt.dll
// into the process before its entry only to read eight random bytes: about
// 16 ms of every start under Wine, paid again by each of our DLLs. The
// system's random source (RtlGenRandom, which rand_s uses) gives the same
// bytes without a cryptographic provider.
//
// Linked into each executable and DLL as an object of its own
// (cmake/hardening.cmake): the symbols it defines are then there before the
// linker reaches libssp, and libssp's definitions are never taken.
#include <windows.h>

#include <cstdint>

// RtlGenRandom's exported name; ntsecapi.h's declaration drags in the LSA.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace {

// Until the seed, libssp's terminator canary: a zero byte and a line feed
// that no string copy writes past unnoticed.
constexpr std::uintptr_t kTerminatorCanary = (std::uintptr_t{0xff} << (8 * (sizeof(std::uintptr_t) - 1))) |
                                             (std::uintptr_t{'\n'} << (8 * (sizeof(std::uintptr_t) - 2)));

}  // namespace

extern "C" {

// Read on entry and compared on return by each protected function.
std::uintptr_t __stack_chk_guard = kTerminatorCanary;

// As libssp ends: with a trap, which the crash handler reports as a fault,
// rather than by returning into a frame whose return address is gone.
[[noreturn]] void __stack_chk_fail() {
  __builtin_trap();
}

// _FORTIFY_SOURCE's checked copies (libssp's __memcpy_chk and the rest)
// call this when a copy would overrun its buffer.
[[noreturn]] void __chk_fail() {
  __builtin_trap();
}

}  // extern "C"

namespace {

// First of the module's constructors, each of which returns before the next
// begins: no protected frame is open across the change of the canary. Not
// protected itself, as its own frame spans the change.
__attribute__((constructor(101), no_stack_protector)) void SeedStackGuard() {
  std::uintptr_t seed = 0;
  if (!SystemFunction036(&seed, sizeof seed)) return;
  // The low byte zero, as glibc's: a string read that runs into the canary
  // stops before it can leak the rest.
  seed &= ~std::uintptr_t{0xff};
  if (seed != 0) __stack_chk_guard = seed;
}

}  // namespace
