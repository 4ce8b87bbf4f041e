// The one guard of every callback the system makes into our code: window and
// subclass procedures, enumeration callbacks, COM methods. An exception never
// crosses into the system's code; it is reported once, by one policy, and the
// callback returns its neutral result.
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

template <typename Result, typename Body>
[[nodiscard]] Result Guarded(Result neutral, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    ReportCallbackFailure(&error);
  } catch (...) {
    ReportCallbackFailure(nullptr);
  }
  return neutral;
}

}  // namespace cephlink
