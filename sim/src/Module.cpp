// The DLL's entry points: class objects, unloading and registration.
#include "CallLog.h"
#include "Config.h"
#include "Control.h"
#include "DataObjects.h"
#include "Ids.h"
#include "Object.h"

#include "platform/Callback.h"
#include "platform/Handles.h"

#include <ole2.h>
#include <olectl.h>

#include <iterator>
#include <string>

namespace cephsim {
namespace {

using cephlink::GuardCom;
using cephlink::Guarded;

// Set on process attach; DllRegisterServer reads it to find the path written under InprocServer32.
HMODULE g_module = nullptr;

using CreateFunction = HRESULT (*)(REFIID, void**) noexcept;

struct ClassEntry {
  const CLSID* clsid;
  const wchar_t* progId;
  const wchar_t* description;
  bool isControl;
  CreateFunction create;
};

// Entry i here and factory i in g_factories must be the same class: DllGetClassObject matches the
// CLSID in this table, then uses the factory at that index. The static_assert below checks only
// the counts.
const ClassEntry kClasses[] = {
    {&kClsidCephCtrl, kProgIdCephCtrl, L"CephSim cephalostat acquisition control", true, &CreateControl},
    {&kClsidDataFactory, kProgIdDataFactory, L"CephSim CDR data factory", false, &CreateDataFactory},
    {&kClsidViewSetItem, kProgIdViewSetItem, L"CephSim CDR view-set item", false, &CreateViewSetItem},
};

// Static, one per class: the class object lives as long as the module.
class ClassFactory final : public IClassFactory {
 public:
  explicit constexpr ClassFactory(CreateFunction create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    return GuardCom([&]() -> HRESULT {
      if (!out) return E_POINTER;
      if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    });
  }
  // Counted as a lock, so the module stays while someone holds the class object.
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    return Guarded<ULONG>(0, [] {
      LockModule(true);
      // The number returned is fixed; the lock taken above is what keeps the module loaded.
      return 2;
    });
  }
  // Never deletes, since the factory is static; it only drops the lock that AddRef took.
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    return Guarded<ULONG>(0, [] {
      LockModule(false);
      return 1;
    });
  }
  // The out pointer is cleared before any failure, aggregation is refused, and the create function
  // chooses the interface and holds the first reference.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override {
    return GuardCom([&]() -> HRESULT {
      if (!out) return E_POINTER;
      *out = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      return create_(iid, out);
    });
  }
  // Uses the same counter as AddRef and Release, so a LockServer(TRUE) without a matching FALSE
  // keeps DllCanUnloadNow at S_FALSE.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    return GuardCom([&] {
      LockModule(lock != FALSE);
      return S_OK;
    });
  }

 private:
  CreateFunction create_;
};

ClassFactory g_factories[] = {ClassFactory(&CreateControl), ClassFactory(&CreateDataFactory),
                              ClassFactory(&CreateViewSetItem)};
static_assert(std::size(g_factories) == std::size(kClasses));

// The braced form is 38 characters plus the terminator, which fits in 40.
std::wstring GuidText(REFGUID guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, static_cast<int>(std::size(text)));
  return text;
}

// A nullptr name sets the key's default value. The byte count includes the terminator:
// "Apartment", 9 characters, is written as 20 bytes.
LONG SetKeyValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  cephlink::UniqueRegKey handle;
  const LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                  nullptr, handle.put(), nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  return RegSetValueExW(handle.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LONG RegisterEntry(const ClassEntry& entry, const std::wstring& modulePath) {
  const std::wstring clsidKey = L"CLSID\\" + GuidText(*entry.clsid);
  const std::wstring clsid = GuidText(*entry.clsid);
  LONG rc = ERROR_SUCCESS;
  // After one write fails, every later call is skipped, so rc holds the first error.
  const auto set = [&rc](const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(key, name, value);
  };
  set(clsidKey, nullptr, entry.description);
  set(clsidKey + L"\\InprocServer32", nullptr, modulePath);
  set(clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
  set(clsidKey + L"\\ProgID", nullptr, entry.progId);
  // Only the control class gets a Control key; the data objects are registered without one.
  if (entry.isControl) set(clsidKey + L"\\Control", nullptr, L"");
  set(entry.progId, nullptr, entry.description);
  set(std::wstring(entry.progId) + L"\\CLSID", nullptr, clsid);
  return rc;
}

// Results are ignored, so a key that is already gone does not stop the other deletion.
void UnregisterEntry(const ClassEntry& entry) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(*entry.clsid)).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.progId);
}

}  // namespace
}  // namespace cephsim

using namespace cephsim;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    // Thread notifications are switched off, so only process attach and detach arrive here.
    DisableThreadLibraryCalls(instance);
  }
  // Asked for, so that the calls of every other run end as they always did.
  // A null reserved is an unload while the process goes on.
  if (reason == DLL_PROCESS_DETACH) {
    // Reading the setting and logging run guarded, so nothing thrown there leaves DllMain, which
    // returns TRUE either way.
    Guarded([&] {
      if (config::Flag(config::kControl, L"LogDetach", false))
        Log(reserved == nullptr ? L"DLL_PROCESS_DETACH FreeLibrary" : L"DLL_PROCESS_DETACH process end");
    });
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return GuardCom([&]() -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The matching factory's QueryInterface decides whether iid is answered, and its AddRef takes
    // a module lock.
    for (std::size_t i = 0; i < std::size(kClasses); ++i) {
      if (IsEqualCLSID(clsid, *kClasses[i].clsid)) return g_factories[i].QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return ModuleInUse() ? S_FALSE : S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  return GuardCom([]() -> HRESULT {
    wchar_t path[MAX_PATH * 2];
    // A result equal to the buffer size means the path was cut off, so it is refused like a
    // failure.
    const DWORD n = GetModuleFileNameW(g_module, path, static_cast<DWORD>(std::size(path)));
    if (n == 0 || n >= std::size(path)) return SELFREG_E_CLASS;
    // Stops at the first class whose keys cannot be written; classes written before it stay
    // registered.
    for (const ClassEntry& entry : kClasses) {
      if (const LONG rc = RegisterEntry(entry, path); rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    }
    return S_OK;
  });
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return GuardCom([] {
    for (const ClassEntry& entry : kClasses) UnregisterEntry(entry);
    return S_OK;
  });
}
