/*
 * Builds the simulated cephalogram as an OLE picture, either a 24-bit DIB section or an enhanced
 * metafile, both drawn from the same grey rows of the synthetic image. Each path renders the
 * pixels, wraps the GDI handle with OleCreatePictureIndirect and hands the handle to the picture
 * only once that succeeds, so a failure still frees it. A separate wrapper hides IPicture behind
 * an object that forwards only IDispatch. HimetricFromPixels converts at 96 pixels per inch and
 * sizes the metafile's frame.
 */
#include "Picture.h"

#include "Object.h"
#include "SyntheticImage.h"

#include "platform/Callback.h"
#include "platform/Handles.h"

#include <wrl/client.h>

#include <cstdint>
#include <new>
#include <vector>

namespace cephsim {
namespace {

using cephlink::GuardCom;
using cephlink::Guarded;

constexpr int kReferenceDpi = 96;

BITMAPINFOHEADER Bgr24Header(int width, int height) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = height;  // bottom-up, the usual form
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  return h;
}

// Rows are padded to a multiple of four bytes: width 5 needs 15 bytes, and (15 + 3) & ~3 gives 16.
std::size_t Stride24(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

// Fills bottom-up 24-bit rows, grey, from the 12-bit picture.
void RenderBgr24(int width, int height, std::uint8_t* bits) {
  const std::size_t stride = Stride24(width);
  std::vector<std::uint16_t> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    RenderRow(y, width, height, row.data());
    // Source row y goes to buffer row height − 1 − y, so the top of the image ends up at the end
    // of the buffer.
    std::uint8_t* out = bits + stride * static_cast<std::size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      // Integer scaling sends kMaxPixelValue to 255 and zero to 0; blue, green and red all get the
      // same value.
      const auto grey = static_cast<std::uint8_t>(row[static_cast<std::size_t>(x)] * 255u / kMaxPixelValue);
      out[0] = out[1] = out[2] = grey;
      out += 3;
    }
  }
}

HRESULT PictureFromDesc(PICTDESC& desc, IPictureDisp** out) {
  // TRUE gives the GDI handle to the picture, which frees it when the picture is released.
  return OleCreatePictureIndirect(&desc, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(out));
}

HRESULT CreateBitmapPicture(int width, int height, IPictureDisp** out) {
  BITMAPINFO info{};
  info.bmiHeader = Bgr24Header(width, height);
  void* bits = nullptr;
  cephlink::UniqueBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap) return HRESULT_FROM_WIN32(GetLastError());
  RenderBgr24(width, height, static_cast<std::uint8_t*>(bits));
  // Completes outstanding GDI work on the section before its handle passes to the picture.
  GdiFlush();
  PICTDESC desc{};
  desc.cbSizeofstruct = sizeof(desc);
  desc.picType = PICTYPE_BITMAP;
  desc.bmp.hbitmap = bitmap.get();
  const HRESULT hr = PictureFromDesc(desc, out);
  if (SUCCEEDED(hr)) (void)bitmap.release();  // the picture owns it now
  return hr;
}

