/*
 * Simulates a cephalostat acquisition control as a COM object built on SimObject. A fixed slot
 * table routes IDispatch, ICDRAcquire and ICephCtrl calls to the functions here. Properties live
 * in one VARIANT per kProperties row; CreateControl seeds them from the [Control] section, and
 * afterwards only Ctrl_Invoke reads or writes them. Most members first ask the hosting state
 * whether the object is ready, log the call, then check for a configured Fail<member> failure
 * before doing their simulated work, so a test sees the call in the log even when it fails.
 * AcquireImage fills a caller-supplied image object and records the outcome that GetImageStatus
 * reports.
 */
#include "Control.h"

#include "CallLog.h"
#include "Config.h"
#include "DataObjects.h"
#include "ErrorInfo.h"
#include "Faults.h"
#include "Hosting.h"
#include "Ids.h"
#include "Object.h"
#include "Picture.h"

#include "platform/Callback.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <new>
#include <optional>
#include <string>

namespace cephsim {
namespace {

using cephlink::GuardCom;
using config::kControl;
using Microsoft::WRL::ComPtr;

// The source name put into every error object this file raises.
constexpr wchar_t kSource[] = L"CDRCeph.CephCtrl";

// One dispatch property: its DISPID, the name that GetIDsOfNames matches without regard to case,
// the VARIANT type that values are stored in and coerced to, and whether a put is allowed.
struct PropertyDef {
  DISPID id;
  const wchar_t* name;
  VARTYPE type;
  bool writable;
  const wchar_t* initial;  // as text; [Control] <name>= replaces it
};

// Row order fixes each property's index into ControlObject::values. PropertyIndex finds a DISPID
// by linear search, so DISPIDs must stay unique.
constexpr PropertyDef kProperties[] = {
    {1001, L"Mode", VT_I2, false, L"1"},
    {1002, L"Modality", VT_BSTR, false, L"CEPH"},
    {1003, L"MenuName", VT_BSTR, false, L"CephSim cephalostat"},
    {1004, L"MenuTakeName", VT_BSTR, false, L"Take cephalogram"},
    {1006, L"ViewSetName", VT_BSTR, false, L"Cephalometric"},
    {1007, L"Icon", VT_DISPATCH, false, nullptr},
    {1008, L"ParentWindow", VT_I4, true, L"0"},
    {1009, L"AutoAcquire", VT_BOOL, true, L"0"},
    {2106, L"Calibrate", VT_BOOL, true, L"1"},
    {2107, L"DarkSub", VT_BOOL, true, L"1"},
    {2109, L"TwelveBitAcquisition", VT_BOOL, true, L"0"},
    {2117, L"AutoAccept", VT_BOOL, true, L"0"},
    {2119, L"SpotRemover", VT_BOOL, true, L"1"},
    {2120, L"InitTimeout", VT_I2, true, L"30"},
    {2125, L"Device", VT_BSTR, true, L"CephSim CS-1"},
    {2126, L"Mapping", VT_UI4, true, L"0"},
    {2127, L"MapAutoThresh", VT_BOOL, true, L"1"},
    {2128, L"MapLowThresh", VT_I2, true, L"0"},
    {2129, L"MapHighThresh", VT_I2, true, L"4095"},
    {2131, L"DeviceDll", VT_BSTR, false, L"cephsim.dll"},
    {2132, L"ApplyPostprocess", VT_I2, true, L"1"},
    {2133, L"AutoResend", VT_BOOL, true, L"0"},
};
constexpr std::size_t kPropertyCount = std::size(kProperties);
// Both DISPIDs must match rows in kProperties, since the code dereferences PropertyIndex on them
// without checking.
constexpr DISPID kDispidParentWindow = 1008;
constexpr DISPID kDispidTwelveBitAcquisition = 2109;

// values holds each property's current value in kProperties order. The destructor clears them,
// freeing any BSTR, so the object owns every value stored there.
struct ControlObject : SimObject {
  ControlObject() {
    for (VARIANT& v : values) VariantInit(&v);
  }
  ~ControlObject() {
    for (VARIANT& v : values) VariantClear(&v);
  }
  ControlObject(const ControlObject&) = delete;
  ControlObject& operator=(const ControlObject&) = delete;

