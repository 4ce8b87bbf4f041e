#include "acquisition/BmpExport.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Error.h"

namespace cephlink {

namespace {

constexpr int kHimetricPerInch = 2540;

// Owner of a GDI object.
class GdiObject {
 public:
  explicit GdiObject(HGDIOBJ object) noexcept : object_(object) {}
  ~GdiObject() {
    if (object_ != nullptr) DeleteObject(object_);
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  [[nodiscard]] HGDIOBJ get() const noexcept { return object_; }

 private:
  HGDIOBJ object_;
};

class ScreenDc {
 public:
  ScreenDc() noexcept : dc_(GetDC(nullptr)) {}
  ~ScreenDc() {
    if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
  }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  [[nodiscard]] HDC get() const noexcept { return dc_; }

 private:
  HDC dc_;
};

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) noexcept : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  [[nodiscard]] bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

[[noreturn]] void ThrowExportError(const wchar_t* what, DWORD code) {
  throw Error(std::wstring(what) + SystemErrorText(code));
}

SIZE HimetricSize(IPicture* picture) {
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  CheckCom(picture->get_Width(&width));
  CheckCom(picture->get_Height(&height));
  SHORT type = PICTYPE_UNINITIALIZED;
  if ((width == 0 || height == 0) && SUCCEEDED(picture->get_Type(&type)) && type == PICTYPE_ENHMETAFILE) {
    OLE_HANDLE handle = 0;
    ENHMETAHEADER header{};
    if (SUCCEEDED(picture->get_Handle(&handle)) &&
        GetEnhMetaFileHeader(reinterpret_cast<HENHMETAFILE>(static_cast<UINT_PTR>(handle)), sizeof header,
                             &header) != 0) {
      width = header.rclFrame.right - header.rclFrame.left;
      height = header.rclFrame.bottom - header.rclFrame.top;
    }
  }
  return SIZE{static_cast<LONG>(width), static_cast<LONG>(height)};
}

void WriteAll(HANDLE file, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0)
      ThrowExportError(L"The image could not be saved: ", GetLastError());
    bytes += written;
    size -= written;
  }
}

// A bitmap picture whose pixels are exactly the export's size needs no
// drawing: its rows are read straight into the file, a band at a time, so
// the export never holds a second copy of the whole image.
bool WriteBitmapPictureInBands(IPicture* picture, SIZE pixels, HANDLE file, const BITMAPINFOHEADER& header) {
  SHORT type = PICTYPE_UNINITIALIZED;
  OLE_HANDLE handle = 0;
  if (FAILED(picture->get_Type(&type)) || type != PICTYPE_BITMAP || FAILED(picture->get_Handle(&handle))) return false;
  const auto bitmap = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle));
  BITMAP info{};
  if (GetObjectW(bitmap, sizeof info, &info) != sizeof info || info.bmWidth != pixels.cx ||
      info.bmHeight != pixels.cy)
    return false;

  const std::size_t stride = (static_cast<std::size_t>(pixels.cx) * 3 + 3) & ~std::size_t{3};
  constexpr std::size_t kBandBytes = 4u << 20;
  const int bandRows = static_cast<int>(std::max<std::size_t>(1, kBandBytes / stride));
  std::vector<unsigned char> band(stride * static_cast<std::size_t>(std::min(bandRows, static_cast<int>(pixels.cy))));
  ScreenDc screen;
  // Bottom-up, as a BMP file stores its rows: scan line 0 is the bottom one.
  for (int first = 0; first < pixels.cy; first += bandRows) {
    const int rows = std::min(bandRows, static_cast<int>(pixels.cy) - first);
    BITMAPINFO format{};
    format.bmiHeader = header;
    format.bmiHeader.biSizeImage = 0;
    if (GetDIBits(screen.get(), bitmap, static_cast<UINT>(first), static_cast<UINT>(rows), band.data(), &format,
                  DIB_RGB_COLORS) != rows)
      throw Error(L"The export bitmap could not be drawn: " + SystemErrorText(GetLastError()));
    WriteAll(file, band.data(), stride * static_cast<std::size_t>(rows));
  }
  return true;
}

