// The patient image store on real directories under Wine, with the
// cephalostat simulator as the control.
#include "acquisition/ImageStore.h"
#include "acquisition/KeepRules.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "WinTestSupport.h"
#include "acquisition/StoreRules.h"
#include "app/CommandLine.h"
#include "platform/Error.h"
#include "platform/Files.h"

namespace cephlink {
namespace {

// A plain file as the store's source. The name the store gives it is kept
// for the assertions, also when the store throws after the copy.
class NamedSource final : public StoreSource {
 public:
  NamedSource(const std::wstring& path, bool deleteAfter, std::wstring& stored)
      : file_(path, deleteAfter), stored_(stored) {}
  const std::wstring& Path() const override { return file_.Path(); }
  bool TwelveBit(const TCephCtrl& control) const override { return file_.TwelveBit(control); }
  void Storing(const std::wstring& storedPath) override { stored_ = storedPath; }
  void Filed() noexcept override {}
  void RemoveSource() override { file_.RemoveSource(); }
  std::wstring KeepUnstored(const std::wstring& why) noexcept override { return file_.KeepUnstored(why); }

 private:
  FileSource file_;
  std::wstring& stored_;
};

// True when stored; stored holds the new file, or the name that was tried.
bool Store(const StoreTarget& target, const TCephCtrl* control, const std::wstring& source, bool deleteSource,
           std::wstring& stored) {
  NamedSource named(source, deleteSource, stored);
  const StoreResult result = StoreImage(target, control, named);
  stored = result.path;
  return result.stored;
}

// The store is given what start-up derived from the launch settings.
StoreTarget TargetOf(const LaunchSettings& settings) {
  return StoreTarget{settings.OutputDirectory, PatientDirectoryOf(settings.OutputDirectory, settings.PatientNumber),
                     settings.PatientNumber, settings.DpiText, settings.ZoomText};
}

using test::AnsiBytes;
using test::EntriesOf;
using test::Hex;
using test::InfoBoxRecorder;
using test::ReadBytes;
using test::ScratchDirectory;
using test::Show;
using test::ShowNames;
using test::SimulatorSettings;
using test::WriteBytes;

constexpr wchar_t kLabel[] = L"CephSim Label 7";

using test::CreateControl;

// The eleven pieces of the copy message, up to the system's text.
std::wstring CopyMessageStart(const std::wstring& source, const std::wstring& stored) {
  return L"Ett fel uppstod n\u00e4r filen " + source + L" kopierades till " + stored + L"!" + L"\r\r" +
         L"Kontrollera diskutrymmet p\u00e5 " + stored.substr(0, 2) +
         L", kontrollera \u00e4ven skrivr\u00e4ttigheterna till den angivna utkatalogen!" + L"\r\r";
}

// Checks a copy message: the program's own pieces exactly, then the system's
// words for the code. Wine words its texts differently from Windows, so the
// expected words come from the system, trimmed as the program trims them.
void ExpectCopyMessage(const std::vector<std::wstring>& boxes, const std::wstring& source, const std::wstring& stored,
                       DWORD code, const std::string& row) {
  ASSERT_EQ(boxes.size(), 1u) << row;
  const std::wstring& text = boxes[0];
  const std::wstring start = CopyMessageStart(source, stored);
  ASSERT_EQ(text.substr(0, start.size()), start) << row;
  const std::wstring system = text.substr(start.size());
  ASSERT_FALSE(system.empty()) << row << ": no system text";
  const wchar_t last = system.back();
  EXPECT_TRUE(last > L' ' && last != L'.') << row << ": the system text ends in " << static_cast<int>(last);
  EXPECT_EQ(system, SystemErrorText(code)) << row;
}

std::string SidecarText(const std::wstring& stored, const std::wstring& dpi, const std::wstring& zoom,
                        const std::optional<std::wstring>& label) {
  std::wstring text = L"[ImageInformation]\r\nSourceFile=" + stored + L"\r\nkV=\r\nmA=\r\nmS=\r\nResolution=" + dpi +
                      L"\r\nZoom=" + zoom + L"\r\nManuFacturer=Schick\r\nModality=PX\r\n";
  if (label) text += L"ScannerLabel=" + *label + L"\r\n";
  const auto ansi = AnsiBytes(text);
  return ansi ? *ansi : "<not ANSI>";
}

std::wstring ProfileValue(const std::wstring& file, const wchar_t* key) {
  wchar_t buffer[2048];
  const DWORD n = GetPrivateProfileStringW(L"ImageInformation", key, L"<missing>", buffer, 2048, file.c_str());
  return std::wstring(buffer, n);
}

std::wstring SidecarOf(const std::wstring& stored) {
  const std::size_t dot = stored.find_last_of(L'.');
  const std::size_t name = stored.find_last_of(L"\\/");
  return (dot != std::wstring::npos && dot > name ? stored.substr(0, dot) : stored) + L".xnf";
}

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(src.c_str(), nullptr));
    settings.PatientNumber = 123;
    settings.OutputDirectory = scratch.path() + L"out\\";
    control = CreateControl();
    ASSERT_TRUE(control);
  }

  [[nodiscard]] std::wstring PatientDirectory() const {
    return settings.OutputDirectory + std::to_wstring(settings.PatientNumber) + L"\\";
  }

  // A source file of its own content in the source directory.
  std::wstring MakeSource(const std::wstring& name, unsigned seed, std::size_t size = 3000) {
    const std::wstring path = src + name;
    const std::string content = test::Pattern(size, seed);
    EXPECT_TRUE(WriteBytes(path, content)) << Show(path);
    contents[path] = content;
    return path;
  }

  ScratchDirectory scratch;
  const std::wstring src = scratch.path() + L"src\\";
  SimulatorSettings simulator{scratch.path(), std::wstring(L"[Control]\r\nScannerLabel=") + kLabel + L"\r\n"};
  InfoBoxRecorder boxes;
  LaunchSettings settings;
  std::unique_ptr<TCephCtrl> control;
  std::map<std::wstring, std::string> contents;
};

