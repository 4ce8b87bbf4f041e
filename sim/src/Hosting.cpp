/*
 * Implements the control's OLE hosting interfaces, IOleObject and IPersistStreamInit, over one
 * shared HostingState. SetClientSite stores the site, InitNew marks the control initialised and
 * Close marks it closed. In strict mode RefuseUnlessReady lets other members refuse calls before
 * InitNew or after Close. Settings read when HostingParts is built decide whether the interfaces
 * are offered at all, whether strict checks apply and whether OLEMISC_SETCLIENTSITEFIRST is
 * advertised and enforced. Most IOleObject members answer E_NOTIMPL.
 */
#include "Hosting.h"

#include "CallLog.h"
#include "Config.h"
#include "ErrorInfo.h"
#include "Ids.h"

#include "platform/Callback.h"
#include "platform/Com.h"

#include <olectl.h>

namespace cephsim {

using cephlink::GuardCom;

namespace {

constexpr wchar_t kSource[] = L"CDRCeph.CephCtrl";

// Logs the rejection and returns E_UNEXPECTED with the reason as the error description.
HRESULT Refuse(const std::wstring& what, REFIID iid, const wchar_t* why) {
  Log(L"reject " + what + L" " + HexCode(E_UNEXPECTED));
  return SetError(E_UNEXPECTED, iid, kSource, std::wstring(why));
}

// What a control does with a new site: asks it whether this is run time.
void ReadUserMode(IOleClientSite* site) {
  // The result is only logged. A missing IDispatch, a failed Invoke or a failed conversion logs
  // that HRESULT instead.
  Microsoft::WRL::ComPtr<IDispatch> ambient;
  HRESULT hr = site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ambient.GetAddressOf()));
  cephlink::Variant value;
  if (SUCCEEDED(hr)) {
    DISPPARAMS none{};
    hr = ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                         value.put(), nullptr, nullptr);
  }
  // Converted in place to VT_BOOL, so true is logged as -1 (VARIANT_TRUE).
  if (SUCCEEDED(hr)) hr = VariantChangeType(value.get(), value.get(), 0, VT_BOOL);
  Log(SUCCEEDED(hr) ? L"ambient USERMODE=" + std::to_wstring(V_BOOL(value.get())) : L"ambient USERMODE " + HexCode(hr));
}

}  // namespace

// Outside strict mode this never refuses. In strict mode the missing InitNew is reported before a
// Close.
std::optional<HRESULT> RefuseUnlessReady(const HostingState& state, const std::wstring& what, REFIID iid) {
  if (!state.strict) return std::nullopt;
  if (!state.initialised)
    return Refuse(what, iid, L"CephSim: the control has not been initialised (IPersistStreamInit::InitNew)");
  if (state.closed) return Refuse(what, iid, L"CephSim: the control has been closed (IOleObject::Close)");
  return std::nullopt;
}

// ---- IOleObject ----

HRESULT OleObjectPart::SetClientSite(IOleClientSite* site) noexcept {
  return GuardCom([&]() -> HRESULT {
    const std::wstring what = L"IOleObject::SetClientSite";
    Log(what + L" site=" + (site ? L"1" : L"0"));
    // FailSetClientSite applies only to a non-null site, so a host detaching with null always
    // succeeds.
    if (const auto failure = config::FindFailure(config::kControl, L"FailSetClientSite"); failure && site)
      return ReportFailure(what, *failure, IID_IOleObject, kSource);
    state_->site = site;
    if (site) ReadUserMode(site);
    return S_OK;
  });
}

HRESULT OleObjectPart::GetClientSite(IOleClientSite** out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (!out) return E_POINTER;
    Log(L"IOleObject::GetClientSite");
    *out = state_->site.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
  });
}

HRESULT OleObjectPart::Close(DWORD saveOption) noexcept {
  return GuardCom([&] {
    Log(L"IOleObject::Close " + std::to_wstring(saveOption));
    // The flag is never cleared, and saveOption is only logged.
    state_->closed = true;
    return S_OK;
  });
}

HRESULT OleObjectPart::GetMiscStatus(DWORD aspect, DWORD* status) noexcept {
  return GuardCom([&]() -> HRESULT {
    Log(L"IOleObject::GetMiscStatus " + std::to_wstring(aspect));
    if (!status) return E_POINTER;
    // Placed on no window, the control has nothing to show at run time.
    *status = OLEMISC_INVISIBLEATRUNTIME | (state_->siteFirst ? OLEMISC_SETCLIENTSITEFIRST : 0);
    return S_OK;
  });
}

