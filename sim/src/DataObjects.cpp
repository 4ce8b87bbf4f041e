/*
 * Builds the simulated data objects as hand-made COM objects. Each kind has a fixed slot table,
 * whose unfilled entries come from NotImplementedTable, and an ObjectKind that says which
 * interfaces it answers and how it is destroyed. The factory makes image objects through slot 10.
 * An image starts empty and serves its picture (slot 7) and DICOM (slot 83) calls only after
 * FillImage has marked it acquired with a size, normally the one from ConfiguredImageSize.
 * CreateDataFactory and CreateViewSetItem both go through CreateDataObject, which applies the
 * settings, builds the object and hands it out through QueryInterface.
 */
#include "DataObjects.h"

#include "CallLog.h"
#include "Config.h"
#include "Dicom.h"
#include "ErrorInfo.h"
#include "Faults.h"
#include "Ids.h"
#include "Object.h"
#include "Picture.h"
#include "SyntheticImage.h"

#include "platform/Callback.h"
#include "platform/Handles.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

namespace cephsim {
namespace {

using cephlink::GuardCom;

// Each kind's source string, put into the error objects its members set.
constexpr wchar_t kFactorySource[] = L"CDRData.CDRDataFactory";
constexpr wchar_t kImageSource[] = L"CDRData.Image";
constexpr wchar_t kViewSetItemSource[] = L"CDRData.CDRViewSetItem";

constexpr int kDefaultWidth = 2000;
constexpr int kDefaultHeight = 2500;
constexpr int kMaxSide = 20000;  // keeps a mistyped size from eating the memory

// Converts in two passes: the first call, given no buffer, returns the byte count, and the second
// fills a string of exactly that size. Empty input returns at once, because the API reports a
// zero-length conversion as a failure.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Lays the GUID fields out most significant byte first, so that UidFromUuid sees the 16 bytes in
// network order. For example, Data1 = 0x12345678 fills bytes 0 to 3 with 12 34 56 78.
std::string NewUid() {
  GUID guid{};
  CoCreateGuid(&guid);
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(guid.Data1 >> (24 - 8 * i));
  bytes[4] = static_cast<std::uint8_t>(guid.Data2 >> 8);
  bytes[5] = static_cast<std::uint8_t>(guid.Data2);
  bytes[6] = static_cast<std::uint8_t>(guid.Data3 >> 8);
  bytes[7] = static_cast<std::uint8_t>(guid.Data3);
  std::copy(std::begin(guid.Data4), std::end(guid.Data4), bytes.begin() + 8);
  return UidFromUuid(bytes);
}

// An empty result means nothing is configured and the caller goes on. Otherwise the failure is
// logged, the error object is set through ReportFailure, and its HRESULT is returned for the slot
// to answer.
std::optional<HRESULT> SlotFailure(const wchar_t* section, const wchar_t* key, const std::wstring& what, REFIID iid,
                                   const wchar_t* source) {
  if (const auto failure = config::FindFailure(section, key)) return ReportFailure(what, *failure, iid, source);
  return std::nullopt;
}

// ---- the image object ----

struct ImageObject : SimObject {
  // Stays false until FillImage runs; slots 7 and 83 refuse with E_FAIL while it is false.
  bool acquired = false;
  // Stays 0 by 0 until FillImage; it sets the picture size and the DICOM rows and columns.
  ImageSize size{0, 0};
  // Study and series UIDs are fixed when the object is made, so every DICOM file written from one
  // image shares them, while each write gets a fresh SOP instance UID.
  std::string studyUid = NewUid();
  std::string seriesUid = NewUid();
};

// An unchecked static_cast, so it is only valid for objects built with kImageKind.
ImageObject* AsImage(SimObject* self) {
  return static_cast<ImageObject*>(self);
}

// "[Image] WaitSlot76=2:8000": the second call of slot 76 in the process
// takes 8 s before it answers, as a vendor's call that is slow to return,
// without handling the caller's messages. Counted as CrashSlot<n> is.
void WaitIfConfigured(std::size_t slot) {
  // The counter advances on every call, whether or not a wait is configured, so "2" always means
  // the second call of that slot.
  const std::wstring key = L"WaitSlot" + std::to_wstring(slot);
  const long call = NextCall(key.c_str());
  const std::wstring value = config::Text(config::kImage, key, L"");
  // For "2:8000", the colon is at index 1, wanted is 2 and ms is 8000. A missing colon, a part
  // that is not a number, another call number or a non-positive time each return without waiting.
  const std::size_t colon = value.find(L':');
  long long wanted = 0, ms = 0;
  if (colon == std::wstring::npos || !config::ParseInteger(value.substr(0, colon), wanted) ||
      !config::ParseInteger(value.substr(colon + 1), ms) || wanted != call || ms <= 0)
    return;
  Log(L"wait Image." + std::to_wstring(slot) + L" call " + std::to_wstring(call) + L" " + std::to_wstring(ms));
  // The wait is capped at 600000 ms, whatever the setting asks.
  Sleep(static_cast<DWORD>(std::min<long long>(ms, 600000)));
}

// Logs the rejection and returns E_FAIL with an error description for the image interface.
HRESULT NotAcquired(const std::wstring& what) {
  Log(L"reject " + what + L" " + HexCode(E_FAIL));
  return SetError(E_FAIL, kIidImage, kImageSource, std::wstring(L"CephSim: the image object holds no acquired image"));
}

// [Image] Picture picks the result, compared without regard to case. "none" succeeds with a null
// picture. "nopicture-interface" passes a bitmap picture through WrapPictureDispatchOnly. Any
// other value fails with E_INVALIDARG. *out is nulled first, so every later failure leaves it
// null.
HRESULT STDMETHODCALLTYPE Image_GetPicture(SimObject* self, IPictureDisp** out) noexcept {
  return GuardCom([&]() -> HRESULT {
    Log(L"call Image.7");
    WaitIfConfigured(7);
    CrashIfAsked(config::kImage, L"CrashSlot7");
    if (!out) return E_POINTER;
    *out = nullptr;
    if (const auto failed = SlotFailure(config::kImage, L"FailSlot7", L"Image.7", kIidImage, kImageSource)) {
      return *failed;
    }
    ImageObject* image = AsImage(self);
    if (!image->acquired) return NotAcquired(L"Image.7");
    const std::wstring kind = config::Text(config::kImage, L"Picture", L"bitmap");
    const int w = image->size.width;
    const int h = image->size.height;
    if (_wcsicmp(kind.c_str(), L"bitmap") == 0) return CreateCephPicture(PictureKind::Bitmap, w, h, out);
    if (_wcsicmp(kind.c_str(), L"emf") == 0) return CreateCephPicture(PictureKind::Metafile, w, h, out);
    if (_wcsicmp(kind.c_str(), L"none") == 0) return S_OK;
    if (_wcsicmp(kind.c_str(), L"nopicture-interface") == 0) {
      Microsoft::WRL::ComPtr<IPictureDisp> real;
      const HRESULT hr = CreateCephPicture(PictureKind::Bitmap, w, h, real.GetAddressOf());
      if (FAILED(hr)) return hr;
      return WrapPictureDispatchOnly(real.Get(), out);
    }
    return SetError(E_INVALIDARG, kIidImage, kImageSource,
                    L"CephSim: [Image] Picture=" + kind + L" is none of bitmap, emf, none, nopicture-interface");
  });
}

// Does nothing beyond the configured wait, crash and failure, and otherwise answers S_OK.
HRESULT STDMETHODCALLTYPE Image_Slot76(SimObject*) noexcept {
  return GuardCom([&]() -> HRESULT {
    Log(L"call Image.76");
    WaitIfConfigured(76);
    CrashIfAsked(config::kImage, L"CrashSlot76");
    if (const auto failed = SlotFailure(config::kImage, L"FailSlot76", L"Image.76", kIidImage, kImageSource)) {
      return *failed;
    }
    return S_OK;
  });
}

// Opened with no sharing, and CREATE_ALWAYS replaces any existing file.
HRESULT WriteWholeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  cephlink::UniqueFile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return HRESULT_FROM_WIN32(GetLastError());
  DWORD error = ERROR_SUCCESS;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Writes at most 1 MiB (1048576 bytes) per call, since WriteFile takes a DWORD count. A
    // 10,000,000-byte file therefore takes 10 calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    // A call that writes zero bytes counts as a failure, so the loop cannot spin. If GetLastError
    // then reports success, ERROR_WRITE_FAULT is used instead.
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      error = GetLastError();
      if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
      break;
    }
    done += written;
  }
  // The handle is closed before the delete, because a file opened without sharing cannot be
  // deleted while its handle is open.
  file.reset();
  if (error != ERROR_SUCCESS) {
    // Either a whole file or none: a partial DICOM file would be a trap.
    DeleteFileW(path.c_str());
    return HRESULT_FROM_WIN32(error);
  }
  return S_OK;
}

