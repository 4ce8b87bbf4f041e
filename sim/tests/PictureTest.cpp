// Slot 7's OLE pictures: kinds, HIMETRIC sizes that round-trip at 96 dpi,
// and content that looks like a cephalogram rather than a blank.
#include "SimTestSupport.h"

#include "Ids.h"

#include <oleauto.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace cephsim::test {
namespace {

struct Size {
  int width;
  int height;
};

// An image acquired at `size` and its slot 7 result under `pictureSetting`.
class PictureFixture {
 public:
  // Members are built in declaration order, so settings_ exists, and CEPHSIM_CONFIG names its
  // file, before run_ acquires. For {400, 500} and "bitmap" the file holds [Image], Width=400,
  // Height=500 and Picture=bitmap, one to a line. A setting containing \r\n adds keys of its own.
  PictureFixture(Size size, const wchar_t* pictureSetting)
      : settings_(L"[Image]\r\nWidth=" + std::to_wstring(size.width) + L"\r\nHeight=" + std::to_wstring(size.height) +
                  L"\r\nPicture=" + pictureSetting + L"\r\n") {
    // Slot 7 is called only after a successful acquisition; otherwise hr keeps E_FAIL and picture
    // stays null.
    if (run_.acquireResult == S_OK) hr = CallSlot(run_.image.Get(), 7, picture.GetAddressOf());
  }
  PictureFixture(const PictureFixture&) = delete;
  PictureFixture& operator=(const PictureFixture&) = delete;
  // Null when there is no picture or it lacks IPicture: the QueryInterface result is dropped, so
  // callers test the pointer.
  ComPtr<IPicture> AsPicture() {
    ComPtr<IPicture> p;
    if (picture) picture->QueryInterface(IID_IPicture, reinterpret_cast<void**>(p.GetAddressOf()));
    return p;
  }
  HRESULT hr = E_FAIL;
  ComPtr<IPictureDisp> picture;

 private:
  ScopedSettings settings_;
  AcquiredImage run_;
};

// The screen's horizontal logical dpi, the figure the export converts HIMETRIC with.
int ScreenDpi() {
  const cephlink::UniqueWindowDc screen = cephlink::GetWindowDc(nullptr);
  return GetDeviceCaps(screen.get().dc, LOGPIXELSX);
}

TEST_F(SimTest, BitmapPictureHimetricRoundTripsAt96Dpi) {
  ASSERT_EQ(ScreenDpi(), 96) << "the program converts at the screen's resolution; these rows assume 96 dpi";
  // 1 x 1 and 3 x 7 are where rounding weighs most: 1 px gives MulDiv(1, 2540, 96) = 26, and 26 *
  // 96 / 2540 = 0.98 rounds back to 1.
  const Size rows[] = {{2000, 2500}, {1234, 777}, {641, 479}, {1, 1}, {3, 7}};
  for (const Size& size : rows) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    PictureFixture fixture(size, L"bitmap");
    ASSERT_EQ(fixture.hr, S_OK);
    const ComPtr<IPicture> picture = fixture.AsPicture();
    ASSERT_NE(picture.Get(), nullptr);
    SHORT type = 0;
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    EXPECT_EQ(picture->get_Type(&type), S_OK);
    EXPECT_EQ(type, PICTYPE_BITMAP);
    EXPECT_EQ(picture->get_Width(&width), S_OK);
    EXPECT_EQ(picture->get_Height(&height), S_OK);
    // At 96 dpi one pixel is 2540/96 HIMETRIC; 2000 px gives 5080000 / 96 = 52916.7, which MulDiv
    // rounds to 52917.
    EXPECT_EQ(width, MulDiv(size.width, 2540, 96));
    EXPECT_EQ(height, MulDiv(size.height, 2540, 96));
    // The reverse must land on the pixel count: 52917 * 96 / 2540 = 2000.01, which rounds to 2000.
    EXPECT_EQ(MulDiv(width, 96, 2540), size.width);
    EXPECT_EQ(MulDiv(height, 96, 2540), size.height);
  }
}

