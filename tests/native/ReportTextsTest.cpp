/*
 * Checks, against literal expected strings, how the reporting code words failure and status texts.
 * FailureText joins a fixed description, the system's words and what the failure concerns.
 * StatusAtomText shortens a status, and the store messages wrap a directory or paths in fixed
 * sentences. Each table row carries a number that is streamed into the failure message so a broken
 * row can be found.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "acquisition/AcquisitionTexts.h"
#include "platform/TextRules.h"
#include "reporting/ReportTexts.h"

namespace cephlink {
namespace {

// The rows show the joining rule. A non-empty first part is followed by ": " even when the words
// are empty (row 3), and an empty first part leaves the words alone (row 2). A non-empty third
// part is added after ", " (rows 4 and 5).
TEST(ReportTexts, FailuresNameWhatFailedBeforeTheSystemsWords) {
  const struct {
    int row;
    std::wstring what;
    std::wstring words;
    std::wstring about;  // what the failure concerns, named after the words
    std::wstring expected;
  } cases[] = {
      {1, AcquisitionTexts::kImageNotSaved, L"Disk full", L"", L"The image could not be saved: Disk full"},
      {2, L"", L"Access denied", L"", L"Access denied"},
      {3, AcquisitionTexts::kBitmapNotDrawn, L"", L"", L"The export bitmap could not be drawn: "},
      {4, L"", L"Invalid class string", L"ProgID: \"CDRData.CDRImage\"",
       L"Invalid class string, ProgID: \"CDRData.CDRImage\""},
      {5, AcquisitionTexts::kImageNotSaved, L"Disk full", L"Z:\\a.bmp",
       L"The image could not be saved: Disk full, Z:\\a.bmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureText(c.what, c.words, c.about), c.expected) << "row " << c.row;
  }
}

TEST(StatusAtomText, CutsALongStatusToWhatAnAtomHolds) {
  // A run of kMaxAtomText copies of a non-ASCII letter shows the cut counts wide characters: a
  // full run is kept whole (row 3), and one added character is dropped (row 4).
  const std::wstring atomFull(kMaxAtomText, L'\u00e4');
  const struct {
    int row;
    std::wstring status;
    std::wstring expected;
  } cases[] = {
      {1, L"", L""},
      {2, L"Idle", L"Idle"},
      {3, atomFull, atomFull},
      {4, atomFull + L"X", atomFull},
      {5, std::wstring(254, L'a') + L"bc", std::wstring(254, L'a') + L"b"},
      {6, std::wstring(100000, L'z'), std::wstring(kMaxAtomText, L'z')},
  };
  // Row 5 puts the limit at 255 characters, since 254 letters plus "bc" keep only the "b".
  for (const auto& c : cases) {
    EXPECT_EQ(StatusAtomText(c.status), c.expected) << "row " << c.row << ": length " << c.status.size();
  }
}

// The directory appears exactly as passed, so the exclamation mark follows its trailing backslash
// directly.
TEST(StoreMessages, CreateDirectoryFailedShowsTheTrailingBackslashBeforeTheMark) {
  EXPECT_EQ(CreateDirectoryFailedText(L"C:\\Bilder\\123\\"), L"Could not create the directory C:\\Bilder\\123\\!");
}

// The drive named in the second sentence is the stored path's first two characters: "C:" in row 1,
// the two backslashes of a network path in row 2, and the whole one-character path "X" in row 3.
// The system's words come last, after two carriage returns, which stay even when the words are
// empty (row 2).
TEST(StoreMessages, CopyFailedIsTheElevenPieces) {
  const struct {
    int row;
    std::wstring_view source;
    std::wstring_view stored;
    std::wstring_view system;
    std::wstring_view expected;
  } cases[] = {
      {1, L"C:\\Temp\\RTG_PX_tmp.bmp", L"C:\\Bilder\\1\\Rtg1_1.bmp", L"The file exists",
       L"Ett fel uppstod n\u00e4r filen C:\\Temp\\RTG_PX_tmp.bmp kopierades till "
       L"C:\\Bilder\\1\\Rtg1_1.bmp!"
       L"\r\rKontrollera diskutrymmet p\u00e5 C:, kontrollera \u00e4ven skrivr\u00e4ttigheterna "
       L"till den "
       L"angivna utkatalogen!\r\rThe file exists"},
      {2, L"C:\\Temp\\a.dcm", L"\\\\srv\\rtg\\5\\Rtg5_2.dcm", L"",
       L"Ett fel uppstod n\u00e4r filen C:\\Temp\\a.dcm kopierades till "
       L"\\\\srv\\rtg\\5\\Rtg5_2.dcm!"
       L"\r\rKontrollera diskutrymmet p\u00e5 \\\\, kontrollera \u00e4ven skrivr\u00e4ttigheterna "
       L"till den "
       L"angivna utkatalogen!\r\r"},
      {3, L"s", L"X", L"Disk full",
       L"Ett fel uppstod n\u00e4r filen s kopierades till X!"
       L"\r\rKontrollera diskutrymmet p\u00e5 X, kontrollera \u00e4ven skrivr\u00e4ttigheterna "
       L"till den "
       L"angivna utkatalogen!\r\rDisk full"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CopyFailedText(c.source, c.stored, c.system), c.expected) << "row " << c.row;
  }
}

// The directory keeps its trailing backslash here too, before the closing mark.
TEST(StoreMessages, NumbersExhaustedNamesTheDirectory) {
  const std::wstring text = NumbersExhaustedText(L"C:\\Bilder\\9\\");
  EXPECT_EQ(text, L"No free image number is left in the directory C:\\Bilder\\9\\!");
}

}  // namespace
}  // namespace cephlink
