// The control as an OLE control: IOleObject and IPersistStreamInit, the
// strict mode that refuses everything until InitNew, and the hosting calls
// in the call log.
#include "SimTestSupport.h"

#include "Ids.h"

#include "platform/Handles.h"

#include <ocidl.h>
#include <olectl.h>
#include <oleidl.h>
#include <wrl/client.h>

#include <functional>
#include <string>
#include <vector>

namespace cephsim::test {
namespace {

using Microsoft::WRL::ComPtr;

// A client site of the test's own: answers DISPID_AMBIENT_USERMODE with its
// flag, or offers no IDispatch at all.
class TestSite final : public IOleClientSite, public IDispatch {
 public:
  // userMode is the value reported for the ambient property; ambient decides whether the site
  // offers IDispatch at all.
  TestSite(bool userMode, bool ambient) : userMode_(userMode), ambient_(ambient) {}
  // Starts at 1 for the test's own reference, so 1 means the control holds none.
  LONG refs() const { return refs_; }

  // IUnknown and IOleClientSite are always answered, IDispatch only when ambient_ is set, so a
  // control looking for ambient properties otherwise gets E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
      *out = static_cast<IOleClientSite*>(this);
    else if (ambient_ && IsEqualIID(iid, IID_IDispatch))
      *out = static_cast<IDispatch*>(this);
    else
      return E_NOINTERFACE;
    // Each interface handed out counts as a reference, as COM requires, so refs_ shows what the
    // control still holds.
    AddRef();
    return S_OK;
  }
  // On the test's stack: counted, never deleted.
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return static_cast<ULONG>(++refs_); }
  // Returns the new count, which the tests compare with the starting 1.
  ULONG STDMETHODCALLTYPE Release() noexcept override { return static_cast<ULONG>(--refs_); }
  HRESULT STDMETHODCALLTYPE SaveObject() noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) noexcept override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE ShowObject() noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() noexcept override { return E_NOTIMPL; }
  // No type information, so callers must use the fixed dispatch ID.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) noexcept override {
    // Anything other than a property get of the user-mode ambient is answered as an unknown
    // member, and a missing result VARIANT is refused the same way.
    if (id != DISPID_AMBIENT_USERMODE || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    V_VT(result) = VT_BOOL;
    // VARIANT_TRUE is -1 and VARIANT_FALSE is 0, which is what the call log shows.
    V_BOOL(result) = userMode_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  bool userMode_;
  bool ambient_;
  LONG refs_ = 1;
};

// Three interface pointers to one control, each holding its own reference; ole and persist stay
// null when the control doesn't offer them.
struct Hosted {
  ComPtr<IDispatch> control;
  ComPtr<IOleObject> ole;
  ComPtr<IPersistStreamInit> persist;
};

// Creates the control through IDispatch and queries the other two; if creation fails it returns
// with all three null, and callers assert on the pointer they need.
Hosted NewControl() {
  Hosted h;
  EXPECT_EQ(CreateSim(kClsidCephCtrl, IID_IDispatch, h.control.GetAddressOf()), S_OK);
  if (!h.control) return h;
  EXPECT_EQ(h.control.As(&h.ole), S_OK);
  EXPECT_EQ(h.control.As(&h.persist), S_OK);
  return h;
}

// One call of each kind the strict mode guards, and what it logs when refused.
struct Call {
  const char* name;
  std::function<HRESULT(IDispatch*)> call;
  std::wstring refusal;
};

// Each lambda makes one call and returns its HRESULT; 0x8000FFFF in the refusal text is the value
// of E_UNEXPECTED, the code the strict control returns.
std::vector<Call> GuardedCalls() {
  return {
      {"get Mode",
       [](IDispatch* c) {
         InvokeResult r;
         GetProperty(c, 1001, r);
         return r.hr;
       },
       L"reject get Mode 0x8000FFFF"},
      {"put ParentWindow",
       [](IDispatch* c) {
         InvokeResult r;
         PutProperty(c, 1008, MakeI4(5), r);
         return r.hr;
       },
       L"reject put ParentWindow 0x8000FFFF"},
      {"IsDriverLoaded",
       [](IDispatch* c) {
         VARIANT_BOOL b = 0;
         return CallSlot(c, 20, &b);
       },
       L"reject IsDriverLoaded 0x8000FFFF"},
      {"GetImageStatus",
       [](IDispatch* c) {
         LONG s = 0;
         return CallSlot(c, 23, &s);
       },
       L"reject GetImageStatus 0x8000FFFF"},
      {"Get_TypeName",
       [](IDispatch* c) {
         cephlink::UniqueBstr name;
         return CallSlot(c, 11, static_cast<SHORT>(0), name.put());
       },
       L"reject Get_TypeName 0x8000FFFF"},
  };
}

