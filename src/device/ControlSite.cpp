/*
 * A minimal OLE client site for a control on no window, and the steps that attach it.
 * ControlHosting::Host queries the control for IOleObject and IPersistStreamInit and creates a
 * site only for an OLE object. It calls SetClientSite before or after InitNew, as the control's
 * misc status asks, and Close undoes the attachment. The site answers only ambient property reads,
 * through Invoke and AmbientProperty, and counts its own references, deleting itself at zero.
 */
#include "device/ControlSite.h"
#include "device/DeviceTexts.h"
#include "platform/Callback.h"
#include "platform/Error.h"

namespace cephlink {

namespace {

void SetBool(VARIANT* value, bool on) {
  V_VT(value) = VT_BOOL;
  V_BOOL(value) = on ? VARIANT_TRUE : VARIANT_FALSE;
}

// OLE_COLOR as VT_I4, the type controls coerce colours to (VB's Long, MFC's
// VT_COLOR). A system colour index keeps following the user's scheme.
void SetSystemColour(VARIANT* value, int index) {
  V_VT(value) = VT_I4;
  // The high bit marks a system colour index: COLOR_BTNFACE, 15, becomes 0x8000000F.
  V_I4(value) = static_cast<LONG>(0x80000000u | static_cast<unsigned>(index));
}

}  // namespace

// Expects value already VariantInit'ed, as Invoke does; user mode true tells the control it runs
// in a program, not a designer.
HRESULT AmbientProperty(DISPID id, VARIANT* value) {
  switch (id) {
    case DISPID_AMBIENT_USERMODE:
      SetBool(value, true);
      return S_OK;
    case DISPID_AMBIENT_UIDEAD:
    case DISPID_AMBIENT_SHOWGRABHANDLES:
    case DISPID_AMBIENT_SHOWHATCHING:
    case DISPID_AMBIENT_MESSAGEREFLECT:
    case DISPID_AMBIENT_SUPPORTSMNEMONICS:
      SetBool(value, false);
      return S_OK;
    case DISPID_AMBIENT_LOCALEID:
      V_VT(value) = VT_I4;
      V_I4(value) = static_cast<LONG>(GetUserDefaultLCID());
      return S_OK;
    case DISPID_AMBIENT_DISPLAYNAME:
      // The string is allocated before the type is set, so a failed allocation leaves the VT_EMPTY
      // from VariantInit.
      V_BSTR(value) = SysAllocString(kControlDisplayName);
      if (V_BSTR(value) == nullptr) return E_OUTOFMEMORY;
      V_VT(value) = VT_BSTR;
      return S_OK;
    case DISPID_AMBIENT_BACKCOLOR:
      SetSystemColour(value, COLOR_BTNFACE);
      return S_OK;
    case DISPID_AMBIENT_FORECOLOR:
      SetSystemColour(value, COLOR_BTNTEXT);
      return S_OK;
    // The font among them: a control on no window draws no text of ours.
    default:
      // The OLE answer for an ambient the container does not provide.
      return DISP_E_MEMBERNOTFOUND;
  }
}

ComPtr<ControlSite> ControlSite::Create() {
  // Adopts the new object's one reference: mingw's ComPtr::Attach would add
  // another, and the site would never go.
  ComPtr<ControlSite> site;
  *site.GetAddressOf() = new ControlSite();
  return site;
}

HRESULT ControlSite::QueryInterface(REFIID iid, void** out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // IUnknown gets the IOleClientSite pointer, so every query for IUnknown returns the same
    // identity.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
      *out = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(iid, IID_IDispatch))
      *out = static_cast<IDispatch*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  });
}

ULONG ControlSite::AddRef() noexcept {
  return Guarded<ULONG>(0, [&] { return static_cast<ULONG>(InterlockedIncrement(&refs_)); });
}

