// The hidden debug-mode gesture on "Ta bild". Platform-neutral.
#pragma once

#include <cstdint>

#include "platform/MousePress.h"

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
