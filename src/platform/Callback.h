// The one guard at every callback we implement: window procedures, subclass
// procedures, enumeration callbacks, COM methods. An exception must never
// unwind into the system's or a COM client's frames, so each body runs inside
// Guarded, which reports a failure once, to the debugger's output, and gives
// the caller the neutral result.
#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <utility>

#include "platform/Error.h"

namespace cephlink {

namespace detail {
// The one reporting policy. Building the text may itself fail (it allocates):
// then a fixed line is written instead.
inline void ReportCallbackFailure(const std::exception* error) noexcept {
  try {
    const std::wstring text = error != nullptr ? ErrorTextOf(*error) : std::wstring(L"unknown exception");
    OutputDebugStringW((L"cephlink: a callback failed: " + text + L"\n").c_str());
  } catch (...) {
    OutputDebugStringW(L"cephlink: a callback failed\n");
  }
}
}  // namespace detail

// Runs body() and returns its result; if it throws, reports the failure and
// returns neutral (0 for a window procedure, E_UNEXPECTED for a COM method,
// TRUE for an enumeration that should go on).
template <typename R, typename F>
[[nodiscard]] R Guarded(R neutral, F&& body) noexcept {
  try {
    return static_cast<R>(std::forward<F>(body)());
  } catch (const std::exception& error) {
    detail::ReportCallbackFailure(&error);
  } catch (...) {
    detail::ReportCallbackFailure(nullptr);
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
    detail::ReportCallbackFailure(&error);
  } catch (...) {
    detail::ReportCallbackFailure(nullptr);
  }
}

// A COM method's body: E_UNEXPECTED when it throws.
template <typename F>
[[nodiscard]] HRESULT GuardCom(F&& body) noexcept {
  return Guarded<HRESULT>(E_UNEXPECTED, std::forward<F>(body));
}

}  // namespace cephlink
