// Text rules shared by several subsystems. Platform-neutral: no <windows.h>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cephlink {

// A character's code: wchar_t is signed on Linux and unsigned on Windows,
// and the rules compare code units.
[[nodiscard]] constexpr uint32_t CodeOf(wchar_t c) {
  return static_cast<uint32_t>(c);
}

// Reads a whole text as a signed 32-bit integer the way the host's tools write
// numbers: optional leading blanks, an optional sign, then decimal digits or a
// hexadecimal number introduced by "$", "x"/"X" or "0x"/"0X". Hexadecimal values
// up to 0xFFFFFFFF are taken as their 32-bit pattern ($FFFFFFFF is -1).
// Anything else (empty, trailing characters, overflow) gives no value.
[[nodiscard]] std::optional<int32_t> ReadInteger(std::wstring_view text);

// The system's error text as shown to users: trailing line breaks, other
// control characters, blanks and full stops removed.
[[nodiscard]] std::wstring TrimErrorText(std::wstring_view text);

// What to show when the system has no text for a code:
// "System error 80 (0x00000050)".
[[nodiscard]] std::wstring UnknownSystemErrorText(uint32_t code);

// A failure's text: what failed, then the system's or the object's own words
// ("The image could not be saved: Disk full"). With nothing named, the words
// alone.
[[nodiscard]] std::wstring FailureText(std::wstring_view what, std::wstring_view words);

// Fixed texts of failures that have no system code.
namespace FailureTexts {
inline constexpr wchar_t kInterfaceNotSupported[] = L"Interface not supported";
inline constexpr wchar_t kTempPathUnavailable[] = L"Unable to generate temporary path";
inline constexpr wchar_t kControlNotAvailable[] = L"The cephalostat control is not available";
inline constexpr wchar_t kNoPicture[] = L"The acquired image holds no picture";
inline constexpr wchar_t kEmptyPicture[] = L"The acquired image is empty (0 x 0 pixels)";
inline constexpr wchar_t kNoImageObject[] = L"The data factory gave no image object";
inline constexpr wchar_t kTooManyArguments[] = L"Too many arguments for an automation call";
// What failed, for FailureText.
inline constexpr wchar_t kImageNotSaved[] = L"The image could not be saved";
inline constexpr wchar_t kBitmapNotCreated[] = L"The export bitmap could not be created";
inline constexpr wchar_t kBitmapNotDrawn[] = L"The export bitmap could not be drawn";
inline constexpr wchar_t kControlSiteRefused[] = L"The cephalostat control refused its client site";
inline constexpr wchar_t kControlNotInitialised[] = L"The cephalostat control could not be initialised";
inline constexpr wchar_t kUnexpectedValueType[] = L"Unexpected value type for the property";
inline constexpr wchar_t kReadOnlyProperty[] = L"Read-only property";
}  // namespace FailureTexts

// The general error display appends a full stop unless the text already ends
// in a character whose code is at most that of the full stop.
[[nodiscard]] std::wstring WithFullStop(std::wstring_view text);

}  // namespace cephlink
