// The DLL as COM sees it: identifiers, exports, class objects, registration.
#include "SimTestSupport.h"

#include "Ids.h"

#include <iterator>

namespace cephsim::test {
namespace {

// StringFromGUID2 writes the braced upper-case form, 38 characters plus NUL, which fits the
// 40-character buffer.
std::wstring GuidText(REFGUID guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, static_cast<int>(std::size(text)));
  return text;
}

TEST(Identifiers, MatchTheirTextForms) {
  struct Row {
    const GUID* id;
    const wchar_t* text;
  };
  const Row rows[] = {
      {&kClsidCephCtrl, L"{FCF0C534-2917-4756-8326-5A5DFC0A501A}"},
      {&kIidCDRAcquire, L"{6F43A6F0-37FB-11D5-81CB-00B0D0403E92}"},
      {&kIidCephCtrl, L"{1E22972A-8811-41E3-A267-CBC9BDE54326}"},
      {&kIidDataFactory, L"{169591B6-5A92-11D5-81EA-00B0D0403E92}"},
      {&kIidViewSetItem, L"{46E4ACBA-6946-4E7F-BC40-63CDE045F2A5}"},
      {&kClsidDataFactory, L"{26B0B35F-62E7-4DEB-B7C6-0E2DE08E2008}"},
      {&kClsidViewSetItem, L"{3B67DA45-DD50-4EFC-9612-424DB3CAA365}"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(GuidText(*rows[i].id), rows[i].text) << "row " << i;
  }
}

TEST_F(SimTest, ExportsTheFourServerEntryPoints) {
  // Looked up by name in the loaded module; a null address means the export is absent.
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
    EXPECT_NE(SimExport(name), nullptr) << name;
  }
}

TEST_F(SimTest, GivesClassObjectsOnlyForItsThreeClasses) {
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  // Calls the export directly instead of going through CoCreateInstance, so the module's own class
  // lookup is what gets tested.
  auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(SimExport("DllGetClassObject")));
  ASSERT_NE(get, nullptr);
  for (const CLSID* clsid : {&kClsidCephCtrl, &kClsidDataFactory, &kClsidViewSetItem}) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(get(*clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK)
        << GuidText(*clsid);
    ASSERT_NE(factory.Get(), nullptr);
    // Any non-null outer asks for aggregation, which each of the three classes must refuse; the
    // factory pointer just serves as one.
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory.Get());
    IUnknown* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&object)), CLASS_E_NOAGGREGATION);
    // The out pointer must be cleared on refusal.
    EXPECT_EQ(object, nullptr);
  }
  // Preset to non-null so the check below proves that the export clears it.
  void* none = reinterpret_cast<void*>(1);
  // An interface ID is not one of the classes, so it must be refused.
  EXPECT_EQ(get(kIidCephCtrl, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
}

TEST_F(SimTest, CanUnloadOnlyWhenNoObjectLives) {
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(SimExport("DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  // Every object from earlier tests must already be released, or this first check fails.
  EXPECT_EQ(canUnload(), S_OK);
  ComPtr<IDispatch> factory;
  ASSERT_EQ(CreateSim(kClsidDataFactory, IID_IDispatch, factory.GetAddressOf()), S_OK);
  ComPtr<IDispatch> image;
  // The object from slot 10 keeps the module busy after its factory is gone.
  ASSERT_EQ(CallSlot(factory.Get(), 10, image.GetAddressOf()), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnload(), S_FALSE) << "the image object still lives";
  image.Reset();
  EXPECT_EQ(canUnload(), S_OK);
}

// Reads a REG_SZ value, with nullptr meaning the default value; any failure, including a value too
// long for 1024 characters, gives <missing>.
std::wstring RegistryText(HKEY root, const std::wstring& key, const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return value;
}

// HKEY_CLASSES_ROOT redirected to a private key: the test registers and
// unregisters without touching the prefix's real registration.
class PrivateClassesRoot {
 public:
  // The process ID in the key name keeps parallel test processes apart.
  PrivateClassesRoot() : name_(L"Software\\CephSimTest\\" + std::to_wstring(GetCurrentProcessId())) {
    RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.put(), nullptr);
    // RegOverridePredefKey redirects HKEY_CLASSES_ROOT for this process only; ok() stays false if
    // the key could not be created or redirected.
    overridden_ = key_ && RegOverridePredefKey(HKEY_CLASSES_ROOT, key_.get()) == ERROR_SUCCESS;
  }
  ~PrivateClassesRoot() {
    // The redirection is undone before the key is closed and deleted, so later code sees the real
    // root again.
    if (overridden_) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    key_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CephSimTest");
  }
  PrivateClassesRoot(const PrivateClassesRoot&) = delete;
  PrivateClassesRoot& operator=(const PrivateClassesRoot&) = delete;
  bool ok() const { return overridden_; }
  HKEY key() const { return key_.get(); }

 private:
  std::wstring name_;
  cephlink::UniqueRegKey key_;
  bool overridden_ = false;
};

TEST_F(SimTest, RegistersClsidsAndProgIdsAndRemovesThem) {
  using Server = HRESULT(STDAPICALLTYPE*)();
  auto reg = reinterpret_cast<Server>(reinterpret_cast<void*>(SimExport("DllRegisterServer")));
  auto unreg = reinterpret_cast<Server>(reinterpret_cast<void*>(SimExport("DllUnregisterServer")));
  ASSERT_TRUE(reg && unreg);
  wchar_t modulePath[MAX_PATH];
  // The registered InprocServer32 path must equal the file name of the loaded module.
  ASSERT_GT(GetModuleFileNameW(SimModule(), modulePath, MAX_PATH), 0u);

  PrivateClassesRoot root;
  ASSERT_TRUE(root.ok());
  // Runs while the redirection is in place, so everything lands under the private key that
  // root.key() reads.
  ASSERT_EQ(reg(), S_OK);

  struct Row {
    const CLSID* clsid;
    const wchar_t* progId;
  };
  const Row rows[] = {{&kClsidCephCtrl, L"CDRCeph.CephCtrl"},
                      {&kClsidDataFactory, L"CDRData.CDRDataFactory"},
                      {&kClsidViewSetItem, L"CDRData.CDRViewSetItem"}};
  // Each class needs both directions: CLSID to path, threading model and ProgID, and ProgID back
  // to CLSID.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.progId);
    const std::wstring clsidKey = L"CLSID\\" + GuidText(*row.clsid);
    EXPECT_EQ(RegistryText(root.key(), clsidKey + L"\\InprocServer32", nullptr), modulePath);
    EXPECT_EQ(RegistryText(root.key(), clsidKey + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(RegistryText(root.key(), clsidKey + L"\\ProgID", nullptr), row.progId);
    EXPECT_EQ(RegistryText(root.key(), std::wstring(row.progId) + L"\\CLSID", nullptr), GuidText(*row.clsid));
  }

  // Unregistration must remove the ProgID and CLSID keys entirely, not just their values.
  ASSERT_EQ(unreg(), S_OK);
  for (const Row& row : rows) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(root.key(), row.progId, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND) << row.progId;
    EXPECT_EQ(RegOpenKeyExW(root.key(), (L"CLSID\\" + GuidText(*row.clsid)).c_str(), 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND)
        << row.progId;
  }
}

}  // namespace
}  // namespace cephsim::test
