/*
 * Tests the rules for images whose store did not succeed. A RunNote is written as text by NoteText
 * and read back by ReadNote. Kept images and their notes get names from the patient and the export
 * time. A run's export and record files have names that ExportName and RecordName build and
 * RunOfExport and RunOfRecord parse back into a RunId. OfferQuestion and KeptPictureSentence build
 * the texts shown to the user, and IsDicomExtension checks an extension.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"
#include "acquisition/KeepRules.h"

namespace cephlink {
namespace {

using test::Show;

// Every field is set, with edge values: the largest 32-bit process id, a directory with a blank
// and a trailing backslash, a comma in the zoom, and backslashes and "!" in the reason.
RunNote FullNote() {
  RunNote note;
  note.patientNumber = 4711;
  note.outputDirectory = L"C:\\Bilder 2\\";
  note.dpiText = L"300";
  note.zoomText = L"1,5";
  note.twelveBit = true;
  note.exportedTo = L"C:\\Users\\x\\AppData\\Local\\Temp\\RTG_PX_tmp-77-01DB5A3C2F1E8000-1.dcm";
  note.exportedAt = L"20261217-141503";
  note.processId = 4294967295u;
  note.processStarted = 0x01DB5A3C2F1E8000u;
  note.storingAs = L"C:\\Bilder 2\\4711\\Rtg4711_3.dcm";
  note.why = L"the store did not succeed: Could not create the directory C:\\Bilder 2\\4711\\!";
  return note;
}

// Compares field by field so that a failure names the field; the row label is attached to each
// check.
void ExpectSame(const RunNote& a, const RunNote& b, const std::string& row) {
  EXPECT_EQ(a.patientNumber, b.patientNumber) << row;
  EXPECT_EQ(a.outputDirectory, b.outputDirectory) << row;
  EXPECT_EQ(a.dpiText, b.dpiText) << row;
  EXPECT_EQ(a.zoomText, b.zoomText) << row;
  EXPECT_EQ(a.twelveBit, b.twelveBit) << row;
  EXPECT_EQ(a.exportedTo, b.exportedTo) << row;
  EXPECT_EQ(a.exportedAt, b.exportedAt) << row;
  EXPECT_EQ(a.processId, b.processId) << row;
  EXPECT_EQ(a.processStarted, b.processStarted) << row;
  EXPECT_EQ(a.storingAs, b.storingAs) << row;
  EXPECT_EQ(a.why, b.why) << row;
}

// Support files the image again with the first lines as its command line.
TEST(NoteText, StartsWithTheCommandLineKeysThatFileTheImageAgain) {
  // The text before "Exported to=" must be exactly these five lines, CRLF-ended and in this order,
  // with twelveBit true written as 1.
  const std::wstring text = NoteText(FullNote());
  EXPECT_EQ(text.substr(0, text.find(L"Exported to=")),
            L"PNR=4711\r\nOUTDIR=C:\\Bilder 2\\\r\nDPI=300\r\nZOOM=1,5\r\n12BITARS=1\r\n")
      << Show(text);
}

// The round trip must keep an absent patient number, a false flag and empty strings. It must also
// work for a default note that has only the exported file set.
TEST(NoteText, ReadsBackWhatItWrote) {
  RunNote unknown = FullNote();
  unknown.patientNumber.reset();
  unknown.twelveBit = false;
  unknown.storingAs.clear();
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

// Each CR, LF and tab inside a value becomes one blank. For example, "3\r\n00" reads back as "3
// 00". No value can then break into extra lines, and the later lines are still found.
TEST(NoteText, KeepsEveryValueOnOneLine) {
  RunNote note = FullNote();
  note.dpiText = L"3\r\n00";
  note.why = L"Ett fel uppstod!\r\rKontrollera\tdiskutrymmet";
  const std::optional<RunNote> back = ReadNote(NoteText(note));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dpiText, L"3  00");
  EXPECT_EQ(back->why, L"Ett fel uppstod!  Kontrollera diskutrymmet");
  EXPECT_EQ(back->processId, note.processId) << "the lines after the values are still read";
  EXPECT_EQ(back->processStarted, note.processStarted);
}

// A note without an "Exported to=" line is not read (rows 1, 2). Lines may come in any order and
// end in CRLF, LF or CR alone, and unknown lines are ignored. A patient number outside 0 to
// INT32_MAX is left absent. A process id that overflows 32 bits or holds a non-digit stays 0.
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

// The name is the patient number or "unknown", an underscore, the export time, "-2" for the second
// attempt but nothing for the first, and then the extension as given. In row 5, ':', '\' and '/'
// disappear from the odd time. KeptNoteName appends ".txt" to the whole name.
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

// A run's two files name their run, so that another program can tell whose
// they are without reading them.
TEST(RunNames, NameTheRunAndReadBack) {
  // The RunId is written as the process id in decimal, the start time as 16 uppercase hex digits
  // and the run number in decimal, joined by hyphens after each file kind's prefix.
  const RunId id{4294967295u, 0x01DB5A3C2F1E8000u, 12};
  EXPECT_EQ(ExportName(id, L".bmp"), L"RTG_PX_tmp-4294967295-01DB5A3C2F1E8000-12.bmp");
  EXPECT_EQ(RecordName(id), L"cephlink-run-4294967295-01DB5A3C2F1E8000-12.txt");
  const struct {
    int row;
    const wchar_t* name;
    bool isExport;
    std::optional<uint32_t> exportRun;
    std::optional<uint32_t> recordRun;
  } cases[] = {
      {1, L"RTG_PX_tmp-4294967295-01DB5A3C2F1E8000-12.bmp", true, 12, std::nullopt},
      {2, L"rtg_px_TMP-7-00000000000000ab-1", true, 1, std::nullopt},
      {3, L"RTG_PX_tmp-7-00000000000000ab-1.dcm.part", true, 1, std::nullopt},
      {4, L"RTG_PX_tmp.bmp", true, std::nullopt, std::nullopt},
      {5, L"RTG_PX_tmp", true, std::nullopt, std::nullopt},
      {6, L"RTG_PX_tmp-7-00AB-1.bmp", true, std::nullopt, std::nullopt},
      {7, L"RTG_PX_tmp-4294967296-01DB5A3C2F1E8000-1.bmp", true, std::nullopt, std::nullopt},
      {8, L"RTG_PX_tmp-7-01DB5A3C2F1E8000-1x.bmp", true, std::nullopt, std::nullopt},
      {9, L"cephlink-run-7-01DB5A3C2F1E8000-3.txt", false, std::nullopt, 3},
      {10, L"CEPHLINK-RUN-7-01db5a3c2f1e8000-3.TXT", false, std::nullopt, 3},
      {11, L"cephlink-run-7-01DB5A3C2F1E8000-3.txt.bak", false, std::nullopt, std::nullopt},
      {12, L"cephlink-unstored.txt", false, std::nullopt, std::nullopt},
      {13, L"RTG_PX_tm.bmp", false, std::nullopt, std::nullopt},
  };
  // IsExportName needs only the prefix, in any case (rows 4, 5). RunOfExport also needs a 32-bit
  // process id, exactly 16 hex digits and a digits-only run, followed by nothing or a dot, so
  // ".dcm.part" still parses. RunOfRecord ignores case but needs the name to end in ".txt" (row
  // 11).
  for (const auto& c : cases) {
    EXPECT_EQ(IsExportName(c.name), c.isExport) << "row " << c.row;
    const std::optional<RunId> asExport = RunOfExport(c.name);
    EXPECT_EQ(asExport ? std::optional<uint32_t>(asExport->run) : std::nullopt, c.exportRun) << "row " << c.row;
    const std::optional<RunId> asRecord = RunOfRecord(c.name);
    EXPECT_EQ(asRecord ? std::optional<uint32_t>(asRecord->run) : std::nullopt, c.recordRun) << "row " << c.row;
  }
  // A record name parses back to the same process id and start time. KeptImageOfNote removes the
  // ".txt" again, and a bare ".txt" leaves no image name.
  const std::optional<RunId> back = RunOfRecord(RecordName(id));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->processId, id.processId);
  EXPECT_EQ(back->processStarted, id.processStarted);
  EXPECT_EQ(KeptImageOfNote(KeptNoteName(L"4711_20261217-141503.dcm")),
            std::optional<std::wstring>(L"4711_20261217-141503.dcm"));
  EXPECT_EQ(KeptImageOfNote(L".txt"), std::nullopt);
}

// The times are shown as "YYYY-MM-DD HH:MM" without seconds, and a time not in the export form is
// shown as it stands ("odd"). A single image uses the singular sentence. Several images give their
// count, with the last two times joined by "och" and the others by commas. Only the beginning of
// each text is compared.
TEST(KeptTexts, SayWhereThePictureIsAndWhenItWasTaken) {
  EXPECT_EQ(KeptPictureSentence(L"C:\\k\\4711_20261217-141503.bmp"),
            L"Bilden finns kvar i C:\\k\\4711_20261217-141503.bmp och erbjuds n\u00e4sta g\u00e5ng den h\u00e4r "
            L"patienten \u00f6ppnas.");
  const struct {
    int row;
    std::vector<std::wstring> times;
    const wchar_t* begins;
  } cases[] = {
      {1,
       {L"20261217-141503"},
       L"Patient 4711 har en bild som inte sparades, tagen 2026-12-17 14:15.\r\rVill du spara den "},
      {2,
       {L"20261217-141503", L"20261218-090000"},
       L"Patient 4711 har 2 bilder som inte sparades, tagna 2026-12-17 14:15 och 2026-12-18 09:00.\r\rVill du spara "
       L"dem "},
      {3,
       {L"20261217-141503", L"odd", L"20261218-090000"},
       L"Patient 4711 har 3 bilder som inte sparades, tagna 2026-12-17 14:15, odd och 2026-12-18 09:00."},
  };
  for (const auto& c : cases) {
    const std::wstring text = OfferQuestion(4711, c.times);
    EXPECT_EQ(text.substr(0, std::wstring_view(c.begins).size()), c.begins) << "row " << c.row << Show(text);
  }
}

// Only exactly ".dcm", in any letter case, counts; no dot, extra letters or a shorter ending fail.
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
