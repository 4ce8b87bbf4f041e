// The cephalostat acquisition control: created from its CLSID, properties by
// DISPID through IDispatch, members by their position in ICephCtrl's table.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/ControlSite.h"
#include "platform/Com.h"

namespace cephlink {

// {FCF0C534-2917-4756-8326-5A5DFC0A501A}
inline constexpr CLSID CLSID_CephCtrl = {0xFCF0C534, 0x2917, 0x4756, {0x83, 0x26, 0x5A, 0x5D, 0xFC, 0x0A, 0x50, 0x1A}};
// ICDRAcquire {6F43A6F0-37FB-11D5-81CB-00B0D0403E92}: members 7-25, derived from IDispatch.
inline constexpr IID IID_ICDRAcquire = {0x6F43A6F0, 0x37FB, 0x11D5, {0x81, 0xCB, 0x00, 0xB0, 0xD0, 0x40, 0x3E, 0x92}};
// ICephCtrl {1E22972A-8811-41E3-A267-CBC9BDE54326}: members 26-52, derived from ICDRAcquire.
inline constexpr IID IID_ICephCtrl = {0x1E22972A, 0x8811, 0x41E3, {0xA2, 0x67, 0xCB, 0xC9, 0xBD, 0xE5, 0x43, 0x26}};

// Positions in ICephCtrl's function table, counting from QueryInterface = 0.
namespace CephSlot {
inline constexpr std::size_t Get_TypeName = 11;
inline constexpr std::size_t Get_ViewTypeIcon = 18;
inline constexpr std::size_t Get_ShortTypeName = 19;
inline constexpr std::size_t IsDriverLoaded = 20;
inline constexpr std::size_t DisplayHardwareInfo = 21;
inline constexpr std::size_t AcquireImage = 22;
inline constexpr std::size_t GetImageStatus = 23;
inline constexpr std::size_t EditViewSet = 24;
inline constexpr std::size_t ShowPropertiesDialog = 25;
inline constexpr std::size_t ScannerLabel = 38;  // unnamed in the control's library
}  // namespace CephSlot

struct CephProperty {
  const wchar_t* name;
  DISPID id;
  VARTYPE type;
  bool writable;
};

namespace CephProp {
inline constexpr CephProperty AutoAcquire{L"AutoAcquire", 1009, VT_BOOL, true};
inline constexpr CephProperty Calibrate{L"Calibrate", 2106, VT_BOOL, true};
inline constexpr CephProperty DarkSub{L"DarkSub", 2107, VT_BOOL, true};
inline constexpr CephProperty TwelveBitAcquisition{L"TwelveBitAcquisition", 2109, VT_BOOL, true};
inline constexpr CephProperty AutoAccept{L"AutoAccept", 2117, VT_BOOL, true};
inline constexpr CephProperty SpotRemover{L"SpotRemover", 2119, VT_BOOL, true};
inline constexpr CephProperty MapAutoThresh{L"MapAutoThresh", 2127, VT_BOOL, true};
inline constexpr CephProperty AutoResend{L"AutoResend", 2133, VT_BOOL, true};
inline constexpr CephProperty InitTimeout{L"InitTimeout", 2120, VT_I2, true};
inline constexpr CephProperty MapLowThresh{L"MapLowThresh", 2128, VT_I2, true};
inline constexpr CephProperty MapHighThresh{L"MapHighThresh", 2129, VT_I2, true};
inline constexpr CephProperty ApplyPostprocess{L"ApplyPostprocess", 2132, VT_I2, true};
inline constexpr CephProperty ParentWindow{L"ParentWindow", 1008, VT_I4, true};
inline constexpr CephProperty Mapping{L"Mapping", 2126, VT_UI4, true};
inline constexpr CephProperty Device{L"Device", 2125, VT_BSTR, true};
inline constexpr CephProperty Mode{L"Mode", 1001, VT_I2, false};
inline constexpr CephProperty Modality{L"Modality", 1002, VT_BSTR, false};
inline constexpr CephProperty MenuName{L"MenuName", 1003, VT_BSTR, false};
inline constexpr CephProperty MenuTakeName{L"MenuTakeName", 1004, VT_BSTR, false};
inline constexpr CephProperty ViewSetName{L"ViewSetName", 1006, VT_BSTR, false};
inline constexpr CephProperty DeviceDll{L"DeviceDll", 2131, VT_BSTR, false};
inline constexpr CephProperty Icon{L"Icon", 1007, VT_DISPATCH, false};

inline constexpr CephProperty All[] = {AutoAcquire,  Calibrate,    DarkSub,       TwelveBitAcquisition,
                                       AutoAccept,   SpotRemover,  MapAutoThresh, AutoResend,
                                       InitTimeout,  MapLowThresh, MapHighThresh, ApplyPostprocess,
                                       ParentWindow, Mapping,      Device,        Mode,
                                       Modality,     MenuName,     MenuTakeName,  ViewSetName,
                                       DeviceDll,    Icon};
}  // namespace CephProp

// One instance of the vendor's control, hosted as an OLE container hosts it
// (ControlHosting) but placed on no window and getting no events. Every
// failure throws Error with the control's own description, else the system's
// text for the code.
class TCephCtrl {
 public:
  // Creates the control from its CLSID and hosts it, before any property is
  // touched.
  TCephCtrl();
  // Closes the control and takes its site back before the last release.
  ~TCephCtrl() = default;
  TCephCtrl(const TCephCtrl&) = delete;
  TCephCtrl& operator=(const TCephCtrl&) = delete;

