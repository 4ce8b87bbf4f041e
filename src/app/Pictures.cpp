#include "app/Pictures.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace cephlink {

namespace {

// A 24-bit DIB section with a memory DC selected into it for drawing. Its
// figures are those of the 96-dpi picture, drawn at the canvas's scale.
class Canvas {
 public:
  Canvas(int width, int height, Scale scale = {}) : scale_(scale), dc_(CreateCompatibleDC(nullptr)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = scale(width);
    info.bmiHeader.biHeight = scale(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_.reset(CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    selected_.emplace(dc_.get(), bitmap_.get());
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // The finished picture; a bitmap still selected into a DC cannot be used.
  [[nodiscard]] UniqueBitmap Take() noexcept {
    selected_.reset();
    return std::move(bitmap_);
  }

  void Fill(int l, int t, int r, int b, COLORREF colour) {
    const RECT rect{scale_(l), scale_(t), scale_(r), scale_(b)};
    SetBkColor(dc_.get(), colour);
    ExtTextOutW(dc_.get(), 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
  }
  // The outline's width scales with the picture; inside the frame, so that a
  // wider line does not grow the shape.
  void Shape(COLORREF fill, COLORREF line, auto draw) {
    const UniqueBrush brush(CreateSolidBrush(fill));
    const UniquePen pen(CreatePen(PS_INSIDEFRAME, std::max(1, scale_(1)), line));
    const SelectedObject withBrush(dc_.get(), brush.get());
    const SelectedObject withPen(dc_.get(), pen.get());
    draw(dc_.get(), scale_);
  }
  template <std::size_t N>
  void Polygon(COLORREF fill, COLORREF line, const POINT (&points)[N]) {
    POINT scaled[N];
    for (std::size_t i = 0; i < N; ++i) scaled[i] = {scale_(points[i].x), scale_(points[i].y)};
    Shape(fill, line, [&](HDC dc, Scale) { ::Polygon(dc, scaled, static_cast<int>(N)); });
  }

 private:
  Scale scale_;
  UniqueHdc dc_;
  UniqueBitmap bitmap_;
  std::optional<SelectedObject> selected_;  // released first: the bitmap leaves the DC before either goes
};

}  // namespace

UniqueBitmap CreateTakePictureGlyph(Scale scale) {
  Canvas canvas(50, 41, scale);
  canvas.Fill(0, 0, 50, 41, GetSysColor(COLOR_BTNFACE));
  // The beam, widening towards the film.
  canvas.Polygon(RGB(255, 236, 120), RGB(230, 190, 40), {{18, 14}, {18, 26}, {44, 38}, {44, 2}});
  // The film cassette on the right.
  canvas.Shape(RGB(70, 80, 96), RGB(30, 34, 40), [](HDC dc, Scale s) { Rectangle(dc, s(44), s(1), s(49), s(40)); });
  // The tube housing with its window.
  canvas.Shape(RGB(150, 158, 170), RGB(60, 64, 72),
               [](HDC dc, Scale s) { RoundRect(dc, s(1), s(9), s(21), s(32), s(6), s(6)); });
  canvas.Shape(RGB(40, 44, 52), RGB(40, 44, 52), [](HDC dc, Scale s) { Ellipse(dc, s(13), s(16), s(20), s(25)); });
  return canvas.Take();
}

UniqueBitmap CreateCloseGlyph(Scale scale) {
  Canvas canvas(16, 16, scale);
  canvas.Fill(0, 0, 16, 16, GetSysColor(COLOR_BTNFACE));
  // An open door...
  canvas.Shape(RGB(160, 110, 60), RGB(90, 60, 30), [](HDC dc, Scale s) { Rectangle(dc, s(1), s(1), s(9), s(15)); });
  canvas.Fill(6, 7, 8, 9, RGB(250, 220, 80));
  // ...and an arrow leaving through it.
  canvas.Polygon(RGB(0, 140, 0), RGB(0, 100, 0), {{7, 7}, {11, 7}, {11, 4}, {15, 8}, {11, 12}, {11, 9}, {7, 9}});
  return canvas.Take();
}

UniqueIcon CreateApplicationIcon() {
  Canvas colour(32, 32);
  colour.Fill(0, 0, 32, 32, RGB(20, 24, 32));
  colour.Shape(RGB(210, 215, 225), RGB(240, 240, 245), [](HDC dc, Scale) {
    Ellipse(dc, 5, 3, 27, 24);            // cranium
    RoundRect(dc, 11, 18, 25, 29, 6, 6);  // jaw
  });
  colour.Shape(RGB(20, 24, 32), RGB(20, 24, 32), [](HDC dc, Scale) { Ellipse(dc, 17, 10, 22, 15); });  // orbit
  colour.Fill(13, 24, 24, 25, RGB(20, 24, 32));                                                        // bite line
  const UniqueBitmap bitmap = colour.Take();
  const UniqueBitmap mask(CreateBitmap(32, 32, 1, 1, nullptr));
  {
    const UniqueHdc dc(CreateCompatibleDC(nullptr));
    const SelectedObject selected(dc.get(), mask.get());
    PatBlt(dc.get(), 0, 0, 32, 32, BLACKNESS);  // fully opaque
  }
  ICONINFO info{TRUE, 0, 0, mask.get(), bitmap.get()};
  // The icon holds copies of both bitmaps.
  return UniqueIcon(CreateIconIndirect(&info));
}

}  // namespace cephlink
