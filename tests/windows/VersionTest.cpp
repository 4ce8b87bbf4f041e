// The version resource and the manifest of the built cephlink.exe, read the
// way Windows and an installer read them, against what the program shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WinTestSupport.h"
#include "app/MainForm.h"

namespace cephlink {
namespace {

using test::Show;

// cephlink.exe lies beside the test program in the build's bin directory.
std::wstring ProgramPath() {
  // GetModuleFileNameW with a null module gives the path of the test program itself.
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  // Erasing after the last separator keeps the directory and its trailing separator.
  path.erase(path.find_last_of(L"\\/") + 1);
  return path + L"cephlink.exe";
}

// The version as the caption shows it: the caption's last word.
std::wstring CaptionVersion() {
  const std::wstring caption = kMainWindowCaption;
  // For a caption that ends in "cephlink 2.5.1", this gives "2.5.1"; with no space, npos + 1 wraps
  // to 0 and the whole caption is returned.
  return caption.substr(caption.rfind(L' ') + 1);
}

// SetUp copies the whole version block into data_ once per test; Text and Fixed only query that
// copy.
class VersionResource : public testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    // Presetting the error code shows in the message whether the failing call set an error of its
    // own.
    SetLastError(0xdeadbeef);
    const DWORD size = GetFileVersionInfoSizeW(ProgramPath().c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource in " << Show(ProgramPath()) << ", error " << GetLastError();
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(ProgramPath().c_str(), 0, size, data_.data()));
  }

  // The first translation's language and code page name the string block: for example, 0409 and
  // 04b0 give "\StringFileInfo\040904b0\"; the placeholders returned on failure show which lookup
  // failed.
  std::wstring Text(const std::wstring& name) {
    struct Translation {
      WORD language;
      WORD codePage;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof(Translation))
      return L"<no translation>";
    wchar_t block[64];
    // %04x pads each half to four hex digits, as the block name requires.
    wsprintfW(block, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(data_.data(), (block + name).c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr)
      return L"<missing>";
    return std::wstring(value);
  }

  // The root path "\" yields the fixed part of the resource; a result shorter than the structure
  // counts as missing.
  const VS_FIXEDFILEINFO* Fixed() {
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), L"\\", reinterpret_cast<void**>(&info), &length) || length < sizeof *info)
      return nullptr;
    return info;
  }

  // VerQueryValueW returns pointers into this buffer, so they stay valid only while data_ is not
  // resized or destroyed.
  std::vector<char> data_;
};

TEST_F(VersionResource, TextsAgreeWithTheCaptionAndTheApplicationTitle) {
  const struct {
    const wchar_t* name;
    std::wstring expected;
  } rows[] = {
      {L"FileVersion", CaptionVersion()},      {L"ProductVersion", CaptionVersion()},
      {L"FileDescription", kApplicationTitle}, {L"ProductName", L"cephlink"},
      {L"OriginalFilename", L"cephlink.exe"},
  };
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    EXPECT_EQ(Text(rows[row].name), rows[row].expected)
        << "row " << row << ": " << Show(rows[row].name) << " expected " << Show(rows[row].expected);
  }
}

TEST_F(VersionResource, NumbersAgreeWithTheCaption) {
  const VS_FIXEDFILEINFO* info = Fixed();
  ASSERT_NE(info, nullptr);
  // This is the signature that every VS_FIXEDFILEINFO carries; a different value means the block
  // was not read as one.
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  unsigned major = 0, minor = 0, patch = 0;
  // swscanf returns the number of fields it converted, so anything but three parts in the caption
  // stops the test.
  ASSERT_EQ(swscanf(CaptionVersion().c_str(), L"%u.%u.%u", &major, &minor, &patch), 3) << Show(CaptionVersion());
  const struct {
    const char* name;
    DWORD actual;
    DWORD expected;
  } rows[] = {
      {"file version, high word pair", info->dwFileVersionMS, MAKELONG(minor, major)},
      {"file version, low word pair", info->dwFileVersionLS, MAKELONG(0, patch)},
      {"product version, high word pair", info->dwProductVersionMS, MAKELONG(minor, major)},
      {"product version, low word pair", info->dwProductVersionLS, MAKELONG(0, patch)},
      {"file type", info->dwFileType, static_cast<DWORD>(VFT_APP)},
      {"flags", info->dwFileFlags & info->dwFileFlagsMask, 0u},
  };
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    EXPECT_EQ(rows[row].actual, rows[row].expected) << "row " << row << ": " << rows[row].name;
  }
}

// The manifest Windows applies at process start: resource 1 of type 24.
std::string Manifest() {
  // Loading the program as a data file maps it for reading its resources without running any of
  // its code.
  HMODULE module = LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return {};
  std::string text;
  if (HRSRC found = FindResourceW(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST)) {
    const DWORD size = SizeofResource(module, found);
    // The resource is not NUL-terminated, so its length comes from SizeofResource; the text is
    // copied before FreeLibrary unmaps the module.
    if (HGLOBAL loaded = LoadResource(module, found)) text.assign(static_cast<const char*>(LockResource(loaded)), size);
  }
  FreeLibrary(module);
  return text;
}

// Each row is a plain substring search, so a row expects either that exact spelling in the
// manifest or its absence.
TEST(ApplicationManifest, AsksNoElevationNamesWindows7To11KeepsTheClassicLookAndScalesItself) {
  const std::string manifest = Manifest();
  ASSERT_FALSE(manifest.empty()) << "no manifest resource in the program";
  const struct {
    const char* what;
    const char* text;
    bool present;
  } rows[] = {
      {"runs as the user who started it", "level=\"asInvoker\"", true},
      {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", true},
      {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", true},
      {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", true},
      {"Windows 10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", true},
      {"per-monitor DPI-aware on Windows 10 and 11, v2 first",
       "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
       "PerMonitor</dpiAwareness>",
       true},
      {"per-monitor DPI-aware on older systems",
       "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>", true},
      {"never stretched by the system", ">false</dpiAware>", false},
      {"no Common Controls 6: no visual styles", "Microsoft.Windows.Common-Controls", false},
      {"no elevation", "requireAdministrator", false},
  };
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    // A difference in spacing or attribute order within a searched text counts as absent.
    const bool found = manifest.find(rows[row].text) != std::string::npos;
    EXPECT_EQ(found, rows[row].present) << "row " << row << ": " << rows[row].what << ": " << rows[row].text;
  }
}

}  // namespace
}  // namespace cephlink
