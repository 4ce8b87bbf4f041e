// The button pictures and the application icon, drawn at start-up.
#pragma once

#include <windows.h>

#include "platform/Handles.h"

namespace cephlink {

// 50 x 41, 24 bits per pixel: an X-ray tube with its beam.
[[nodiscard]] UniqueBitmap CreateTakePictureGlyph();
// 16 x 16, 24 bits per pixel: a door with an arrow leaving it.
[[nodiscard]] UniqueBitmap CreateCloseGlyph();
// 32 x 32: a skull profile on a dark film.
[[nodiscard]] UniqueIcon CreateApplicationIcon();

}  // namespace cephlink