  std::array<VARIANT, kPropertyCount> values;
  LONG imageStatus = 0;  // 0: nothing acquired yet, 1: the last acquisition succeeded
  // hosting carries the lifecycle state that NotReady consults and answers ControlPart's interface
  // lookups.
  HostingParts hosting{this};
};

// Valid only for objects built by CreateControl, whose kind is kControlKind.
ControlObject* Self(SimObject* self) {
  return static_cast<ControlObject*>(self);
}

// Strict mode's answer to a call before InitNew or after Close.
std::optional<HRESULT> NotReady(SimObject* self, const std::wstring& what, REFIID iid) {
  return RefuseUnlessReady(Self(self)->hosting.state, what, iid);
}

std::optional<std::size_t> PropertyIndex(DISPID id) {
  for (std::size_t i = 0; i < kPropertyCount; ++i) {
    if (kProperties[i].id == id) return i;
  }
  return std::nullopt;
}

// The start value of a property: its configured text, else the built-in one;
// a text that does not fit the type falls back to the built-in one.
VARIANT InitialValue(const PropertyDef& p) {
  VARIANT v;
  VariantInit(&v);
  if (p.type == VT_DISPATCH) return v;  // the icon is made afresh at each read
  const std::wstring fallback = p.initial;
  // For example, InitTimeout=abc fails to parse and InitTimeout=40000 lies outside SHORT; both
  // leave the built-in 30.
  const std::wstring text = config::Text(kControl, p.name, fallback);
  long long number = 0;
  bool flag = false;
  switch (p.type) {
    case VT_BOOL:
      // ParseFlag leaves flag untouched when it fails, so the built-in text is parsed in its
      // place.
      if (!config::ParseFlag(text, flag)) config::ParseFlag(fallback, flag);
      V_VT(&v) = VT_BOOL;
      V_BOOL(&v) = flag ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_I2:
      if (!config::ParseInteger(text, number) || number < SHRT_MIN || number > SHRT_MAX) {
        config::ParseInteger(fallback, number);
      }
      V_VT(&v) = VT_I2;
      V_I2(&v) = static_cast<SHORT>(number);
      break;
    case VT_I4:
      // number is long long, so this range check keeps the cast to the 32-bit LONG from cutting
      // bits off.
      if (!config::ParseInteger(text, number) || number < LONG_MIN || number > LONG_MAX) {
        config::ParseInteger(fallback, number);
      }
      V_VT(&v) = VT_I4;
      V_I4(&v) = static_cast<LONG>(number);
      break;
    case VT_UI4:
      if (!config::ParseInteger(text, number) || number < 0 || number > 0xFFFFFFFFll) {
        config::ParseInteger(fallback, number);
      }
      V_VT(&v) = VT_UI4;
      V_UI4(&v) = static_cast<ULONG>(number);
      break;
    default:
      // Every other type here is text: a BSTR copy of the configured string, taken unchanged.
      V_VT(&v) = VT_BSTR;
      V_BSTR(&v) = SysAllocString(text.c_str());
      break;
  }
  return v;
}

// The value as the log shows it: booleans as -1/0, handles in decimal.
std::wstring LogValue(const VARIANT& v) {
  switch (V_VT(&v)) {
    case VT_BOOL:
      return std::to_wstring(V_BOOL(&v));
    case VT_I2:
      return std::to_wstring(V_I2(&v));
    case VT_I4:
      return std::to_wstring(V_I4(&v));
    case VT_UI4:
      return std::to_wstring(V_UI4(&v));
    case VT_BSTR:
      // A null BSTR logs as empty text.
      return V_BSTR(&v) ? std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v))) : std::wstring();
    default:
      return L"?";
  }
}

