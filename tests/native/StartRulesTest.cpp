/*
 * Tests the start-up facts the program reports about itself. These are the file version read from
 * a raw version resource, where the cephalostat control is registered relative to the program's
 * bit width, all run facts as key=value fields, and integrity level names. The version reader gets
 * buffers built by VersionResource, each damaged in a single field, so every rejection row differs
 * from the good buffer in one way. Expected texts show that quoted paths get doubled backslashes
 * while non-ASCII letters pass through unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/StartRules.h"
#include "device/ControlRules.h"

namespace cephlink {
namespace {

using Bytes = std::vector<unsigned char>;

// Writes the low 16 bits of value little-endian, low byte first, so 0x000B gives bytes 0B 00.
// Higher bits are dropped, and at + 1 must lie inside bytes.
void PutWord(Bytes& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<unsigned char>(value & 0xFF);
  bytes[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// Writes two little-endian words, low word first, so 0x0001000B becomes 0B 00 01 00.
void PutDoubleWord(Bytes& bytes, size_t at, uint32_t value) {
  PutWord(bytes, at, value & 0xFFFF);
  PutWord(bytes, at + 2, value >> 16);
}

// A VS_VERSIONINFO as windres lays it out: the header, the key, padding to
// 32 bits, then VS_FIXEDFILEINFO (52 bytes).
Bytes VersionResource(uint32_t high, uint32_t low) {
  // The 92 bytes are 40 for header, key and padding plus the 52-byte fixed part. The zero fill
  // supplies the type word at 4, the key's terminating zero at 36 and 37, and the padding up to
  // 40.
  Bytes bytes(92, 0);
  // Total length first, then the value length, which is the size of the fixed part.
  PutWord(bytes, 0, 92);
  PutWord(bytes, 2, 52);
  const std::u16string key = u"VS_VERSION_INFO";
  for (size_t i = 0; i < key.size(); ++i) PutWord(bytes, 6 + 2 * i, key[i]);
  // Signature of the fixed part; the test changes it by one to show the reader rejects any other
  // value.
  PutDoubleWord(bytes, 40, 0xFEEF04BD);
  PutDoubleWord(bytes, 44, 0x00010000);
  // Each double word holds two 16-bit version numbers, its high word first, so 0x0001000B gives 1
  // then 11.
  PutDoubleWord(bytes, 48, high);
  PutDoubleWord(bytes, 52, low);
  return bytes;
}

TEST(FixedFileVersion, ReadsTheFileVersionOfAVersionResourceAndNothingElse) {
  const Bytes good = VersionResource(0x0001000B, 0x00010000);
  Bytes wrongSignature = good;
  PutDoubleWord(wrongSignature, 40, 0xFEEF04BC);
  Bytes wrongKey = good;
  PutWord(wrongKey, 6, u'X');
  // A total length of 200 exceeds the 92 bytes supplied; the next copy claims a value length of
  // zero.
  Bytes longerThanData = good;
  PutWord(longerThanData, 0, 200);
  Bytes noFixedPart = good;
  PutWord(noFixedPart, 2, 0);
  // Ends at byte 60, inside the fixed part that runs from 40 to 92, while the header still claims
  // 92. The version words at 48 to 55 are present, yet no version is read.
  const Bytes cut(good.begin(), good.begin() + 60);
  const struct {
    int row;
    Bytes bytes;
    std::optional<FileVersion> expected;
  } cases[] = {
      {1, good, FileVersion{1, 11, 1, 0}},
      {2, VersionResource(0xFFFF0000, 0x0002FFFF), FileVersion{65535, 0, 2, 65535}},
      {3, wrongSignature, std::nullopt},
      {4, wrongKey, std::nullopt},
      {5, longerThanData, std::nullopt},
      {6, noFixedPart, std::nullopt},
      {7, cut, std::nullopt},
      {8, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FixedFileVersion(c.bytes.data(), c.bytes.size()), c.expected) << "row " << c.row;
  }
  // A null pointer yields no version even with a non-zero size.
  EXPECT_EQ(FixedFileVersion(nullptr, 92), std::nullopt);
  EXPECT_EQ(FileVersionText({5, 2, 0, 17}), L"5.2.0.17");
}

// When the control is registered for this width, rows print its version, "none" if it has none, or
// "missing" when the third field is false. Registered for the other width only, the text asks for
// the width opposite to the one given and moves the path to control_path. Nowhere leaves only "not
// registered".
TEST(ControlRegistrationFields, NameTheServerOrSayInWordsWhyThereIsNone) {
  using Where = ControlRegistration::Where;
  const std::wstring server = L"C:\\Program Files (x86)\\CDR\\CDRCeph.ocx";
  const struct {
    int row;
    ControlRegistration registration;
    int width;
    std::wstring expected;
  } cases[] = {
      {1,
       {Where::ThisWidth, server, true, FileVersion{5, 2, 0, 7}},
       32,
       L"control=\"C:\\\\Program Files (x86)\\\\CDR\\\\CDRCeph.ocx\" control_version=5.2.0.7"},
      {2, {Where::ThisWidth, L"cephsim.dll", true, std::nullopt}, 64, L"control=\"cephsim.dll\" control_version=none"},
      {3,
       {Where::ThisWidth, L"C:\\gone.dll", false, std::nullopt},
       64,
       L"control=\"C:\\\\gone.dll\" control_version=missing"},
      {4,
       {Where::OtherWidthOnly, server, true, FileVersion{5, 2, 0, 7}},
       64,
       L"control=\"registered for 32-bit programs only (install the 32-bit cephlink)\" "
       L"control_path=\"C:\\\\Program Files (x86)\\\\CDR\\\\CDRCeph.ocx\" control_version=5.2.0.7"},
      {5,
       {Where::OtherWidthOnly, L"C:\\x64\\sim.dll", true, FileVersion{1, 0, 0, 0}},
       32,
       L"control=\"registered for 64-bit programs only (install the 64-bit cephlink)\" "
       L"control_path=\"C:\\\\x64\\\\sim.dll\" control_version=1.0.0.0"},
      {6, {Where::Nowhere, L"", false, std::nullopt}, 32, L"control=\"not registered\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ControlRegistrationFields(c.registration, c.width), c.expected) << "row " << c.row;
  }
}

TEST(ControlCreateNote, NamesTheOtherWidthOnlyWhenThatIsWhyTheControlCannotLoad) {
  using Where = ControlRegistration::Where;
  const struct {
    int row;
    Where where;
    int width;
    std::wstring expected;
  } cases[] = {
      {1, Where::OtherWidthOnly, 64,
       L"; the cephalostat control is registered for 32-bit programs only (install the 32-bit cephlink)"},
      {2, Where::OtherWidthOnly, 32,
       L"; the cephalostat control is registered for 64-bit programs only (install the 64-bit cephlink)"},
      {3, Where::ThisWidth, 64, L""},
      {4, Where::Nowhere, 32, L""},
  };
  for (const auto& c : cases) {
    // The note starts with "; " so it can be appended to another message, and it is empty unless
    // the registration is for the other width only. The path, flag and version are the same in
    // every row.
    EXPECT_EQ(ControlCreateNote({c.where, L"C:\\x.dll", true, std::nullopt}, c.width), c.expected) << "row " << c.row;
  }
}

TEST(RunFactsFields, EveryFactAsAWordOrAQuotedTextAndUnknownWhereTheSystemSaidNothing) {
  RunFacts full;
  full.version = L"1.11.1";
  full.width = 32;
  full.windows = L"10.0.19045";
  full.integrity = 0x2000;
  full.elevated = false;
  full.tempDirectory = L"C:\\Users\\\u00e5sa\\AppData\\Local\\Temp\\";
  full.control = {ControlRegistration::Where::ThisWidth, L"C:\\CDR\\CDRCeph.ocx", true, FileVersion{5, 2, 0, 7}};
  // A default RunFacts with only version and width set prints every missing fact as "unknown", the
  // temp directory as "none" and the control as not registered.
  RunFacts unknown;
  unknown.version = L"1.11.1";
  unknown.width = 64;
  const struct {
    int row;
    RunFacts facts;
    std::wstring expected;
  } cases[] = {
      {1, full,
       L"version=1.11.1 width=32 windows=10.0.19045 integrity=medium elevated=no "
       L"temp=\"C:\\\\Users\\\\\u00e5sa\\\\AppData\\\\Local\\\\Temp\\\\\" control=\"C:\\\\CDR\\\\CDRCeph.ocx\" "
       L"control_version=5.2.0.7"},
      {2, unknown,
       L"version=1.11.1 width=64 windows=unknown integrity=unknown elevated=unknown temp=none "
       L"control=\"not registered\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunFactsFields(c.facts), c.expected) << "row " << c.row;
  }
}

// Only the listed values have names; any other value is "0x" and its hex digits without zero
// padding, as row 9's 0x1 shows.
TEST(IntegrityLevelName, TheNamedLevelsByNameTheRestInHexadecimal) {
  const struct {
    int row;
    uint32_t rid;
    std::wstring expected;
  } cases[] = {
      {1, 0x0000, L"untrusted"},   {2, 0x1000, L"low"},    {3, 0x2000, L"medium"},
      {4, 0x2100, L"medium-plus"}, {5, 0x3000, L"high"},   {6, 0x4000, L"system"},
      {7, 0x5000, L"protected"},   {8, 0x2500, L"0x2500"}, {9, 0x1, L"0x1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IntegrityLevelName(c.rid), c.expected) << "row " << c.row;
  }
}

}  // namespace
}  // namespace cephlink
