#include "device/CephCtrl.h"

#include "platform/Error.h"
#include "platform/TextRules.h"

namespace cephlink {

namespace {

Variant Converted(const VARIANT& value, VARTYPE type, const CephProperty& property) {
  Variant result;
  if (FAILED(VariantChangeType(result.put(), const_cast<VARIANT*>(&value), 0, type)))
    throw Error(std::wstring(L"Unexpected value type for the property ") + property.name);
  return result;
}

}  // namespace

TCephCtrl::TCephCtrl() {
  ComPtr<IUnknown> object;
  SetErrorInfo(0, nullptr);
  const HRESULT hr = CoCreateInstance(CLSID_CephCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(object.GetAddressOf()));
  CheckCom(hr);
  if (!object) throw Error(ComErrorText(E_POINTER));
  control_ = QueryRequired(object.Get(), IID_ICephCtrl);
  ComPtr<IUnknown> dispatch = QueryRequired(object.Get(), IID_IDispatch);
  dispatch.As(&dispatch_);
}

Variant TCephCtrl::Get(const CephProperty& property) const {
  Variant value = GetProperty(dispatch_.Get(), property.id);
  if (value.type() == property.type) return value;
  return Converted(*value.get(), property.type, property);
}

void TCephCtrl::Put(const CephProperty& property, const VARIANT& value) {
  if (!property.writable) throw Error(std::wstring(L"The property ") + property.name + L" is read-only");
  if (V_VT(&value) == property.type) {
    PutProperty(dispatch_.Get(), property.id, value);
  } else {
    const Variant converted = Converted(value, property.type, property);
    PutProperty(dispatch_.Get(), property.id, *converted.get());
  }
}

bool TCephCtrl::GetBool(const CephProperty& property) const {
  return V_BOOL(Get(property).get()) != VARIANT_FALSE;
}

void TCephCtrl::PutBool(const CephProperty& property, bool value) {
  VARIANT v;
  V_VT(&v) = VT_BOOL;
  V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;  // true is -1
  Put(property, v);
}

int16_t TCephCtrl::GetInt16(const CephProperty& property) const {
  return V_I2(Get(property).get());
}

void TCephCtrl::PutInt16(const CephProperty& property, int16_t value) {
  VARIANT v;
  V_VT(&v) = VT_I2;
  V_I2(&v) = value;
  Put(property, v);
}

int32_t TCephCtrl::GetInt32(const CephProperty& property) const {
  return V_I4(Get(property).get());
}

void TCephCtrl::PutInt32(const CephProperty& property, int32_t value) {
  VARIANT v;
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  Put(property, v);
}

uint32_t TCephCtrl::GetUInt32(const CephProperty& property) const {
  return V_UI4(Get(property).get());
}

void TCephCtrl::PutUInt32(const CephProperty& property, uint32_t value) {
  VARIANT v;
  V_VT(&v) = VT_UI4;
  V_UI4(&v) = value;
  Put(property, v);
}

std::wstring TCephCtrl::GetString(const CephProperty& property) const {
  const Variant value = Get(property);
  const BSTR text = V_BSTR(value.get());
  return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

void TCephCtrl::PutString(const CephProperty& property, const std::wstring& value) {
  Bstr text(value);
  VARIANT v;
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = text.get();
  Put(property, v);
}

ComPtr<IPictureDisp> TCephCtrl::GetPicture(const CephProperty& property) const {
  const Variant value = Get(property);
  ComPtr<IPictureDisp> picture;
  if (IDispatch* object = V_DISPATCH(value.get())) {
    if (FAILED(object->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(picture.GetAddressOf()))))
      throw Error(FailureTexts::kInterfaceNotSupported);
  }
  return picture;
}

void TCephCtrl::SetParentWindow(HWND window) {
  // Window handles are 32 bits wide on every Windows.
  PutInt32(CephProp::ParentWindow, static_cast<int32_t>(reinterpret_cast<LONG_PTR>(window)));
}

std::wstring TCephCtrl::Get_TypeName(int16_t type_) const {
  Bstr name;
  CheckCom(CallSlot<CephSlot::Get_TypeName>(control_.Get(), static_cast<short>(type_), name.put()));
  return name.str();
}

ComPtr<IPictureDisp> TCephCtrl::Get_ViewTypeIcon(int16_t type_) const {
  ComPtr<IPictureDisp> icon;
  CheckCom(CallSlot<CephSlot::Get_ViewTypeIcon>(control_.Get(), static_cast<short>(type_), icon.GetAddressOf()));
  return icon;
}

std::wstring TCephCtrl::Get_ShortTypeName(int16_t type_) const {
  Bstr name;
  CheckCom(CallSlot<CephSlot::Get_ShortTypeName>(control_.Get(), static_cast<short>(type_), name.put()));
  return name.str();
}

bool TCephCtrl::IsDriverLoaded() const {
  VARIANT_BOOL loaded = VARIANT_FALSE;
  CheckCom(CallSlot<CephSlot::IsDriverLoaded>(control_.Get(), &loaded));
  return loaded != VARIANT_FALSE;
}

void TCephCtrl::DisplayHardwareInfo() const {
  CheckCom(CallSlot<CephSlot::DisplayHardwareInfo>(control_.Get()));
}

void TCephCtrl::AcquireImage(IDispatch* pImage, IDispatch* pViewSetItem) const {
  CheckCom(CallSlot<CephSlot::AcquireImage>(control_.Get(), pImage, pViewSetItem));
}

int32_t TCephCtrl::GetImageStatus() const {
  LONG status = 0;
  CheckCom(CallSlot<CephSlot::GetImageStatus>(control_.Get(), &status));
  return status;
}

bool TCephCtrl::EditViewSet(IDispatch* pViewSet, bool bFlipped) const {
  VARIANT_BOOL result = VARIANT_FALSE;
  CheckCom(CallSlot<CephSlot::EditViewSet>(control_.Get(), pViewSet,
                                           static_cast<VARIANT_BOOL>(bFlipped ? VARIANT_TRUE : VARIANT_FALSE),
                                           &result));
  return result != VARIANT_FALSE;
}

void TCephCtrl::ShowPropertiesDialog() const {
  CheckCom(CallSlot<CephSlot::ShowPropertiesDialog>(control_.Get()));
}

std::wstring TCephCtrl::ScannerLabel() const {
  Bstr label;
  CheckCom(CallSlot<CephSlot::ScannerLabel>(control_.Get(), label.put()));
  return label.str();
}

TCephCtrl& RequireControl(TCephCtrl* control) {
  if (control == nullptr) throw Error(FailureTexts::kControlNotAvailable);
  return *control;
}

const TCephCtrl& RequireControl(const TCephCtrl* control) {
  return RequireControl(const_cast<TCephCtrl*>(control));
}

}  // namespace cephlink