// Looks up [Control] Fail<member>. When it is set, ReportFailure answers for the member; for
// example, FailAcquireImage=Busy makes AcquireImage fail with the configured code or E_FAIL.
std::optional<HRESULT> MemberFailure(const wchar_t* member, REFIID iid) {
  if (const auto failure = config::FindFailure(kControl, std::wstring(L"Fail") + member)) {
    return ReportFailure(member, *failure, iid, kSource);
  }
  return std::nullopt;
}

// Logs a refused call with its code and returns that code, so argument errors show in the call log
// too.
HRESULT Reject(const std::wstring& what, HRESULT hr) {
  Log(L"reject " + what + L" " + HexCode(hr));
  return hr;
}

// Also sets an error object carrying text and returns SetError's result.
HRESULT RejectWithText(const std::wstring& what, HRESULT hr, REFIID iid, const std::wstring& text) {
  Reject(what, hr);
  return SetError(hr, iid, kSource, text);
}

// ---- IDispatch: the properties ----

HRESULT STDMETHODCALLTYPE Ctrl_GetIDsOfNames(SimObject*, REFIID iid, LPOLESTR* names, UINT count, LCID,
                                             DISPID* ids) noexcept {
  // Every id is set to DISPID_UNKNOWN first, so a failing lookup leaves no stale values. Only
  // names[0] is resolved; for example, "parentwindow" gives 1008.
  return GuardCom([&]() -> HRESULT {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    for (const PropertyDef& p : kProperties) {
      if (names[0] && _wcsicmp(names[0], p.name) == 0) ids[0] = p.id;
    }
    // A property has no named parameters, so any further name is unknown too.
    if (ids[0] == DISPID_UNKNOWN || count > 1) hr = DISP_E_UNKNOWNNAME;
    return hr;
  });
}

// Readiness is checked before the arguments. The log line is written only once the arguments are
// valid, and before any configured FailGet.<name> failure is reported.
HRESULT GetProperty(ControlObject* self, std::size_t index, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep) {
  const PropertyDef& p = kProperties[index];
  const std::wstring what = std::wstring(L"get ") + p.name;
  if (const auto refused = NotReady(self, what, kIidCephCtrl)) return *refused;
  if (params->cArgs != 0) return Reject(what, DISP_E_BADPARAMCOUNT);
  if (params->cNamedArgs != 0) return Reject(what, DISP_E_NONAMEDARGS);
  if (!result) return Reject(what, E_POINTER);
  Log(what);
  if (const auto failure = config::FindFailure(kControl, std::wstring(L"FailGet.") + p.name)) {
    return ReportDispatchFailure(what, *failure, kIidCephCtrl, kSource, excep);
  }
  VariantInit(result);
  // Icon hands out a new 32x32 picture on each read, and the caller receives that reference.
  if (p.type == VT_DISPATCH) {
    IPictureDisp* icon = nullptr;
    const HRESULT hr = CreateCephPicture(PictureKind::Bitmap, 32, 32, &icon);
    if (FAILED(hr)) return hr;
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = icon;
    return S_OK;
  }
  // VariantCopy gives the caller its own copy; a BSTR returned here is the caller's to free, while
  // the stored one stays.
  return VariantCopy(result, &self->values[index]);
}

