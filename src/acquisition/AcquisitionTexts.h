// Fixed texts of the run's failures. Platform-neutral: no <windows.h>.
#pragma once

namespace cephlink::AcquisitionTexts {

inline constexpr wchar_t kNoPicture[] = L"The acquired image holds no picture";
inline constexpr wchar_t kEmptyPicture[] = L"The acquired image is empty (0 x 0 pixels)";
inline constexpr wchar_t kNoImageObject[] = L"The data factory gave no image object";
// What failed, for FailureText.
inline constexpr wchar_t kImageNotSaved[] = L"The image could not be saved";
inline constexpr wchar_t kBitmapNotCreated[] = L"The export bitmap could not be created";
inline constexpr wchar_t kBitmapNotDrawn[] = L"The export bitmap could not be drawn";

}  // namespace cephlink::AcquisitionTexts
