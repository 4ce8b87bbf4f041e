#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TestSupport.h"
#include "acquisition/KeepRules.h"

namespace cephlink {
namespace {

using test::Show;

RunNote FullNote() {
  RunNote note;
  note.patientNumber = 4711;
  note.outputDirectory = L"C:\\Bilder 2\\";
  note.dpiText = L"300";
  note.zoomText = L"1,5";
  note.twelveBit = true;
  note.exportedTo = L"C:\\Users\\x\\AppData\\Local\\Temp\\RTG_PX_tmp.dcm";
  note.exportedAt = L"20261217-141503";
  note.processId = 4294967295u;
  note.keptAs = L"C:\\Users\\x\\AppData\\Local\\cephlink\\unsaved\\4711_20261217-141503.dcm";
  note.why = L"the store did not succeed: Could not create the directory C:\\Bilder 2\\4711\\!";
  return note;
}

void ExpectSame(const RunNote& a, const RunNote& b, const std::string& row) {
  EXPECT_EQ(a.patientNumber, b.patientNumber) << row;
  EXPECT_EQ(a.outputDirectory, b.outputDirectory) << row;
  EXPECT_EQ(a.dpiText, b.dpiText) << row;
  EXPECT_EQ(a.zoomText, b.zoomText) << row;
  EXPECT_EQ(a.twelveBit, b.twelveBit) << row;
  EXPECT_EQ(a.exportedTo, b.exportedTo) << row;
  EXPECT_EQ(a.exportedAt, b.exportedAt) << row;
  EXPECT_EQ(a.processId, b.processId) << row;
  EXPECT_EQ(a.storedAs, b.storedAs) << row;
  EXPECT_EQ(a.keptAs, b.keptAs) << row;
  EXPECT_EQ(a.why, b.why) << row;
}

// Support files the image again with the first lines as its command line.
TEST(NoteText, StartsWithTheCommandLineKeysThatFileTheImageAgain) {
  const std::wstring text = NoteText(FullNote());
  EXPECT_EQ(text.substr(0, text.find(L"Exported to=")),
            L"PNR=4711\r\nOUTDIR=C:\\Bilder 2\\\r\nDPI=300\r\nZOOM=1,5\r\n12BITARS=1\r\n")
      << Show(text);
}

TEST(NoteText, ReadsBackWhatItWrote) {
  RunNote unknown = FullNote();
  unknown.patientNumber.reset();
  unknown.twelveBit = false;
  unknown.keptAs.clear();
  unknown.storedAs = L"Z:\\out\\4711\\Rtg4711_3.bmp";
  RunNote empty;
  empty.exportedTo = L"T:\\RTG_PX_tmp";
  const struct {
    int row;
    RunNote note;
  } cases[] = {{1, FullNote()}, {2, unknown}, {3, empty}};
  for (const auto& c : cases) {
    const std::optional<RunNote> back = ReadNote(NoteText(c.note));
    ASSERT_TRUE(back) << "row " << c.row;
    ExpectSame(*back, c.note, "row " + std::to_string(c.row));
  }
}

TEST(NoteText, KeepsEveryValueOnOneLine) {
  RunNote note = FullNote();
  note.dpiText = L"3\r\n00";
  note.why = L"Ett fel uppstod!\r\rKontrollera\tdiskutrymmet";
  const std::optional<RunNote> back = ReadNote(NoteText(note));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dpiText, L"3  00");
  EXPECT_EQ(back->why, L"Ett fel uppstod!  Kontrollera diskutrymmet");
  EXPECT_EQ(back->processId, note.processId) << "the lines after the values are still read";
}

TEST(ReadNote, TakesWhatItKnowsAndNeedsTheExportedFile) {
  const struct {
    int row;
    const wchar_t* text;
    bool read;
    std::optional<int32_t> patient;
    uint32_t process;
  } cases[] = {
      {1, L"", false, std::nullopt, 0},
      {2, L"PNR=12\r\n", false, std::nullopt, 0},
      {3, L"Exported to=T:\\a.bmp", true, std::nullopt, 0},
      {4, L"garbage\r\nExported to=T:\\a.bmp\nPNR=12\rProcess id=77\r\n", true, 12, 77},
      {5, L"Exported to=T:\\a.bmp\r\nPNR=2147483648\r\nProcess id=4294967296\r\n", true, std::nullopt, 0},
      {6, L"Exported to=T:\\a.bmp\r\nPNR=-1\r\nProcess id=12a\r\n", true, std::nullopt, 0},
      {7, L"Exported to=T:\\a.bmp\r\nPNR=2147483647\r\nUnknown=1\r\n", true, 2147483647, 0},
  };
  for (const auto& c : cases) {
    const std::optional<RunNote> note = ReadNote(c.text);
    ASSERT_EQ(note.has_value(), c.read) << "row " << c.row;
    if (!note) continue;
    EXPECT_EQ(note->patientNumber, c.patient) << "row " << c.row;
    EXPECT_EQ(note->processId, c.process) << "row " << c.row;
  }
}

TEST(KeptImageName, IsThePatientTheTimeAndTheExtension) {
  RunNote note = FullNote();
  RunNote unknown = note;
  unknown.patientNumber.reset();
  RunNote odd = note;
  odd.exportedAt = L"2026:12\\17-14/15";
  const struct {
    int row;
    const RunNote* note;
    const wchar_t* extension;
    int attempt;
    const wchar_t* name;
  } cases[] = {
      {1, &note, L".dcm", 1, L"4711_20261217-141503.dcm"}, {2, &note, L".BMP", 2, L"4711_20261217-141503-2.BMP"},
      {3, &note, L"", 1, L"4711_20261217-141503"},         {4, &unknown, L".bmp", 1, L"unknown_20261217-141503.bmp"},
      {5, &odd, L".bmp", 1, L"4711_20261217-1415.bmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeptImageName(*c.note, c.extension, c.attempt), c.name) << "row " << c.row;
  }
  EXPECT_EQ(KeptNoteName(L"4711_20261217-141503"), L"4711_20261217-141503.txt");
}

TEST(IsDicomExtension, IgnoresLetterCaseAndNothingElse) {
  const struct {
    const wchar_t* extension;
    bool dicom;
  } cases[] = {{L".dcm", true}, {L".DCM", true},   {L".DcM", true}, {L".bmp", false},
               {L"dcm", false}, {L".dcm2", false}, {L"", false},    {L".dc", false}};
  for (const auto& c : cases) EXPECT_EQ(IsDicomExtension(c.extension), c.dicom) << Show(c.extension);
}

}  // namespace
}  // namespace cephlink
