#include "Faults.h"

#include "CallLog.h"
#include "Config.h"

#include "platform/Callback.h"

#include <map>
#include <mutex>
#include <string>

namespace cephsim {

namespace {

// What a test build of the program exports: its next allocation throws.
constexpr char kAllocationSeam[] = "cephlink_fail_next_allocation";

}  // namespace

long NextCall(const wchar_t* key) {
  static std::mutex lock;
  static std::map<std::wstring, long> calls;
  const std::lock_guard guard(lock);
  return ++calls[key];
}

void CrashIfAsked(const wchar_t* section, const wchar_t* key) noexcept {
  bool crash = false;
  cephlink::Guarded([&] {
    const long long when = config::Integer(section, key, 0);
    crash = when > 0 && NextCall(key) == when;
    if (crash) Log(std::wstring(L"crash ") + key);
  });
  if (!crash) return;
  // Volatile both ways: the compiler may neither see the null nor drop the
  // write as one that nothing reads.
  volatile int* volatile target = nullptr;
  *target = 0;
}

void FailHostAllocationIfAsked(const wchar_t* key) noexcept {
  cephlink::Guarded([&] {
    if (!config::Flag(config::kControl, key, false)) return;
    using Seam = void(__cdecl*)();
    const auto seam =
        reinterpret_cast<Seam>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), kAllocationSeam)));
    if (seam == nullptr) {
      Log(L"no host allocation seam");
      return;
    }
    Log(std::wstring(L"host allocation fails ") + key);
    seam();
  });
}

}  // namespace cephsim
