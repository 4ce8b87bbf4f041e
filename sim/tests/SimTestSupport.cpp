/*
 * Loads cephsim.dll once by path and creates its objects through its exported DllGetClassObject,
 * so nothing needs registering. ScopedSettings and ScopedCallLog hand the DLL a temporary file
 * through the CEPHSIM_CONFIG and CEPHSIM_LOG environment variables, then clear the variable and
 * delete the file when they end. SimTest opens a single-threaded COM apartment and clears the
 * thread's error object before each test, and closes the apartment after it. AcquiredImage builds
 * the factory, image, view set item and control in turn, then acquires through control slot 22.
 */
#include "SimTestSupport.h"

#include "Ids.h"

#include <oleauto.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace cephsim::test {

HMODULE SimModule() {
  // A function-local static: the load is tried once, and a failure stays null for every later call
  // without a retry.
  static HMODULE module = LoadLibraryW(L"cephsim.dll");
  return module;
}

FARPROC SimExport(const char* name) {
  HMODULE module = SimModule();
  return module ? GetProcAddress(module, name) : nullptr;
}

HRESULT CreateSimObject(REFCLSID clsid, REFIID iid, void** out) {
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(SimExport("DllGetClassObject")));
  if (!get) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  ComPtr<IClassFactory> factory;
  HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, iid, out);
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::wstring TempPath(const wchar_t* suffix) {
  static std::atomic<int> counter{0};
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  std::wstring path = dir;
  // The process id plus a shared atomic counter keep names apart across processes and threads, as
  // in cephsim-test-1234-3.ini.
  path += L"cephsim-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + suffix;
  // Removes a leftover of an earlier process that had the same id, so the path is fresh.
  DeleteFileW(path.c_str());
  return path;
}

std::wstring WindowsPath(const std::wstring& path) {
  // Only paths starting with '/' change: /tmp/a.log becomes Z:\tmp\a.log, and any other path comes
  // back as given.
  if (path.empty() || path[0] != L'/') return path;
  std::wstring windows = L"Z:" + path;
  for (wchar_t& c : windows) {
    if (c == L'/') c = L'\\';
  }
  return windows;
}

std::vector<unsigned char> ReadBytes(const std::wstring& path) {
  std::vector<unsigned char> bytes;
  const cephlink::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
  if (!file) return bytes;
  LARGE_INTEGER size{};
  GetFileSizeEx(file.get(), &size);
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD read = 0;
  if (!bytes.empty() &&
      (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size())) {
    bytes.clear();
  }
  return bytes;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

void WriteUtf16File(const std::wstring& path, const std::wstring& text) {
  const cephlink::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
  const std::wstring content = L"\xFEFF" + text;
  DWORD written = 0;
  WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size() * sizeof(wchar_t)), &written, nullptr);
}

}  // namespace

// The file is written before CEPHSIM_CONFIG names it, so the DLL never sees the variable set
// without the file.
ScopedSettings::ScopedSettings(const std::wstring& text) : path_(TempPath(L".ini")) {
  Rewrite(text);
  SetEnvironmentVariableW(L"CEPHSIM_CONFIG", path_.c_str());
}

ScopedSettings::~ScopedSettings() {
  SetEnvironmentVariableW(L"CEPHSIM_CONFIG", nullptr);
  DeleteFileW(path_.c_str());
}

void ScopedSettings::Rewrite(const std::wstring& text) {
  WriteUtf16File(path_, text);
}

ScopedCallLog::ScopedCallLog() : path_(TempPath(L".log")) {
  SetEnvironmentVariableW(L"CEPHSIM_LOG", path_.c_str());
}

// The value given to the DLL and the path read back are separate. The read path is deleted first
// so that Lines shows only this log's entries.
ScopedCallLog::ScopedCallLog(const std::wstring& variableValue, const std::wstring& readPath) : path_(readPath) {
  DeleteFileW(path_.c_str());
  SetEnvironmentVariableW(L"CEPHSIM_LOG", variableValue.c_str());
}

ScopedCallLog::~ScopedCallLog() {
  SetEnvironmentVariableW(L"CEPHSIM_LOG", nullptr);
  DeleteFileW(path_.c_str());
}

