// The control's registration as the run log reports it, read from real
// registry keys in both views of the prefix. The classes are the test's own,
// under HKLM\Software\Classes (Wine's HKEY_CLASSES_ROOT has no per-user
// part): the test runs as an administrator, as everything under Wine does.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "WinTestSupport.h"
#include "device/ControlRegistration.h"

namespace cephlink {
namespace {

using test::Show;
using Where = ControlRegistration::Where;

// {5C1B3E6A-0D4F-4B8E-9A51-7F2C0E6D1A01}: no one else's class.
constexpr CLSID kTestClass = {0x5C1B3E6A, 0x0D4F, 0x4B8E, {0x9A, 0x51, 0x7F, 0x2C, 0x0E, 0x6D, 0x1A, 0x01}};
// The registry key of kTestClass under HKLM; the braced text is kTestClass written out. Register
// adds \InprocServer32 below it, and RemoveTestClass deletes both keys.
constexpr wchar_t kTestClassKey[] = L"Software\\Classes\\CLSID\\{5C1B3E6A-0D4F-4B8E-9A51-7F2C0E6D1A01}";

// kOwnView is the registry view that matches the program's width, and kOtherView is the other one.
// On 32-bit Windows both flags reach the one view there is, so rows 2 and 3 expect different
// results there.
constexpr REGSAM kOwnView = kProgramWidth == 64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = kProgramWidth == 64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// The folder of the running program, ending in its separator so that file names can be appended
// directly. If GetModuleFileNameW fails, self stays empty, npos + 1 wraps to 0, and the result is
// empty.
std::wstring BinDirectory() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  path.erase(path.find_last_of(L"\\/") + 1);
  return path;
}

// The file version as version.dll reads it: an independent reader.
std::optional<FileVersion> VersionDllSays(const std::wstring& path) {
  DWORD ignored = 0;
  // A size of 0 means the file has no version resource or cannot be read. Rows 4 and 5 rely on
  // both giving no version.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root block "\\" is where the fixed file info sits.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr) {
    return std::nullopt;
  }
  // Each 32-bit half holds two 16-bit parts: MS gives the first two numbers and LS the last two.
  return FileVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                     LOWORD(fixed->dwFileVersionLS)};
}

bool SystemHasTwoViews() {
  // A 64-bit program only runs on 64-bit Windows, so there are always two views. A 32-bit program
  // has two only under WOW64, and a failed IsWow64Process counts as one view.
  if (kProgramWidth == 64) return true;
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

void RemoveTestClass() {
  // The subkey goes first because RegDeleteKeyExW removes only a key that has no subkeys. Errors
  // are ignored, so a key that is not there does no harm.
  for (const REGSAM view : {kOwnView, kOtherView}) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kTestClassKey) + L"\\InprocServer32").c_str(), view, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kTestClassKey, view, 0);
  }
}

// One default value to write under InprocServer32: the view it goes into, REG_SZ or REG_EXPAND_SZ,
// and the text.
struct Server {
  REGSAM view;
  DWORD type;
  std::wstring value;
};

void Register(const Server& server) {
  HKEY raw = nullptr;
  const std::wstring key = std::wstring(kTestClassKey) + L"\\InprocServer32";
  // RegCreateKeyExW creates any missing parent keys in the chosen view. A failed ASSERT returns
  // from this function, and the test goes on with the next server.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | server.view, nullptr, &raw,
                            nullptr),
            ERROR_SUCCESS);
  const UniqueRegKey opened(raw);
  // A null value name writes the key's default value. The size counts the terminating null, so L""
  // writes 2 bytes.
  ASSERT_EQ(RegSetValueExW(opened.get(), nullptr, 0, server.type, reinterpret_cast<const BYTE*>(server.value.c_str()),
                           static_cast<DWORD>((server.value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

class ControlRegistrationTest : public testing::Test {
 protected:
  // Clears anything an earlier run left behind, so each test starts with no registration.
  void SetUp() override { RemoveTestClass(); }
  void TearDown() override {
    RemoveTestClass();
    // Clears the variable that row 6's REG_EXPAND_SZ value depends on.
    SetEnvironmentVariableW(L"CEPHLINK_TEST_BIN", nullptr);
  }
};

TEST_F(ControlRegistrationTest, NamesTheServerOfThisWidthElseOfTheOtherWithItsFileVersion) {
  const std::wstring bin = BinDirectory();
  const std::wstring versioned = bin + L"cephlink.exe";
  // The test program has no version resource of its own.
  const std::wstring unversioned = bin + L"cephlink_wintests.exe";
  const std::wstring missing = bin + L"no-such-server.dll";
  // The expected version comes from version.dll. If cephlink.exe had no version resource, or the
  // test program had one, the rows below could not tell the cases apart.
  const std::optional<FileVersion> version = VersionDllSays(versioned);
  ASSERT_TRUE(version.has_value()) << Show(versioned);
  ASSERT_FALSE(VersionDllSays(unversioned).has_value()) << Show(unversioned);
  // bin ends in a separator, so row 6's "%CEPHLINK_TEST_BIN%cephlink.exe" expands to versioned.
  SetEnvironmentVariableW(L"CEPHLINK_TEST_BIN", bin.c_str());
  const bool two = SystemHasTwoViews();

  // Each row lists its servers in the order they are written, then the expected placement, the
  // reported path and whether the file was found, with its version. In row 3 with a single view,
  // the second write replaces the first, so the unversioned path remains. Row 7 keeps the quotes
  // in the reported path yet still finds the file. Row 8 is an empty default value and row 9 has
  // no key at all; both count as Nowhere.
  const struct {
    int row;
    std::vector<Server> servers;
    Where where;
    std::wstring path;
    bool found;
    std::optional<FileVersion> version;
  } cases[] = {
      {1, {{kOwnView, REG_SZ, versioned}}, Where::ThisWidth, versioned, true, version},
      // On 32-bit Windows there is one view: the other width's flag names it too.
      {2, {{kOtherView, REG_SZ, versioned}}, two ? Where::OtherWidthOnly : Where::ThisWidth, versioned, true, version},
      {3,
       {{kOwnView, REG_SZ, versioned}, {kOtherView, REG_SZ, unversioned}},
       Where::ThisWidth,
       two ? versioned : unversioned,
       true,
       two ? version : std::nullopt},
      {4, {{kOwnView, REG_SZ, unversioned}}, Where::ThisWidth, unversioned, true, std::nullopt},
      {5, {{kOwnView, REG_SZ, missing}}, Where::ThisWidth, missing, false, std::nullopt},
      {6, {{kOwnView, REG_EXPAND_SZ, L"%CEPHLINK_TEST_BIN%cephlink.exe"}}, Where::ThisWidth, versioned, true, version},
      {7, {{kOwnView, REG_SZ, L"\"" + versioned + L"\""}}, Where::ThisWidth, L"\"" + versioned + L"\"", true, version},
      {8, {{kOwnView, REG_SZ, L""}}, Where::Nowhere, L"", false, std::nullopt},
      {9, {}, Where::Nowhere, L"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Every row starts from a clean registry, so no row sees keys written by the row before it.
    RemoveTestClass();
    for (const Server& server : c.servers) Register(server);
    const ControlRegistration found = FindControlRegistration(kTestClass);
    EXPECT_EQ(found.where, c.where) << "row " << c.row;
    EXPECT_EQ(found.path, c.path) << "row " << c.row;
    EXPECT_EQ(found.fileFound, c.found) << "row " << c.row;
    EXPECT_EQ(found.version, c.version) << "row " << c.row;
  }
}

}  // namespace
}  // namespace cephlink
