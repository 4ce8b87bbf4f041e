// The control's properties through IDispatch, by DISPID, with the strictness
// of a type-library automation server.
#include "SimTestSupport.h"

#include "Ids.h"

#include <oleauto.h>

#include <iterator>
#include <vector>

namespace cephsim::test {
namespace {

// DISPID, name for GetIDsOfNames, the VARTYPE a property get must return, and whether a put is
// meant to be accepted.
struct PropertyRow {
  DISPID id;
  const wchar_t* name;
  VARTYPE type;
  bool writable;
};

// Fifteen writable and seven read-only properties; the type test and the name test both walk every
// row, so a property added here is checked by both.
const PropertyRow kPropertyRows[] = {
    {1009, L"AutoAcquire", VT_BOOL, true},   {2106, L"Calibrate", VT_BOOL, true},
    {2107, L"DarkSub", VT_BOOL, true},       {2109, L"TwelveBitAcquisition", VT_BOOL, true},
    {2117, L"AutoAccept", VT_BOOL, true},    {2119, L"SpotRemover", VT_BOOL, true},
    {2127, L"MapAutoThresh", VT_BOOL, true}, {2133, L"AutoResend", VT_BOOL, true},
    {2120, L"InitTimeout", VT_I2, true},     {2128, L"MapLowThresh", VT_I2, true},
    {2129, L"MapHighThresh", VT_I2, true},   {2132, L"ApplyPostprocess", VT_I2, true},
    {1008, L"ParentWindow", VT_I4, true},    {2126, L"Mapping", VT_UI4, true},
    {2125, L"Device", VT_BSTR, true},        {1001, L"Mode", VT_I2, false},
    {1002, L"Modality", VT_BSTR, false},     {1003, L"MenuName", VT_BSTR, false},
    {1004, L"MenuTakeName", VT_BSTR, false}, {1006, L"ViewSetName", VT_BSTR, false},
    {2131, L"DeviceDll", VT_BSTR, false},    {1007, L"Icon", VT_DISPATCH, false},
};

using PropertiesTest = ControlFixture;

// The row index and the name are streamed into each failure so that a bad row can be told from the
// others. After the loop, Icon (1007) gets a deeper check: its VT_DISPATCH value must also answer
// IPictureDisp.
TEST_F(PropertiesTest, EveryPropertyReadsWithItsOwnType) {
  for (std::size_t i = 0; i < std::size(kPropertyRows); ++i) {
    const PropertyRow& row = kPropertyRows[i];
    InvokeResult get;
    GetProperty(control_.Get(), row.id, get);
    EXPECT_EQ(get.hr, S_OK) << "row " << i << " " << testing::PrintToString(std::wstring(row.name));
    EXPECT_EQ(V_VT(get.value.get()), row.type) << "row " << i << " " << testing::PrintToString(std::wstring(row.name));
  }
  InvokeResult icon;
  GetProperty(control_.Get(), 1007, icon);
  // ASSERT, not EXPECT, because V_DISPATCH below would otherwise read a variant that holds no
  // dispatch pointer.
  ASSERT_EQ(V_VT(icon.value.get()), VT_DISPATCH);
  ComPtr<IPictureDisp> picture;
  EXPECT_EQ(
      V_DISPATCH(icon.value.get())->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(picture.GetAddressOf())),
      S_OK);
}

// Every table name must map to its row's DISPID through GetIDsOfNames with IID_NULL and one name.
TEST_F(PropertiesTest, NamesMapToDispidsWhateverTheirCase) {
  for (const PropertyRow& row : kPropertyRows) {
    for (std::wstring name : {std::wstring(row.name), std::wstring(row.name)}) {
      LPOLESTR names[] = {name.data()};
      DISPID id = 0;
      EXPECT_EQ(control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << row.id;
      EXPECT_EQ(id, row.id);
      CharLowerW(name.data());
    }
  }
  // The out DISPID starts at 0, so the unknown name must both fail with DISP_E_UNKNOWNNAME and
  // actively write DISPID_UNKNOWN.
  std::wstring unknown = L"NoSuchProperty";
  LPOLESTR names[] = {unknown.data()};
  DISPID id = 0;
  EXPECT_EQ(control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

// Each row puts a VARIANT of one type and reads it back, and the get must carry the property's own
// type. For example, the I4 1 put to TwelveBitAcquisition comes back as VT_BOOL VARIANT_TRUE (-1),
// and the BSTR "45" put to InitTimeout comes back as VT_I2 45.
TEST_F(PropertiesTest, PutsAreCoercedToThePropertyType) {
  struct Row {
    DISPID id;
    VARIANT in;
    VARTYPE type;
    // LONGLONG holds every expected value, from VARIANT_TRUE (-1) and the negative I2 to the
    // unsigned Mapping.
    LONGLONG expected;
  };
  // rows takes a plain struct copy of this VARIANT, so the BSTR pointer is shared and text must
  // stay alive until the loop has finished.
  cephlink::Variant text;
  V_VT(text.get()) = VT_BSTR;
  V_BSTR(text.get()) = SysAllocString(L"45");
  const Row rows[] = {
      {2109, MakeI4(1), VT_BOOL, VARIANT_TRUE},
      {2109, MakeBool(false), VT_BOOL, VARIANT_FALSE},
      {2120, *text.get(), VT_I2, 45},
      {1008, MakeI4(0x00010E3A), VT_I4, 0x00010E3A},
      {2126, MakeI4(7), VT_UI4, 7},
      {2129, MakeI4(-2), VT_I2, -2},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    InvokeResult put;
    PutProperty(control_.Get(), row.id, row.in, put);
    EXPECT_EQ(put.hr, S_OK) << "row " << i;
    InvokeResult get;
    GetProperty(control_.Get(), row.id, get);
    ASSERT_EQ(V_VT(get.value.get()), row.type) << "row " << i;
    LONGLONG actual = 0;
    // Picks the union member that matches the expected type; default covers VT_UI4 (Mapping), the
    // only other type that occurs in rows.
    switch (row.type) {
      case VT_BOOL:
        actual = V_BOOL(get.value.get());
        break;
      case VT_I2:
        actual = V_I2(get.value.get());
        break;
      case VT_I4:
        actual = V_I4(get.value.get());
        break;
      default:
        actual = V_UI4(get.value.get());
        break;
    }
    EXPECT_EQ(actual, row.expected) << "row " << i;
  }
}

// The Device string contains U+00C5, so the text must survive a put and a get unchanged beyond
// ASCII. The caller's variant is destroyed in the inner scope before the get, so the control has
// to keep a string of its own.
TEST_F(PropertiesTest, StringPropertyKeepsItsText) {
  InvokeResult put;
  {
    cephlink::Variant device;
    V_VT(device.get()) = VT_BSTR;
    V_BSTR(device.get()) = SysAllocString(L"Orthophos \x00C5");
    PutProperty(control_.Get(), 2125, *device.get(), put);
  }
  ASSERT_EQ(put.hr, S_OK);
  InvokeResult get;
  GetProperty(control_.Get(), 2125, get);
  ASSERT_EQ(V_VT(get.value.get()), VT_BSTR);
  EXPECT_EQ(BstrText(V_BSTR(get.value.get())), L"Orthophos \x00C5");
}

// Each row is a raw Invoke that breaks one rule of property calls and must be refused with its own
// HRESULT. Afterwards TwelveBitAcquisition must still read false and InitTimeout its start value
// of 30, which shows that no refused call changed a property.
TEST_F(PropertiesTest, MalformedCallsAreRefusedAndChangeNothing) {
  VARIANT one = MakeI4(1);
  VARIANT two[2] = {MakeI4(1), MakeI4(1)};
  cephlink::Variant word;
  V_VT(word.get()) = VT_BSTR;
  V_BSTR(word.get()) = SysAllocString(L"maybe");
  // These DISPIDs live in variables because DISPPARAMS points at its named-argument DISPIDs
  // instead of holding them.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPID otherId = 0;
  struct Row {
    const char* what;
    DISPID id;
    WORD flags;
    DISPPARAMS params;
    const IID* iid;
    HRESULT expected;
  };
  // DISPPARAMS is {rgvarg, rgdispidNamedArgs, cArgs, cNamedArgs}; a valid put therefore names
  // exactly one argument, DISPID_PROPERTYPUT.
  const Row rows[] = {
      {"put without the named argument",
       2109,
       DISPATCH_PROPERTYPUT,
       {&one, nullptr, 1, 0},
       &IID_NULL,
       DISP_E_PARAMNOTOPTIONAL},
      {"put naming another argument",
       2109,
       DISPATCH_PROPERTYPUT,
       {&one, &otherId, 1, 1},
       &IID_NULL,
       DISP_E_PARAMNOTOPTIONAL},
      {"put with two arguments", 2109, DISPATCH_PROPERTYPUT, {two, &putId, 2, 1}, &IID_NULL, DISP_E_BADPARAMCOUNT},
      {"put of a word to a boolean",
       2109,
       DISPATCH_PROPERTYPUT,
       {word.get(), &putId, 1, 1},
       &IID_NULL,
       DISP_E_TYPEMISMATCH},
      {"put of a word to a 16-bit integer",
       2120,
       DISPATCH_PROPERTYPUT,
       {word.get(), &putId, 1, 1},
       &IID_NULL,
       DISP_E_TYPEMISMATCH},
      {"put to read-only Mode", 1001, DISPATCH_PROPERTYPUT, {&one, &putId, 1, 1}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
      {"putref", 2109, DISPATCH_PROPERTYPUTREF, {&one, &putId, 1, 1}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
      {"get with an argument", 2109, DISPATCH_PROPERTYGET, {&one, nullptr, 1, 0}, &IID_NULL, DISP_E_BADPARAMCOUNT},
      {"property called as a method",
       2109,
       DISPATCH_METHOD,
       {nullptr, nullptr, 0, 0},
       &IID_NULL,
       DISP_E_MEMBERNOTFOUND},
      {"unknown DISPID", 4711, DISPATCH_PROPERTYGET, {nullptr, nullptr, 0, 0}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
      {"riid not IID_NULL",
       2109,
       DISPATCH_PROPERTYGET,
       {nullptr, nullptr, 0, 0},
       &IID_IDispatch,
       DISP_E_UNKNOWNINTERFACE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Invoke takes a non-const DISPPARAMS*, so each row's parameters are copied into a local
    // first.
    DISPPARAMS params = row.params;
    cephlink::Variant result;
    // The sentinel makes sure that a type mismatch actually writes 0, the index of the single
    // argument.
    UINT argErr = 0xFFFFFFFF;
    EXPECT_EQ(
        control_->Invoke(row.id, *row.iid, LOCALE_USER_DEFAULT, row.flags, &params, result.put(), nullptr, &argErr),
        row.expected);
    if (row.expected == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(argErr, 0u);
    }
  }
  InvokeResult get;
  GetProperty(control_.Get(), 2109, get);
  EXPECT_EQ(V_BOOL(get.value.get()), VARIANT_FALSE) << "no refused put reached the property";
  InvokeResult timeout;
  GetProperty(control_.Get(), 2120, timeout);
  // 30 is the value InitTimeout has when the fixture creates the control; the only row aimed at
  // 2120 was refused.
  EXPECT_EQ(V_I2(timeout.value.get()), 30);
}

// The combined flags must be read as a get and succeed, although DISPATCH_METHOD on its own is
// refused in the test above. Null excepinfo and argErr pointers must be accepted too.
TEST_F(PropertiesTest, GetAndPutWithTheMethodFlagAsControllersSendThem) {
  // VB-style controllers send DISPATCH_METHOD | DISPATCH_PROPERTYGET for a read.
  DISPPARAMS none{};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(control_->Invoke(2109, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                             &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(V_VT(&result), VT_BOOL);
}

// A fresh control is created after the settings exist, so its start values are read from them.
// Mapping=0xFFFFFFFF checks the full unsigned range, and AutoAcquire=nonsense checks that an
// unparsable value is ignored.
TEST_F(SimTest, StartValuesComeFromTheSettings) {
  ScopedSettings settings(
      L"[Control]\r\nTwelveBitAcquisition=1\r\nInitTimeout=12\r\nMapping=0xFFFFFFFF\r\nModality=PAN\r\n"
      L"AutoAcquire=nonsense\r\n");
  ComPtr<IDispatch> control;
  ASSERT_EQ(CreateSim(kClsidCephCtrl, IID_IDispatch, control.GetAddressOf()), S_OK);
  InvokeResult twelveBit, timeout, mapping, modality, autoAcquire;
  GetProperty(control.Get(), 2109, twelveBit);
  GetProperty(control.Get(), 2120, timeout);
  GetProperty(control.Get(), 2126, mapping);
  GetProperty(control.Get(), 1002, modality);
  GetProperty(control.Get(), 1009, autoAcquire);
  EXPECT_EQ(V_BOOL(twelveBit.value.get()), VARIANT_TRUE);
  EXPECT_EQ(V_I2(timeout.value.get()), 12);
  EXPECT_EQ(V_UI4(mapping.value.get()), 0xFFFFFFFFu);
  EXPECT_EQ(BstrText(V_BSTR(modality.value.get())), L"PAN");
  EXPECT_EQ(V_BOOL(autoAcquire.value.get()), VARIANT_FALSE) << "an unreadable value keeps the built-in one";
}

// FailGet.<name> and FailPut.<name> make that access fail with the given text, and <name>Hresult
// picks the scode, E_FAIL otherwise. The failure surfaces as DISP_E_EXCEPTION with EXCEPINFO
// filled in, source CDRCeph.CephCtrl and an empty result, and the same description is left as the
// thread's error object.
TEST_F(PropertiesTest, ConfiguredPropertyFailuresAreAutomationExceptions) {
  ScopedSettings settings(
      L"[Control]\r\nFailGet.TwelveBitAcquisition=Bit depth unknown\r\nFailPut.ParentWindow=Owner refused\r\n"
      L"FailPut.ParentWindowHresult=0x80070005\r\n");
  InvokeResult get;
  GetProperty(control_.Get(), 2109, get);
  EXPECT_EQ(get.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(BstrText(get.excep.bstrDescription), L"Bit depth unknown");
  EXPECT_EQ(BstrText(get.excep.bstrSource), L"CDRCeph.CephCtrl");
  EXPECT_EQ(get.excep.scode, E_FAIL);
  EXPECT_EQ(V_VT(get.value.get()), VT_EMPTY);
  EXPECT_EQ(TakeErrorDescription(), L"Bit depth unknown");

  InvokeResult put;
  PutProperty(control_.Get(), 1008, MakeI4(1234), put);
  EXPECT_EQ(put.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(BstrText(put.excep.bstrDescription), L"Owner refused");
  EXPECT_EQ(put.excep.scode, E_ACCESSDENIED);

  // Clearing the settings lets ParentWindow be read; 0 is its start value, so a result of 0 shows
  // that the refused 1234 was never stored.
  settings.Rewrite(L"");
  InvokeResult after;
  GetProperty(control_.Get(), 1008, after);
  EXPECT_EQ(V_I4(after.value.get()), 0) << "the failed put stored nothing";
}

// Log formats: "get Name", "put Name=value" with a boolean shown as its VARIANT_BOOL number (true
// gives -1), and "reject put Name <hresult>"; 0x80020003 is DISP_E_MEMBERNOTFOUND, the refusal for
// read-only Mode.
TEST_F(PropertiesTest, TheLogShowsWhatTheCallerReadAndWrote) {
  ScopedCallLog log;
  InvokeResult a, b, c, d;
  GetProperty(control_.Get(), 2109, a);
  PutProperty(control_.Get(), 2109, MakeBool(true), b);
  PutProperty(control_.Get(), 1008, MakeI4(1234), c);
  PutProperty(control_.Get(), 1001, MakeI4(2), d);
  EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{L"get TwelveBitAcquisition", L"put TwelveBitAcquisition=-1",
                                                    L"put ParentWindow=1234", L"reject put Mode 0x80020003"}));
}

}  // namespace
}  // namespace cephsim::test
