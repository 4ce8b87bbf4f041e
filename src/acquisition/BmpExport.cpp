#include "acquisition/BmpExport.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "acquisition/AcquisitionTexts.h"
#include "platform/Error.h"
#include "platform/Handles.h"

namespace cephlink {

namespace {

constexpr int kHimetricPerInch = 2540;

using namespace AcquisitionTexts;

const BmpExportCalls kSystemCalls{};
const BmpExportCalls* g_calls = &kSystemCalls;

// A BMP row: three bytes a pixel, padded to a multiple of four.
std::size_t RowStride(LONG width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

UniqueWindowDc ScreenDc() noexcept {
  return GetWindowDc(nullptr);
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
        GetEnhMetaFileHeader(reinterpret_cast<HENHMETAFILE>(static_cast<UINT_PTR>(handle)), sizeof header, &header) !=
            0) {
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
    // Cleared first: a write of no bytes sets no error, and an earlier
    // call's code would be taken for its reason.
    SetLastError(ERROR_SUCCESS);
    if (!g_calls->writeFile(file, bytes, chunk, &written, nullptr) || written == 0)
      throw SystemFailure(kImageNotSaved, GetLastError());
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
  if (GetObjectW(bitmap, sizeof info, &info) != sizeof info || info.bmWidth != pixels.cx || info.bmHeight != pixels.cy)
    return false;

  const std::size_t stride = RowStride(pixels.cx);
  constexpr std::size_t kBandBytes = 4u << 20;
  const int bandRows = static_cast<int>(std::max<std::size_t>(1, kBandBytes / stride));
  std::vector<unsigned char> band(stride * static_cast<std::size_t>(std::min(bandRows, static_cast<int>(pixels.cy))));
  const UniqueWindowDc screen = ScreenDc();
  // Bottom-up, as a BMP file stores its rows: scan line 0 is the bottom one.
  for (int first = 0; first < pixels.cy; first += bandRows) {
    const int rows = std::min(bandRows, static_cast<int>(pixels.cy) - first);
    BITMAPINFO format{};
    format.bmiHeader = header;
    format.bmiHeader.biSizeImage = 0;
    // Fewer rows than asked for is a failure that sets no error.
    SetLastError(ERROR_SUCCESS);
    if (g_calls->getDIBits(screen.get().dc, bitmap, static_cast<UINT>(first), static_cast<UINT>(rows), band.data(),
                           &format, DIB_RGB_COLORS) != rows)
      throw SystemFailure(kBitmapNotDrawn, GetLastError());
    WriteAll(file, band.data(), stride * static_cast<std::size_t>(rows));
  }
  return true;
}

SIZE PixelsOf(SIZE himetric) {
  // Through the screen's pixels per inch, not an HIMETRIC mapping mode, whose
  // route over the screen's physical size comes back a pixel or two off.
  const UniqueWindowDc screen = ScreenDc();
  return SIZE{MulDiv(himetric.cx, GetDeviceCaps(screen.get().dc, LOGPIXELSX), kHimetricPerInch),
              MulDiv(himetric.cy, GetDeviceCaps(screen.get().dc, LOGPIXELSY), kHimetricPerInch)};
}

}  // namespace

void SetBmpExportCalls(const BmpExportCalls* calls) noexcept {
  g_calls = calls != nullptr ? calls : &kSystemCalls;
}

void ExportBitmap(IPicture* picture, const std::wstring& path) {
  if (picture == nullptr) throw Error(kNoPicture);
  const SIZE himetric = HimetricSize(picture);
  const SIZE pixels = PixelsOf(himetric);
  if (pixels.cx <= 0 || pixels.cy <= 0) throw Error(kEmptyPicture);

  const UniqueWindowDc screen = ScreenDc();
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = pixels.cx;
  header.biHeight = pixels.cy;  // bottom-up, the order a BMP file stores
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  const std::size_t stride = RowStride(pixels.cx);
  const std::size_t imageSize = stride * static_cast<std::size_t>(pixels.cy);
  header.biSizeImage = static_cast<DWORD>(imageSize);
  header.biXPelsPerMeter = MulDiv(GetDeviceCaps(screen.get().dc, LOGPIXELSX), 10000, 254);
  header.biYPelsPerMeter = MulDiv(GetDeviceCaps(screen.get().dc, LOGPIXELSY), 10000, 254);
  BITMAPFILEHEADER fileHeader{};
  fileHeader.bfType = 0x4D42;  // "BM"
  fileHeader.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  fileHeader.bfSize = static_cast<DWORD>(fileHeader.bfOffBits + imageSize);

  SetLastError(ERROR_SUCCESS);
  const UniqueFile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw SystemFailure(kImageNotSaved, GetLastError());
  WriteAll(file.get(), &fileHeader, sizeof fileHeader);
  WriteAll(file.get(), &header, sizeof header);
  if (WriteBitmapPictureInBands(picture, pixels, file.get(), header)) return;

  // Any other picture renders itself into a bitmap of the export's size.
  BITMAPINFO info{};
  info.bmiHeader = header;
  info.bmiHeader.biSizeImage = 0;
  void* bits = nullptr;
  SetLastError(ERROR_SUCCESS);
  const UniqueBitmap bitmap(CreateDIBSection(screen.get().dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) throw SystemFailure(kBitmapNotCreated, GetLastError());
  {
    SetLastError(ERROR_SUCCESS);
    const UniqueHdc memoryDc(CreateCompatibleDC(screen.get().dc));
    if (!memoryDc) throw SystemFailure(kBitmapNotDrawn, GetLastError());
    const HDC memory = memoryDc.get();
    // Put back before the DC and the bitmap go, which the declaration order ensures.
    const SelectedObject selected(memory, bitmap.get());
    const RECT area{0, 0, pixels.cx, pixels.cy};
    FillRect(memory, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SHORT type = PICTYPE_UNINITIALIZED;
    OLE_HANDLE handle = 0;
    HRESULT drawn = S_OK;
    if (SUCCEEDED(picture->get_Type(&type)) && type == PICTYPE_ENHMETAFILE && SUCCEEDED(picture->get_Handle(&handle))) {
      if (!PlayEnhMetaFile(memory, reinterpret_cast<HENHMETAFILE>(static_cast<UINT_PTR>(handle)), &area))
        drawn = E_FAIL;
    } else {
      // HIMETRIC runs upwards: the source starts at the top and has a
      // negative height.
      drawn = picture->Render(memory, 0, 0, pixels.cx, pixels.cy, 0, himetric.cy, himetric.cx, -himetric.cy, nullptr);
    }
    GdiFlush();
    if (FAILED(drawn)) throw ComFailure(kBitmapNotDrawn, drawn);
  }
  WriteAll(file.get(), bits, imageSize);
}

}  // namespace cephlink