HRESULT PutProperty(ControlObject* self, std::size_t index, WORD flags, DISPPARAMS* params, EXCEPINFO* excep,
                    UINT* argErr) {
  const PropertyDef& p = kProperties[index];
  const std::wstring what = std::wstring(L"put ") + p.name;
  if (const auto refused = NotReady(self, what, kIidCephCtrl)) return *refused;
  // A put on a read-only property, or a call whose flags lack DISPATCH_PROPERTYPUT (a bare
  // DISPATCH_PROPERTYPUTREF), answers as if the member did not exist.
  if (!p.writable || (flags & DISPATCH_PROPERTYPUT) == 0) return Reject(what, DISP_E_MEMBERNOTFOUND);
  // As a type-library server does: the value must come as the named
  // argument DISPID_PROPERTYPUT.
  if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
    return Reject(what, DISP_E_PARAMNOTOPTIONAL);
  }
  // Exactly one positional argument, the value itself, is allowed.
  if (params->cArgs != 1 || !params->rgvarg) return Reject(what, DISP_E_BADPARAMCOUNT);
  VARIANT value;
  VariantInit(&value);
  // The argument is coerced to the stored type; for example, a VT_I4 1 put to AutoAcquire becomes
  // VARIANT_TRUE. On a mismatch argErr names argument 0, the only one.
  if (FAILED(VariantChangeType(&value, &params->rgvarg[0], 0, p.type))) {
    if (argErr) *argErr = 0;
    return Reject(what, DISP_E_TYPEMISMATCH);
  }
  Log(what + L"=" + LogValue(value));
  if (const auto failure = config::FindFailure(kControl, std::wstring(L"FailPut.") + p.name)) {
    VariantClear(&value);
    return ReportDispatchFailure(what, *failure, kIidCephCtrl, kSource, excep);
  }
  // The old value is freed only after the failure check, so a failed put leaves the property as it
  // was.
  VariantClear(&self->values[index]);
  self->values[index] = value;  // takes over the BSTR
  return S_OK;
}

// Puts are tested before gets, so a call whose flags combine both is treated as a put. A bare
// DISPATCH_METHOD falls through to the final rejection.
HRESULT STDMETHODCALLTYPE Ctrl_Invoke(SimObject* self, DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                      VARIANT* result, EXCEPINFO* excep, UINT* argErr) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const auto index = PropertyIndex(id);
    if (!index) return Reject(L"invoke " + std::to_wstring(id), DISP_E_MEMBERNOTFOUND);
    if (!params) return Reject(L"invoke " + std::to_wstring(id), E_INVALIDARG);
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      return PutProperty(Self(self), *index, flags, params, excep, argErr);
    }
    if (flags & DISPATCH_PROPERTYGET) return GetProperty(Self(self), *index, params, result, excep);
    // A property cannot be called as a method.
    return Reject(L"invoke " + std::to_wstring(id), DISP_E_MEMBERNOTFOUND);
  });
}

// ---- ICDRAcquire (7-25) and ICephCtrl (26-52) members ----

const wchar_t* ViewTypeName(SHORT type, bool shortName) {
  // Only type numbers 0 to 2 have names; TypeName turns any other into "View <n>".
  switch (type) {
    case 0:
      return shortName ? L"LAT" : L"Lateral cephalogram";
    case 1:
      return shortName ? L"PA" : L"Posterior-anterior cephalogram";
    case 2:
      return shortName ? L"CARP" : L"Carpus";
    default:
      return nullptr;
  }
}

// *out is nulled before the readiness check, so a refused call leaves the caller's BSTR null.
HRESULT TypeName(SimObject* self, SHORT type, BSTR* out, const wchar_t* member, bool shortName) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (const auto refused = NotReady(self, member, kIidCDRAcquire)) return *refused;
  Log(std::wstring(L"call ") + member + L" " + std::to_wstring(type));
  if (const auto failed = MemberFailure(member, kIidCDRAcquire)) return *failed;
  const wchar_t* name = ViewTypeName(type, shortName);
  const std::wstring text = name ? name : L"View " + std::to_wstring(type);
  *out = SysAllocString(text.c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE Ctrl_Get_TypeName(SimObject* self, SHORT type, BSTR* out) noexcept {
  return GuardCom([&] { return TypeName(self, type, out, L"Get_TypeName", false); });
}

HRESULT STDMETHODCALLTYPE Ctrl_Get_ShortTypeName(SimObject* self, SHORT type, BSTR* out) noexcept {
  return GuardCom([&] { return TypeName(self, type, out, L"Get_ShortTypeName", true); });
}

HRESULT STDMETHODCALLTYPE Ctrl_Get_ViewTypeIcon(SimObject* self, SHORT type, IPictureDisp** out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (const auto refused = NotReady(self, L"Get_ViewTypeIcon", kIidCDRAcquire)) return *refused;
    if (!out) return E_POINTER;
    *out = nullptr;
    Log(L"call Get_ViewTypeIcon " + std::to_wstring(type));
    if (const auto failed = MemberFailure(L"Get_ViewTypeIcon", kIidCDRAcquire)) return *failed;
    return CreateCephPicture(PictureKind::Bitmap, 32, 32, out);
  });
}

