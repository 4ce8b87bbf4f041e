/*
 * Provides the shared object header behind every simulated object. Their IUnknown and IDispatch
 * slots point at the Object_ functions here, which consult the object's kind for the ids it
 * answers, its extra parts and how to destroy it. ISupportErrorInfo comes from a tear-off inside
 * the header whose slots forward to the owner, so every pointer shares one reference count. Two
 * atomic counters, live objects and module locks, decide DllCanUnloadNow. InitObject must run
 * before the object's pointer is handed out, because it sets the table, the tear-off and the first
 * reference.
 */
#include "Object.h"

#include "CallLog.h"

#include "platform/Callback.h"

#include <atomic>
#include <string>

namespace cephsim {

using cephlink::GuardCom;
using cephlink::Guarded;

namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// The tear-off forwards to its owner, so its QueryInterface reaches every interface of the object
// and its references are the object's.
HRESULT STDMETHODCALLTYPE Tearoff_QueryInterface(ErrorInfoTearoff* self, REFIID iid, void** out) noexcept {
  return Object_QueryInterface(self->owner, iid, out);
}

ULONG STDMETHODCALLTYPE Tearoff_AddRef(ErrorInfoTearoff* self) noexcept {
  return Object_AddRef(self->owner);
}

ULONG STDMETHODCALLTYPE Tearoff_Release(ErrorInfoTearoff* self) noexcept {
  return Object_Release(self->owner);
}

HRESULT STDMETHODCALLTYPE Tearoff_InterfaceSupportsErrorInfo(ErrorInfoTearoff* self, REFIID iid) noexcept {
  return GuardCom([&] {
    // A null list means no interface reports error info, so every id gets S_FALSE.
    for (const IID* const* it = self->owner->kind->errorInfoIids; it && *it; ++it) {
      if (IsEqualIID(iid, **it)) return S_OK;
    }
    return S_FALSE;
  });
}

// Order follows ISupportErrorInfo: the three IUnknown members, then InterfaceSupportsErrorInfo.
const std::array<Slot, 4> kTearoffVtbl = [] {
  std::array<Slot, 4> table{};
  table[0] = ToSlot(&Tearoff_QueryInterface);
  table[1] = ToSlot(&Tearoff_AddRef);
  table[2] = ToSlot(&Tearoff_Release);
  table[3] = ToSlot(&Tearoff_InterfaceSupportsErrorInfo);
  return table;
}();

}  // namespace

HRESULT STDMETHODCALLTYPE NotImplementedSlot(SimObject*) noexcept {
  return GuardCom([] { return E_NOTIMPL; });
}

void InitObject(SimObject* self, const Slot* vtbl, const ObjectKind* kind) noexcept {
  self->vtbl = vtbl;
  self->errorInfo.vtbl = kTearoffVtbl.data();
  self->errorInfo.owner = self;
  // This one reference belongs to the creator; releasing it destroys the object.
  self->refs = 1;
  self->kind = kind;
  ObjectCreated();
  Guarded([&] {
    if (kind->logName) Log(std::wstring(L"create ") + kind->logName);
  });
}

HRESULT STDMETHODCALLTYPE Object_QueryInterface(SimObject* self, REFIID iid, void** out) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown always gives the primary pointer, even when asked through a part or the tear-off,
    // so identity comparisons hold; parts are searched only after the kind's own ids.
    if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
      *out = &self->errorInfo;
    } else if (IsEqualIID(iid, IID_IUnknown) || self->kind->answers(self, iid)) {
      *out = self;
    } else if (void* part = self->kind->findPart ? self->kind->findPart(self, iid) : nullptr) {
      *out = part;
    } else {
      return E_NOINTERFACE;
    }
    // Whichever pointer was returned, the count raised is the owner's.
    Object_AddRef(self);
    return S_OK;
  });
}

ULONG STDMETHODCALLTYPE Object_AddRef(SimObject* self) noexcept {
  return Guarded<ULONG>(0, [&] { return static_cast<ULONG>(InterlockedIncrement(&self->refs)); });
}

ULONG STDMETHODCALLTYPE Object_Release(SimObject* self) noexcept {
  const LONG left = InterlockedDecrement(&self->refs);
  // At zero the release line is logged while kind is still readable, then the object is destroyed,
  // and the module count drops last.
  if (left == 0) {
    // The object goes whatever the log does.
    Guarded([&] {
      if (self->kind->logName) Log(std::wstring(L"release ") + self->kind->logName);
    });
    self->kind->destroy(self);
    ObjectDestroyed();
  }
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE Object_GetTypeInfoCount(SimObject*, UINT* count) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE Object_GetTypeInfo(SimObject*, UINT, LCID, ITypeInfo** out) noexcept {
  return GuardCom([&] {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  });
}

HRESULT STDMETHODCALLTYPE Object_GetIDsOfNames(SimObject*, REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) noexcept {
  return GuardCom([&]() -> HRESULT {
    if (!ids) return E_POINTER;
    // Every entry is set to DISPID_UNKNOWN before failing, so the caller never reads stale ids.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  });
}

HRESULT STDMETHODCALLTYPE Object_Invoke(SimObject*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                        UINT*) noexcept {
  return GuardCom([] { return DISP_E_MEMBERNOTFOUND; });
}

void ObjectCreated() noexcept {
  ++g_objects;
}
void ObjectDestroyed() noexcept {
  --g_objects;
}
void LockModule(bool lock) noexcept {
  lock ? ++g_locks : --g_locks;
}
// The module stays in use while any object lives or any lock is held.
bool ModuleInUse() noexcept {
  return g_objects.load() != 0 || g_locks.load() != 0;
}

}  // namespace cephsim
