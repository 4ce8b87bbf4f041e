// A mouse press as Windows reports it, in the terms of its messages: what a
// control of ours hands on. Platform-neutral: no <windows.h>.
#pragma once

#include <cstdint>

namespace cephlink {

struct MousePress {
  uint32_t keys = 0;         // the message's wParam: the MK_ flags below
  bool doubleClick = false;  // a WM_xBUTTONDBLCLK
  bool altDown = false;      // mouse messages carry no Alt flag: GetKeyState(VK_MENU)
  uint32_t extraInfo = 0;    // GetMessageExtraInfo, low 32 bits
};

// The MK_ flags of a mouse message's wParam, with Windows' values.
namespace MouseKeys {
inline constexpr uint32_t kLButton = 0x0001;
inline constexpr uint32_t kRButton = 0x0002;
inline constexpr uint32_t kShift = 0x0004;
inline constexpr uint32_t kControl = 0x0008;
inline constexpr uint32_t kMButton = 0x0010;
inline constexpr uint32_t kXButton1 = 0x0020;
inline constexpr uint32_t kXButton2 = 0x0040;
}  // namespace MouseKeys

}  // namespace cephlink