// ---- numbering through the real directory listing ----

struct Entry {
  const wchar_t* name;
  DWORD attributes;  // FILE_ATTRIBUTE_DIRECTORY makes a directory
};

TEST_F(StoreTest, NumbersFollowTheLargestNumberInTheDirectory) {
  constexpr DWORD kFile = FILE_ATTRIBUTE_NORMAL;
  struct Row {
    int id;
    bool directoryExists;
    std::vector<Entry> entries;
    std::optional<int> number;  // none: no number is left
    bool deleteSource;
  };
  const Row rows[] = {
      {1, false, {}, 1, true},
      {2, true, {}, 1, false},
      {3, true, {{L"Rtg123_1.bmp", kFile}, {L"Rtg123_2.bmp", kFile}, {L"Rtg123_7.xnf", kFile}}, 8, true},
      {4, true, {{L"Rtg123_abc.bmp", kFile}}, 1, false},
      {5, true, {{L"Rtg123_1_2.bmp", kFile}}, 1, true},
      {6, true, {{L"Rtg123_.bmp", kFile}}, 1, false},
      {7, true, {{L"Rtg5.bmp", kFile}}, 1, true},
      {8, true, {{L"Rtg123_9", kFile}}, 1, false},
      {9, true, {{L"Rtg123_007.bmp", kFile}}, 8, true},
      {10, true, {{L"Rtg123_-5.bmp", kFile}}, 1, false},
      {11, true, {{L"Rtg123_-5.bmp", kFile}, {L"Rtg123_2.bmp", kFile}}, 3, true},
      {12, true, {{L"Rtg123_$A.bmp", kFile}}, 11, false},
      {13, true, {{L"Rtg123_0x10.bmp", kFile}}, 17, true},
      {14, true, {{L"Rtg123_ +4.bmp", kFile}}, 5, false},
      {15, true, {{L"Rtg123_4294967296.bmp", kFile}}, 1, true},
      {16, true, {{L"Rtg123_2147483648.bmp", kFile}}, 1, false},
      {17, true, {{L"Rtg999_41.bmp", kFile}}, 42, true},
      {18, true, {{L"rtg123_3.BMP", kFile}}, 4, false},
      {19, true, {{L"RTG123_5.DCM", kFile}, {L"Rtg123_4.bmp", kFile}}, 6, true},
      {20, true, {{L"Rtg123_12.d", FILE_ATTRIBUTE_DIRECTORY}}, 13, false},
      {21, true, {{L"Rtg123_20.bmp", FILE_ATTRIBUTE_HIDDEN}}, 21, true},
      {22, true, {{L"Rtg123_30.bmp", FILE_ATTRIBUTE_SYSTEM}}, 31, false},
      {23, true, {{L"Rtg123_35.bmp", FILE_ATTRIBUTE_READONLY}}, 36, true},
      {24, true, {{L"Rtg123_9.bmp.bak", kFile}}, 10, false},
      {25, true, {{L"xRtg123_50.bmp", kFile}, {L"Image_60.bmp", kFile}}, 1, true},
      {26, true, {{L"Rtg123_2147483646.bmp", kFile}}, 2147483647, false},
      {27, true, {{L"Rtg123_2147483647.bmp", kFile}}, std::nullopt, true},
      {28, true, {{L"Rtg123_2147483647.xnf", kFile}, {L"Rtg123_3.bmp", kFile}}, std::nullopt, false},
  };
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    settings.OutputDirectory = scratch.path() + L"out" + std::to_wstring(row.id) + L"\\";
    const std::wstring directory = PatientDirectory();
    if (row.directoryExists) {
      ASSERT_TRUE(ForceDirectories(directory)) << at;
    }
    for (const Entry& entry : row.entries) {
      const std::wstring path = directory + entry.name;
      if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << at;
      } else {
        ASSERT_TRUE(WriteBytes(path, "entry", entry.attributes)) << at;
      }
    }
    const auto before = EntriesOf(directory);
    const std::wstring source = MakeSource(L"RTG_PX_tmp" + std::to_wstring(row.id) + L".bmp", row.id);
    boxes.texts.clear();

    std::wstring stored;
    const bool result = Store(TargetOf(settings), control.get(), source, row.deleteSource, stored);

    if (!row.number) {
      EXPECT_FALSE(result) << at;
      EXPECT_EQ(boxes.texts,
                std::vector<std::wstring>{L"No free image number is left in the directory " + directory + L"!"})
          << at;
      EXPECT_TRUE(ReadBytes(source) == contents[source]) << at << ": the source must stay";
      EXPECT_EQ(EntriesOf(directory), before) << at << ": nothing may be written";
      continue;
    }
    const std::wstring name = L"Rtg123_" + std::to_wstring(*row.number);
    const std::wstring expected = directory + name + L".bmp";
    EXPECT_TRUE(result) << at;
    EXPECT_TRUE(boxes.texts.empty()) << at << ": " << Show(boxes.texts.empty() ? L"" : boxes.texts[0]);
    EXPECT_EQ(stored, expected) << at;
    EXPECT_TRUE(ReadBytes(expected) == contents[source]) << at << ": the stored file must hold the source";
    EXPECT_EQ(FileExists(source), !row.deleteSource) << at << ": deleteSource " << row.deleteSource;
    auto after = before;
    after.insert(name + L".bmp");
    after.insert(name + L".xnf");
    EXPECT_EQ(EntriesOf(directory), after)
        << at << "\n  expected " << ShowNames(after) << "\n  actual   " << ShowNames(EntriesOf(directory));
  }
}

