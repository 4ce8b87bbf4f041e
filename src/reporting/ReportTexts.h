// Status colours and the texts that travel to the host. Platform-neutral.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cephlink {

// Colours are 0x00BBGGRR, red in the low byte, as COLORREF.
using Colour = uint32_t;
inline constexpr Colour kGreen = 0x008000;
inline constexpr Colour kRed = 0x0000FF;
inline constexpr Colour kYellow = 0x00FFFF;
inline constexpr Colour kOrange = 0x4080FF;
inline constexpr Colour kWhite = 0xFFFFFF;
inline constexpr Colour kBlack = 0x000000;

// A global atom holds at most this many characters.
inline constexpr std::size_t kMaxAtomText = 255;

// What a status text becomes in its atom: a longer text is cut to what an atom
// holds, since a status is display text and a cut one still tells the host more
// than none.
[[nodiscard]] std::wstring StatusAtomText(std::wstring_view status);

}  // namespace cephlink
