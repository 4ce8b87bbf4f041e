#include "device/ControlRegistration.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/Handles.h"

namespace cephlink {

namespace {

// A 64-bit program's view is the 64-bit one; on 32-bit Windows the flag
// is ignored and both name the one view there is.
constexpr REGSAM kOwnView = kProgramWidth == 64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = kProgramWidth == 64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

std::optional<std::wstring> InprocServer(REFCLSID clsid, REGSAM view) {
  wchar_t guid[40] = {};
  if (StringFromGUID2(clsid, guid, 40) == 0) return std::nullopt;
  const std::wstring subkey = L"CLSID\\" + std::wstring(guid) + L"\\InprocServer32";
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_QUERY_VALUE | view, &raw) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const UniqueRegKey key(raw);
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring path(value.data());
  if (type == REG_EXPAND_SZ) {
    const DWORD needed = ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
    std::vector<wchar_t> expanded(needed + 1, L'\0');
    if (needed != 0 && ExpandEnvironmentStringsW(path.c_str(), expanded.data(), needed + 1) != 0) {
      path = expanded.data();
    }
  }
  // An empty server is no server: COM fails on it as on a missing one.
  if (path.empty()) return std::nullopt;
  return path;
}

// A 32-bit program reading the 64-bit view's file must see the real
// System32, not the one that WOW64 puts in its place.
class NativeFileSystemView {
 public:
  explicit NativeFileSystemView(bool wanted) noexcept {
    if (wanted) disabled_ = Wow64DisableWow64FsRedirection(&old_) != FALSE;
  }
  ~NativeFileSystemView() {
    if (disabled_) Wow64RevertWow64FsRedirection(old_);
  }
  NativeFileSystemView(const NativeFileSystemView&) = delete;
  NativeFileSystemView& operator=(const NativeFileSystemView&) = delete;

 private:
  void* old_ = nullptr;
  bool disabled_ = false;
};

void ReadServerFile(ControlRegistration& registration, bool otherView) {
  std::wstring file = registration.path;
  // Some installers register the path in quotes.
  if (file.size() >= 2 && file.front() == L'"' && file.back() == L'"') file = file.substr(1, file.size() - 2);
  const NativeFileSystemView view(otherView && kProgramWidth == 32);
  // As data: the other width's DLL maps too, and none of its code runs.
  const UniqueModule module(
      LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  registration.fileFound = module || GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!module) return;
  const HRSRC resource = FindResourceW(module.get(), MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  const HGLOBAL loaded = resource != nullptr ? LoadResource(module.get(), resource) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return;
  registration.version =
      FixedFileVersion(static_cast<const unsigned char*>(data), SizeofResource(module.get(), resource));
}

}  // namespace

ControlRegistration FindControlRegistration(REFCLSID clsid) noexcept {
  ControlRegistration registration;
  try {
    bool otherView = false;
    if (std::optional<std::wstring> own = InprocServer(clsid, kOwnView)) {
      registration.where = ControlRegistration::Where::ThisWidth;
      registration.path = std::move(*own);
    } else if (std::optional<std::wstring> other = InprocServer(clsid, kOtherView)) {
      registration.where = ControlRegistration::Where::OtherWidthOnly;
      registration.path = std::move(*other);
      otherView = true;
    } else {
      return registration;
    }
    ReadServerFile(registration, otherView);
  } catch (...) {
    // Out of memory: the log says less, the run goes on.
  }
  return registration;
}

}  // namespace cephlink
