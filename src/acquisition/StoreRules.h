// Naming rules of the patient image store. Platform-neutral: no <windows.h>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cephlink {

// The file name part of a path: what follows its last "\", "/" or ":".
[[nodiscard]] std::wstring_view FileNameOf(std::wstring_view path);

// The extension of a path's file name: from its last "." to the end, dot
// included, letter case kept; empty when the file name has no ".".
[[nodiscard]] std::wstring ExtensionOf(std::wstring_view path);

// The number text of a directory entry's name: the characters strictly between
// the first "_" and the first "."; with no "_", everything before the first ".";
// empty with no "." or when the first "." does not come after the first "_".
[[nodiscard]] std::wstring NumberTextOf(std::wstring_view name);

// The image number an entry's name reserves: its number text read as a whole
// integer (see ReadInteger), else 0.
[[nodiscard]] int32_t ImageNumberOf(std::wstring_view name);

// The largest number the entries' names reserve (ImageNumberOf), in a signed
// comparison from 0: negative numbers never count.
[[nodiscard]] int32_t LargestImageNumber(const std::vector<std::wstring>& names);

// One more than the largest number found; none when that does not fit.
[[nodiscard]] std::optional<int32_t> NextImageNumber(int32_t largest);

// OutputDirectory + decimal patient number + "\", joined with no separator.
[[nodiscard]] std::wstring PatientDirectoryOf(std::wstring_view outputDirectory, int32_t patientNumber);

// patientDirectory + "Rtg" + patient + "_" + image + extension.
[[nodiscard]] std::wstring StoredImagePath(std::wstring_view patientDirectory, int32_t patientNumber,
                                           int32_t imageNumber, std::wstring_view extension);

// The stored path with its extension replaced by ".xnf" (appended when none);
// for an image stored as ".xnf" itself, ".xnf" appended to its whole name.
[[nodiscard]] std::wstring SidecarPathOf(std::wstring_view storedPath);

}  // namespace cephlink
