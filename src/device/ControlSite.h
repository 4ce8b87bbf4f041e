// The client site through which the cephalostat control sees its container:
// IOleClientSite, and IDispatch for the ambient properties. The control is
// placed on no window and sends no events, so the site has no in-place or
// control-site side.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include "platform/Com.h"

namespace cephlink {

// The name the site gives as DISPID_AMBIENT_DISPLAYNAME: the main window's
// field that holds the control.
inline constexpr wchar_t kControlDisplayName[] = L"acq";

class ControlSite final : public IOleClientSite, public IDispatch {
 public:
  // A new site with one reference, owned by the returned pointer.
  [[nodiscard]] static ComPtr<ControlSite> Create();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;

  // IOleClientSite: nothing is saved, named or shown; there is no container
  // object behind the site.
  HRESULT STDMETHODCALLTYPE SaveObject() noexcept override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** out) noexcept override;
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) noexcept override;
  HRESULT STDMETHODCALLTYPE ShowObject() noexcept override;
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) noexcept override;
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() noexcept override;

  // IDispatch: the ambient properties by DISPID, read-only. No type
  // information and no names: controls ask by their standard DISPIDs.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) noexcept override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) noexcept override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) noexcept override;

 private:
  ControlSite() = default;
  ~ControlSite() = default;

  LONG refs_ = 1;
};

// Hosts a control as an OLE container does, though on no window: reads its
// status bits, gives it the site before or after IPersistStreamInit::InitNew
// as OLEMISC_SETCLIENTSITEFIRST asks, and at the end closes it and takes the
// site back, so that the last release finds it detached. A control without
// IOleObject or IPersistStreamInit skips the steps of the one it lacks and is
// used as a bare automation object.
class ControlHosting {
 public:
  ControlHosting() = default;
  ~ControlHosting() { Close(); }
  ControlHosting(const ControlHosting&) = delete;
  ControlHosting& operator=(const ControlHosting&) = delete;

  // Throws Error when the control refuses the site or its initialisation.
  void Host(IUnknown* control, REFCLSID clsid);
  // IOleObject::Close(OLECLOSE_NOSAVE), then SetClientSite(nullptr);
  // failures ignored. Does nothing the second time.
  void Close() noexcept;

 private:
  void SetSite();

  ComPtr<IOleObject> object_;
  ComPtr<ControlSite> site_;
  bool siteSet_ = false;
};

// The value of one ambient property as the site answers it, or
// DISP_E_MEMBERNOTFOUND for one the site does not answer. *value must be
// empty (VT_EMPTY); on success the caller owns what it holds.
[[nodiscard]] HRESULT AmbientProperty(DISPID id, VARIANT* value);

}  // namespace cephlink