SIZE PixelsOf(SIZE himetric) {
  // Through the screen's pixels per inch, not an HIMETRIC mapping mode, whose
  // route over the screen's physical size comes back a pixel or two off.
  ScreenDc screen;
  return SIZE{MulDiv(himetric.cx, GetDeviceCaps(screen.get(), LOGPIXELSX), kHimetricPerInch),
              MulDiv(himetric.cy, GetDeviceCaps(screen.get(), LOGPIXELSY), kHimetricPerInch)};
}

}  // namespace

void ExportBitmap(IPicture* picture, const std::wstring& path) {
  if (picture == nullptr) throw Error(L"The acquired image holds no picture");
  const SIZE himetric = HimetricSize(picture);
  const SIZE pixels = PixelsOf(himetric);
  if (pixels.cx <= 0 || pixels.cy <= 0) throw Error(L"The acquired image is empty (0 x 0 pixels)");

  ScreenDc screen;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = pixels.cx;
  header.biHeight = pixels.cy;  // bottom-up, the order a BMP file stores
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  const std::size_t stride = (static_cast<std::size_t>(pixels.cx) * 3 + 3) & ~std::size_t{3};
  const std::size_t imageSize = stride * static_cast<std::size_t>(pixels.cy);
  header.biSizeImage = static_cast<DWORD>(imageSize);
  header.biXPelsPerMeter = MulDiv(GetDeviceCaps(screen.get(), LOGPIXELSX), 10000, 254);
  header.biYPelsPerMeter = MulDiv(GetDeviceCaps(screen.get(), LOGPIXELSY), 10000, 254);
  BITMAPFILEHEADER fileHeader{};
  fileHeader.bfType = 0x4D42;  // "BM"
  fileHeader.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  fileHeader.bfSize = static_cast<DWORD>(fileHeader.bfOffBits + imageSize);

  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) ThrowExportError(L"The image could not be saved: ", GetLastError());
  WriteAll(file.get(), &fileHeader, sizeof fileHeader);
  WriteAll(file.get(), &header, sizeof header);
  if (WriteBitmapPictureInBands(picture, pixels, file.get(), header)) return;

  // Any other picture renders itself into a bitmap of the export's size.
  BITMAPINFO info{};
  info.bmiHeader = header;
  info.bmiHeader.biSizeImage = 0;
  void* bits = nullptr;
  GdiObject bitmap(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (bitmap.get() == nullptr || bits == nullptr) ThrowExportError(L"The export bitmap could not be created: ", GetLastError());
  {
    HDC memory = CreateCompatibleDC(screen.get());
    if (memory == nullptr) ThrowExportError(L"The export bitmap could not be drawn: ", GetLastError());
    const HGDIOBJ old = SelectObject(memory, bitmap.get());
    const RECT area{0, 0, pixels.cx, pixels.cy};
    FillRect(memory, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SHORT type = PICTYPE_UNINITIALIZED;
    HRESULT drawn = S_OK;
    OLE_HANDLE handle = 0;
    if (SUCCEEDED(picture->get_Type(&type)) && type == PICTYPE_ENHMETAFILE &&
        SUCCEEDED(picture->get_Handle(&handle))) {
      if (!PlayEnhMetaFile(memory, reinterpret_cast<HENHMETAFILE>(static_cast<UINT_PTR>(handle)), &area))
        drawn = E_FAIL;
    } else {
      // HIMETRIC runs upwards: the source starts at the top and has a
      // negative height.
      drawn = picture->Render(memory, 0, 0, pixels.cx, pixels.cy, 0, himetric.cy, himetric.cx, -himetric.cy,
                              nullptr);
    }
    GdiFlush();
    SelectObject(memory, old);
    DeleteDC(memory);
    if (FAILED(drawn)) throw Error(L"The export bitmap could not be drawn: " + ComErrorText(drawn));
  }
  WriteAll(file.get(), bits, imageSize);
}

}  // namespace cephlink
