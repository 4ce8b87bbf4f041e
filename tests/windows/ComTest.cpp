// The two ways the program calls COM objects, against objects of the test's
// own, so a fault here cannot hide behind the simulator's matching one.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "WinTestSupport.h"
#include "acquisition/AcquisitionTexts.h"
#include "platform/Com.h"
#include "platform/Error.h"
#include "platform/TextRules.h"

namespace cephlink {
namespace {

VARIANT Int(LONG value) {
  VARIANT v;
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return v;
}

TEST(DispArguments, StoresArgumentsLastFirst) {
  const VARIANT a = Int(1), b = Int(2), c = Int(3);
  DispArguments args({&a, &b, &c});
  const DISPPARAMS* p = args.params();
  ASSERT_EQ(p->cArgs, 3u);
  EXPECT_EQ(V_I4(&p->rgvarg[0]), 3);
  EXPECT_EQ(V_I4(&p->rgvarg[2]), 1);
  EXPECT_EQ(p->cNamedArgs, 0u);
  args.MarkPropertyPut();
  ASSERT_EQ(p->cNamedArgs, 1u);
  EXPECT_EQ(p->rgdispidNamedArgs[0], DISPID_PROPERTYPUT);
  DispArguments none({});
  EXPECT_EQ(none.params()->cArgs, 0u);
  EXPECT_EQ(none.params()->rgvarg, nullptr);
}

// An object with a hand-filled function table: position 5 takes a short, a
// pointer and a BOOL-sized value, and records what arrived.
struct Recorded {
  short s = 0;
  void* p = nullptr;
  VARIANT_BOOL b = 0;
  int calls = 0;
};
struct FakeObject {
  void** table;
  Recorded* record;
};
HRESULT STDMETHODCALLTYPE Slot5(FakeObject* self, short s, void* p, VARIANT_BOOL b) {
  self->record->s = s;
  self->record->p = p;
  self->record->b = b;
  ++self->record->calls;
  return s < 0 ? E_INVALIDARG : S_OK;
}
HRESULT STDMETHODCALLTYPE Unused(FakeObject*) {
  return E_NOTIMPL;
}

TEST(CallSlot, ReachesThePositionWithItsArgumentsInOrder) {
  void* table[8];
  for (void*& entry : table) entry = reinterpret_cast<void*>(&Unused);
  table[5] = reinterpret_cast<void*>(&Slot5);
  Recorded record;
  FakeObject object{table, &record};
  int marker = 0;
  auto* unknown = reinterpret_cast<IUnknown*>(&object);
  // Called twice: a wrong calling convention in the 32-bit build would have
  // corrupted the stack after the first call.
  EXPECT_EQ(CallSlot<5>(unknown, static_cast<short>(-2), static_cast<void*>(&marker), VARIANT_BOOL{VARIANT_TRUE}),
            E_INVALIDARG);
  EXPECT_EQ(CallSlot<5>(unknown, static_cast<short>(77), static_cast<void*>(&marker), VARIANT_BOOL{VARIANT_FALSE}),
            S_OK);
  EXPECT_EQ(record.calls, 2);
  EXPECT_EQ(record.s, 77);
  EXPECT_EQ(record.p, &marker);
  EXPECT_EQ(record.b, VARIANT_FALSE);
}

TEST(ComErrors, ObjectsDescriptionElseTheSystemsText) {
  {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(L"Sensor not connected."));
    ComPtr<IErrorInfo> info;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.GetAddressOf()));
    SetErrorInfo(0, info.Get());
  }
  EXPECT_EQ(ComErrorText(E_FAIL), L"Sensor not connected.") << "the object's words, as it wrote them";
  // The description was taken: the next failure has only the system's text.
  EXPECT_EQ(ComErrorText(E_OUTOFMEMORY), SystemErrorText(static_cast<DWORD>(E_OUTOFMEMORY)));
  EXPECT_FALSE(SystemErrorText(static_cast<DWORD>(E_OUTOFMEMORY)).empty());
  // A code without a system text still says which code it was.
  EXPECT_NE(SystemErrorText(0x8004ABCDu).find(L"0x8004ABCD"), std::wstring::npos);
}

TEST(ErrorTexts, ACallThatSetNoErrorNeverReadsAsSuccess) {
  const std::wstring success = SystemErrorText(ERROR_SUCCESS);
  const struct {
    int row;
    std::wstring what;
    DWORD code;
    std::wstring expected;  // empty: what failed, ": ", then the system's words
  } cases[] = {
      {1, AcquisitionTexts::kBitmapNotDrawn, ERROR_SUCCESS, AcquisitionTexts::kBitmapNotDrawn},
      {2, L"", ERROR_SUCCESS, L"System error 0 (0x00000000)"},
      {3, AcquisitionTexts::kImageNotSaved, ERROR_DISK_FULL, L""},
  };
  for (const auto& c : cases) {
    const std::wstring text = SystemFailure(c.what, c.code).text();
    if (!c.expected.empty()) {
      EXPECT_EQ(text, c.expected) << "row " << c.row;
    } else {
      EXPECT_EQ(text, c.what + L": " + SystemErrorText(c.code)) << "row " << c.row;
    }
    EXPECT_EQ(text.find(success), std::wstring::npos) << "row " << c.row << ": " << test::Show(text);
  }
}

TEST(ErrorTexts, EveryKindOfErrorHasATextOfItsOwn) {
  const struct {
    int row;
    std::function<void()> raise;
    std::wstring expected;
  } cases[] = {
      {1, [] { throw Error(L"Sensor not connected"); }, L"Sensor not connected"},
      // The system's words, not the library's name of the type.
      {2, [] { throw std::bad_alloc(); }, SystemErrorText(static_cast<DWORD>(E_OUTOFMEMORY))},
      {3, [] { throw std::length_error("basic_string::_M_create"); }, L"basic_string::_M_create"},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "row " << c.row << ": nothing thrown";
    } catch (const std::exception& error) {
      EXPECT_EQ(ErrorTextOf(error), c.expected) << "row " << c.row;
    }
  }
  EXPECT_EQ(SystemErrorText(static_cast<DWORD>(E_OUTOFMEMORY)).find(L"bad_alloc"), std::wstring::npos);
}

}  // namespace
}  // namespace cephlink