HRESULT STDMETHODCALLTYPE Ctrl_IsDriverLoaded(SimObject* self, VARIANT_BOOL* out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (const auto refused = NotReady(self, L"IsDriverLoaded", kIidCDRAcquire)) return *refused;
    if (!out) return E_POINTER;
    Log(L"call IsDriverLoaded");
    if (const auto failed = MemberFailure(L"IsDriverLoaded", kIidCDRAcquire)) return *failed;
    *out = config::Flag(kControl, L"DriverLoaded", true) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

// Shows nothing; the log entry and any configured failure are all that a caller can observe.
HRESULT STDMETHODCALLTYPE Ctrl_DisplayHardwareInfo(SimObject* self) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (const auto refused = NotReady(self, L"DisplayHardwareInfo", kIidCDRAcquire)) return *refused;
    Log(L"call DisplayHardwareInfo");
    if (const auto failed = MemberFailure(L"DisplayHardwareInfo", kIidCDRAcquire)) return *failed;
    return S_OK;
  });
}

// A real acquisition runs a modal loop; so does the simulated wait, so the
// caller's windows keep painting and its input can arrive meanwhile.
void PumpMessagesFor(DWORD milliseconds) {
  // The deadline is fixed at the start, so the whole wait lasts the asked time however many
  // messages arrive. MWMO_INPUTAVAILABLE also wakes the wait for input that is already queued, not
  // only for new input.
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // A modal loop hands WM_QUIT on to the outer loop and ends.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

HRESULT STDMETHODCALLTYPE Ctrl_AcquireImage(SimObject* self, IDispatch* image, IDispatch* viewSetItem) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (const auto refused = NotReady(self, L"AcquireImage", kIidCDRAcquire)) return *refused;
    Log(L"call AcquireImage");
    if (!image || !viewSetItem) {
      return RejectWithText(L"AcquireImage", E_POINTER, kIidCDRAcquire,
                            L"CephSim: AcquireImage needs an image object and a view-set item");
    }
    // The caller may release everything from inside the wait below.
    KeepAlive keepSelf(self);
    ComPtr<IUnknown> target;
    // Only objects answering kIidImageInternal can be filled; anything else is refused with
    // E_INVALIDARG and an explaining text.
    if (FAILED(image->QueryInterface(kIidImageInternal, reinterpret_cast<void**>(target.GetAddressOf())))) {
      return RejectWithText(L"AcquireImage", E_INVALIDARG, kIidCDRAcquire,
                            L"CephSim: pImage is not an image object of CDRData.CDRDataFactory");
    }
    ComPtr<IUnknown> item;
    if (FAILED(viewSetItem->QueryInterface(kIidViewSetItem, reinterpret_cast<void**>(item.GetAddressOf())))) {
      return RejectWithText(L"AcquireImage", E_INVALIDARG, kIidCDRAcquire,
                            L"CephSim: pViewSetItem is not a CDRData.CDRViewSetItem");
    }
    const long long delay = config::Integer(kControl, L"AcquireDelayMs", 0);
    // The cap of 600000 ms keeps the DWORD cast from wrapping; for example, AcquireDelayMs=2000
    // pumps messages for two seconds before the image is filled.
    if (delay > 0) PumpMessagesFor(static_cast<DWORD>(std::min<long long>(delay, 600000)));
    // Order matters to tests: the crash point comes after the wait, then the configured failure.
    // That failure resets imageStatus to 0, so GetImageStatus then reports the failed acquisition.
    CrashIfAsked(kControl, L"CrashAcquireImage");
    if (const auto failed = MemberFailure(L"AcquireImage", kIidCDRAcquire)) {
      Self(self)->imageStatus = 0;
      return *failed;
    }
    const ImageSize size = ConfiguredImageSize();
    // imageStatus becomes 1 only after FillImage has written the caller's image.
    FillImage(target.Get(), size);
    Self(self)->imageStatus = 1;
    // The device, or the operator in the vendor's dialog, may switch the
    // mode while the picture is taken.
    if (config::Flag(kControl, L"FlipTwelveBitInAcquire", false)) {
      VARIANT& twelveBit = Self(self)->values[*PropertyIndex(kDispidTwelveBitAcquisition)];
      // The value is always VARIANT_TRUE or VARIANT_FALSE, so any non-zero counts as set and the
      // flip stores one of the two.
      V_BOOL(&twelveBit) = V_BOOL(&twelveBit) ? VARIANT_FALSE : VARIANT_TRUE;
      Log(std::wstring(L"flip TwelveBitAcquisition=") + (V_BOOL(&twelveBit) ? L"-1" : L"0"));
    }
    Log(L"done AcquireImage " + std::to_wstring(size.width) + L"x" + std::to_wstring(size.height));
    return S_OK;
  });
}

