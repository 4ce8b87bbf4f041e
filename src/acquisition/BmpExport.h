// The 8-bit export: an OLE picture rendered into a 24-bit bitmap of its size
// in screen pixels and saved as a Windows BMP file.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>

namespace cephlink {

// The picture's size in screen pixels is its HIMETRIC extent at the screen's
// resolution; an enhanced metafile that reports no size (Wine does so) takes
// it from its own header. Renders the picture at (0, 0) into a 24-bit bitmap
// of that size and writes it to path, replacing a file there. Throws Error;
// the bitmap is destroyed on every path.
void ExportBitmap(IPicture* picture, const std::wstring& path);

// The calls whose failures the export reports, for tests that must make them
// fail in ways that no real picture or disk shows on demand.
struct BmpExportCalls {
  decltype(&::GetDIBits) getDIBits = &::GetDIBits;
  decltype(&::WriteFile) writeFile = &::WriteFile;
};
// Null restores the system's calls.
void SetBmpExportCalls(const BmpExportCalls* calls) noexcept;

}  // namespace cephlink
