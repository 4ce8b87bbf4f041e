// The two ways the program calls COM objects, against objects of the test's
// own, so a fault here cannot hide behind the simulator's matching one.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/Com.h"
#include "platform/Error.h"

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

}  // namespace
}  // namespace cephlink
