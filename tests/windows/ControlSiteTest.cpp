// The client site the control is given: its interfaces and the ambient
// properties it answers through IDispatch, called as a control calls them.
#include "device/ControlSite.h"

#include <gtest/gtest.h>

#include <string>

#include "WinTestSupport.h"

namespace cephlink {
namespace {

using test::Show;

// One ambient read: the HRESULT, the variant's type, and its value as text, so that rows can
// compare it with a string. The defaults stand until Invoke fills them in.
struct Ambient {
  HRESULT hr = E_FAIL;
  VARTYPE type = VT_EMPTY;
  std::wstring text;
};

// Invoke as a control makes it for an ambient property.
Ambient ReadAmbient(IDispatch* site, DISPID id, WORD flags = DISPATCH_PROPERTYGET) {
  Ambient out;
  DISPPARAMS none{};
  Variant value;
  // There are no arguments, no exception info and no argument-error index, as a control passes for
  // a property get.
  out.hr = site->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &none, value.put(), nullptr, nullptr);
  out.type = value.type();
  switch (value.type()) {
    case VT_BOOL:
      // Only VARIANT_TRUE (-1) reads "true" and only 0 reads "false". Any other value, such as 1,
      // shows "?" and fails the row.
      out.text = V_BOOL(value.get()) == VARIANT_TRUE ? L"true" : V_BOOL(value.get()) == 0 ? L"false" : L"?";
      break;
    case VT_I4:
      // The cast to unsigned long makes an OLE_COLOR system-colour value print as positive, even
      // with its high bit set. That matches rows 9 and 10, which are built from 0x80000000ul.
      out.text = std::to_wstring(static_cast<unsigned long>(V_I4(value.get())));
      break;
    case VT_BSTR:
      // A null BSTR shows as "<null>" instead of building a wstring from a null pointer.
      out.text = V_BSTR(value.get()) ? V_BSTR(value.get()) : L"<null>";
      break;
    default:
      break;
  }
  return out;
}

ComPtr<IDispatch> SiteDispatch() {
  const ComPtr<ControlSite> site = ControlSite::Create();
  ComPtr<IDispatch> dispatch;
  // EXPECT is used rather than ASSERT because this function returns a value. On failure the
  // pointer stays empty, and the caller's ASSERT_TRUE stops the test.
  EXPECT_EQ(site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.GetAddressOf())), S_OK);
  return dispatch;
}