// The stored name takes the source's extension with its letter case; the
// patient directory is the output directory and the number joined as given.
TEST_F(StoreTest, StoredPathIsFormedFromTheSettingsAndTheSource) {
  struct Row {
    int id;
    std::wstring output;     // below the scratch directory
    std::wstring source;     // below the source directory
    std::wstring directory;  // the patient directory expected, below the scratch directory
    std::wstring name;
  };
  const Row rows[] = {
      {1, L"out\\", L"RTG_PX_tmp.BmP", L"out\\123\\", L"Rtg123_1.BmP"},
      {2, L"out\\", L"RTG_PX_tmp.dcm", L"out\\123\\", L"Rtg123_1.dcm"},
      {3, L"out\\", L"RTG_PX_tmp", L"out\\123\\", L"Rtg123_1"},
      {4, L"out\\", L"a.b.tif", L"out\\123\\", L"Rtg123_1.tif"},
      {5, L"out\\", L"dir.x\\noext", L"out\\123\\", L"Rtg123_1"},
      {6, L"out\\", L"dir.y/noext", L"out\\123\\", L"Rtg123_1"},
      // No backslash at the end: the patient directory becomes a sibling.
      {7, L"out", L"RTG_PX_tmp.bmp", L"out123\\", L"Rtg123_1.bmp"},
      {8, L"Patient Bilder\\", L"RTG_PX_tmp.bmp", L"Patient Bilder\\123\\", L"Rtg123_1.bmp"},
      {9, L" blank first\\and inner blanks\\", L"RTG_PX_tmp.bmp", L" blank first\\and inner blanks\\123\\",
       L"Rtg123_1.bmp"},
      {10, L"a\\b\\c\\", L"RTG_PX_tmp.bmp", L"a\\b\\c\\123\\", L"Rtg123_1.bmp"},
      {11, L"fw/slash/", L"RTG_PX_tmp.bmp", L"fw/slash/123\\", L"Rtg123_1.bmp"},
  };
  ASSERT_TRUE(CreateDirectoryW((src + L"dir.x").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((src + L"dir.y").c_str(), nullptr));
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    ScratchDirectory scratch;
    settings.OutputDirectory = scratch.path() + row.output;
    const std::wstring source = MakeSource(row.source, row.id);
    const std::wstring expected = scratch.path() + row.directory + row.name;
    boxes.texts.clear();
    std::wstring stored;
    EXPECT_TRUE(Store(TargetOf(settings), control.get(), source, true, stored)) << at;
    EXPECT_EQ(stored, expected) << at;
    EXPECT_TRUE(ReadBytes(expected) == contents[source]) << at;
    EXPECT_FALSE(FileExists(source)) << at;
    EXPECT_EQ(ProfileValue(SidecarOf(expected), L"SourceFile"), expected) << at;
    EXPECT_TRUE(boxes.texts.empty()) << at;
  }
}

// ---- the sidecar ----

TEST_F(StoreTest, SidecarHoldsTheNineKeysInAnsi) {
  struct Row {
    int id;
    std::wstring output;  // below the scratch directory
    std::wstring dpi, zoom, label;
  };
  const Row rows[] = {
      {1, L"out\\", L"300", L"1.5", kLabel},
      {2, L"out\\", L"", L"", kLabel},
      {3, L"out\\", L"600", L"", L"Label with = and blanks"},
      // 8-bit characters that the code page has stay ANSI.
      {4, L"Bilder \u00e5\u00e4\u00f6\\", L"150", L"\u00bd", L"M\u00e4tare"},
  };
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    ASSERT_TRUE(AnsiBytes(row.output) && AnsiBytes(row.zoom) && AnsiBytes(row.label))
        << at << ": the row needs a code page with these characters; this one is " << GetACP();
    simulator.Write(L"[Control]\r\nScannerLabel=" + row.label + L"\r\n");
    settings.OutputDirectory = scratch.path() + row.output;
    settings.PatientNumber = 100 + row.id;
    settings.DpiText = row.dpi;
    settings.ZoomText = row.zoom;
    const std::wstring source = MakeSource(L"RTG_PX_tmp.bmp", row.id);
    std::wstring stored;
    ASSERT_TRUE(Store(TargetOf(settings), control.get(), source, true, stored)) << at;
    const std::wstring sidecar = PatientDirectory() + L"Rtg" + std::to_wstring(settings.PatientNumber) + L"_1.xnf";
    const std::string expected = SidecarText(stored, row.dpi, row.zoom, row.label);
    const std::string actual = ReadBytes(sidecar).value_or("<no file>");
    EXPECT_EQ(actual, expected) << at << "\n  expected " << Hex(expected) << "\n  actual   " << Hex(actual);
  }
}