// The grey level at (x, y) from the top of a 24-bit bottom-up DIB section.
int GreyAt(const DIBSECTION& dib, int x, int y) {
  const auto* bits = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
  // A positive biHeight marks bottom-up rows, so y counts from the last row: in a 500-row image y
  // = 5 reads row 494.
  const int row = dib.dsBmih.biHeight > 0 ? dib.dsBm.bmHeight - 1 - y : y;
  // Only the pixel's first byte is read, blue in a 24-bit DIB, so it is the grey level only where
  // the channels agree.
  return bits[static_cast<std::size_t>(row) * static_cast<std::size_t>(dib.dsBm.bmWidthBytes) +
              static_cast<std::size_t>(x) * 3];
}

TEST_F(SimTest, BitmapShowsASkullOnADarkBackground) {
  PictureFixture fixture({400, 500}, L"bitmap");
  ASSERT_EQ(fixture.hr, S_OK);
  const ComPtr<IPicture> picture = fixture.AsPicture();
  ASSERT_NE(picture.Get(), nullptr);
  OLE_HANDLE handle = 0;
  ASSERT_EQ(picture->get_Handle(&handle), S_OK);
  DIBSECTION dib{};
  // GetObjectW fills the whole DIBSECTION only for a DIB section, so the size check also proves
  // bmBits is there for GreyAt.
  ASSERT_EQ(GetObjectW(reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle)), sizeof(dib), &dib),
            static_cast<int>(sizeof(dib)));
  EXPECT_EQ(dib.dsBm.bmWidth, 400);
  EXPECT_EQ(dib.dsBm.bmHeight, 500);
  EXPECT_EQ(dib.dsBm.bmBitsPixel, 24);
  // The skull's centre lies at 55 % x 34 % of the picture, its rim 27 % of the height above.
  const int corner = GreyAt(dib, 5, 5);
  const int cranium = GreyAt(dib, 220, 170);
  const int skullRim = GreyAt(dib, 220, 170 - 130);
  EXPECT_LT(corner, 40) << "dark background";
  EXPECT_GT(cranium, corner + 40) << "the skull is lighter than the background";
  EXPECT_GT(skullRim, cranium + 60) << "its bone rim is lighter still";
}

// 200 x 250 px gives a frame of 5292 x 6615 HIMETRIC: 508000 / 96 = 5291.7 and 635000 / 96 =
// 6614.6, each rounded up by MulDiv.
TEST_F(SimTest, MetafilePictureCarriesItsSizeInTheFrame) {
  const Size size{200, 250};
  PictureFixture fixture(size, L"emf");
  ASSERT_EQ(fixture.hr, S_OK);
  const ComPtr<IPicture> picture = fixture.AsPicture();
  ASSERT_NE(picture.Get(), nullptr);
  SHORT type = 0;
  EXPECT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_ENHMETAFILE);
  OLE_HANDLE handle = 0;
  ASSERT_EQ(picture->get_Handle(&handle), S_OK);
  ENHMETAHEADER header{};
  ASSERT_GT(
      GetEnhMetaFileHeader(reinterpret_cast<HENHMETAFILE>(static_cast<UINT_PTR>(handle)), sizeof(header), &header), 0u);
  EXPECT_EQ(header.rclFrame.left, 0);
  EXPECT_EQ(header.rclFrame.top, 0);
  EXPECT_EQ(header.rclFrame.right, MulDiv(size.width, 2540, 96));
  EXPECT_EQ(header.rclFrame.bottom, MulDiv(size.height, 2540, 96));
  EXPECT_EQ(MulDiv(header.rclFrame.right, 96, 2540), size.width);

  OLE_XSIZE_HIMETRIC width = -1;
  EXPECT_EQ(picture->get_Width(&width), S_OK);
  // Under Wine get_Width reports 0 for a metafile picture, the case in which the export's
  // HimetricSize falls back to rclFrame.
  if (RunningUnderWine()) {
    EXPECT_EQ(width, 0) << "Wine gap: a metafile picture reports width 0; readers use rclFrame";
  } else {
    EXPECT_EQ(width, header.rclFrame.right);
  }

  // Played into a bitmap, as the program's export does, it shows the image.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), size.width, size.height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const cephlink::UniqueBitmap target(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  ASSERT_NE(target.get(), nullptr);
  const cephlink::UniqueHdc dc(CreateCompatibleDC(nullptr));
  const cephlink::SelectedObject selected(dc.get(), target.get());
  const OLE_XSIZE_HIMETRIC frameWidth = header.rclFrame.right;
  const OLE_YSIZE_HIMETRIC frameHeight = header.rclFrame.bottom;
  // The source starts at the frame's top with a negative height because HIMETRIC runs upwards, the
  // same arguments the export's Render call uses.
  EXPECT_EQ(picture->Render(dc.get(), 0, 0, size.width, size.height, 0, frameHeight, frameWidth, -frameHeight, nullptr),
            S_OK);
  GdiFlush();
  DIBSECTION dib{};
  GetObjectW(target.get(), sizeof(dib), &dib);
  EXPECT_LT(GreyAt(dib, 2, 2), 40);
  EXPECT_GT(GreyAt(dib, 110, 90), GreyAt(dib, 2, 2) + 40);
}

