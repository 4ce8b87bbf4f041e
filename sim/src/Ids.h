// Identifiers of the simulated components. The vendor's ids bind the program;
// the data objects' CLSIDs and the image interface ids are ours.
#pragma once

#include <windows.h>

namespace cephsim {

// {FCF0C534-2917-4756-8326-5A5DFC0A501A}
inline constexpr CLSID kClsidCephCtrl = {0xFCF0C534, 0x2917, 0x4756, {0x83, 0x26, 0x5A, 0x5D, 0xFC, 0x0A, 0x50, 0x1A}};
// {6F43A6F0-37FB-11D5-81CB-00B0D0403E92}
inline constexpr IID kIidCDRAcquire = {0x6F43A6F0, 0x37FB, 0x11D5, {0x81, 0xCB, 0x00, 0xB0, 0xD0, 0x40, 0x3E, 0x92}};
// {1E22972A-8811-41E3-A267-CBC9BDE54326}
inline constexpr IID kIidCephCtrl = {0x1E22972A, 0x8811, 0x41E3, {0xA2, 0x67, 0xCB, 0xC9, 0xBD, 0xE5, 0x43, 0x26}};

// {169591B6-5A92-11D5-81EA-00B0D0403E92}
inline constexpr IID kIidDataFactory = {0x169591B6, 0x5A92, 0x11D5, {0x81, 0xEA, 0x00, 0xB0, 0xD0, 0x40, 0x3E, 0x92}};
// {46E4ACBA-6946-4E7F-BC40-63CDE045F2A5}
inline constexpr IID kIidViewSetItem = {0x46E4ACBA, 0x6946, 0x4E7F, {0xBC, 0x40, 0x63, 0xCD, 0xE0, 0x45, 0xF2, 0xA5}};

// Ours: {26B0B35F-62E7-4DEB-B7C6-0E2DE08E2008}
inline constexpr CLSID kClsidDataFactory = {
    0x26B0B35F, 0x62E7, 0x4DEB, {0xB7, 0xC6, 0x0E, 0x2D, 0xE0, 0x8E, 0x20, 0x08}};
// Ours: {3B67DA45-DD50-4EFC-9612-424DB3CAA365}
inline constexpr CLSID kClsidViewSetItem = {
    0x3B67DA45, 0xDD50, 0x4EFC, {0x96, 0x12, 0x42, 0x4D, 0xB3, 0xCA, 0xA3, 0x65}};
// Ours, the image object's dual interface: {C11AA117-2A73-484D-84D0-79D01F0EDEE1}
inline constexpr IID kIidImage = {0xC11AA117, 0x2A73, 0x484D, {0x84, 0xD0, 0x79, 0xD0, 0x1F, 0x0E, 0xDE, 0xE1}};
// Ours, private: lets the control recognise an image object of this DLL.
// {378822FB-F581-4AC9-8EC2-6405D86B32F5}
inline constexpr IID kIidImageInternal = {0x378822FB, 0xF581, 0x4AC9, {0x8E, 0xC2, 0x64, 0x05, 0xD8, 0x6B, 0x32, 0xF5}};

inline constexpr wchar_t kProgIdCephCtrl[] = L"CDRCeph.CephCtrl";
inline constexpr wchar_t kProgIdDataFactory[] = L"CDRData.CDRDataFactory";
inline constexpr wchar_t kProgIdViewSetItem[] = L"CDRData.CDRViewSetItem";

}  // namespace cephsim