std::vector<std::wstring> ScopedCallLog::Lines() const {
  const std::vector<unsigned char> bytes = ReadBytes(path_);
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    const int n = static_cast<int>(i - start);
    std::wstring line(static_cast<std::size_t>(n), L'\0');
    if (n > 0) {
      // UTF-8 never needs more UTF-16 units than bytes, so n units suffice; invalid UTF-8 makes m
      // zero and the line empty.
      const int m = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(&bytes[start]), n,
                                        line.data(), n);
      line.resize(static_cast<std::size_t>(m));
    }
    lines.push_back(line);
    start = i + 1;
  }
  // Bytes after the last '\n' are dropped: "ab\ncd" gives one line, and start = 3 against 5 bytes
  // fails this check.
  EXPECT_EQ(start, bytes.size()) << "the log's last line has no line end";
  return lines;
}

void ScopedCallLog::Clear() const {
  DeleteFileW(path_.c_str());
}

std::wstring BstrText(BSTR text) {
  return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

std::wstring TakeErrorDescription() {
  ComPtr<IErrorInfo> info;
  // S_FALSE means no error object; GetErrorInfo also clears the thread's object.
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return L"";
  cephlink::Bstr description;
  info->GetDescription(description.put());
  return BstrText(description.get());
}

void SimTest::SetUp() {
  ASSERT_NE(SimModule(), nullptr) << "cephsim.dll not found next to the test program";
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  // Clears an error object left by an earlier test, so TakeErrorDescription reads only this
  // test's.
  SetErrorInfo(0, nullptr);
}

void SimTest::TearDown() {
  CoUninitialize();
}

// The array exists only so that its destructors free the three strings at the closing brace.
InvokeResult::~InvokeResult() {
  // The texts of EXCEPINFO are the caller's to free.
  const cephlink::UniqueBstr texts[] = {cephlink::UniqueBstr(excep.bstrSource),
                                        cephlink::UniqueBstr(excep.bstrDescription),
                                        cephlink::UniqueBstr(excep.bstrHelpFile)};
}

void GetProperty(IDispatch* object, DISPID id, InvokeResult& out) {
  DISPPARAMS params{};
  out.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &params, out.value.put(), &out.excep,
                          &out.argErr);
}

void PutProperty(IDispatch* object, DISPID id, const VARIANT& value, InvokeResult& out) {
  // A shallow copy: the caller keeps ownership of value's contents.
  VARIANT arg = value;
  DISPID named = DISPID_PROPERTYPUT;
  // One argument, named DISPID_PROPERTYPUT, as IDispatch requires of a property put.
  DISPPARAMS params{&arg, &named, 1, 1};
  out.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, &out.excep,
                          &out.argErr);
}

VARIANT MakeI4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return v;
}

VARIANT MakeBool(bool value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BOOL;
  V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

AcquiredImage::AcquiredImage() {
  {
    ComPtr<IDispatch> factoryDispatch;
    // Each failed step returns early, leaving acquireResult at E_FAIL and the later members null.
    if (FAILED(CreateSim(kClsidDataFactory, IID_IDispatch, factoryDispatch.GetAddressOf()))) return;
    factoryDispatch->QueryInterface(kIidDataFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
  }
  if (!factory) return;
  if (FAILED(CallSlot(factory.Get(), 10, image.GetAddressOf())) || !image) return;
  if (FAILED(CreateSim(kClsidViewSetItem, kIidViewSetItem, viewSetItem.GetAddressOf()))) return;
  if (FAILED(CreateSim(kClsidCephCtrl, kIidCephCtrl, control.GetAddressOf()))) return;
  acquireResult = CallSlot(control.Get(), 22, image.Get(), viewSetItem.Get());
}

void ControlFixture::SetUp() {
  SimTest::SetUp();
  ASSERT_EQ(CreateSim(kClsidCephCtrl, IID_IDispatch, control_.GetAddressOf()), S_OK);
}

void ControlFixture::TearDown() {
  // Released before CoUninitialize, while the apartment is still open.
  control_.Reset();
  SimTest::TearDown();
}

}  // namespace cephsim::test
