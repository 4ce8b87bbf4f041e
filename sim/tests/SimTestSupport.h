// What the simulator's tests share: the DLL loaded by hand (no registry), the
// settings file and call log of a test, and calls by slot number.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <wrl/client.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Com.h"

namespace cephsim::test {

using Microsoft::WRL::ComPtr;

// cephsim.dll next to the test program, loaded once and never unloaded.
HMODULE SimModule();
FARPROC SimExport(const char* name);
HRESULT CreateSimObject(REFCLSID clsid, REFIID iid, void** out);

template <class T>
HRESULT CreateSim(REFCLSID clsid, REFIID iid, T** out) {
  return CreateSimObject(clsid, iid, reinterpret_cast<void**>(out));
}

// Calls position `slot` of the object's function table, as the program does.
template <class R = HRESULT, class... Args>
R CallSlot(void* object, std::size_t slot, Args... args) {
  using Fn = R(STDMETHODCALLTYPE*)(void*, Args...);
  void** vtbl = *static_cast<void***>(object);
  return reinterpret_cast<Fn>(vtbl[slot])(object, args...);
}

bool RunningUnderWine();

// A fresh path in the temporary directory; the file does not exist yet.
std::wstring TempPath(const wchar_t* suffix);
// A path as the test's environment gives it: Unix paths reach us through Z:.
std::wstring WindowsPath(const std::wstring& path);
std::vector<unsigned char> ReadBytes(const std::wstring& path);
bool FileExists(const std::wstring& path);

// The settings file of one test, named by CEPHSIM_CONFIG while it lives.
// Written as UTF-16 with a byte-order mark, the one encoding the profile API
// reads as Unicode on Windows.
class ScopedSettings {
 public:
  explicit ScopedSettings(const std::wstring& text);
  ~ScopedSettings();
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;
  void Rewrite(const std::wstring& text);

 private:
  std::wstring path_;
};

// The call log of one test, named by CEPHSIM_LOG while it lives.
class ScopedCallLog {
 public:
  ScopedCallLog();
  explicit ScopedCallLog(const std::wstring& variableValue, const std::wstring& readPath);
  ~ScopedCallLog();
  ScopedCallLog(const ScopedCallLog&) = delete;
  ScopedCallLog& operator=(const ScopedCallLog&) = delete;
  std::vector<std::wstring> Lines() const;
  void Clear() const;

 private:
  std::wstring path_;
};

// The description of the thread's current error object ("" when none), which
// it also takes away, as a caller does.
std::wstring TakeErrorDescription();

std::wstring BstrText(BSTR text);

// COM for the length of each test, in a single-threaded apartment like the program's.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A fresh control for each test, as IDispatch.
class ControlFixture : public SimTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  ComPtr<IDispatch> control_;
};

// Calls IDispatch::Invoke for a property with DISPPARAMS built from the parts.
struct InvokeResult {
  HRESULT hr = E_FAIL;
  cephlink::Variant value;
  EXCEPINFO excep{};
  UINT argErr = 0xFFFFFFFF;
  InvokeResult() = default;
  InvokeResult(const InvokeResult&) = delete;
  InvokeResult& operator=(const InvokeResult&) = delete;
  ~InvokeResult();
};
void GetProperty(IDispatch* object, DISPID id, InvokeResult& out);
// A put as automation controllers make it: one argument, named DISPID_PROPERTYPUT.
void PutProperty(IDispatch* object, DISPID id, const VARIANT& value, InvokeResult& out);

VARIANT MakeI4(LONG value);
VARIANT MakeBool(bool value);

// Image object of a fresh factory, acquired through a fresh control (the
// objects the program uses, in its order).
struct AcquiredImage {
  // Destroyed in reverse order: the control goes first.
  ComPtr<IDispatch> factory;
  ComPtr<IDispatch> image;
  ComPtr<IDispatch> viewSetItem;
  ComPtr<IDispatch> control;
  AcquiredImage();
  AcquiredImage(const AcquiredImage&) = delete;
  AcquiredImage& operator=(const AcquiredImage&) = delete;
  HRESULT acquireResult = E_FAIL;
};

}  // namespace cephsim::test
