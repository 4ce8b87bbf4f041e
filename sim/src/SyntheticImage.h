// The simulated exposure: a cephalometric-looking test image, the same for
// the OLE picture and the DICOM file.
#pragma once

#include <cstdint>

namespace cephsim {

inline constexpr std::uint16_t kMaxPixelValue = 4095;  // 12 bits stored

// Fills one row (width values) of a width x height image with 12-bit values;
// row 0 is the top of the picture.
void RenderRow(int y, int width, int height, std::uint16_t* row);

}  // namespace cephsim
