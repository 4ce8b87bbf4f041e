// Text rules shared by several subsystems. Platform-neutral: no <windows.h>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cephlink {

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

// The general error display appends a full stop unless the text already ends
// in a character whose code is at most that of the full stop.
[[nodiscard]] std::wstring WithFullStop(std::wstring_view text);

}  // namespace cephlink