using HostingTest = SimTest;

TEST_F(HostingTest, StrictModeRefusesUntilInitNewAndAfterClose) {
  // Strict=1 turns on the guard; the log is scoped so that other tests' lines don't appear.
  ScopedSettings settings(L"[Control]\r\nStrict=1\r\n");
  ScopedCallLog log;
  Hosted h = NewControl();
  ASSERT_TRUE(h.ole && h.persist);
  const auto calls = GuardedCalls();
  // Before InitNew, every guarded call must fail with E_UNEXPECTED, log exactly its refusal line
  // and set the not-initialised description.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Cleared for each row so the single expected line is checked on its own.
    log.Clear();
    EXPECT_EQ(calls[i].call(h.control.Get()), E_UNEXPECTED)
        << "row " << i + 1 << " " << calls[i].name << " before InitNew";
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{calls[i].refusal}) << "row " << i + 1;
    EXPECT_EQ(TakeErrorDescription(), L"CephSim: the control has not been initialised (IPersistStreamInit::InitNew)")
        << "row " << i + 1;
  }
  // After InitNew the same calls must all succeed.
  ASSERT_EQ(h.persist->InitNew(), S_OK);
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].call(h.control.Get()), S_OK) << "row " << i + 1 << " " << calls[i].name << " after InitNew";
  // After Close the guard refuses again, now with the closed description instead of the
  // not-initialised one.
  ASSERT_EQ(h.ole->Close(OLECLOSE_NOSAVE), S_OK);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].call(h.control.Get()), E_UNEXPECTED)
        << "row " << i + 1 << " " << calls[i].name << " after Close";
    EXPECT_EQ(TakeErrorDescription(), L"CephSim: the control has been closed (IOleObject::Close)") << "row " << i + 1;
  }
}

TEST_F(HostingTest, WithoutStrictModeNothingWaitsForInitNew) {
  // Both settings leave Strict off; with NoOleInterfaces the control offers no IPersistStreamInit,
  // so InitNew can't even be called, and the calls must work without it.
  for (const wchar_t* settingsText : {L"[Control]\r\n", L"[Control]\r\nNoOleInterfaces=1\r\n"}) {
    ScopedSettings settings(settingsText);
    Hosted h;
    // Only IDispatch is taken, since NewControl expects the OLE interfaces that the second setting
    // removes.
    ASSERT_EQ(CreateSim(kClsidCephCtrl, IID_IDispatch, h.control.GetAddressOf()), S_OK);
    const auto calls = GuardedCalls();
    for (std::size_t i = 0; i < calls.size(); ++i)
      EXPECT_EQ(calls[i].call(h.control.Get()), S_OK) << "row " << i + 1 << " " << calls[i].name;
  }
}

