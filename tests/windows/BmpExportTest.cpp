// The 8-bit export with pictures the test makes itself.
#include <windows.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include "WinTestSupport.h"
#include "acquisition/BmpExport.h"
#include "platform/Error.h"

namespace cephlink {
namespace {

// Builds a solid bitmap of the screen's format with its top-left pixel red, and wraps it in an OLE
// picture. The TRUE argument hands ownership of the bitmap to the picture, so releasing the ComPtr
// frees both.
ComPtr<IPicture> BitmapPicture(int width, int height, COLORREF colour) {
  HBITMAP bitmap = nullptr;
  {
    const UniqueWindowDc screen = GetWindowDc(nullptr);
    bitmap = CreateCompatibleBitmap(screen.get().dc, width, height);
    const UniqueHdc memory(CreateCompatibleDC(screen.get().dc));
    const SelectedObject selected(memory.get(), bitmap);
    const UniqueBrush brush(CreateSolidBrush(colour));
    const RECT all{0, 0, width, height};
    FillRect(memory.get(), &all, brush.get());
    // One marked pixel in the top-left corner shows the rows' order.
    SetPixel(memory.get(), 0, 0, RGB(255, 0, 0));
  }
  PICTDESC desc{};
  desc.cbSizeofstruct = sizeof desc;
  desc.picType = PICTYPE_BITMAP;
  desc.bmp.hbitmap = bitmap;
  ComPtr<IPicture> picture;
  EXPECT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, TRUE, reinterpret_cast<void**>(picture.GetAddressOf())),
            S_OK);
  return picture;
}

TEST(BmpExport, WritesA24BitBmpOfThePicturesPixelSize) {
  test::ScratchDirectory scratch;
  const std::wstring path = scratch.path() + L"out.bmp";
  const ComPtr<IPicture> picture = BitmapPicture(37, 21, RGB(10, 20, 30));
  ExportBitmap(picture.Get(), path);
  const auto bytes = test::ReadBytes(path);
  ASSERT_TRUE(bytes);
  ASSERT_GE(bytes->size(), 54u);
  const auto* file = reinterpret_cast<const BITMAPFILEHEADER*>(bytes->data());
  const auto* info = reinterpret_cast<const BITMAPINFOHEADER*>(bytes->data() + sizeof(BITMAPFILEHEADER));
  EXPECT_EQ(file->bfType, 0x4D42);
  EXPECT_EQ(file->bfSize, bytes->size());
  EXPECT_EQ(info->biWidth, 37);
  EXPECT_EQ(info->biHeight, 21);
  EXPECT_EQ(info->biBitCount, 24);
  // Each row is padded to a multiple of four bytes: 37 pixels take 111 bytes, rounded up to 112.
  const std::size_t stride = (37 * 3 + 3) & ~3u;
  // The file must end exactly after 21 padded rows past the pixel offset, so a stray trailing byte
  // would fail this check.
  ASSERT_EQ(bytes->size(), file->bfOffBits + stride * 21);
  // Bottom-up rows: the top-left pixel is the first of the last row. BGR.
  const auto* topLeft = reinterpret_cast<const unsigned char*>(bytes->data() + file->bfOffBits + stride * 20);
  EXPECT_EQ((int)topLeft[0], 0);
  EXPECT_EQ((int)topLeft[2], 255);
  // The first stored row is the picture's bottom row, still the fill colour RGB(10, 20, 30), so
  // its bytes run 30, 20, 10.
  const auto* bottomLeft = reinterpret_cast<const unsigned char*>(bytes->data() + file->bfOffBits);
  EXPECT_EQ((int)bottomLeft[0], 30);
  EXPECT_EQ((int)bottomLeft[1], 20);
  EXPECT_EQ((int)bottomLeft[2], 10);
}

TEST(BmpExport, ReplacesAnExistingFile) {
  test::ScratchDirectory scratch;
  const std::wstring path = scratch.path() + L"out.bmp";
  // The old file is far larger than the export, so the size check below shows it was truncated
  // rather than overwritten in place.
  ASSERT_TRUE(test::WriteBytes(path, std::string(100000, 'x')));
  ExportBitmap(BitmapPicture(4, 4, RGB(1, 2, 3)).Get(), path);
  EXPECT_EQ(test::ReadBytes(path)->size(), 54u + 12u * 4u) << "4 pixels of 3 bytes a row, 4 rows";
}