// "none" is a successful call with no picture; "nopicture-interface" gives an object that answers
// IPictureDisp but refuses IPicture.
TEST_F(SimTest, PictureCanBeMissingOrWithoutIPicture) {
  {
    PictureFixture none({100, 100}, L"none");
    EXPECT_EQ(none.hr, S_OK);
    EXPECT_EQ(none.picture.Get(), nullptr);
  }
  PictureFixture dispatchOnly({100, 100}, L"nopicture-interface");
  ASSERT_EQ(dispatchOnly.hr, S_OK);
  ASSERT_NE(dispatchOnly.picture.Get(), nullptr);
  // Seeded non-null so the test sees the failed QueryInterface clear the out pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(dispatchOnly.picture->QueryInterface(IID_IPicture, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  ComPtr<IUnknown> disp;
  EXPECT_EQ(dispatchOnly.picture->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(disp.GetAddressOf())),
            S_OK);
  disp.Reset();
  // Its IDispatch is the real picture's.
  InvokeResult type;
  GetProperty(dispatchOnly.picture.Get(), DISPID_PICT_TYPE, type);
  EXPECT_EQ(type.hr, S_OK);
  // Converted in place to VT_I4, whatever integer type the property returns, before V_I4 reads it.
  VariantChangeType(type.value.get(), type.value.get(), 0, VT_I4);
  EXPECT_EQ(V_I4(type.value.get()), PICTYPE_BITMAP);
}

// Each row must fail slot 7 with its code, leave no picture, and leave an error object carrying
// its description.
TEST_F(SimTest, PictureFailuresAreReported) {
  struct Row {
    const wchar_t* setting;
    HRESULT expected;
    const wchar_t* description;
  };
  // The first row's \r\n adds a FailSlot7 key to [Image]; the second names a kind the simulator
  // rejects.
  const Row rows[] = {
      {L"bitmap\r\nFailSlot7=Picture lost", E_FAIL, L"Picture lost"},
      {L"jpeg", E_INVALIDARG, L"CephSim: [Image] Picture=jpeg is none of bitmap, emf, none, nopicture-interface"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting);
    PictureFixture fixture({10, 10}, row.setting);
    EXPECT_EQ(fixture.hr, row.expected);
    EXPECT_EQ(fixture.picture.Get(), nullptr);
    EXPECT_EQ(TakeErrorDescription(), row.description);
  }
}

}  // namespace
}  // namespace cephsim::test