// An image stored as ".xnf" keeps its bytes: its sidecar follows its whole
// name, where the profile writer would otherwise append the keys to it.
TEST_F(StoreTest, AnImageStoredAsXnfIsNotItsOwnSidecar) {
  const struct {
    int id;
    const wchar_t* extension;
  } rows[] = {{1, L".xnf"}, {2, L".XNF"}};
  for (const auto& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    const std::wstring source = MakeSource(std::wstring(L"RTG_PX_tmp") + row.extension, row.id);
    std::wstring stored;
    ASSERT_TRUE(Store(TargetOf(settings), control.get(), source, false, stored)) << at;
    EXPECT_EQ(stored, PatientDirectory() + L"Rtg123_" + std::to_wstring(row.id) + row.extension) << at;
    EXPECT_TRUE(ReadBytes(stored) == contents[source]) << at << ": " << Show(stored);
    EXPECT_EQ(ReadBytes(stored + L".xnf").value_or("<no file>"), SidecarText(stored, L"", L"", kLabel)) << at;
  }
}

// The decision is taken anew at each store from the control's setting.
TEST_F(StoreTest, NoSidecarWhileTwelveBitAcquisitionIsOn) {
  struct Row {
    int id;
    bool twelveBit;
  };
  const Row rows[] = {{1, true}, {2, false}, {3, true}, {4, true}, {5, false}};
  auto expected = std::set<std::wstring>{};
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    control->PutBool(CephProp::TwelveBitAcquisition, row.twelveBit);
    const std::wstring source = MakeSource(L"RTG_PX_tmp.dcm", row.id);
    std::wstring stored;
    ASSERT_TRUE(Store(TargetOf(settings), control.get(), source, true, stored)) << at;
    const std::wstring name = L"Rtg123_" + std::to_wstring(row.id);
    expected.insert(name + L".dcm");
    if (!row.twelveBit) expected.insert(name + L".xnf");
    EXPECT_EQ(EntriesOf(PatientDirectory()), expected)
        << at << " 12-bit " << row.twelveBit << "\n  actual " << ShowNames(EntriesOf(PatientDirectory()));
    EXPECT_TRUE(ReadBytes(stored) == contents[source]) << at;
  }
}

// A failing control is not caught by the store: the image stays, the
// sidecar keeps what was written before, the source is not deleted.
TEST_F(StoreTest, ControlFailuresLeaveTheStoreAsAnError) {
  struct Row {
    int id;
    std::wstring simulator;
    bool withControl;
    std::wstring error;  // empty: the system's text for E_ACCESSDENIED
    bool eightKeys;      // else no sidecar at all
  };
  const Row rows[] = {
      {1, L"FailScannerLabel=The scanner label is not available (simulated)", true,
       L"The scanner label is not available (simulated)", true},
      {2, L"FailScannerLabelHresult=0x80070005", true, L"", true},
      {3, L"FailGet.TwelveBitAcquisition=The 12-bit state cannot be read (simulated)", true,
       L"The 12-bit state cannot be read (simulated)", false},
      {4, L"", false, L"The cephalostat control is not available", false},
  };
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    simulator.Write(L"[Control]\r\nScannerLabel=" + std::wstring(kLabel) + L"\r\n" + row.simulator + L"\r\n");
    settings.OutputDirectory = scratch.path() + L"out" + std::to_wstring(row.id) + L"\\";
    settings.DpiText = L"300";
    settings.ZoomText = L"1.5";
    const std::wstring source = MakeSource(L"RTG_PX_tmp.bmp", row.id);
    const std::wstring expected = PatientDirectory() + L"Rtg123_1.bmp";
    const std::wstring error = row.error.empty() ? SystemErrorText(static_cast<DWORD>(E_ACCESSDENIED)) : row.error;
    std::wstring stored;
    try {
      const bool result = Store(TargetOf(settings), row.withControl ? control.get() : nullptr, source, true, stored);
      ADD_FAILURE() << at << ": no error, result " << result;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), error) << at;
    }
    EXPECT_EQ(stored, expected) << at;
    EXPECT_TRUE(ReadBytes(expected) == contents[source]) << at << ": the image stays";
    EXPECT_TRUE(ReadBytes(source) == contents[source]) << at << ": the source stays";
    EXPECT_TRUE(boxes.texts.empty()) << at;
    const auto sidecar = ReadBytes(SidecarOf(expected));
    if (row.eightKeys) {
      const std::string eight = SidecarText(expected, L"300", L"1.5", std::nullopt);
      EXPECT_TRUE(sidecar && *sidecar == eight)
          << at << "\n  expected " << Hex(eight) << "\n  actual   " << Hex(sidecar.value_or("<no file>"));
    } else {
      EXPECT_FALSE(sidecar) << at << ": " << Hex(sidecar.value_or(""));
    }
  }
}