  // Property access by DISPID. The value read must have the property's type;
  // a put is converted to it.
  [[nodiscard]] Variant Get(const CephProperty& property) const;
  void Put(const CephProperty& property, const VARIANT& value);

  // Typed access: a value of another type is converted, both ways.
  [[nodiscard]] bool GetBool(const CephProperty& property) const { return GetAs<bool>(property); }
  void PutBool(const CephProperty& property, bool value) { PutAs(property, value); }
  [[nodiscard]] int16_t GetInt16(const CephProperty& property) const { return GetAs<int16_t>(property); }
  void PutInt16(const CephProperty& property, int16_t value) { PutAs(property, value); }
  [[nodiscard]] int32_t GetInt32(const CephProperty& property) const { return GetAs<int32_t>(property); }
  void PutInt32(const CephProperty& property, int32_t value) { PutAs(property, value); }
  [[nodiscard]] uint32_t GetUInt32(const CephProperty& property) const { return GetAs<uint32_t>(property); }
  void PutUInt32(const CephProperty& property, uint32_t value) { PutAs(property, value); }
  [[nodiscard]] std::wstring GetString(const CephProperty& property) const { return GetAs<std::wstring>(property); }
  void PutString(const CephProperty& property, const std::wstring& value) { PutAs(property, value); }
  [[nodiscard]] ComPtr<IPictureDisp> GetPicture(const CephProperty& property) const;

  [[nodiscard]] bool TwelveBitAcquisition() const { return GetBool(CephProp::TwelveBitAcquisition); }
  void SetTwelveBitAcquisition(bool on) { PutBool(CephProp::TwelveBitAcquisition, on); }
  void SetParentWindow(HWND window);

  // Members by position.
  [[nodiscard]] std::wstring Get_TypeName(int16_t type_) const;
  [[nodiscard]] ComPtr<IPictureDisp> Get_ViewTypeIcon(int16_t type_) const;
  [[nodiscard]] std::wstring Get_ShortTypeName(int16_t type_) const;
  [[nodiscard]] bool IsDriverLoaded() const;
  void DisplayHardwareInfo() const;
  void AcquireImage(IDispatch* pImage, IDispatch* pViewSetItem) const;
  [[nodiscard]] int32_t GetImageStatus() const;
  [[nodiscard]] bool EditViewSet(IDispatch* pViewSet, bool bFlipped) const;
  void ShowPropertiesDialog() const;
  [[nodiscard]] std::wstring ScannerLabel() const;

  // The control's ICephCtrl interface, through which members are called.
  [[nodiscard]] IUnknown* ControlInterface() const noexcept { return control_.Get(); }

 private:
  // One pair for every VARIANT field, through VariantField<T> (CephCtrl.cpp).
  template <typename T>
  [[nodiscard]] T GetAs(const CephProperty& property) const;
  template <typename T>
  void PutAs(const CephProperty& property, const T& value);

  ComPtr<IDispatch> dispatch_;
  ComPtr<IUnknown> control_;
  // Last, so it is destroyed first: Close and SetClientSite(nullptr) come
  // before the interfaces above give up the last references.
  ControlHosting hosting_;
};

// The control, or Error "The cephalostat control is not available" when its
// creation failed at start-up.
[[nodiscard]] TCephCtrl& RequireControl(TCephCtrl* control);
[[nodiscard]] const TCephCtrl& RequireControl(const TCephCtrl* control);

}  // namespace cephlink
