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
// ("The image could not be saved: Disk full"), then what it concerns when
// that is named ("Invalid class string, ProgID: \"CDRData.CDRDataFactory\"").
// With nothing named before them, the words alone.
[[nodiscard]] std::wstring FailureText(std::wstring_view what, std::wstring_view words, std::wstring_view about = {});

// Fixed texts of the platform layer's failures, which have no system code.
// The device's and the run's are in their own folders.
namespace FailureTexts {
inline constexpr wchar_t kInterfaceNotSupported[] = L"Interface not supported";
inline constexpr wchar_t kTempPathUnavailable[] = L"Unable to generate temporary path";
inline constexpr wchar_t kTooManyArguments[] = L"Too many arguments for an automation call";
}  // namespace FailureTexts

// The general error display appends a full stop unless the text already ends
// in a character whose code is at most that of the full stop.
[[nodiscard]] std::wstring WithFullStop(std::wstring_view text);

}  // namespace cephlink
