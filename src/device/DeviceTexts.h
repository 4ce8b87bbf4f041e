// Fixed texts of the control's failures. Platform-neutral: no <windows.h>.
#pragma once

namespace cephlink::DeviceTexts {

inline constexpr wchar_t kControlNotAvailable[] = L"The cephalostat control is not available";
// What failed, for FailureText.
inline constexpr wchar_t kControlSiteRefused[] = L"The cephalostat control refused its client site";
inline constexpr wchar_t kControlNotInitialised[] = L"The cephalostat control could not be initialised";
inline constexpr wchar_t kUnexpectedValueType[] = L"Unexpected value type for the property";
inline constexpr wchar_t kReadOnlyProperty[] = L"Read-only property";

}  // namespace cephlink::DeviceTexts