// The profile writer makes a new file ANSI and turns what the code page
// lacks into "?": then the sidecar would name a file that does not exist.
// Such a sidecar is begun in UTF-16, which the writer keeps.
TEST_F(StoreTest, SidecarKeepsCharactersTheCodePageLacks) {
  struct Row {
    int id;
    std::wstring output;  // below the scratch directory
    std::wstring dpi, zoom;
  };
  const Row rows[] = {
      {1, L"\u0391\u03c3\u03b8\u03b5\u03bd\u03ae\u03c2\\", L"300", L"1.5"},  // Greek
      {2, L"\u60a3\u8005\u753b\u50cf\\", L"300", L"1.5"},                    // CJK
      // The code page's best fit would turn these into "L" and "z".
      {3, L"\u0141\u00f3d\u017a\\", L"", L""},
      {4, L"Patienter\\", L"\u03c0", L"1"},
      {5, L"Patienter\\", L"300", L"\u221a2"},
      {6, L"Patienter\\", L"300", L"\u00bd\u00d7"},  // in the code page: stays ANSI
      {7, L"Bilder \u00e5\u00e4\u00f6\\", L"300", L"2"},
  };
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    settings.OutputDirectory = scratch.path() + row.output;
    settings.PatientNumber = 200 + row.id;
    settings.DpiText = row.dpi;
    settings.ZoomText = row.zoom;
    const std::wstring source = MakeSource(L"RTG_PX_tmp.bmp", row.id);
    std::wstring stored;
    ASSERT_TRUE(Store(TargetOf(settings), control.get(), source, true, stored)) << at;
    EXPECT_TRUE(ReadBytes(stored) == contents[source]) << at;
    const std::wstring sidecar = SidecarOf(stored);

    const bool ansi = AnsiBytes(stored) && AnsiBytes(row.dpi) && AnsiBytes(row.zoom);
    const std::wstring text = L"[ImageInformation]\r\nSourceFile=" + stored + L"\r\nkV=\r\nmA=\r\nmS=\r\nResolution=" +
                              row.dpi + L"\r\nZoom=" + row.zoom +
                              L"\r\nManuFacturer=Schick\r\nModality=PX\r\nScannerLabel=" + kLabel + L"\r\n";
    const std::string expected = ansi ? *AnsiBytes(text) : "\xFF\xFE" + test::Utf16Bytes(text);
    const std::string actual = ReadBytes(sidecar).value_or("<no file>");
    EXPECT_EQ(actual, expected) << at << (ansi ? " (ANSI)" : " (UTF-16)") << "\n  expected " << Hex(expected)
                                << "\n  actual   " << Hex(actual);
    EXPECT_EQ(ProfileValue(sidecar, L"SourceFile"), stored) << at;
    EXPECT_EQ(ProfileValue(sidecar, L"Resolution"), row.dpi) << at;
    EXPECT_EQ(ProfileValue(sidecar, L"Zoom"), row.zoom) << at;
    EXPECT_EQ(ProfileValue(sidecar, L"ScannerLabel"), kLabel) << at;
  }
}

// ---- failures shown to the user ----

// A name without a "." yields no number, so a source without an extension
// stored twice takes the same number again and the copy refuses, unless the
// first store's sidecar "Rtg123_1.xnf" took the number.
TEST_F(StoreTest, SecondStoreOfASourceWithoutExtension) {
  struct Row {
    int id;
    bool twelveBit;
    std::optional<int> second;  // none: the copy message
  };
  const Row rows[] = {{1, true, std::nullopt}, {2, false, 2}};
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    control->PutBool(CephProp::TwelveBitAcquisition, row.twelveBit);
    settings.OutputDirectory = scratch.path() + L"out" + std::to_wstring(row.id) + L"\\";
    const std::wstring first = MakeSource(L"RTG_PX_tmp", 10 * row.id);
    const std::string firstContent = contents[first];
    std::wstring stored;
    ASSERT_TRUE(Store(TargetOf(settings), control.get(), first, true, stored)) << at;
    const std::wstring existing = PatientDirectory() + L"Rtg123_1";
    ASSERT_EQ(stored, existing) << at;
    const auto before = EntriesOf(PatientDirectory());

    const std::wstring second = MakeSource(L"RTG_PX_tmp", 10 * row.id + 1, 5000);
    boxes.texts.clear();
    const bool result = Store(TargetOf(settings), control.get(), second, true, stored);
    EXPECT_TRUE(ReadBytes(existing) == firstContent) << at << ": the first image stays";
    if (row.second) {
      EXPECT_TRUE(result) << at;
      EXPECT_EQ(stored, PatientDirectory() + L"Rtg123_" + std::to_wstring(*row.second)) << at;
      EXPECT_TRUE(ReadBytes(stored) == contents[second]) << at;
      continue;
    }
    EXPECT_FALSE(result) << at;
    EXPECT_EQ(stored, existing) << at << ": the stored path holds the name that was tried";
    ExpectCopyMessage(boxes.texts, second, existing, ERROR_FILE_EXISTS, at);
    EXPECT_TRUE(ReadBytes(second) == contents[second]) << at << ": the source stays";
    EXPECT_EQ(EntriesOf(PatientDirectory()), before) << at << ": nothing may be written";
  }
}