// An empty picture must be refused with a message naming its size before any file is created. A
// null picture must throw as well.
TEST(BmpExport, EmptyOrMissingPicturesAreErrors) {
  test::ScratchDirectory scratch;
  const std::wstring path = scratch.path() + L"out.bmp";
  PICTDESC desc{};
  desc.cbSizeofstruct = sizeof desc;
  desc.picType = PICTYPE_NONE;
  ComPtr<IPicture> empty;
  ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, TRUE, reinterpret_cast<void**>(empty.GetAddressOf())), S_OK);
  try {
    ExportBitmap(empty.Get(), path);
    ADD_FAILURE() << "an empty picture was exported";
  } catch (const Error& error) {
    EXPECT_EQ(error.text(), L"The acquired image is empty (0 x 0 pixels)");
  }
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing written for it";
  EXPECT_THROW(ExportBitmap(nullptr, path), Error);
}

TEST(BmpExport, UnwritablePathIsAnError) {
  test::ScratchDirectory scratch;
  try {
    // The folder does not exist, so the file cannot be created. Only the start of the message is
    // fixed, because the system's text follows it.
    ExportBitmap(BitmapPicture(4, 4, RGB(1, 2, 3)).Get(), scratch.path() + L"missing\\out.bmp");
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.text().rfind(L"The image could not be saved: ", 0), 0u) << test::Show(error.text());
  }
}

// Stand-ins for the two calls whose failures set no system error: GetDIBits
// gives fewer rows than asked for, WriteFile succeeds and writes nothing.
int WINAPI FewerRows(HDC dc, HBITMAP bitmap, UINT first, UINT rows, void* bits, BITMAPINFO* info, UINT usage) {
  // Reports one row fewer than GetDIBits produced and sets no error code, so only the export's own
  // row count can catch it.
  const int got = GetDIBits(dc, bitmap, first, rows, bits, info, usage);
  return got > 0 ? got - 1 : got;
}

BOOL WINAPI WritesNothing(HANDLE, const void*, DWORD, DWORD* written, OVERLAPPED*) {
  *written = 0;
  return TRUE;
}

// A write failing with a real code, whose system text must follow the message.
BOOL WINAPI DiskFull(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*) {
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

// Each row replaces a single call through a designated initializer. The expected text is the
// message alone, or, for a real error code, the message, a colon and the system's words for that
// code.
TEST(BmpExport, AFailureWithoutASystemErrorSaysWhatFailedAndStops) {
  test::ScratchDirectory scratch;
  const std::wstring path = scratch.path() + L"out.bmp";
  const struct {
    int row;
    BmpExportCalls calls;
    std::wstring what;
    bool systemWords;  // the system's text for the code follows
  } cases[] = {
      {1, {.getDIBits = &FewerRows}, L"The export bitmap could not be drawn", false},
      {2, {.writeFile = &WritesNothing}, L"The image could not be saved", false},
      {3, {.writeFile = &DiskFull}, L"The image could not be saved", true},
  };
  for (const auto& c : cases) {
    // The file there already: its creation leaves ERROR_ALREADY_EXISTS
    // behind, which no later failure may take for its own.
    ASSERT_TRUE(test::WriteBytes(path, "old"));
    SetBmpExportCalls(&c.calls);
    std::wstring text = L"<nothing thrown>";
    try {
      // An arbitrary last error is set before the export. Rows 1 and 2 pass only if the export
      // adds no system text, whatever stale code is left.
      SetLastError(0xdeadbeef);
      ExportBitmap(BitmapPicture(40, 30, RGB(1, 2, 3)).Get(), path);
    } catch (const Error& error) {
      text = error.text();
    }
    // The real calls are put back before the checks, so the closing export and later tests use
    // them.
    SetBmpExportCalls(nullptr);
    if (c.systemWords) {
      EXPECT_EQ(text, c.what + L": " + SystemErrorText(ERROR_DISK_FULL)) << "row " << c.row;
    } else {
      EXPECT_EQ(text, c.what) << "row " << c.row;
    }
  }
  // The system's calls are back.
  ExportBitmap(BitmapPicture(4, 4, RGB(1, 2, 3)).Get(), path);
  EXPECT_EQ(test::ReadBytes(path)->size(), 54u + 12u * 4u);
}

}  // namespace
}  // namespace cephlink
