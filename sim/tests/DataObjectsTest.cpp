// The data factory, the image object and the view-set item, by position.
#include "SimTestSupport.h"

#include "Ids.h"

#include <oleauto.h>

#include <vector>

namespace cephsim::test {
namespace {

// Factory slot 10 creates an image; image slot 7 gives its picture, slot 76 takes no arguments,
// and slot 83 writes a DICOM file to a path and returns a LONG.
constexpr std::size_t kCreateUnassignedImage = 10;
constexpr std::size_t kImagePicture = 7;
constexpr std::size_t kImage76 = 76;
constexpr std::size_t kImageDicom = 83;

// As the program makes it: created as IDispatch, then queried for the interface.
HRESULT MakeFactory(IDispatch** factory) {
  *factory = nullptr;
  // factory is set to null first, so a failed creation leaves it null; the result is the
  // QueryInterface for kIidDataFactory, which the NoInterface setting can refuse.
  ComPtr<IDispatch> dispatch;
  const HRESULT hr = CreateSim(kClsidDataFactory, IID_IDispatch, dispatch.GetAddressOf());
  if (FAILED(hr)) return hr;
  return dispatch->QueryInterface(kIidDataFactory, reinterpret_cast<void**>(factory));
}

// Factory slots 7 to 9 are not implemented. The image from slot 10 must return its own pointer
// when queried for IDispatch.
TEST_F(SimTest, FactoryMakesImagesAtSlot10Only) {
  ComPtr<IDispatch> factory;
  ASSERT_EQ(MakeFactory(factory.GetAddressOf()), S_OK);
  for (std::size_t slot = 7; slot <= 9; ++slot) EXPECT_EQ(CallSlot(factory.Get(), slot), E_NOTIMPL) << "slot " << slot;
  ComPtr<IDispatch> image;
  ASSERT_EQ(CallSlot(factory.Get(), kCreateUnassignedImage, image.GetAddressOf()), S_OK);
  ASSERT_NE(image.Get(), nullptr);
  ComPtr<IDispatch> again;
  EXPECT_EQ(image->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(again.GetAddressOf())), S_OK);
  EXPECT_EQ(again.Get(), image.Get()) << "the dual interface is the IDispatch";
}

// Slots 8 to 82 without 76 are 74 slots, and each must be E_NOTIMPL; slot 76 alone succeeds when
// called with no arguments.
TEST_F(SimTest, ImageSlotsOtherThan7_76_83AreNotImplemented) {
  ComPtr<IDispatch> factory;
  ASSERT_EQ(MakeFactory(factory.GetAddressOf()), S_OK);
  ComPtr<IDispatch> image;
  ASSERT_EQ(CallSlot(factory.Get(), kCreateUnassignedImage, image.GetAddressOf()), S_OK);
  int checked = 0;
  for (std::size_t slot = 8; slot <= 82; ++slot) {
    if (slot == kImage76) continue;
    EXPECT_EQ(CallSlot(image.Get(), slot), E_NOTIMPL) << "slot " << slot;
    ++checked;
  }
  EXPECT_EQ(checked, 74);
  EXPECT_EQ(CallSlot(image.Get(), kImage76), S_OK);
}

// The out pointer, preset to 1, must be set to null on failure. The DICOM write must also fail and
// must leave no file behind.
TEST_F(SimTest, AnUnacquiredImageHasNothingToGive) {
  ComPtr<IDispatch> factory;
  ASSERT_EQ(MakeFactory(factory.GetAddressOf()), S_OK);
  ComPtr<IDispatch> image;
  ASSERT_EQ(CallSlot(factory.Get(), kCreateUnassignedImage, image.GetAddressOf()), S_OK);
  IPictureDisp* picture = reinterpret_cast<IPictureDisp*>(1);
  EXPECT_EQ(CallSlot(image.Get(), kImagePicture, &picture), E_FAIL);
  EXPECT_EQ(picture, nullptr);
  EXPECT_EQ(TakeErrorDescription(), L"CephSim: the image object holds no acquired image");
  const std::wstring path = TempPath(L".dcm");
  const cephlink::Bstr target(path);
  LONG result = -1;
  EXPECT_EQ(CallSlot(image.Get(), kImageDicom, target.get(), &result), E_FAIL);
  EXPECT_FALSE(FileExists(path));
}

// NoInterface is read when the object is created: an object made under the setting keeps refusing
// after the setting is gone, and a new object made without it answers. Both "1" and "yes" count as
// set.
TEST_F(SimTest, ObjectsCanRefuseTheirInterface) {
  struct Row {
    const wchar_t* settings;
    const CLSID* clsid;
    const IID* iid;
  };
  const Row rows[] = {{L"[Factory]\r\nNoInterface=1\r\n", &kClsidDataFactory, &kIidDataFactory},
                      {L"[ViewSetItem]\r\nNoInterface=yes\r\n", &kClsidViewSetItem, &kIidViewSetItem}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings);
    ComPtr<IDispatch> object;
    {
      ScopedSettings settings(row.settings);
      ASSERT_EQ(CreateSim(*row.clsid, IID_IDispatch, object.GetAddressOf()), S_OK);
    }
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(*row.iid, &p), E_NOINTERFACE) << "also after the setting is gone";
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(CreateSim(*row.clsid, IID_IDispatch, object.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IUnknown> answer;
    EXPECT_EQ(object->QueryInterface(*row.iid, reinterpret_cast<void**>(answer.GetAddressOf())), S_OK);
  }
}

// Each stage runs only if the one before it produced an object, so hr ends up as the first
// failure. For step 3, the factory and the image succeed and slot 76 fails with 0x80070020, that
// is HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION).
TEST_F(SimTest, DataObjectCreationAndMembersCanFail) {
  struct Row {
    const wchar_t* settings;
    HRESULT expected;
    const wchar_t* description;
    int step;  // 0 factory creation, 1 CreateUnassignedImage, 2 view-set item creation, 3 slot 76
  };
  const Row rows[] = {
      {L"[Factory]\r\nFailCreate=Datafabrik saknas\r\nFailCreateHresult=0x80040154", REGDB_E_CLASSNOTREG,
       L"Datafabrik saknas", 0},
      {L"[Factory]\r\nFailCreateUnassignedImage=Out of image slots", E_FAIL, L"Out of image slots", 1},
      {L"[ViewSetItem]\r\nFailCreate=No view set", E_FAIL, L"No view set", 2},
      {L"[Image]\r\nFailSlot76=Image locked\r\nFailSlot76Hresult=0x80070020",
       HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), L"Image locked", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings);
    ScopedSettings settings(row.settings);
    HRESULT hr = S_OK;
    if (row.step == 0 || row.step == 1 || row.step == 3) {
      ComPtr<IDispatch> factory;
      hr = MakeFactory(factory.GetAddressOf());
      if (factory) {
        ComPtr<IDispatch> image;
        hr = CallSlot(factory.Get(), kCreateUnassignedImage, image.GetAddressOf());
        if (image) hr = CallSlot(image.Get(), kImage76);
      }
    } else {
      ComPtr<IDispatch> item;
      hr = CreateSim(kClsidViewSetItem, IID_IDispatch, item.GetAddressOf());
    }
    EXPECT_EQ(hr, row.expected);
    EXPECT_EQ(TakeErrorDescription(), row.description);
  }
}

