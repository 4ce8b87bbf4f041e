// OLE pictures of the simulated exposure.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

namespace cephsim {

enum class PictureKind { Bitmap, Metafile };

// The size in HIMETRIC of `pixels` at 96 dpi, so that a reader converting
// back at 96 dpi (MulDiv(himetric, 96, 2540)) gets the pixel size again.
int HimetricFromPixels(int pixels);

// A new picture that owns its bitmap or metafile.
HRESULT CreateCephPicture(PictureKind kind, int width, int height, IPictureDisp** out);

// Wraps a picture in an object that answers IPictureDisp but not IPicture,
// as a foreign picture server might.
HRESULT WrapPictureDispatchOnly(IPictureDisp* inner, IPictureDisp** out);

}  // namespace cephsim
