// The hidden debug-mode gesture on "Ta bild". Platform-neutral.
#pragma once

#include <cstdint>

namespace cephlink {

// The modifier keys, mouse buttons and input flags in force at a press.
enum ShiftFlag : uint32_t {
  kShift = 1u << 0,
  kAlt = 1u << 1,
  kCtrl = 1u << 2,
  kLeft = 1u << 3,
  kRight = 1u << 4,
  kMiddle = 1u << 5,
  kDouble = 1u << 6,
  kTouch = 1u << 7,
  kPen = 1u << 8,
  kOtherInput = 1u << 9,  // further buttons and flags of the platform
};
using ShiftState = uint32_t;

// A mouse press as Windows reports it, in the terms of its messages.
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

// Pen and touch arrive as mouse messages too; their extra info carries a
// signature in its upper 24 bits and, for touch, one more flag.
inline constexpr uint32_t kPenOrTouchMask = 0xFFFFFF00;
inline constexpr uint32_t kPenOrTouchSignature = 0xFF515700;
inline constexpr uint32_t kTouchFlag = 0x80;

[[nodiscard]] constexpr ShiftState ShiftStateOf(const MousePress& press) {
  ShiftState state = 0;
  if (press.keys & MouseKeys::kShift) state |= kShift;
  if (press.keys & MouseKeys::kControl) state |= kCtrl;
  if (press.altDown) state |= kAlt;
  if (press.keys & MouseKeys::kLButton) state |= kLeft;
  if (press.keys & MouseKeys::kRButton) state |= kRight;
  if (press.keys & MouseKeys::kMButton) state |= kMiddle;
  if (press.keys & (MouseKeys::kXButton1 | MouseKeys::kXButton2)) state |= kOtherInput;
  if (press.doubleClick) state |= kDouble;
  if ((press.extraInfo & kPenOrTouchMask) == kPenOrTouchSignature)
    state |= (press.extraInfo & kTouchFlag) ? kTouch : kPen;
  return state;
}

// Exactly Ctrl, Alt and the right button: nothing else may be in the set.
[[nodiscard]] constexpr bool IsDebugGesture(ShiftState state) {
  return state == (kCtrl | kAlt | kRight);
}

}  // namespace cephlink
