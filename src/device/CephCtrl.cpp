/*
 * Wraps one instance of the vendor's control. The constructor creates it in-process, keeps its
 * ICephCtrl and IDispatch interfaces, and hosts it before any property is touched. Properties go
 * through IDispatch by DISPID, and a value of another VARTYPE is coerced with VariantChangeType.
 * GetAs and PutAs add a further coercion to or from the C++ type's VARTYPE, which VariantField
 * supplies. Members are called by their position in ICephCtrl's table through CallSlot, and
 * CheckCom checks each HRESULT.
 */
#include "device/CephCtrl.h"

#include "device/DeviceTexts.h"
#include "platform/Error.h"
#include "platform/TextRules.h"

#include <new>

namespace cephlink {

namespace {

// Coerces into a new Variant with no flags; the const_cast only meets the API's non-const source.
// On failure the text is kUnexpectedValueType plus the property's name, with the HRESULT as its
// code.
Variant Converted(const VARIANT& value, VARTYPE type, const CephProperty& property) {
  Variant result;
  const HRESULT hr = VariantChangeType(result.put(), const_cast<VARIANT*>(&value), 0, type);
  if (FAILED(hr))
    throw SystemFailure(std::wstring(DeviceTexts::kUnexpectedValueType) + L" " + property.name, static_cast<DWORD>(hr));
  return result;
}

// How each C++ type sits in a VARIANT: its VARTYPE, a reader of that field,
// and a maker of an owning VARIANT that holds the value.
template <typename T>
struct VariantField;

template <>
struct VariantField<bool> {
  static constexpr VARTYPE kType = VT_BOOL;
  // Any value other than VARIANT_FALSE reads as true, so a control that stores 1 rather than -1
  // still gives true.
  static bool Read(const VARIANT& v) { return V_BOOL(&v) != VARIANT_FALSE; }
  static void Write(VARIANT& v, bool value) { V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE; }  // true is -1
};

template <>
struct VariantField<int16_t> {
  static constexpr VARTYPE kType = VT_I2;
  static int16_t Read(const VARIANT& v) { return V_I2(&v); }
  static void Write(VARIANT& v, int16_t value) { V_I2(&v) = value; }
};

template <>
struct VariantField<int32_t> {
  static constexpr VARTYPE kType = VT_I4;
  static int32_t Read(const VARIANT& v) { return V_I4(&v); }
  static void Write(VARIANT& v, int32_t value) { V_I4(&v) = value; }
};

template <>
struct VariantField<uint32_t> {
  static constexpr VARTYPE kType = VT_UI4;
  static uint32_t Read(const VARIANT& v) { return V_UI4(&v); }
  static void Write(VARIANT& v, uint32_t value) { V_UI4(&v) = value; }
};

template <>
struct VariantField<std::wstring> {
  static constexpr VARTYPE kType = VT_BSTR;
  static std::wstring Read(const VARIANT& v) {
    const BSTR text = V_BSTR(&v);
    // A null BSTR is COM's empty string; the length comes from SysStringLen, so embedded nulls
    // survive.
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
  }
  static void Write(VARIANT& v, const std::wstring& value) {
    V_BSTR(&v) = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    if (V_BSTR(&v) == nullptr) throw std::bad_alloc();
  }
};

}  // namespace

TCephCtrl::TCephCtrl() {
  ComPtr<IUnknown> object;
  // Clears the thread's error object, so a description found after a failed call belongs to this
  // creation and not to an earlier call.
  SetErrorInfo(0, nullptr);
  const HRESULT hr = CoCreateInstance(CLSID_CephCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(object.GetAddressOf()));
  CheckCom(hr);
  if (!object) throw ComFailure({}, E_POINTER);
  control_ = QueryRequired(object.Get(), IID_ICephCtrl);
  dispatch_ = QueryRequired<IDispatch>(object.Get());
  hosting_.Host(object.Get(), CLSID_CephCtrl);
}

// One coercion at most: a control that answers InitTimeout with VT_I4 30 yields a VT_I2 30.
Variant TCephCtrl::Get(const CephProperty& property) const {
  Variant value = GetProperty(dispatch_.Get(), property.id);
  if (value.type() == property.type) return value;
  return Converted(*value.get(), property.type, property);
}

void TCephCtrl::Put(const CephProperty& property, const VARIANT& value) {
  // A read-only property such as Mode is refused before the control is called.
  if (!property.writable) throw Error(FailureText(DeviceTexts::kReadOnlyProperty, property.name));
  if (V_VT(&value) == property.type) {
    PutProperty(dispatch_.Get(), property.id, value);
  } else {
    const Variant converted = Converted(value, property.type, property);
    PutProperty(dispatch_.Get(), property.id, *converted.get());
  }
}

// Up to two coercions, the control's type to the property's in Get and then the property's to T's:
// GetString on InitTimeout turns VT_I2 30 into L"30".
template <typename T>
T TCephCtrl::GetAs(const CephProperty& property) const {
  using Field = VariantField<T>;
  const Variant value = Get(property);
  if (value.type() == Field::kType) return Field::Read(*value.get());
  return Field::Read(*Converted(*value.get(), Field::kType, property).get());
}

// Builds an owning VARIANT of T's VARTYPE and leaves any coercion to the property's type to Put.
template <typename T>
void TCephCtrl::PutAs(const CephProperty& property, const T& value) {
  using Field = VariantField<T>;
  Variant v;
  Field::Write(*v.get(), value);
  V_VT(v.get()) = Field::kType;  // set last: a failed Write leaves nothing to clear
  Put(property, *v.get());
}

// GetAs and PutAs are defined only in this file, so each type the header's wrappers use is
// instantiated here; a new type needs a VariantField specialization and lines here.
template bool TCephCtrl::GetAs<bool>(const CephProperty&) const;
template int16_t TCephCtrl::GetAs<int16_t>(const CephProperty&) const;
template int32_t TCephCtrl::GetAs<int32_t>(const CephProperty&) const;
template uint32_t TCephCtrl::GetAs<uint32_t>(const CephProperty&) const;
template std::wstring TCephCtrl::GetAs<std::wstring>(const CephProperty&) const;
template void TCephCtrl::PutAs<bool>(const CephProperty&, const bool&);
template void TCephCtrl::PutAs<int16_t>(const CephProperty&, const int16_t&);
template void TCephCtrl::PutAs<int32_t>(const CephProperty&, const int32_t&);
template void TCephCtrl::PutAs<uint32_t>(const CephProperty&, const uint32_t&);
template void TCephCtrl::PutAs<std::wstring>(const CephProperty&, const std::wstring&);

ComPtr<IPictureDisp> TCephCtrl::GetPicture(const CephProperty& property) const {
  // Get has already coerced the value to the property's type, VT_DISPATCH for Icon, so V_DISPATCH
  // reads the right field.
  const Variant value = Get(property);
  // An empty property holds no picture, which is no failure.
  IDispatch* object = V_DISPATCH(value.get());
  return object != nullptr ? QueryRequired<IPictureDisp>(object) : ComPtr<IPictureDisp>();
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
  CheckCom(CallSlot<CephSlot::EditViewSet>(
      control_.Get(), pViewSet, static_cast<VARIANT_BOOL>(bFlipped ? VARIANT_TRUE : VARIANT_FALSE), &result));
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

// A null pointer stands for a control whose creation failed; the const overload reuses this one
// and hands back a const reference.
TCephCtrl& RequireControl(TCephCtrl* control) {
  if (control == nullptr) throw Error(DeviceTexts::kControlNotAvailable);
  return *control;
}

const TCephCtrl& RequireControl(const TCephCtrl* control) {
  return RequireControl(const_cast<TCephCtrl*>(control));
}

}  // namespace cephlink
