/*
 * Tests how a mouse press becomes ShiftState flags for keys, buttons, double clicks, pen and
 * touch, and that IsDebugGesture accepts one exact combination of those flags.
 */
#include "app/Gesture.h"

#include <gtest/gtest.h>

namespace cephlink {
namespace {

// Only exactly kCtrl|kAlt|kRight is accepted. Any extra flag rejects it: Shift, another button, a
// double click, pen, touch or other input.
TEST(DebugGesture, OnlyCtrlAltAndTheRightButtonExactly) {
  struct Case {
    ShiftState state;
    bool gesture;
  };
  const Case cases[] = {
      {kCtrl | kAlt | kRight, true},
      {kCtrl | kAlt | kRight | kShift, false},
      {kCtrl | kRight, false},
      {kAlt | kRight, false},
      {kRight, false},
      {kCtrl | kAlt | kRight | kLeft, false},
      {kCtrl | kAlt | kRight | kMiddle, false},
      {kCtrl | kAlt | kRight | kDouble, false},
      {kCtrl | kAlt | kRight | kTouch, false},
      {kCtrl | kAlt | kRight | kPen, false},
      {kCtrl | kAlt | kRight | kOtherInput, false},
      {kCtrl | kAlt | kLeft, false},
      {kCtrl | kAlt, false},
  };
  // Rows here count from 0, and the state prints in hex.
  for (std::size_t row = 0; row < std::size(cases); ++row)
    EXPECT_EQ(IsDebugGesture(cases[row].state), cases[row].gesture)
        << "row " << row << ", state 0x" << std::hex << cases[row].state;
}

// The rows show that kControl maps to kCtrl and the third field adds kAlt. The second field adds
// kDouble, and both X buttons map to kOtherInput. Only the listed extraInfo values add kPen or
// kTouch; changing one byte of them, as in rows 10 and 11, leaves a plain mouse.
TEST(ShiftStateOf, DecodesKeysButtonsDoubleClicksPenAndTouch) {
  namespace mk = MouseKeys;
  struct Case {
    int row;
    MousePress press;
    ShiftState expected;
  };
  const Case cases[] = {
      {1, {mk::kControl | mk::kRButton, false, true, 0}, kCtrl | kAlt | kRight},
      {2, {mk::kShift | mk::kControl | mk::kRButton, false, true, 0}, kShift | kCtrl | kAlt | kRight},
      {3, {mk::kLButton | mk::kMButton, false, false, 0}, kLeft | kMiddle},
      {4, {mk::kXButton1, false, false, 0}, kOtherInput},
      {5, {mk::kXButton2, false, false, 0}, kOtherInput},
      {6, {mk::kRButton, true, false, 0}, kRight | kDouble},
      {7, {mk::kRButton, false, false, 0xFF515700}, kRight | kPen},
      {8, {mk::kRButton, false, false, 0xFF515780}, kRight | kTouch},
      {9, {mk::kRButton, false, false, 0xFF5157FF}, kRight | kTouch},
      {10, {mk::kRButton, false, false, 0xFF515600}, kRight},  // another signature: a plain mouse
      {11, {mk::kRButton, false, false, 0x00515780}, kRight},
      {12, {0, false, false, 0}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShiftStateOf(c.press), c.expected) << "row " << c.row << ": 0x" << std::hex << ShiftStateOf(c.press);
}

// The same Ctrl+Alt+right press passes as a mouse, but with extraInfo 0xFF515701 it gains a pen or
// touch flag that IsDebugGesture rejects.
TEST(ShiftStateOf, PenOrTouchSpoilsTheGesture) {
  const MousePress mouse{MouseKeys::kControl | MouseKeys::kRButton, false, true, 0};
  MousePress pen = mouse;
  pen.extraInfo = 0xFF515701;
  EXPECT_TRUE(IsDebugGesture(ShiftStateOf(mouse)));
  EXPECT_FALSE(IsDebugGesture(ShiftStateOf(pen)));
}

}  // namespace
}  // namespace cephlink
