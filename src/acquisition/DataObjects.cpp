/*
 * Wraps the vendor's data objects. Each object is created from its ProgID and checked for its
 * expected interface. Every later call goes to a fixed position in the object's function table,
 * and each call's HRESULT is passed to CheckCom.
 */
#include "acquisition/DataObjects.h"

#include "acquisition/AcquisitionTexts.h"
#include "platform/Error.h"

namespace cephlink {

CDRDataFactory::CDRDataFactory() {
  const ComPtr<IDispatch> object = CreateFromProgId(kDataFactoryProgId);
  // The factory keeps the pointer that QueryRequired returns, not the IDispatch, and its slot
  // calls go through that pointer's table.
  factory_ = QueryRequired(object.Get(), IID_ICDRDataFactory);
}

CDRImage CDRDataFactory::CreateUnassignedImage() const {
  ComPtr<IDispatch> image;
  CheckCom(CallSlot<DataSlot::CreateUnassignedImage>(factory_.Get(), image.GetAddressOf()));
  // A call that succeeds can still leave the pointer null. That case becomes Error so that no
  // CDRImage ever holds an empty object.
  if (!image) throw Error(AcquisitionTexts::kNoImageObject);
  return CDRImage(std::move(image));
}

ComPtr<IPictureDisp> CDRImage::Picture() const {
  ComPtr<IPictureDisp> picture;
  CheckCom(CallSlot<DataSlot::ImagePicture>(object_.Get(), picture.GetAddressOf()));
  return picture;
}

void CDRImage::Call76() const {
  CheckCom(CallSlot<DataSlot::ImageSlot76>(object_.Get()));
}

void CDRImage::ExportTo(const std::wstring& path) const {
  Bstr target(path);
  LONG ignored = 0;
  // The slot's 32-bit result lands in ignored and is never read.
  CheckCom(CallSlot<DataSlot::ImageExport>(object_.Get(), target.get(), &ignored));
}

ComPtr<IDispatch> CreateViewSetItem() {
  ComPtr<IDispatch> object = CreateFromProgId(kViewSetItemProgId);
  (void)QueryRequired(object.Get(), IID_ICDRViewSetItem);
  return object;
}

}  // namespace cephlink