TEST_F(HostingTest, OffersTheOleInterfacesUnlessTold) {
  struct Row {
    int id;
    const wchar_t* settings;
    HRESULT expected;
  };
  // Strict doesn't hide the OLE interfaces; only NoOleInterfaces makes every query for them fail.
  const Row rows[] = {
      {1, L"[Control]\r\n", S_OK},
      {2, L"[Control]\r\nStrict=1\r\n", S_OK},
      {3, L"[Control]\r\nNoOleInterfaces=1\r\n", E_NOINTERFACE},
  };
  for (const Row& row : rows) {
    ScopedSettings settings(row.settings);
    ComPtr<IUnknown> control;
    ASSERT_EQ(CreateSim(kClsidCephCtrl, IID_IUnknown, control.GetAddressOf()), S_OK);
    // IPersist is queried too, since IPersistStreamInit derives from it.
    for (const IID* iid : {&IID_IOleObject, &IID_IPersistStreamInit, &IID_IPersist}) {
      ComPtr<IUnknown> part;
      EXPECT_EQ(control->QueryInterface(*iid, reinterpret_cast<void**>(part.GetAddressOf())), row.expected)
          << "row " << row.id;
      if (!part) continue;
      ComPtr<IUnknown> back;
      // COM identity: asking any interface for IUnknown must give the same pointer as the
      // control's own IUnknown.
      ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
      EXPECT_EQ(back.Get(), control.Get()) << "row " << row.id << ": one identity";
    }
  }
  // With the interfaces present, the persistence methods answer as a control with no saved state:
  // not dirty and nothing to load.
  ScopedSettings settings(L"[Control]\r\n");
  Hosted h = NewControl();
  ASSERT_TRUE(h.persist);
  CLSID clsid{};
  EXPECT_EQ(h.persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kClsidCephCtrl));
  EXPECT_EQ(h.persist->IsDirty(), S_FALSE);
  EXPECT_EQ(h.persist->Load(nullptr), E_NOTIMPL);
  EXPECT_EQ(h.ole->DoVerb(OLEIVERB_SHOW, nullptr, nullptr, 0, nullptr, nullptr), E_NOTIMPL)
      << "placed on no window: no verbs";
}

TEST_F(HostingTest, InitialisesOnce) {
  // With or without Strict, a second InitNew is refused.
  for (const wchar_t* settingsText : {L"[Control]\r\n", L"[Control]\r\nStrict=1\r\n"}) {
    ScopedSettings settings(settingsText);
    ScopedCallLog log;
    Hosted h = NewControl();
    ASSERT_TRUE(h.persist);
    EXPECT_EQ(h.persist->InitNew(), S_OK);
    EXPECT_EQ(h.persist->InitNew(), E_UNEXPECTED);
    // A single InitNew line, then the refusal with its HRESULT, 0x8000FFFF being E_UNEXPECTED.
    EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{L"create Control", L"IPersistStreamInit::InitNew",
                                                      L"reject IPersistStreamInit::InitNew 0x8000FFFF"}));
  }
}

TEST_F(HostingTest, MiscStatusAsksForTheSiteFirstWhenTold) {
  struct Row {
    int id;
    const wchar_t* settings;
    DWORD status;
    HRESULT initNewWithoutSite;
  };
  // initNewWithoutSite is what InitNew returns before any site has been set.
  const Row rows[] = {
      {1, L"[Control]\r\n", OLEMISC_INVISIBLEATRUNTIME, S_OK},
      {2, L"[Control]\r\nSetClientSiteFirst=1\r\n", OLEMISC_INVISIBLEATRUNTIME | OLEMISC_SETCLIENTSITEFIRST, S_OK},
      {3, L"[Control]\r\nStrict=1\r\n", OLEMISC_INVISIBLEATRUNTIME, S_OK},
      // The strict control takes the bit at its word.
      {4, L"[Control]\r\nStrict=1\r\nSetClientSiteFirst=1\r\n", OLEMISC_INVISIBLEATRUNTIME | OLEMISC_SETCLIENTSITEFIRST,
       E_UNEXPECTED},
  };
  for (const Row& row : rows) {
    ScopedSettings settings(row.settings);
    Hosted h = NewControl();
    ASSERT_TRUE(h.ole);
    // A nonzero filler, so a call that left status unchanged fails the comparison.
    DWORD status = 0xdeadbeef;
    EXPECT_EQ(h.ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK) << "row " << row.id;
    EXPECT_EQ(status, row.status) << "row " << row.id;
    EXPECT_EQ(h.persist->InitNew(), row.initNewWithoutSite) << "row " << row.id;
    // Only row 4 refuses; it must then accept InitNew once a site is set, and the site is taken
    // back before the next row.
    if (row.initNewWithoutSite == S_OK) continue;
    TestSite site(true, true);
    ASSERT_EQ(h.ole->SetClientSite(&site), S_OK);
    EXPECT_EQ(h.persist->InitNew(), S_OK) << "row " << row.id << ", with the site";
    ASSERT_EQ(h.ole->SetClientSite(nullptr), S_OK);
  }
}