TEST(ControlSiteTest, AnswersTheAmbientProperties) {
  struct Row {
    int id;
    DISPID dispid;
    HRESULT hr;
    VARTYPE type;
    std::wstring text;
  };
  // Rows 1 to 10 are the ambients the site answers, with their values. Rows 11 to 13 are ambients
  // it does not answer. Row 14 uses DISPID 1, which is no ambient at all. Each unanswered one
  // gives DISP_E_MEMBERNOTFOUND and leaves the variant VT_EMPTY.
  const Row rows[] = {
      {1, DISPID_AMBIENT_USERMODE, S_OK, VT_BOOL, L"true"},
      {2, DISPID_AMBIENT_UIDEAD, S_OK, VT_BOOL, L"false"},
      {3, DISPID_AMBIENT_SHOWGRABHANDLES, S_OK, VT_BOOL, L"false"},
      {4, DISPID_AMBIENT_SHOWHATCHING, S_OK, VT_BOOL, L"false"},
      {5, DISPID_AMBIENT_MESSAGEREFLECT, S_OK, VT_BOOL, L"false"},
      {6, DISPID_AMBIENT_SUPPORTSMNEMONICS, S_OK, VT_BOOL, L"false"},
      {7, DISPID_AMBIENT_LOCALEID, S_OK, VT_I4, std::to_wstring(static_cast<unsigned long>(GetUserDefaultLCID()))},
      {8, DISPID_AMBIENT_DISPLAYNAME, S_OK, VT_BSTR, L"acq"},
      // OLE_COLOR system colour indices: 0x80000000 | COLOR_BTNFACE, | COLOR_BTNTEXT.
      {9, DISPID_AMBIENT_BACKCOLOR, S_OK, VT_I4, std::to_wstring(0x80000000ul | COLOR_BTNFACE)},
      {10, DISPID_AMBIENT_FORECOLOR, S_OK, VT_I4, std::to_wstring(0x80000000ul | COLOR_BTNTEXT)},
      {11, DISPID_AMBIENT_FONT, DISP_E_MEMBERNOTFOUND, VT_EMPTY, L""},
      {12, DISPID_AMBIENT_AUTOCLIP, DISP_E_MEMBERNOTFOUND, VT_EMPTY, L""},
      {13, DISPID_AMBIENT_APPEARANCE, DISP_E_MEMBERNOTFOUND, VT_EMPTY, L""},
      {14, 1, DISP_E_MEMBERNOTFOUND, VT_EMPTY, L""},
  };
  const ComPtr<IDispatch> site = SiteDispatch();
  ASSERT_TRUE(site);
  for (const Row& row : rows) {
    const Ambient got = ReadAmbient(site.Get(), row.dispid);
    EXPECT_EQ(got.hr, row.hr) << "row " << row.id;
    EXPECT_EQ(got.type, row.type) << "row " << row.id;
    EXPECT_EQ(got.text, row.text) << "row " << row.id << ": " << Show(got.text);
    // Controls ask with DISPATCH_PROPERTYGET | DISPATCH_METHOD too.
    const Ambient both = ReadAmbient(site.Get(), row.dispid, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    // The second read checks only the HRESULT and the text, not the type.
    EXPECT_EQ(both.hr, row.hr) << "row " << row.id << " with DISPATCH_METHOD";
    EXPECT_EQ(both.text, row.text) << "row " << row.id << " with DISPATCH_METHOD";
  }
}

TEST(ControlSiteTest, RefusesWhatAnAmbientPropertyIsNot) {
  const ComPtr<IDispatch> site = SiteDispatch();
  ASSERT_TRUE(site);
  Variant value;
  // A VT_BOOL FALSE serves both as the value of a property put and as a stray argument to a get.
  V_VT(value.get()) = VT_BOOL;
  V_BOOL(value.get()) = VARIANT_FALSE;
  DISPID putId = DISPID_PROPERTYPUT;
  // The fields in order are rgvarg, rgdispidNamedArgs, cArgs and cNamedArgs. A property put passes
  // its one argument named DISPID_PROPERTYPUT.
  DISPPARAMS put{value.get(), &putId, 1, 1};
  DISPPARAMS none{};
  // One positional argument, passed to a get that takes none.
  DISPPARAMS oneArg{value.get(), nullptr, 1, 0};
  Variant result;
  struct Row {
    int id;
    REFIID iid;
    WORD flags;
    DISPPARAMS* params;
    VARIANT* result;
    HRESULT expected;
  };
  // Each row changes one thing from a valid get of UserMode: a put, a method call alone, a
  // non-null riid, an extra argument, or a null result pointer.
  const Row rows[] = {
      {1, IID_NULL, DISPATCH_PROPERTYPUT, &put, nullptr, DISP_E_MEMBERNOTFOUND},
      {2, IID_NULL, DISPATCH_METHOD, &none, result.get(), DISP_E_MEMBERNOTFOUND},
      {3, IID_IDispatch, DISPATCH_PROPERTYGET, &none, result.get(), DISP_E_UNKNOWNINTERFACE},
      {4, IID_NULL, DISPATCH_PROPERTYGET, &oneArg, result.get(), DISP_E_BADPARAMCOUNT},
      {5, IID_NULL, DISPATCH_PROPERTYGET, &none, nullptr, E_POINTER},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(site->Invoke(DISPID_AMBIENT_USERMODE, row.iid, LOCALE_USER_DEFAULT, row.flags, row.params, row.result,
                           nullptr, nullptr),
              row.expected)
        << "row " << row.id;
  }
  // count starts at 7 so that the check proves GetTypeInfoCount wrote 0, meaning the site offers
  // no type information.
  UINT count = 7;
  EXPECT_EQ(site->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  // GetIDsOfNames takes a non-const LPOLESTR array, hence the const_cast.
  LPOLESTR name = const_cast<LPOLESTR>(L"UserMode");
  DISPID id = 0;
  EXPECT_EQ(site->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  // An unknown name still has its id slot set, to DISPID_UNKNOWN.
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

// One identity for both interfaces; nothing of in-place activation, events
// or a container behind it.
TEST(ControlSiteTest, ANewSiteHoldsOneReferenceAndGoesWithIt) {
  ComPtr<ControlSite> site = ControlSite::Create();
  ASSERT_TRUE(site);
  // One reference, the owner's: an adoption that added one would leak every site.
  EXPECT_EQ(site->AddRef(), 2u);
  EXPECT_EQ(site->Release(), 1u);
  EXPECT_EQ(site.Reset(), 0u) << "the last release deletes the site";
}

TEST(ControlSiteTest, IsAClientSiteAndNothingMore) {
  const ComPtr<ControlSite> site = ControlSite::Create();
  ComPtr<IUnknown> identity;
  ASSERT_EQ(site->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf())), S_OK);
  struct Row {
    int id;
    const IID* iid;
    HRESULT expected;
  };
  // The site grants client site and IDispatch and refuses the in-place, control-site, container
  // and connection-point interfaces.
  const Row rows[] = {
      {1, &IID_IOleClientSite, S_OK},           {2, &IID_IDispatch, S_OK},
      {3, &IID_IOleInPlaceSite, E_NOINTERFACE}, {4, &IID_IOleControlSite, E_NOINTERFACE},
      {5, &IID_IOleContainer, E_NOINTERFACE},   {6, &IID_IConnectionPointContainer, E_NOINTERFACE},
  };
  for (const Row& row : rows) {
    ComPtr<IUnknown> answer;
    EXPECT_EQ(site->QueryInterface(*row.iid, reinterpret_cast<void**>(answer.GetAddressOf())), row.expected)
        << "row " << row.id;
    // A refused interface leaves answer empty, so only granted interfaces reach the identity
    // check.
    if (!answer) continue;
    ComPtr<IUnknown> back;
    ASSERT_EQ(answer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
    // COM identity: asking any interface of the object for IUnknown must return the same pointer
    // every time.
    EXPECT_EQ(back.Get(), identity.Get()) << "row " << row.id << ": one identity";
  }
  ComPtr<IOleClientSite> client;
  ASSERT_EQ(site->QueryInterface(IID_IOleClientSite, reinterpret_cast<void**>(client.GetAddressOf())), S_OK);
  // Set to a non-null value so that the check proves the failed call cleared the out pointer.
  IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
  EXPECT_EQ(client->GetContainer(&container), E_NOINTERFACE);
  EXPECT_EQ(container, nullptr);
  // Set to a non-null value for the same reason: GetMoniker must clear it even though it is not
  // implemented.
  IMoniker* moniker = reinterpret_cast<IMoniker*>(1);
  EXPECT_EQ(client->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, &moniker), E_NOTIMPL);
  EXPECT_EQ(moniker, nullptr);
  // ShowObject succeeds with nothing to show, while SaveObject is refused as not implemented.
  EXPECT_EQ(client->ShowObject(), S_OK);
  EXPECT_EQ(client->SaveObject(), E_NOTIMPL);
}

}  // namespace
}  // namespace cephlink