TEST_F(StoreTest, MissingSourceShowsTheCopyMessage) {
  const std::wstring source = src + L"RTG_PX_tmp.bmp";  // never made
  std::wstring stored;
  EXPECT_FALSE(Store(TargetOf(settings), control.get(), source, true, stored));
  EXPECT_EQ(stored, PatientDirectory() + L"Rtg123_1.bmp");
  ExpectCopyMessage(boxes.texts, source, stored, ERROR_FILE_NOT_FOUND, "missing source");
  EXPECT_TRUE(DirectoryExists(PatientDirectory()));
  EXPECT_EQ(EntriesOf(PatientDirectory()), std::set<std::wstring>{}) << ShowNames(EntriesOf(PatientDirectory()));
}

// A source that keeps what was not stored: the box and the result both say
// what failed and where the picture now lies.
TEST_F(StoreTest, AFailedStoreSaysWhatFailedAndWhereTheSourceKeptThePicture) {
  class Keeping final : public StoreSource {
   public:
    explicit Keeping(std::wstring path) : path_(std::move(path)) {}
    const std::wstring& Path() const override { return path_; }
    bool TwelveBit(const TCephCtrl& control) const override { return control.TwelveBitAcquisition(); }
    void Storing(const std::wstring&) override {}
    void Filed() noexcept override { filed = true; }
    void RemoveSource() override {}
    std::wstring KeepUnstored(const std::wstring& reason) noexcept override {
      why = reason;
      return L"C:\\kept\\123_20261217-141503.bmp";
    }
    std::wstring why;
    bool filed = false;

   private:
    std::wstring path_;
  };
  Keeping source(src + L"RTG_PX_tmp.bmp");  // never made: the copy fails
  const StoreResult result = StoreImage(TargetOf(settings), control.get(), source);
  EXPECT_FALSE(result.stored);
  EXPECT_FALSE(source.filed);
  EXPECT_EQ(result.path, PatientDirectory() + L"Rtg123_1.bmp");
  EXPECT_EQ(result.failure.rfind(L"Ett fel uppstod n\u00e4r filen ", 0), 0u) << Show(result.failure);
  EXPECT_EQ(source.why, L"the store did not succeed: " + result.failure);
  EXPECT_EQ(result.keptPath, L"C:\\kept\\123_20261217-141503.bmp");
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], result.failure + L"\r\r" + KeptPictureSentence(result.keptPath)) << Show(boxes.texts[0]);
}

TEST_F(StoreTest, PatientDirectoryThatCannotBeCreated) {
  struct Row {
    int id;
    std::wstring output;     // below the scratch directory; "afile" and "out\\123" are files
    std::wstring directory;  // shown in the message, below the scratch directory
  };
  const Row rows[] = {
      {1, L"afile\\", L"afile\\123\\"},
      {2, L"afile\\deeper\\", L"afile\\deeper\\123\\"},
      {3, L"out\\", L"out\\123\\"},
      {4, L"afile/fw/", L"afile/fw/123\\"},
  };
  ASSERT_TRUE(WriteBytes(scratch.path() + L"afile", "a file"));
  ASSERT_TRUE(CreateDirectoryW((scratch.path() + L"out").c_str(), nullptr));
  ASSERT_TRUE(WriteBytes(scratch.path() + L"out\\123", "a file"));
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    settings.OutputDirectory = scratch.path() + row.output;
    const std::wstring source = MakeSource(L"RTG_PX_tmp.bmp", row.id);
    const auto before = EntriesOf(scratch.path());
    boxes.texts.clear();
    std::wstring stored;
    EXPECT_FALSE(Store(TargetOf(settings), control.get(), source, true, stored)) << at;
    EXPECT_EQ(boxes.texts,
              std::vector<std::wstring>{L"Could not create the directory " + scratch.path() + row.directory + L"!"})
        << at;
    EXPECT_EQ(EntriesOf(scratch.path()), before) << at;
    EXPECT_EQ(EntriesOf(scratch.path() + L"out\\"), std::set<std::wstring>{L"123"}) << at;
    EXPECT_EQ(ReadBytes(scratch.path() + L"afile").value_or(""), "a file") << at;
    EXPECT_TRUE(ReadBytes(source) == contents[source]) << at << ": the source stays";
  }
}

