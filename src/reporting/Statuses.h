// Every status the program shows and sends to the host: its text and its
// colours, once. Platform-neutral.
#pragma once

#include <cstdint>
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

// The host reads the background colour (wParam) beside the text.
struct Status {
  Colour background = kGreen;
  Colour textColour = kWhite;
  std::wstring_view text;

  static const Status Idle;
  static const Status Error;
  static const Status TakeXray;
  static const Status Exposing;  // the debug image stands in for the exposure
  static const Status DebugImageCopied;
  static const Status NewImage;
  static const Status ImageSaved;
  static const Status ImageNotSaved;
};

inline constexpr Status Status::Idle{kGreen, kWhite, L"Idle"};
inline constexpr Status Status::Error{kRed, kWhite, L"Error"};
inline constexpr Status Status::TakeXray{kYellow, kBlack, L"Take X-ray now"};
inline constexpr Status Status::Exposing{kYellow, kBlack, L"Exponerar, v\u00e4nta..."};
inline constexpr Status Status::DebugImageCopied{kYellow, kBlack, L"Ny bild tillg\u00e4nglig"};
inline constexpr Status Status::NewImage{kOrange, kWhite, L"New image available"};
inline constexpr Status Status::ImageSaved{kGreen, kWhite, L"Image saved"};
inline constexpr Status Status::ImageNotSaved{kRed, kWhite, L"Image not saved"};

}  // namespace cephlink