// The site is kept until it is taken back, and its user mode is read and logged.
TEST_F(HostingTest, ReadsTheUserModeFromItsSite) {
  struct Row {
    int id;
    bool userMode;
    bool ambient;
    std::wstring logged;
  };
  const Row rows[] = {
      {1, true, true, L"ambient USERMODE=-1"},
      {2, false, true, L"ambient USERMODE=0"},
      {3, true, false, L"ambient USERMODE 0x80004002"},
  };
  for (const Row& row : rows) {
    ScopedCallLog log;
    // Declared outside the control's scope, so the site outlives the control and its reference
    // count can still be checked at the end.
    TestSite site(row.userMode, row.ambient);
    {
      // Destroyed at the closing brace, so the release line is already in the log when the log is
      // read.
      Hosted h = NewControl();
      ASSERT_TRUE(h.ole);
      // Drops the creation lines so the expected log starts with SetClientSite.
      log.Clear();
      ASSERT_EQ(h.ole->SetClientSite(&site), S_OK);
      // The control must AddRef the site it keeps.
      EXPECT_GT(site.refs(), 1) << "row " << row.id << ": the control holds its site";
      ComPtr<IOleClientSite> got;
      // GetClientSite must return the stored site with a reference, released right after the
      // comparison so the count can go back to 1.
      EXPECT_EQ(h.ole->GetClientSite(got.GetAddressOf()), S_OK);
      EXPECT_EQ(got.Get(), static_cast<IOleClientSite*>(&site)) << "row " << row.id;
      got.Reset();
      EXPECT_EQ(h.ole->Close(OLECLOSE_NOSAVE), S_OK);
      // Taking the site back must release every reference, including any IDispatch obtained for
      // the ambient read.
      EXPECT_EQ(h.ole->SetClientSite(nullptr), S_OK);
      EXPECT_EQ(site.refs(), 1) << "row " << row.id << ": the site is given back";
    }
    // row.logged is the ambient read made during SetClientSite: -1 or 0 as VARIANT_BOOL, or
    // 0x80004002, the value of E_NOINTERFACE, when the site has no IDispatch.
    EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{L"IOleObject::SetClientSite site=1", row.logged,
                                                      L"IOleObject::GetClientSite", L"IOleObject::Close 1",
                                                      L"IOleObject::SetClientSite site=0", L"release Control"}))
        << "row " << row.id;
  }
}

TEST_F(HostingTest, ConfiguredFailuresOfTheHostingSteps) {
  // FailInitNew gives E_FAIL with its text as the description; FailSetClientSiteHresult is
  // returned as is, 0x80070005 being E_ACCESSDENIED.
  ScopedSettings settings(L"[Control]\r\nFailInitNew=Not licensed\r\nFailSetClientSiteHresult=0x80070005\r\n");
  ScopedCallLog log;
  Hosted h = NewControl();
  ASSERT_TRUE(h.ole);
  log.Clear();
  TestSite site(true, true);
  EXPECT_EQ(h.persist->InitNew(), E_FAIL);
  EXPECT_EQ(TakeErrorDescription(), L"Not licensed");
  EXPECT_EQ(h.ole->SetClientSite(&site), E_ACCESSDENIED);
  EXPECT_EQ(site.refs(), 1) << "a refused site is not kept";
  EXPECT_EQ(h.ole->SetClientSite(nullptr), S_OK) << "taking the site back never fails";
  // Each failure is logged after its call line with its HRESULT, and the refused site causes no
  // ambient read.
  EXPECT_EQ(log.Lines(),
            (std::vector<std::wstring>{
                L"IPersistStreamInit::InitNew", L"fail IPersistStreamInit::InitNew 0x80004005 Not licensed",
                L"IOleObject::SetClientSite site=1", L"fail IOleObject::SetClientSite 0x80070005",
                L"IOleObject::SetClientSite site=0"}));
}

}  // namespace
}  // namespace cephsim::test