// Win32 drops a trailing blank from the last part of a path only: making
// "ends in a blank \" makes "ends in a blank", and "ends in a blank \123"
// then names a directory that is missing (Windows and Wine alike). The
// store shows its message; the parent made on the way stays, empty.
TEST_F(StoreTest, OutputDirectoryPartEndingInABlank) {
  settings.OutputDirectory = scratch.path() + L"ends in a blank \\";
  const std::wstring source = MakeSource(L"RTG_PX_tmp.bmp", 1);
  std::wstring stored;
  EXPECT_FALSE(Store(TargetOf(settings), control.get(), source, true, stored));
  EXPECT_EQ(boxes.texts,
            std::vector<std::wstring>{L"Could not create the directory " + settings.OutputDirectory + L"123\\!"});
  EXPECT_TRUE(ReadBytes(source) == contents[source]) << "the source stays";
  EXPECT_EQ(EntriesOf(scratch.path() + L"ends in a blank\\"), std::set<std::wstring>{});
}

// Beyond MAX_PATH the store does what the file system allows: Wine creates
// and copies such paths (Windows without long-path support refuses the
// directory, and the store shows its message). The profile writer resolves
// its path into a MAX_PATH buffer; Wine's then writes into a file named by
// whatever that buffer held (measured: it may report success and the keys
// land in a file with a garbage name in the current directory). So no
// sidecar is written for such a path, a failure the store does not notice,
// and no other file changes.
TEST_F(StoreTest, PathsLongerThanMaxPath) {
  // An earlier store's sidecar and the simulator's settings are the INI
  // files this process used last.
  const std::wstring earlier = MakeSource(L"earlier.bmp", 7);
  std::wstring stored;
  ASSERT_TRUE(Store(TargetOf(settings), control.get(), earlier, true, stored));
  const std::wstring earlierSidecar = SidecarOf(stored);
  const auto earlierBytes = ReadBytes(earlierSidecar), settingsBytes = ReadBytes(simulator.path());
  ASSERT_TRUE(earlierBytes && settingsBytes);

  // Names the writer makes up are relative to the current directory.
  const std::wstring current = scratch.path() + L"current\\";
  ASSERT_TRUE(CreateDirectoryW(current.c_str(), nullptr));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));
  struct Restore {
    const wchar_t* path;
    ~Restore() { SetCurrentDirectoryW(path); }
  } restore{previous};

  struct Row {
    int id;
    std::wstring part;  // repeated until the path is long enough
  };
  const Row rows[] = {
      {1, L"a long directory name for the patient images"},
      // A sidecar in UTF-16 would be begun with its byte-order mark.
      {2,
       L"\u03ad\u03bd\u03b1 \u03bc\u03b1\u03ba\u03c1\u03cd \u03cc\u03bd\u03bf\u03bc\u03b1 "
       L"\u03ba\u03b1\u03c4\u03b1\u03bb\u03cc\u03b3\u03bf\u03c5"},
  };
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    std::wstring output = scratch.path() + L"long" + std::to_wstring(row.id) + L"\\";
    while (output.size() < MAX_PATH + 20) output += row.part + L"\\";
    settings.OutputDirectory = output;
    const std::wstring directory = PatientDirectory();

    // Whether this system creates directories at that length, found out beside it.
    std::wstring probe = scratch.path() + L"probe" + std::to_wstring(row.id) + L"\\";
    while (probe.size() < directory.size()) probe += L"probe directory\\";
    bool longDirectories = true;
    for (std::size_t cut = probe.find(L'\\', scratch.path().size()); cut != std::wstring::npos;
         cut = probe.find(L'\\', cut + 1))
      longDirectories = longDirectories && CreateDirectoryW(probe.substr(0, cut).c_str(), nullptr);

    boxes.texts.clear();
    const std::wstring first = MakeSource(L"first.bmp", 1), second = MakeSource(L"second.bmp", 2);
    const bool result = Store(TargetOf(settings), control.get(), first, true, stored);
    if (!longDirectories) {
      EXPECT_FALSE(result) << at;
      EXPECT_EQ(boxes.texts, std::vector<std::wstring>{L"Could not create the directory " + directory + L"!"}) << at;
      EXPECT_TRUE(FileExists(first)) << at;
      continue;
    }
    ASSERT_TRUE(result) << at << " " << Show(boxes.texts.empty() ? L"" : boxes.texts[0]);
    EXPECT_GT(stored.size(), static_cast<std::size_t>(MAX_PATH)) << at;
    EXPECT_EQ(stored, directory + L"Rtg123_1.bmp") << at;
    EXPECT_TRUE(ReadBytes(stored) == contents[first]) << at;

    ASSERT_TRUE(Store(TargetOf(settings), control.get(), second, true, stored)) << at;
    EXPECT_EQ(stored, directory + L"Rtg123_2.bmp") << at;
    EXPECT_TRUE(ReadBytes(stored) == contents[second]) << at;
    EXPECT_TRUE(ReadBytes(directory + L"Rtg123_1.bmp") == contents[first]) << at << ": the first image must stay";
    EXPECT_TRUE(boxes.texts.empty()) << at;
    EXPECT_EQ(EntriesOf(directory), (std::set<std::wstring>{L"Rtg123_1.bmp", L"Rtg123_2.bmp"}))
        << at << " " << ShowNames(EntriesOf(directory));
  }

  const auto earlierAfter = ReadBytes(earlierSidecar), settingsAfter = ReadBytes(simulator.path());
  EXPECT_TRUE(earlierAfter == earlierBytes) << "an earlier sidecar changed:\n" << earlierAfter.value_or("<gone>");
  EXPECT_TRUE(settingsAfter == settingsBytes) << "the simulator's settings changed";
  EXPECT_EQ(EntriesOf(current), std::set<std::wstring>{}) << ShowNames(EntriesOf(current));
}

