// The patient image store: files one exported picture under the next free
// image number, with its sidecar for 8-bit images.
#pragma once

#include <cstdint>
#include <string>

#include "device/CephCtrl.h"

namespace cephlink {

// Where and under which patient an image is filed, and the sidecar's values.
struct StoreTarget {
  std::wstring outputDirectory;
  std::wstring patientDirectory;  // ends with "\"
  int32_t patientNumber = 0;
  std::wstring dpiText;
  std::wstring zoomText;
};

// Copies source into the patient directory as the next numbered file, never
// replacing anything, writes the sidecar when the control's 12-bit mode is
// off and deletes the source when asked. The image and its sidecar are on
// the disk before the source goes and before it returns. False after a
// failure that has been shown to the user; storedPath then holds the name
// that was tried, if any, and failure (when given) the text shown. A
// failure of the control (or no control) is thrown as Error.
[[nodiscard]] bool StoreImage(const StoreTarget& target, const TCephCtrl* control, const std::wstring& source,
                              bool deleteSource, std::wstring& storedPath, std::wstring* failure = nullptr);

// Writes one key of an INI file through the system's profile writer; an empty
// value is written as an empty value, never as a removal. A brief hold on
// the file by another program is waited out. Reports nothing.
void WriteIniValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                   const std::wstring& value);

}  // namespace cephlink