ULONG ControlSite::Release() noexcept {
  return Guarded<ULONG>(0, [&] {
    const LONG left = InterlockedDecrement(&refs_);
    // The object deletes itself at zero, so it must come from new, as Create makes it.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  });
}

// The site stores nothing and names nothing: save, moniker and layout requests are declined.
HRESULT ControlSite::SaveObject() noexcept {
  return GuardCom([] { return E_NOTIMPL; });
}

HRESULT ControlSite::GetMoniker(DWORD, DWORD, IMoniker** out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
  });
}

// There is no container: a control that asks for one gets E_NOINTERFACE and a null pointer.
HRESULT ControlSite::GetContainer(IOleContainer** out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return E_NOINTERFACE;
  });
}

HRESULT ControlSite::ShowObject() noexcept {
  return GuardCom([] { return S_OK; });
}

HRESULT ControlSite::OnShowWindow(BOOL) noexcept {
  return GuardCom([] { return S_OK; });
}

HRESULT ControlSite::RequestNewObjectLayout() noexcept {
  return GuardCom([] { return E_NOTIMPL; });
}

HRESULT ControlSite::GetTypeInfoCount(UINT* count) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  });
}

HRESULT ControlSite::GetTypeInfo(UINT, LCID, ITypeInfo** out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
  });
}

// No type information and no names: each requested id is set to DISPID_UNKNOWN and the call fails.
HRESULT ControlSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (ids == nullptr) return E_POINTER;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  });
}

// A property get with no arguments is the only call answered; a control reading
// DISPID_AMBIENT_USERMODE gets VT_BOOL VARIANT_TRUE.
HRESULT ControlSite::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                            UINT*) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // Ambient properties are read-only: a put finds no member to write.
    if ((flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
    if (params != nullptr && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    if (result == nullptr) return E_POINTER;
    VariantInit(result);
    return AmbientProperty(id, result);
  });
}

// A missing interface is not a failure: a control without IOleObject gets no site, and one without
// IPersistStreamInit gets no InitNew.
void ControlHosting::Host(IUnknown* control, REFCLSID clsid) {
  ComPtr<IOleObject> object;
  ComPtr<IPersistStreamInit> persist;
  (void)control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(object.GetAddressOf()));
  (void)control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(persist.GetAddressOf()));

  DWORD status = 0;
  if (object) {
    HRESULT hr = object->GetMiscStatus(DVASPECT_CONTENT, &status);
    // OLE_S_USEREG sends the lookup to the registry's MiscStatus for the class.
    if (hr == OLE_S_USEREG) hr = OleRegGetMiscStatus(clsid, DVASPECT_CONTENT, &status);
    // As containers do: a control that cannot tell has no special needs.
    if (FAILED(hr)) status = 0;
  }
  object_ = object;
  // Only an OLE object has a site to be given.
  if (object_) site_ = ControlSite::Create();
  // With OLEMISC_SETCLIENTSITEFIRST the site is set before InitNew, otherwise after it.
  const bool siteFirst = (status & OLEMISC_SETCLIENTSITEFIRST) != 0;

  if (object_ && siteFirst) SetSite();
  if (persist) {
    // Cleared so a failure's description comes from InitNew itself.
    SetErrorInfo(0, nullptr);
    const HRESULT hr = persist->InitNew();
    if (FAILED(hr)) throw ComFailure(DeviceTexts::kControlNotInitialised, hr);
  }
  if (object_ && !siteFirst) SetSite();
}

void ControlHosting::SetSite() {
  SetErrorInfo(0, nullptr);
  const HRESULT hr = object_->SetClientSite(site_.Get());
  if (FAILED(hr)) throw ComFailure(DeviceTexts::kControlSiteRefused, hr);
  siteSet_ = true;
}

// Closes, then detaches the site only if SetClientSite succeeded, ignoring both results; a second
// call finds no object and only resets. The site lives on while the control still holds a
// reference to it.
void ControlHosting::Close() noexcept {
  if (object_) {
    (void)object_->Close(OLECLOSE_NOSAVE);
    if (siteSet_) (void)object_->SetClientSite(nullptr);
  }
  siteSet_ = false;
  object_.Reset();
  site_.Reset();
}

}  // namespace cephlink
