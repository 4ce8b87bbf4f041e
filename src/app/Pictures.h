// The button pictures and the application icon, drawn at start-up. The
// pictures are drawn at the window's scale, never stretched: crisp at every
// dpi, and at 96 dpi the pixels of the layout's pictures.
#pragma once

#include <windows.h>

#include "platform/Handles.h"
#include "platform/Widgets.h"

namespace cephlink {

// 50 x 41 at 96 dpi, 24 bits per pixel: an X-ray tube with its beam.
[[nodiscard]] UniqueBitmap CreateTakePictureGlyph(Scale scale = {});
// 16 x 16 at 96 dpi, 24 bits per pixel: a door with an arrow leaving it.
[[nodiscard]] UniqueBitmap CreateCloseGlyph(Scale scale = {});
// 32 x 32: a skull profile on a dark film.
[[nodiscard]] UniqueIcon CreateApplicationIcon();

}  // namespace cephlink