// The path is read with SysStringLen, and a null BSTR becomes an empty path, which is rejected
// with E_INVALIDARG once the acquired check has passed.
HRESULT STDMETHODCALLTYPE Image_WriteDicom(SimObject* self, BSTR path, LONG* result) noexcept {
  return GuardCom([&]() -> HRESULT {
    const std::wstring target = path ? std::wstring(path, SysStringLen(path)) : std::wstring();
    Log(L"call Image.83 " + target);
    WaitIfConfigured(83);
    CrashIfAsked(config::kImage, L"CrashSlot83");
    if (!result) return E_POINTER;
    *result = 0;
    if (const auto failed = SlotFailure(config::kImage, L"FailSlot83", L"Image.83", kIidImage, kImageSource)) {
      return *failed;
    }
    ImageObject* image = AsImage(self);
    if (!image->acquired) return NotAcquired(L"Image.83");
    if (target.empty()) {
      return SetError(E_INVALIDARG, kIidImage, kImageSource, std::wstring(L"CephSim: no target path"));
    }
    DicomImage dicom;
    dicom.rows = image->size.height;
    dicom.columns = image->size.width;
    dicom.sopInstanceUid = NewUid();
    dicom.studyInstanceUid = image->studyUid;
    dicom.seriesInstanceUid = image->seriesUid;
    // The result is "PX" only when the setting says PX in any letter case; every other value gives
    // "DX".
    dicom.modality = _wcsicmp(config::Text(config::kImage, L"Modality", L"DX").c_str(), L"PX") == 0 ? "PX" : "DX";
    dicom.patientName = Utf8(config::Text(config::kImage, L"PatientName", L"CEPHSIM^TEST"));
    dicom.patientId = Utf8(config::Text(config::kImage, L"PatientID", L"CEPHSIM"));
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char date[16];
    char time[16];
    // Local date and time as DICOM DA (YYYYMMDD) and TM (HHMMSS) strings.
    std::snprintf(date, sizeof date, "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    std::snprintf(time, sizeof time, "%02u%02u%02u", now.wHour, now.wMinute, now.wSecond);
    dicom.date = date;
    dicom.time = time;
    // The whole file is built in memory, with rows from RenderRow, before anything is written.
    const HRESULT hr = WriteWholeFile(target, BuildDicomFile(dicom, &RenderRow));
    if (FAILED(hr)) {
      Log(L"reject Image.83 " + HexCode(hr));
      // A write failure is reported with the system's text for its Win32 code.
      return SetError(hr, kIidImage, kImageSource,
                      L"CephSim: cannot write " + target + L": " + SystemText(HRESULT_CODE(hr)));
    }
    return S_OK;
  });
}

// Every slot starts as not implemented. Then 0 to 6 get IDispatch, and 7, 76 and 83 get the image
// members.
const std::array<Slot, kImageSlotCount> kImageVtbl = [] {
  auto t = NotImplementedTable<kImageSlotCount>();
  FillIDispatch(t);
  t[7] = ToSlot(&Image_GetPicture);
  t[76] = ToSlot(&Image_Slot76);
  t[83] = ToSlot(&Image_WriteDicom);
  return t;
}();
// Ties the table to kImageSlotCount: 84 entries, so slot 83 is the last.
static_assert(std::tuple_size_v<decltype(kImageVtbl)> == 84);

// Also answers kIidImageInternal, the interface whose pointer FillImage expects.
bool ImageAnswers(const SimObject*, REFIID iid) {
  return IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, kIidImage) || IsEqualIID(iid, kIidImageInternal);
}

