#include "platform/Callback.h"

#include <atomic>
#include <string>

#include "platform/Error.h"

namespace cephlink {

namespace {
std::atomic<CallbackFailureSink> g_sink{nullptr};
}  // namespace

void SetCallbackFailureSink(CallbackFailureSink sink) noexcept {
  g_sink = sink;
}

void ReportCallbackFailure(const std::exception* error) noexcept {
  try {
    const std::wstring text = error != nullptr ? ErrorTextOf(*error) : std::wstring(L"Unknown error");
    if (const CallbackFailureSink sink = g_sink.load()) {
      sink(text);
    } else {
      OutputDebugStringW((text + L"\n").c_str());
    }
  } catch (...) {
    // Out of memory while reporting: nothing more can be said.
  }
}

}  // namespace cephlink
