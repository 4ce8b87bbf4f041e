// The machinery every simulated COM object shares: explicit function tables
// and one reference-counted object header.
//
// The program calls the vendor's members by position, so each table here is
// an array filled by index: a member lands where its index says, and no
// shared interface declaration can move it.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <array>
#include <cstddef>
#include <type_traits>

namespace cephsim {

using Slot = void (*)();

// `void (*)()` is the one function type GCC lets any function pointer become
// without -Wcast-function-type; the real signature lives with each function.
// Only a STDMETHODCALLTYPE function taking the object first is accepted: in
// the i686 build a member without it would not compile, instead of corrupting
// the caller's stack (the callee pops stdcall arguments).
template <class R, class Self, class... Args>
Slot ToSlot(R(STDMETHODCALLTYPE* fn)(Self*, Args...)) noexcept {
  static_assert(std::is_same_v<R, HRESULT> || std::is_same_v<R, ULONG>, "COM members return HRESULT or ULONG");
  return reinterpret_cast<Slot>(fn);
}

struct SimObject;

// Answers E_NOTIMPL for a member the simulator does not model. It takes only
// `this`: on i686 the callee pops stdcall arguments, so call it without any.
HRESULT STDMETHODCALLTYPE NotImplementedSlot(SimObject* self) noexcept;

template <std::size_t N>
std::array<Slot, N> NotImplementedTable() {
  std::array<Slot, N> table{};
  table.fill(ToSlot(&NotImplementedSlot));
  return table;
}

struct ObjectKind {
  const wchar_t* logName;                              // "create <logName>" / "release <logName>"; nullptr: not logged
  bool (*answers)(const SimObject* self, REFIID iid);  // ids served by the primary pointer
  const IID* const* errorInfoIids;                     // nullptr-terminated, for ISupportErrorInfo
  void (*destroy)(SimObject* self);
  // Interfaces served by other pointers of the object (not AddRef'd; nullptr:
  // none). nullptr when the object has no such parts.
  void* (*findPart)(SimObject* self, REFIID iid);
};

// ISupportErrorInfo lives beside the primary pointer, so QueryInterface for it
// gives a different pointer, as COM allows for any interface but IUnknown.
struct ErrorInfoTearoff {
  const Slot* vtbl;
  SimObject* owner;
};

struct SimObject {
  const Slot* vtbl;  // first: the pointer handed out is the object's address
  ErrorInfoTearoff errorInfo;
  LONG refs;
  const ObjectKind* kind;
};
static_assert(std::is_standard_layout_v<SimObject>, "the vtable pointer must be at offset 0");

// Sets up the header with one reference and counts the object for DllCanUnloadNow.
void InitObject(SimObject* self, const Slot* vtbl, const ObjectKind* kind) noexcept;

template <class T>
void DestroyAs(SimObject* self) {
  delete static_cast<T*>(self);
}

HRESULT STDMETHODCALLTYPE Object_QueryInterface(SimObject* self, REFIID iid, void** out) noexcept;
ULONG STDMETHODCALLTYPE Object_AddRef(SimObject* self) noexcept;
ULONG STDMETHODCALLTYPE Object_Release(SimObject* self) noexcept;

// IDispatch of objects that publish no names: callers reach them by position.
HRESULT STDMETHODCALLTYPE Object_GetTypeInfoCount(SimObject* self, UINT* count) noexcept;
HRESULT STDMETHODCALLTYPE Object_GetTypeInfo(SimObject* self, UINT index, LCID lcid, ITypeInfo** out) noexcept;
HRESULT STDMETHODCALLTYPE Object_GetIDsOfNames(SimObject* self, REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                               DISPID* ids) noexcept;
HRESULT STDMETHODCALLTYPE Object_Invoke(SimObject* self, DISPID id, REFIID iid, LCID lcid, WORD flags,
                                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) noexcept;

inline constexpr std::size_t kIUnknownSlots = 3;
inline constexpr std::size_t kIDispatchSlots = 7;

template <std::size_t N>
void FillIUnknown(std::array<Slot, N>& table) {
  static_assert(N >= kIUnknownSlots);
  table[0] = ToSlot(&Object_QueryInterface);
  table[1] = ToSlot(&Object_AddRef);
  table[2] = ToSlot(&Object_Release);
}

template <std::size_t N>
void FillIDispatch(std::array<Slot, N>& table) {
  static_assert(N >= kIDispatchSlots);
  FillIUnknown(table);
  table[3] = ToSlot(&Object_GetTypeInfoCount);
  table[4] = ToSlot(&Object_GetTypeInfo);
  table[5] = ToSlot(&Object_GetIDsOfNames);
  table[6] = ToSlot(&Object_Invoke);
}

// Holds a reference for the length of a call that pumps messages: the caller
// may release the object from inside the loop.
class KeepAlive {
 public:
  explicit KeepAlive(SimObject* object) noexcept : object_(object) { Object_AddRef(object_); }
  ~KeepAlive() { Object_Release(object_); }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

 private:
  SimObject* object_;
};

// Module-wide counts behind DllCanUnloadNow.
void ObjectCreated() noexcept;
void ObjectDestroyed() noexcept;
void LockModule(bool lock) noexcept;
bool ModuleInUse() noexcept;

}  // namespace cephsim