// Reports 0 until an acquisition succeeds, and 0 again after a later one fails.
HRESULT STDMETHODCALLTYPE Ctrl_GetImageStatus(SimObject* self, LONG* out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (const auto refused = NotReady(self, L"GetImageStatus", kIidCDRAcquire)) return *refused;
    if (!out) return E_POINTER;
    Log(L"call GetImageStatus");
    if (const auto failed = MemberFailure(L"GetImageStatus", kIidCDRAcquire)) return *failed;
    *out = Self(self)->imageStatus;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE Ctrl_EditViewSet(SimObject* self, IDispatch* viewSet, VARIANT_BOOL flipped,
                                           VARIANT_BOOL* out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (const auto refused = NotReady(self, L"EditViewSet", kIidCDRAcquire)) return *refused;
    if (!out) return E_POINTER;
    *out = VARIANT_FALSE;
    Log(L"call EditViewSet " + std::to_wstring(flipped));
    if (const auto failed = MemberFailure(L"EditViewSet", kIidCDRAcquire)) return *failed;
    // viewSet is checked only after the failure lookup, so a configured failure takes precedence
    // over a null view set.
    if (!viewSet) return E_POINTER;
    return S_OK;  // nothing edited
  });
}

// ParentWindow stores a signed 32-bit number, and sign-extending it rebuilds the handle; -2
// becomes 0xFFFFFFFFFFFFFFFE in a 64-bit process. A zero or stale handle gives the thread's active
// window instead.
HWND DialogOwner(ControlObject* self) {
  const auto index = PropertyIndex(kDispidParentWindow);
  // Handles are 32-bit values, sign-extended in 64-bit processes.
  const HWND parent = reinterpret_cast<HWND>(static_cast<LONG_PTR>(V_I4(&self->values[*index])));
  return parent && IsWindow(parent) ? parent : GetActiveWindow();
}

