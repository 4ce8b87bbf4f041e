// The simulated CDR data objects: the data factory, the image object it
// makes, and the view-set item.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstddef>

namespace cephsim {

inline constexpr std::size_t kFactorySlotCount = 11;  // IDispatch 0-6, 7-9 unused, 10 CreateUnassignedImage
inline constexpr std::size_t kImageSlotCount = 84;    // IDispatch 0-6, 7 picture, 76, 83 DICOM
inline constexpr std::size_t kViewSetItemSlotCount = 7;

HRESULT CreateDataFactory(REFIID iid, void** out) noexcept;
HRESULT CreateViewSetItem(REFIID iid, void** out) noexcept;

struct ImageSize {
  int width;
  int height;
};

// [Image] Width and Height, as an acquisition now would deliver them.
ImageSize ConfiguredImageSize();

// Marks an image object as holding an acquired picture of that size. `image`
// is what the object answered for kIidImageInternal.
void FillImage(IUnknown* image, ImageSize size);

}  // namespace cephsim