HRESULT CreateMetafilePicture(int width, int height, IPictureDisp** out) {
  // The frame fixes the picture's HIMETRIC size: Wine reports 0 for a
  // metafile picture's width and height, and readers fall back on it.
  const RECT frame{0, 0, HimetricFromPixels(width), HimetricFromPixels(height)};
  HDC dc = CreateEnhMetaFileW(nullptr, nullptr, &frame, L"CephSim\0Simulated cephalogram\0");
  if (!dc) return HRESULT_FROM_WIN32(GetLastError());
  // Records are in the reference device's pixels; cover the frame in those.
  const int deviceWidth = MulDiv(frame.right, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, HORZSIZE) * 100);
  const int deviceHeight = MulDiv(frame.bottom, GetDeviceCaps(dc, VERTRES), GetDeviceCaps(dc, VERTSIZE) * 100);
  BITMAPINFO info{};
  info.bmiHeader = Bgr24Header(width, height);
  std::vector<std::uint8_t> bits(Stride24(width) * static_cast<std::size_t>(height));
  RenderBgr24(width, height, bits.data());
  // HALFTONE averages source pixels when the image is stretched or shrunk to the device size.
  SetStretchBltMode(dc, HALFTONE);
  StretchDIBits(dc, 0, 0, deviceWidth, deviceHeight, 0, 0, width, height, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  // Closing ends the recording and frees the DC; a null handle means no metafile was made.
  cephlink::UniqueEnhMetafile metafile(CloseEnhMetaFile(dc));
  if (!metafile) return HRESULT_FROM_WIN32(GetLastError());
  PICTDESC desc{};
  desc.cbSizeofstruct = sizeof(desc);
  desc.picType = PICTYPE_ENHMETAFILE;
  desc.emf.hemf = metafile.get();
  const HRESULT hr = PictureFromDesc(desc, out);
  if (SUCCEEDED(hr)) (void)metafile.release();  // the picture owns it now
  return hr;
}

// Forwards IDispatch to the real picture and refuses IPicture.
class DispatchOnlyPicture final : public IPictureDisp {
 public:
  // Counted as a module object, so DllCanUnloadNow answers S_FALSE while a wrapper lives.
  explicit DispatchOnlyPicture(IPictureDisp* inner) : inner_(inner) { ObjectCreated(); }
  DispatchOnlyPicture(const DispatchOnlyPicture&) = delete;
  DispatchOnlyPicture& operator=(const DispatchOnlyPicture&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    return GuardCom([&]() -> HRESULT {
      if (!out) return E_POINTER;
      // IPicture is not listed, so asking for it gives E_NOINTERFACE, while IDispatch calls still
      // reach the real picture.
      if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IPictureDisp)) {
        *out = static_cast<IPictureDisp*>(this);
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    });
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    return Guarded<ULONG>(0, [&] { return static_cast<ULONG>(InterlockedIncrement(&refs_)); });
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    return Guarded<ULONG>(0, [&] {
      const LONG left = InterlockedDecrement(&refs_);
      // The destructor is private, so this delete is the only way the wrapper ends; ending it
      // releases the inner picture and lowers the module count.
      if (left == 0) delete this;
      return static_cast<ULONG>(left);
    });
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {
    return GuardCom([&] { return inner_->GetTypeInfoCount(count); });
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept override {
    return GuardCom([&] { return inner_->GetTypeInfo(index, lcid, info); });
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) noexcept override {
    return GuardCom([&] { return inner_->GetIDsOfNames(iid, names, count, lcid, ids); });
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) noexcept override {
    return GuardCom([&] { return inner_->Invoke(id, iid, lcid, flags, params, result, excep, argErr); });
  }

 private:
  ~DispatchOnlyPicture() { ObjectDestroyed(); }

  Microsoft::WRL::ComPtr<IPictureDisp> inner_;
  LONG refs_ = 1;
};

}  // namespace

int HimetricFromPixels(int pixels) {
  // HIMETRIC is hundredths of a millimetre, 2540 per inch, so 960 pixels at 96 dpi give 25400.
  return MulDiv(pixels, 2540, kReferenceDpi);
}

HRESULT CreateCephPicture(PictureKind kind, int width, int height, IPictureDisp** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Checked before any GDI object is made; *out is already null for every failure.
  if (width <= 0 || height <= 0) return E_INVALIDARG;
  return kind == PictureKind::Bitmap ? CreateBitmapPicture(width, height, out)
                                     : CreateMetafilePicture(width, height, out);
}

HRESULT WrapPictureDispatchOnly(IPictureDisp* inner, IPictureDisp** out) {
  if (!inner || !out) return E_POINTER;
  *out = new (std::nothrow) DispatchOnlyPicture(inner);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace cephsim
