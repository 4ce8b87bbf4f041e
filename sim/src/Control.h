// The simulated cephalostat acquisition control.
#pragma once

#include <windows.h>

#include <cstddef>

namespace cephsim {

inline constexpr std::size_t kControlSlotCount = 53;  // IDispatch 0-6, ICDRAcquire 7-25, ICephCtrl 26-52

HRESULT CreateControl(REFIID iid, void** out) noexcept;

}  // namespace cephsim
