// The allocator of a test build of the program (cephlink_allocseam.exe): the
// simulator, asked by a scenario's settings, makes the program's next
// allocation fail, so a real std::bad_alloc rises from the program's own code
// at that moment. The shipped program has no such seam.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_failNext{false};
}  // namespace

extern "C" __declspec(dllexport) void __cdecl cephlink_fail_next_allocation() {
  g_failNext = true;
}

void* operator new(std::size_t size) {
  if (g_failNext.exchange(false)) throw std::bad_alloc();
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
