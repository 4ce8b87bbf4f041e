#include "app/Gesture.h"

#include <gtest/gtest.h>

namespace cephlink {
namespace {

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
  for (std::size_t row = 0; row < std::size(cases); ++row)
    EXPECT_EQ(IsDebugGesture(cases[row].state), cases[row].gesture) << "row " << row << ", state 0x" << std::hex
                                                                     << cases[row].state;
}

}  // namespace
}  // namespace cephlink