// NullImage makes slot 10 report success while returning a null image; the preset 1 shows that
// null was actually written.
TEST_F(SimTest, FactoryCanGiveANullImage) {
  ScopedSettings settings(L"[Factory]\r\nNullImage=1\r\n");
  ComPtr<IDispatch> factory;
  ASSERT_EQ(MakeFactory(factory.GetAddressOf()), S_OK);
  IDispatch* image = reinterpret_cast<IDispatch*>(1);
  EXPECT_EQ(CallSlot(factory.Get(), kCreateUnassignedImage, &image), S_OK);
  EXPECT_EQ(image, nullptr);
}

// Expected order: each object logs its creation, calls log "call", and the releases follow reverse
// declaration order. The picture taken in the inner scope adds no log line of its own.
TEST_F(SimTest, LogFollowsTheProgramsOrderOfCalls) {
  ScopedCallLog log;
  {
    // Released at the end of the scope in reverse order: item, image, factory, control.
    ComPtr<IDispatch> control;
    ASSERT_EQ(CreateSim(kClsidCephCtrl, IID_IDispatch, control.GetAddressOf()), S_OK);
    ComPtr<IDispatch> factory;
    ASSERT_EQ(MakeFactory(factory.GetAddressOf()), S_OK);
    ComPtr<IDispatch> image;
    ASSERT_EQ(CallSlot(factory.Get(), kCreateUnassignedImage, image.GetAddressOf()), S_OK);
    EXPECT_EQ(CallSlot(image.Get(), kImage76), S_OK);
    ComPtr<IDispatch> item;
    ASSERT_EQ(CreateSim(kClsidViewSetItem, IID_IDispatch, item.GetAddressOf()), S_OK);
    InvokeResult put;
    PutProperty(control.Get(), 1008, MakeI4(4242), put);
    EXPECT_EQ(CallSlot(control.Get(), 22, image.Get(), item.Get()), S_OK);
    {
      ComPtr<IPictureDisp> picture;
      EXPECT_EQ(CallSlot(image.Get(), kImagePicture, picture.GetAddressOf()), S_OK);
    }
    EXPECT_EQ(CallSlot(image.Get(), kImage76), S_OK);
  }
  const std::vector<std::wstring> expected = {
      L"create Control",        L"create CDRDataFactory",  L"call CreateUnassignedImage",
      L"create Image",          L"call Image.76",          L"create CDRViewSetItem",
      L"put ParentWindow=4242", L"call AcquireImage",      L"done AcquireImage 2000x2500",
      L"call Image.7",          L"call Image.76",          L"release CDRViewSetItem",
      L"release Image",         L"release CDRDataFactory", L"release Control"};
  EXPECT_EQ(log.Lines(), expected);
}

// Runs only under Wine. The log path is given in Unix form, alongside its Windows form through
// drive Z:, and the item's creation and release must still reach the log.
TEST_F(SimTest, LogAcceptsAUnixPath) {
  if (!RunningUnderWine()) GTEST_SKIP() << "drive Z: is Wine's view of the Unix root";
  const std::wstring unixPath = L"/tmp/cephsim-test-" + std::to_wstring(GetCurrentProcessId()) + L".log";
  ScopedCallLog log(unixPath, WindowsPath(unixPath));
  {
    ComPtr<IDispatch> item;
    ASSERT_EQ(CreateSim(kClsidViewSetItem, IID_IDispatch, item.GetAddressOf()), S_OK);
  }
  EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{L"create CDRViewSetItem", L"release CDRViewSetItem"}));
}

}  // namespace
}  // namespace cephsim::test
