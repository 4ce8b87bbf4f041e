// What makes the simulated control an OLE control: IOleObject and
// IPersistStreamInit beside its own function table, and the strict mode in
// which it refuses everything until a container has initialised it, as the
// strictest real controls do.
#pragma once

#include "Object.h"

#include <windows.h>
#include <ocidl.h>
#include <oleidl.h>
#include <wrl/client.h>

#include <optional>
#include <string>

#include "platform/Callback.h"

namespace cephsim {

// Fixed when the control is made, from [Control] NoOleInterfaces, Strict and
// SetClientSiteFirst.
struct HostingState {
  bool offered = true;     // answers IOleObject and IPersistStreamInit
  bool strict = false;     // E_UNEXPECTED before InitNew and after Close
  bool siteFirst = false;  // GetMiscStatus reports OLEMISC_SETCLIENTSITEFIRST
  bool initialised = false;
  bool closed = false;
  Microsoft::WRL::ComPtr<IOleClientSite> site;
};

// In strict mode, before InitNew or after Close: logs "reject <what>
// 0x8000FFFF", sets the error object and gives E_UNEXPECTED. Otherwise nothing.
std::optional<HRESULT> RefuseUnlessReady(const HostingState& state, const std::wstring& what, REFIID iid);

// One more interface of the control, with a pointer of its own: its
// identity and its references are the control's.
template <typename Interface>
class HostingPart : public Interface {
 public:
  HostingPart(SimObject* owner, HostingState* state) noexcept : owner_(owner), state_(state) {}
  HostingPart(const HostingPart&) = delete;
  HostingPart& operator=(const HostingPart&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    return Object_QueryInterface(owner_, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    return cephlink::Guarded<ULONG>(0, [&] { return Object_AddRef(owner_); });
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    return cephlink::Guarded<ULONG>(0, [&] { return Object_Release(owner_); });
  }

 protected:
  SimObject* owner_;
  HostingState* state_;
};

class OleObjectPart final : public HostingPart<IOleObject> {
 public:
  using HostingPart::HostingPart;

  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) noexcept override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** out) noexcept override;
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR app, LPCOLESTR object) noexcept override;
  HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) noexcept override;
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) noexcept override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** out) noexcept override;
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, WINBOOL creation, DWORD reserved) noexcept override;
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** out) noexcept override;
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent,
                                   LPCRECT rect) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** out) noexcept override;
  HRESULT STDMETHODCALLTYPE Update() noexcept override;
  HRESULT STDMETHODCALLTYPE IsUpToDate() noexcept override;
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* out) noexcept override;
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* out) noexcept override;
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) noexcept override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) noexcept override;
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** out) noexcept override;
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) noexcept override;
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* palette) noexcept override;
};

class PersistPart final : public HostingPart<IPersistStreamInit> {
 public:
  using HostingPart::HostingPart;

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) noexcept override;
  HRESULT STDMETHODCALLTYPE IsDirty() noexcept override;
  HRESULT STDMETHODCALLTYPE Load(LPSTREAM stream) noexcept override;
  HRESULT STDMETHODCALLTYPE Save(LPSTREAM stream, WINBOOL clearDirty) noexcept override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) noexcept override;
  HRESULT STDMETHODCALLTYPE InitNew() noexcept override;
};

// The hosting side of one control: its state, read from the settings, and
// the two interfaces it answers with pointers of their own.
struct HostingParts {
  explicit HostingParts(SimObject* owner);
  HostingParts(const HostingParts&) = delete;
  HostingParts& operator=(const HostingParts&) = delete;

  // The pointer for IOleObject or IPersistStreamInit, not yet AddRef'd;
  // nullptr for other ids or when the interfaces are not offered.
  void* Find(REFIID iid) noexcept;

  HostingState state;
  OleObjectPart ole;
  PersistPart persist;
};

}  // namespace cephsim