// A null-terminated list of the interfaces the kind names for its error information.
constexpr const IID* kImageErrorIids[] = {&kIidImage, &IID_IDispatch, nullptr};
const ObjectKind kImageKind = {L"Image", &ImageAnswers, kImageErrorIids, &DestroyAs<ImageObject>, nullptr};

// ---- the data factory ----

struct FactoryObject : SimObject {
  // Set once by CreateDataObject from [section] NoInterface. When false, the object still answers
  // IDispatch but not its own interface.
  bool answersInterface = true;
};

// [Factory] NullImage=1 makes the call succeed with a null image. Otherwise the new object is
// handed out directly as its IDispatch, since its table begins with the IDispatch slots.
HRESULT STDMETHODCALLTYPE Factory_CreateUnassignedImage(SimObject*, IDispatch** out) noexcept {
  return GuardCom([&]() -> HRESULT {
    Log(L"call CreateUnassignedImage");
    if (!out) return E_POINTER;
    *out = nullptr;
    if (const auto failed = SlotFailure(config::kFactory, L"FailCreateUnassignedImage", L"CreateUnassignedImage",
                                        kIidDataFactory, kFactorySource)) {
      return *failed;
    }
    if (config::Flag(config::kFactory, L"NullImage", false)) return S_OK;
    auto* image = new (std::nothrow) ImageObject();
    if (!image) return E_OUTOFMEMORY;
    InitObject(image, kImageVtbl.data(), &kImageKind);
    *out = reinterpret_cast<IDispatch*>(static_cast<SimObject*>(image));
    return S_OK;
  });
}

