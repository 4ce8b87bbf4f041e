// The vendor's data objects: the factory, the image object and the view-set
// item, created from their ProgIDs and called by position.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstddef>
#include <string>

#include "platform/Com.h"

namespace cephlink {

inline constexpr wchar_t kDataFactoryProgId[] = L"CDRData.CDRDataFactory";
inline constexpr wchar_t kViewSetItemProgId[] = L"CDRData.CDRViewSetItem";
// {169591B6-5A92-11D5-81EA-00B0D0403E92}
inline constexpr IID IID_ICDRDataFactory = {
    0x169591B6, 0x5A92, 0x11D5, {0x81, 0xEA, 0x00, 0xB0, 0xD0, 0x40, 0x3E, 0x92}};
// {46E4ACBA-6946-4E7F-BC40-63CDE045F2A5}
inline constexpr IID IID_ICDRViewSetItem = {
    0x46E4ACBA, 0x6946, 0x4E7F, {0xBC, 0x40, 0x63, 0xCD, 0xE0, 0x45, 0xF2, 0xA5}};

// Positions in the function tables, counting from QueryInterface = 0.
namespace DataSlot {
inline constexpr std::size_t CreateUnassignedImage = 10;  // factory: () -> image object
inline constexpr std::size_t ImagePicture = 7;            // image: () -> IPictureDisp
inline constexpr std::size_t ImageSlot76 = 76;            // image: no input, no output
inline constexpr std::size_t ImageExport = 83;            // image: (BSTR path) -> 32-bit result
}  // namespace DataSlot

class CDRImage {
 public:
  explicit CDRImage(ComPtr<IDispatch> object) : object_(std::move(object)) {}
  [[nodiscard]] IDispatch* get() const noexcept { return object_.Get(); }
  // The image as an OLE picture; null when the image has none.
  [[nodiscard]] ComPtr<IPictureDisp> Picture() const;
  void Call76() const;
  // Writes the image to the path (DICOM); the result is not examined.
  void ExportTo(const std::wstring& path) const;

 private:
  ComPtr<IDispatch> object_;
};

class CDRDataFactory {
 public:
  CDRDataFactory();
  // A new, empty image object; Error when the factory gives none.
  [[nodiscard]] CDRImage CreateUnassignedImage() const;

 private:
  ComPtr<IUnknown> factory_;
};

// A new view-set item for one acquisition, as IDispatch.
[[nodiscard]] ComPtr<IDispatch> CreateViewSetItem();

}  // namespace cephlink
