// Slot 83's DICOM file, read back element by element.
#include "SimTestSupport.h"

#include "Dicom.h"
#include "Ids.h"

#include <oleauto.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace cephsim::test {
namespace {

// One parsed data element: the value bytes exactly as stored, padding included, so text
// comparisons must include any trailing space or NUL.
struct Element {
  std::uint32_t tag;  // group << 16 | element
  std::string vr;
  std::vector<std::uint8_t> value;
};

// Little-endian read with no bounds check, so the caller must ensure at + 1 is inside b; the bytes
// {0x34, 0x12} give 0x1234.
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Two little-endian halves, low half first, so {0x78, 0x56, 0x34, 0x12} gives 0x12345678; four
// bytes from at must be readable.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

// Explicit VR little endian from `at` to the end; false on any malformation.
bool ParseElements(const std::vector<std::uint8_t>& b, std::size_t at, std::vector<Element>& out) {
  while (at < b.size()) {
    // Every element header is at least 8 bytes (tag, VR, short length), so a shorter tail means a
    // cut-off file.
    if (at + 8 > b.size()) return false;
    Element e;
    // Group goes to the high half and element to the low half, so group 0x0028 element 0x0010
    // becomes 0x00280010 and sorting the 32-bit values sorts by group, then element.
    e.tag = (static_cast<std::uint32_t>(U16(b, at)) << 16) | U16(b, at + 2);
    e.vr.assign(reinterpret_cast<const char*>(&b[at + 4]), 2);
    std::size_t length = 0;
    // These VRs use the long header: two reserved bytes that must be zero, then a 32-bit length,
    // 12 bytes in all; a sequence's items stay as raw value bytes and are not parsed further.
    if (e.vr == "OB" || e.vr == "OW" || e.vr == "SQ" || e.vr == "UN" || e.vr == "UT") {
      if (at + 12 > b.size() || U16(b, at + 6) != 0) return false;
      length = U32(b, at + 8);
      at += 12;
    } else {
      // Every other VR has a 16-bit length right after the VR, giving an 8-byte header.
      length = U16(b, at + 6);
      at += 8;
    }
    // Any declared length that runs past the end fails the whole parse.
    if (at + length > b.size()) return false;
    e.value.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    out.push_back(std::move(e));
  }
  return true;
}

std::string Text(const Element& e) {
  return std::string(e.value.begin(), e.value.end());
}

// Parses everything after the preamble and marker and keeps a tag index; the index points into
// elements_, which is filled once in the constructor and never changed afterwards.
class DicomFile {
 public:
  explicit DicomFile(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {
    // 132 is the 128-byte preamble plus the 4-byte marker; a file of 132 bytes or fewer is
    // reported unparsed without being read.
    parsed_ = bytes.size() > 132 && ParseElements(bytes, 132, elements_);
    // Built only after parsing has finished, so the vector no longer reallocates under the stored
    // pointers; a repeated tag maps to its last occurrence, and elements read before a parse
    // failure are indexed too.
    for (const Element& e : elements_) byTag_[e.tag] = &e;
  }
  bool parsed() const { return parsed_; }
  const std::vector<Element>& elements() const { return elements_; }
  const Element* Find(std::uint32_t tag) const {
    const auto it = byTag_.find(tag);
    return it == byTag_.end() ? nullptr : it->second;
  }
  std::string TextOf(std::uint32_t tag) const {
    const Element* e = Find(tag);
    // An absent tag gives the text <missing>, which none of the expected values in these tests
    // equals.
    return e ? Text(*e) : "<missing>";
  }
  int UsOf(std::uint32_t tag) const {
    const Element* e = Find(tag);
    // Gives -1 when the tag is absent or its value is not exactly one 16-bit word, so a wrong
    // length fails the comparison instead of reading past the value.
    return e && e->value.size() == 2 ? U16(e->value, 0) : -1;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<Element> elements_;
  std::map<std::uint32_t, const Element*> byTag_;
  bool parsed_ = false;
};

// Writes through slot 83 of an image acquired at width x height.
HRESULT WriteThroughSlot83(const std::wstring& settingsText, const std::wstring& path, LONG* result = nullptr) {
  // Settings are applied before the image is acquired, so the configured size and patient fields
  // reach the written file.
  ScopedSettings settings(settingsText);
  AcquiredImage run;
  // An acquisition failure is returned as is, and slot 83 is never called.
  if (run.acquireResult != S_OK) return run.acquireResult;
  const cephlink::Bstr target(path);
  // Callers that don't want the slot's result still have to pass an out pointer.
  LONG ignored = -1;
  return CallSlot(run.image.Get(), 83, target.get(), result ? result : &ignored);
}

// Each row reads the 16 bytes as one big-endian 128-bit integer and writes it in decimal after
// 2.25., so a last byte of 10 gives 2.25.10 and sixteen 0xff bytes give 2^128 - 1.
TEST(DicomUid, IsTheUuidAsOneDecimalNumberUnder2_25) {
  struct Row {
    std::array<std::uint8_t, 16> uuid;
    const char* uid;
  };
  const Row rows[] = {
      {{}, "2.25.0"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10}, "2.25.10"},
      // The standard's own example, f81d4fae-7dec-11d0-a765-00a0c91e6bf6.
      {{0xf8, 0x1d, 0x4f, 0xae, 0x7d, 0xec, 0x11, 0xd0, 0xa7, 0x65, 0x00, 0xa0, 0xc9, 0x1e, 0x6b, 0xf6},
       "2.25.329800735698586629295641978511506172918"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "2.25.340282366920938463463374607431768211455"},
  };
  for (const Row& row : rows) EXPECT_EQ(UidFromUuid(row.uuid), row.uid);
}

TEST_F(SimTest, Slot83WritesAPart10FileOfTheAcquiredImage) {
  const std::wstring path = TempPath(L".dcm");
  LONG result = -1;
  // Width 300 and height 200 come back below as columns and rows; the patient fields are plain
  // ASCII, so no character-set element is expected.
  ASSERT_EQ(WriteThroughSlot83(L"[Image]\r\nWidth=300\r\nHeight=200\r\nPatientName=DOE^JOHN\r\nPatientID=4711\r\n",
                               path, &result),
            S_OK);
  // The out value must be 0 as well as the call returning S_OK.
  EXPECT_EQ(result, 0);
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  // The file is deleted right after it is read, so a failing assertion below leaves nothing
  // behind.
  DeleteFileW(path.c_str());
  ASSERT_GT(bytes.size(), 132u);
  // Part 10 layout: 128 zero bytes, then the four-character marker, then the elements.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 128), std::vector<std::uint8_t>(128, 0));
  EXPECT_EQ(std::string(bytes.begin() + 128, bytes.begin() + 132), "DICM");

  const DicomFile file(bytes);
  ASSERT_TRUE(file.parsed());
  const auto& elements = file.elements();
  ASSERT_FALSE(elements.empty());

  // The meta group's length counts exactly the group's elements after it.
  ASSERT_EQ(elements[0].tag, 0x00020000u);
  ASSERT_EQ(elements[0].vr, "UL");
  std::size_t groupBytes = 0;
  // Start of the first element after the group-length element: 132 bytes of preamble and marker
  // plus that element's 12 bytes (8-byte header, 4-byte UL value).
  std::size_t at = 132 + 12;
  // Adds header plus value for each later element of group 0x0002; among the VRs expected in that
  // group, only OB uses the 12-byte header.
  for (std::size_t i = 1; i < elements.size() && elements[i].tag >> 16 == 0x0002; ++i) {
    groupBytes += (elements[i].vr == "OB" ? 12 : 8) + elements[i].value.size();
  }
  EXPECT_EQ(U32(elements[0].value, 0), groupBytes);
  // at + groupBytes is where the meta group ends, so the next tag's group must be 0x0008.
  EXPECT_EQ(U16(bytes, at + groupBytes), 0x0008) << "the data set follows the meta group";

  for (std::size_t i = 1; i < elements.size(); ++i) {
    // Strictly ascending order also rules out any repeated tag.
    EXPECT_LT(elements[i - 1].tag, elements[i].tag) << "ascending tags at element " << i;
  }
  // For example, an 11-character code string is stored as 12 bytes with a trailing space, as
  // checked below.
  for (const Element& e : elements) EXPECT_EQ(e.value.size() % 2, 0u) << "even length of tag " << std::hex << e.tag;

  EXPECT_EQ(file.Find(0x00020001)->value, (std::vector<std::uint8_t>{0x00, 0x01}));
  // UIDs are padded with a trailing NUL rather than a space, so the expected strings include it.
  EXPECT_EQ(file.TextOf(0x00020002), std::string("1.2.840.10008.5.1.4.1.1.1.1") + '\0');
  EXPECT_EQ(file.TextOf(0x00020010), std::string("1.2.840.10008.1.2.1") + '\0');
  // A fixed UID, so this value is the same on every run.
  EXPECT_EQ(file.TextOf(0x00020012), std::string("2.25.35908363001011631894977683487522734149") + '\0');
  EXPECT_EQ(file.TextOf(0x00020003), file.TextOf(0x00080018)) << "one SOP instance UID";
  EXPECT_EQ(file.TextOf(0x00080016), file.TextOf(0x00020002));
  // These four UIDs are generated: the NUL pad is dropped, then each must be 2.25. followed only
  // by digits and dots, at most 64 characters.
  for (std::uint32_t tag : {0x00020003u, 0x00080018u, 0x0020000Du, 0x0020000Eu}) {
    std::string uid = file.TextOf(tag);
    if (!uid.empty() && uid.back() == '\0') uid.pop_back();
    EXPECT_EQ(uid.rfind("2.25.", 0), 0u) << std::hex << tag;
    EXPECT_LE(uid.size(), 64u);
    EXPECT_EQ(uid.find_first_not_of("0123456789."), std::string::npos) << uid;
  }
  EXPECT_NE(file.TextOf(0x0020000D), file.TextOf(0x0020000E));
  EXPECT_EQ(file.TextOf(0x00080060), "DX");
  EXPECT_EQ(file.TextOf(0x00100010), "DOE^JOHN");
  EXPECT_EQ(file.TextOf(0x00100020), "4711");
  // 11 characters padded with one space to an even 12.
  EXPECT_EQ(file.TextOf(0x00280004), "MONOCHROME2 ");
  EXPECT_EQ(file.Find(0x00080005), nullptr) << "plain ASCII needs no character set";
  EXPECT_EQ(file.UsOf(0x00280002), 1);
  EXPECT_EQ(file.UsOf(0x00280010), 200) << "rows";
  EXPECT_EQ(file.UsOf(0x00280011), 300) << "columns";
  // Stored 12 and high bit 11 agree: the top stored bit is number 12 - 1.
  EXPECT_EQ(file.UsOf(0x00280100), 16);
  EXPECT_EQ(file.UsOf(0x00280101), 12);
  EXPECT_EQ(file.UsOf(0x00280102), 11);
  EXPECT_EQ(file.UsOf(0x00280103), 0);

  const Element* pixels = file.Find(0x7FE00010);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->vr, "OW");
  // 300 x 200 pixels at 2 bytes each is 120,000 bytes.
  ASSERT_EQ(pixels->value.size(), 300u * 200u * 2u);
  std::uint16_t low = 0xFFFF, high = 0;
  // Finds the smallest and largest 16-bit sample, to check both the value range and that the image
  // is not uniform.
  for (std::size_t i = 0; i < pixels->value.size(); i += 2) {
    const std::uint16_t v = U16(pixels->value, i);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // 4095 is the largest value 12 bits can hold.
  EXPECT_LE(high, 4095) << "12 bits stored";
  EXPECT_GT(high - low, 2000) << "an image, not a blank";
  EXPECT_EQ(&elements.back(), pixels) << "pixel data ends the file";
}

TEST_F(SimTest, Slot83NamesTheCharacterSetForNonAsciiNames) {
  const std::wstring path = TempPath(L".dcm");
  // Three characters outside ASCII make the name need UTF-8 and a character-set element; Modality
  // comes from the settings instead of the default.
  ASSERT_EQ(WriteThroughSlot83(L"[Image]\r\nWidth=8\r\nHeight=8\r\nPatientName=\x00C5str\x00F6m^M\x00E4rta\r\n"
                               L"Modality=PX\r\n",
                               path),
            S_OK);
  const DicomFile file(ReadBytes(path));
  DeleteFileW(path.c_str());
  ASSERT_TRUE(file.parsed());
  EXPECT_EQ(file.TextOf(0x00080005), "ISO_IR 192");
  // UTF-8 turns the 12-character name into 15 bytes, two for each non-ASCII character, padded with
  // a space to 16.
  EXPECT_EQ(file.TextOf(0x00100010), "\xC3\x85str\xC3\xB6m^M\xC3\xA4rta ");
  EXPECT_EQ(file.TextOf(0x00080060), "PX");
}

TEST_F(SimTest, Slot83FailuresLeaveNoFile) {
  struct Row {
    const wchar_t* settings;
    std::wstring path;
    HRESULT expected;
    std::wstring descriptionStart;
  };
  // A file inside a directory that doesn't exist, so opening it fails with path not found.
  const std::wstring missingDir = TempPath(L"-no-such-dir") + L"\\x.dcm";
  const std::wstring path = TempPath(L".dcm");
  // Row 1 is a real write error; in row 2 the FailSlot83 setting makes the call return E_FAIL with
  // the setting's text as the error description.
  const Row rows[] = {
      {L"[Image]\r\nWidth=8\r\nHeight=8\r\n", missingDir, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
       L"CephSim: cannot write " + missingDir + L": "},
      {L"[Image]\r\nWidth=8\r\nHeight=8\r\nFailSlot83=Disk on fire", path, E_FAIL, L"Disk on fire"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings);
    EXPECT_EQ(WriteThroughSlot83(row.settings, row.path), row.expected);
    // Only the start of the description is compared, since in row 1 more text follows the path
    // after the colon.
    EXPECT_EQ(TakeErrorDescription().substr(0, row.descriptionStart.size()), row.descriptionStart);
    // Neither failure may leave any file at the path.
    EXPECT_FALSE(FileExists(row.path));
  }
}

// Leaves sample files for the dcmdump check that follows this program.
TEST_F(SimTest, WritesSamplesForTheDcmtkCheck) {
  wchar_t dir[MAX_PATH] = {};
  // Without the variable there is nowhere to leave the samples, so the test is skipped rather than
  // failed.
  if (GetEnvironmentVariableW(L"CEPHSIM_TEST_OUTPUT", dir, MAX_PATH) == 0) {
    GTEST_SKIP() << "CEPHSIM_TEST_OUTPUT not set";
  }
  const std::wstring base = WindowsPath(dir) + L"\\";
  // Empty settings give the default image and patient fields.
  EXPECT_EQ(WriteThroughSlot83(L"", base + L"cephsim-sample.dcm"), S_OK);
  EXPECT_EQ(WriteThroughSlot83(L"[Image]\r\nWidth=64\r\nHeight=48\r\nPatientName=\x00C5str\x00F6m^M\x00E4rta\r\n"
                               L"PatientID=\x00C5-1\r\nModality=PX\r\n",
                               base + L"cephsim-sample-utf8.dcm"),
            S_OK);
  // The default image must exceed 2000 x 2500 samples of 2 bytes each, that is 10,000,000 bytes of
  // file.
  EXPECT_EQ(ReadBytes(base + L"cephsim-sample.dcm").size() > 2000u * 2500u * 2u, true);
}

}  // namespace
}  // namespace cephsim::test