// Slots 7 to 9 stay not implemented; only 10 is filled.
const std::array<Slot, kFactorySlotCount> kFactoryVtbl = [] {
  auto t = NotImplementedTable<kFactorySlotCount>();
  FillIDispatch(t);
  t[10] = ToSlot(&Factory_CreateUnassignedImage);
  return t;
}();
static_assert(std::tuple_size_v<decltype(kFactoryVtbl)> == 11);

bool FactoryAnswers(const SimObject* self, REFIID iid) {
  return IsEqualIID(iid, IID_IDispatch) ||
         (IsEqualIID(iid, kIidDataFactory) && static_cast<const FactoryObject*>(self)->answersInterface);
}

constexpr const IID* kFactoryErrorIids[] = {&kIidDataFactory, &IID_IDispatch, nullptr};
const ObjectKind kFactoryKind = {L"CDRDataFactory", &FactoryAnswers, kFactoryErrorIids, &DestroyAs<FactoryObject>,
                                 nullptr};

// ---- the view-set item ----

struct ViewSetItemObject : SimObject {
  bool answersInterface = true;
};

// Zero-initialised rather than built from NotImplementedTable. With kViewSetItemSlotCount at 7,
// FillIDispatch fills every slot.
const std::array<Slot, kViewSetItemSlotCount> kViewSetItemVtbl = [] {
  std::array<Slot, kViewSetItemSlotCount> t{};
  FillIDispatch(t);
  return t;
}();

bool ViewSetItemAnswers(const SimObject* self, REFIID iid) {
  return IsEqualIID(iid, IID_IDispatch) ||
         (IsEqualIID(iid, kIidViewSetItem) && static_cast<const ViewSetItemObject*>(self)->answersInterface);
}

constexpr const IID* kViewSetItemErrorIids[] = {&kIidViewSetItem, &IID_IDispatch, nullptr};
const ObjectKind kViewSetItemKind = {L"CDRViewSetItem", &ViewSetItemAnswers, kViewSetItemErrorIids,
                                     &DestroyAs<ViewSetItemObject>, nullptr};

// FailCreate is reported against IID_IClassFactory, as a failed creation.
template <class T>
HRESULT CreateDataObject(const wchar_t* section, const wchar_t* name, const wchar_t* source, const Slot* vtbl,
                         const ObjectKind* kind, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (const auto failure = config::FindFailure(section, L"FailCreate")) {
    return ReportFailure(std::wstring(L"create ") + name, *failure, IID_IClassFactory, source);
  }
  // answersInterface is set before the QueryInterface below, so NoInterface makes a request for
  // the kind's own interface fail.
  auto* object = new (std::nothrow) T();
  if (!object) return E_OUTOFMEMORY;
  // Fixed for the object's life: an interface must not come and go.
  object->answersInterface = !config::Flag(section, L"NoInterface", false);
  InitObject(object, vtbl, kind);
  // Release drops the reference held since creation, so the caller keeps only what QueryInterface
  // gave. If QueryInterface fails, *out stays null.
  const HRESULT hr = Object_QueryInterface(object, iid, out);
  Object_Release(object);
  return hr;
}

}  // namespace

HRESULT CreateDataFactory(REFIID iid, void** out) noexcept {
  return GuardCom([&] {
    return CreateDataObject<FactoryObject>(config::kFactory, L"CDRDataFactory", kFactorySource, kFactoryVtbl.data(),
                                           &kFactoryKind, iid, out);
  });
}

HRESULT CreateViewSetItem(REFIID iid, void** out) noexcept {
  return GuardCom([&] {
    return CreateDataObject<ViewSetItemObject>(config::kViewSetItem, L"CDRViewSetItem", kViewSetItemSource,
                                               kViewSetItemVtbl.data(), &kViewSetItemKind, iid, out);
  });
}

// Takes a configured side only when it lies in 1 to 20000. Width=0 or Width=30000 gives 2000,
// while Height=1200 is kept.
ImageSize ConfiguredImageSize() {
  const auto side = [](const wchar_t* key, int fallback) {
    const long long v = config::Integer(config::kImage, key, fallback);
    return v >= 1 && v <= kMaxSide ? static_cast<int>(v) : fallback;
  };
  return {side(L"Width", kDefaultWidth), side(L"Height", kDefaultHeight)};
}

void FillImage(IUnknown* image, ImageSize size) {
  // The reinterpret_cast relies on the pointer answered for kIidImageInternal being the
  // ImageObject itself.
  ImageObject* target = AsImage(reinterpret_cast<SimObject*>(image));
  target->acquired = true;
  target->size = size;
}

}  // namespace cephsim
