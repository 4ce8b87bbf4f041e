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

// Exactly Ctrl, Alt and the right button: nothing else may be in the set.
[[nodiscard]] constexpr bool IsDebugGesture(ShiftState state) {
  return state == (kCtrl | kAlt | kRight);
}

}  // namespace cephlink