// The steps run in a fixed order: crash point, host allocation failure, configured failure, then
// the modal box. KeepAlive holds the object while the box's loop runs, because the caller may
// release it during that loop.
HRESULT STDMETHODCALLTYPE Ctrl_ShowPropertiesDialog(SimObject* self) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (const auto refused = NotReady(self, L"ShowPropertiesDialog", kIidCDRAcquire)) return *refused;
    Log(L"call ShowPropertiesDialog");
    CrashIfAsked(kControl, L"CrashShowPropertiesDialog");
    FailHostAllocationIfAsked(L"FailHostAllocationInShowPropertiesDialog");
    if (const auto failed = MemberFailure(L"ShowPropertiesDialog", kIidCDRAcquire)) return *failed;
    KeepAlive keepSelf(self);
    MessageBoxW(DialogOwner(Self(self)), L"Simulated cephalostat settings", L"CephSim settings", MB_OK);
    Log(L"done ShowPropertiesDialog");
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE Ctrl_ScannerLabel(SimObject* self, BSTR* out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (const auto refused = NotReady(self, L"ScannerLabel", kIidCephCtrl)) return *refused;
    if (!out) return E_POINTER;
    *out = nullptr;
    Log(L"call ScannerLabel");
    if (const auto failed = MemberFailure(L"ScannerLabel", kIidCephCtrl)) return *failed;
    *out = SysAllocString(config::Text(kControl, L"ScannerLabel", L"CephSim CS-1").c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}

// Starts from NotImplementedTable and FillIDispatch, then overrides slots 5 and 6 and the
// implemented members; slot 38 lies in ICephCtrl's range, which begins at 26. Every other slot
// keeps the entry those two helpers gave it.
const std::array<Slot, kControlSlotCount> kControlVtbl = [] {
  auto t = NotImplementedTable<kControlSlotCount>();
  FillIDispatch(t);
  t[5] = ToSlot(&Ctrl_GetIDsOfNames);
  t[6] = ToSlot(&Ctrl_Invoke);
  t[11] = ToSlot(&Ctrl_Get_TypeName);
  t[18] = ToSlot(&Ctrl_Get_ViewTypeIcon);
  t[19] = ToSlot(&Ctrl_Get_ShortTypeName);
  t[20] = ToSlot(&Ctrl_IsDriverLoaded);
  t[21] = ToSlot(&Ctrl_DisplayHardwareInfo);
  t[22] = ToSlot(&Ctrl_AcquireImage);
  t[23] = ToSlot(&Ctrl_GetImageStatus);
  t[24] = ToSlot(&Ctrl_EditViewSet);
  t[25] = ToSlot(&Ctrl_ShowPropertiesDialog);
  t[38] = ToSlot(&Ctrl_ScannerLabel);
  return t;
}();
static_assert(std::tuple_size_v<decltype(kControlVtbl)> == 53, "IDispatch 7 + ICDRAcquire 19 + ICephCtrl 27");

// The object itself answers these three IIDs; the hosting interfaces are found separately through
// ControlPart.
bool ControlAnswers(const SimObject*, REFIID iid) {
  return IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, kIidCDRAcquire) || IsEqualIID(iid, kIidCephCtrl);
}

constexpr const IID* kControlErrorIids[] = {&kIidCDRAcquire, &kIidCephCtrl, &IID_IDispatch, nullptr};

void* ControlPart(SimObject* self, REFIID iid) {
  return Self(self)->hosting.Find(iid);
}

// A configured crash fires before the ControlObject is destroyed.
void DestroyControl(SimObject* self) {
  CrashIfAsked(kControl, L"CrashRelease");
  DestroyAs<ControlObject>(self);
}

const ObjectKind kControlKind = {L"Control", &ControlAnswers, kControlErrorIids, &DestroyControl, &ControlPart};

}  // namespace

// Every property is seeded from the config file here, once per object. A later change to the file
// therefore reaches existing controls only through members that read the config on each call.
HRESULT CreateControl(REFIID iid, void** out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A configured FailCreate refuses before any object is allocated.
    if (const auto failure = config::FindFailure(kControl, L"FailCreate")) {
      return ReportFailure(L"create Control", *failure, IID_IClassFactory, kSource);
    }
    auto* control = new (std::nothrow) ControlObject();
    if (!control) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < kPropertyCount; ++i) control->values[i] = InitialValue(kProperties[i]);
    InitObject(control, kControlVtbl.data(), &kControlKind);
    const HRESULT hr = Object_QueryInterface(control, iid, out);
    Object_Release(control);
    FailHostAllocationIfAsked(L"FailHostAllocationInCreate");
    return hr;
  });
}

}  // namespace cephsim