// ---- real faults: a full disk and a read-only directory ----
// They need a mount that only root can make from the Linux side; the test
// tests/e2e/test_store_faults.py makes it and names it here.

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  std::wstring value = n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
  if (!value.empty() && value.back() != L'\\') value += L'\\';
  return n > 0 && n < 1024 ? value : std::wstring();
}

TEST_F(StoreTest, FullDisk) {
  const std::wstring disk = Environment(L"CEPHLINK_FULL_DISK_DIR");
  if (disk.empty())
    GTEST_SKIP() << "CEPHLINK_FULL_DISK_DIR names no small file system (tests/e2e/test_store_faults.py)";
  settings.OutputDirectory = disk;
  ULARGE_INTEGER total{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(disk.c_str(), nullptr, &total, nullptr));
  ASSERT_LT(total.QuadPart, 1u << 20) << "not a small file system";
  struct Row {
    int id;
    DWORD attributes;
  };
  const Row rows[] = {{1, FILE_ATTRIBUTE_NORMAL}, {2, FILE_ATTRIBUTE_READONLY}};
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    const std::wstring source = src + L"RTG_PX_tmp" + std::to_wstring(row.id) + L".bmp";
    contents[source] = test::Pattern(200 * 1024, row.id);
    ASSERT_TRUE(WriteBytes(source, contents[source], row.attributes)) << at;
    boxes.texts.clear();
    std::wstring stored;
    EXPECT_FALSE(Store(TargetOf(settings), control.get(), source, true, stored)) << at;
    EXPECT_EQ(stored, PatientDirectory() + L"Rtg123_1.bmp") << at;
    ExpectCopyMessage(boxes.texts, source, stored, ERROR_DISK_FULL, at);
    EXPECT_FALSE(FileExists(stored)) << at << ": a partial file under the stored name";
    EXPECT_EQ(EntriesOf(PatientDirectory()), std::set<std::wstring>{})
        << at << ": " << ShowNames(EntriesOf(PatientDirectory()));
    EXPECT_TRUE(ReadBytes(source) == contents[source]) << at << ": the source stays";
  }

  // The space is free again: an image that fills the disk is stored whole,
  // and its sidecar, for which no room is left, fails unnoticed.
  ULARGE_INTEGER free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(disk.c_str(), &free, nullptr, nullptr));
  ASSERT_GT(free.QuadPart, 40000u) << "the failed copies did not give their space back";
  const std::wstring source = MakeSource(L"fills.bmp", 9, static_cast<std::size_t>(free.QuadPart) - 100);
  std::wstring stored;
  boxes.texts.clear();
  EXPECT_TRUE(Store(TargetOf(settings), control.get(), source, true, stored));
  EXPECT_EQ(stored, PatientDirectory() + L"Rtg123_1.bmp");
  EXPECT_TRUE(ReadBytes(stored) == contents[source]) << "the image must be whole";
  EXPECT_TRUE(boxes.texts.empty());
  for (const std::wstring& name : EntriesOf(PatientDirectory()))
    EXPECT_EQ(name.rfind(L"Rtg123_1.", 0), 0u) << "an entry of no image: " << Show(name);
}

TEST_F(StoreTest, ReadOnlyDirectory) {
  const std::wstring readOnly = Environment(L"CEPHLINK_READONLY_DIR");
  if (readOnly.empty())
    GTEST_SKIP() << "CEPHLINK_READONLY_DIR names no read-only mount (tests/e2e/test_store_faults.py)";
  settings.OutputDirectory = readOnly;
  // The mount holds an empty "123" made before it went read-only; "456" is missing.
  ASSERT_TRUE(DirectoryExists(readOnly + L"123\\"));
  const auto before = EntriesOf(readOnly);
  const std::wstring source = MakeSource(L"RTG_PX_tmp.bmp", 1);
  std::wstring stored;
  EXPECT_FALSE(Store(TargetOf(settings), control.get(), source, true, stored));
  EXPECT_EQ(stored, readOnly + L"123\\Rtg123_1.bmp");
  ExpectCopyMessage(boxes.texts, source, stored, ERROR_ACCESS_DENIED, "patient directory 123");
  EXPECT_EQ(EntriesOf(readOnly + L"123\\"), std::set<std::wstring>{});

  settings.PatientNumber = 456;
  boxes.texts.clear();
  EXPECT_FALSE(Store(TargetOf(settings), control.get(), source, true, stored));
  EXPECT_EQ(boxes.texts, std::vector<std::wstring>{L"Could not create the directory " + readOnly + L"456\\!"});
  EXPECT_EQ(EntriesOf(readOnly), before);
  EXPECT_TRUE(ReadBytes(source) == contents[source]) << "the source stays";
}

}  // namespace
}  // namespace cephlink