// A control that is never placed or embedded has no use for these.
HRESULT OleObjectPart::SetHostNames(LPCOLESTR, LPCOLESTR) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT OleObjectPart::SetMoniker(DWORD, IMoniker*) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT OleObjectPart::GetMoniker(DWORD, DWORD, IMoniker** out) noexcept {
  // Out parameters are nulled before E_NOTIMPL, so callers never see stale pointers.
  return GuardCom([&] {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  });
}
HRESULT OleObjectPart::InitFromData(IDataObject*, WINBOOL, DWORD) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT OleObjectPart::GetClipboardData(DWORD, IDataObject** out) noexcept {
  return GuardCom([&] {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  });
}
HRESULT OleObjectPart::DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT OleObjectPart::EnumVerbs(IEnumOLEVERB** out) noexcept {
  return GuardCom([&] {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  });
}
HRESULT OleObjectPart::Update() noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT OleObjectPart::IsUpToDate() noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT OleObjectPart::GetUserClassID(CLSID*) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT OleObjectPart::GetUserType(DWORD, LPOLESTR* out) noexcept {
  return GuardCom([&] {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  });
}
HRESULT OleObjectPart::SetExtent(DWORD, SIZEL*) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT OleObjectPart::GetExtent(DWORD, SIZEL*) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT OleObjectPart::Advise(IAdviseSink*, DWORD* connection) noexcept {
  return GuardCom([&] {
    if (connection) *connection = 0;
    return E_NOTIMPL;
  });
}
HRESULT OleObjectPart::Unadvise(DWORD) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT OleObjectPart::EnumAdvise(IEnumSTATDATA** out) noexcept {
  return GuardCom([&] {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  });
}
HRESULT OleObjectPart::SetColorScheme(LOGPALETTE*) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}

// ---- IPersistStreamInit ----

HRESULT PersistPart::GetClassID(CLSID* out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (!out) return E_POINTER;
    *out = kClsidCephCtrl;
    return S_OK;
  });
}

HRESULT PersistPart::IsDirty() noexcept {
  return GuardCom([&] { return S_FALSE; });  // nothing to save, ever
}
HRESULT PersistPart::Load(LPSTREAM) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT PersistPart::Save(LPSTREAM, WINBOOL) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}
HRESULT PersistPart::GetSizeMax(ULARGE_INTEGER*) noexcept {
  return GuardCom([&] { return E_NOTIMPL; });
}

// A second InitNew is refused even outside strict mode. The site-first check applies only when
// both strict mode and SetClientSiteFirst are on.
HRESULT PersistPart::InitNew() noexcept {
  return GuardCom([&]() -> HRESULT {
    const std::wstring what = L"IPersistStreamInit::InitNew";
    // As IPersistStreamInit asks: an object initialises once.
    if (state_->initialised)
      return Refuse(what, IID_IPersistStreamInit, L"CephSim: the control is initialised already");
    if (state_->strict && state_->siteFirst && !state_->site)
      return Refuse(what, IID_IPersistStreamInit,
                    L"CephSim: OLEMISC_SETCLIENTSITEFIRST: the client site must come before InitNew");
    Log(what);
    if (const auto failure = config::FindFailure(config::kControl, L"FailInitNew"))
      return ReportFailure(what, *failure, IID_IPersistStreamInit, kSource);
    // A configured FailInitNew returns before this line, so initialised stays false and a later
    // InitNew can still succeed.
    state_->initialised = true;
    return S_OK;
  });
}

// ---- the parts together ----

HostingParts::HostingParts(SimObject* owner) : ole(owner, &state), persist(owner, &state) {
  state.offered = !config::Flag(config::kControl, L"NoOleInterfaces", false);
  // Strict mode needs the interfaces to be offered. Without them InitNew could never run, and
  // every checked call would be refused.
  state.strict = state.offered && config::Flag(config::kControl, L"Strict", false);
  state.siteFirst = config::Flag(config::kControl, L"SetClientSiteFirst", false);
}

// IPersist maps to the same persist part as IPersistStreamInit. With NoOleInterfaces set, nothing
// here is found.
void* HostingParts::Find(REFIID iid) noexcept {
  if (!state.offered) return nullptr;
  if (IsEqualIID(iid, IID_IOleObject)) return static_cast<IOleObject*>(&ole);
  if (IsEqualIID(iid, IID_IPersistStreamInit) || IsEqualIID(iid, IID_IPersist))
    return static_cast<IPersistStreamInit*>(&persist);
  return nullptr;
}

}  // namespace cephsim
