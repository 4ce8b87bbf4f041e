// The one guard of every callback the system makes into our code: window and
// subclass procedures, enumeration callbacks, COM methods. An exception must
// never unwind into the system's or a COM client's frames: it is reported
// once, by one policy, and the callback returns its neutral result.
#pragma once

#include <windows.h>

#include <exception>
#include <string_view>
#include <utility>

namespace cephlink {

// Where a failure that escaped a callback goes. The program shows it in the
// general error display; without a sink (a COM server, a test) it goes to the
// debugger's output.
using CallbackFailureSink = void (*)(std::wstring_view text) noexcept;
void SetCallbackFailureSink(CallbackFailureSink sink) noexcept;
void ReportCallbackFailure(const std::exception* error) noexcept;

// Runs body() and returns its result; if it throws, reports the failure and
// returns neutral (0 for a window procedure, E_UNEXPECTED for a COM method,
// TRUE for an enumeration that should go on).
template <typename R, typename F>
[[nodiscard]] R Guarded(R neutral, F&& body) noexcept {
  try {
    return static_cast<R>(std::forward<F>(body)());
  } catch (const std::exception& error) {
    ReportCallbackFailure(&error);
  } catch (...) {
    ReportCallbackFailure(nullptr);
  }
  return neutral;
}

// A body with no result, such as a step that must not stop the callback
// around it.
template <typename F>
void Guarded(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& error) {
    ReportCallbackFailure(&error);
  } catch (...) {
    ReportCallbackFailure(nullptr);
  }
}

// A COM method's body: E_UNEXPECTED when it throws.
template <typename F>
[[nodiscard]] HRESULT GuardCom(F&& body) noexcept {
  return Guarded<HRESULT>(E_UNEXPECTED, std::forward<F>(body));
}

}  // namespace cephlink
