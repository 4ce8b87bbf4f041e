/*
 * Tests the path and number rules the acquisition store uses to name stored images. They split a
 * path into file name and extension, read an image number from a name, find the largest and next
 * free number, and build patient directories, image paths and sidecar paths. The rules fit so that
 * a stored name's number reads back from both the image and its .xnf sidecar, which the round-trip
 * test checks. Rows probe separators, letter case, empty input and 32-bit limits, and each failure
 * streams its row and, through Show, the input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "TestSupport.h"
#include "acquisition/StoreRules.h"

namespace cephlink {
namespace {

using test::Show;

// Shared row shape for the path functions, whose input and result are both views.
struct PathCase {
  int row;
  std::wstring_view path;
  std::wstring_view expected;
};

// Backslash, slash and colon all separate, so "C:RTG.bmp" yields "RTG.bmp", and a path ending in a
// separator yields an empty name.
TEST(FileNameOf, IsWhatFollowsTheLastBackslashSlashOrColon) {
  const PathCase cases[] = {
      {1, L"C:\\Temp\\RTG_PX_tmp.bmp", L"RTG_PX_tmp.bmp"},
      {2, L"C:RTG.bmp", L"RTG.bmp"},
      {3, L"C:/Temp/a.b/c", L"c"},
      {4, L"\\\\server\\share\\x.dcm", L"x.dcm"},
      {5, L"plain.bmp", L"plain.bmp"},
      {6, L"C:\\Temp\\", L""},
      {7, L"", L""},
      {8, L"a/b\\c:d", L"d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNameOf(c.path), c.expected) << "row " << c.row << ": " << Show(c.path);
  }
}

// Only the file name is searched, so a dot in a directory gives no extension (rows 5, 8 to 11). A
// trailing dot gives ".", and a name that starts with a dot is all extension.
TEST(ExtensionOf, RunsFromTheFileNamesLastDotAndKeepsTheLetterCase) {
  const PathCase cases[] = {
      {1, L"C:\\Temp\\RTG_PX_tmp.bmp", L".bmp"},
      {2, L"C:\\Temp\\RTG_PX_tmp.DCM", L".DCM"},
      {3, L"C:\\Temp\\RTG_PX_tmp.Bmp", L".Bmp"},
      {4, L"C:\\Temp\\archive.tar.gz", L".gz"},
      {5, L"C:\\dir.d\\file", L""},
      {6, L"C:\\dir\\file.", L"."},
      {7, L"C:file.x", L".x"},
      {8, L"C:.x\\y", L""},
      {9, L"C:\\dir.d/file", L""},  // a slash separates too, so no "/" in an extension
      {10, L"C:\\a\\b.c/d", L""},
      {11, L"\\\\server\\share.x\\img", L""},
      {12, L"", L""},
      {13, L"C:\\Temp\\.hidden", L".hidden"},
      {14, L"C:\\Temp\\RTG_PX_tmp", L""},
      {15, L"d:\\bilder\\dbg.j\u00e5g", L".j\u00e5g"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtensionOf(c.path), c.expected) << "row " << c.row << ": " << Show(c.path);
  }
}

// Without an underscore the text starts at the name's beginning, so "Rtg123.bmp" gives "Rtg123".
// Without a dot, as in "Rtg123_5", the result is empty.
TEST(NumberTextOf, IsTheTextBetweenTheFirstUnderscoreAndTheFirstDot) {
  const PathCase cases[] = {
      {1, L"Rtg123_8.bmp", L"8"},   {2, L"Rtg123_1_2.bmp", L"1_2"},
      {3, L"Rtg123_.bmp", L""},     {4, L"Rtg123.bmp", L"Rtg123"},
      {5, L"Rtg123_5", L""},        {6, L"Rtg", L""},
      {7, L"Rtg.1_2.bmp", L""},  // the first "." comes before the first "_"
      {8, L"Rtg123_4.5.bmp", L"4"}, {9, L"Rtg123__7.bmp", L"_7"},
      {10, L"Rtg_.", L""},          {11, L"_9.", L"9"},
      {12, L".bmp", L""},           {13, L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberTextOf(c.path), c.expected) << "row " << c.row << ": " << Show(c.path);
  }
}

struct NumberCase {
  int row;
  std::wstring_view name;
  int32_t expected;
};

// Zero means no number as well as the number zero. Rows accept a leading blank, a sign, leading
// zeros read as decimal, and hexadecimal after "$" or "0x". A trailing blank, letters, or a
// decimal past INT32_MAX give 0, while "$FFFFFFFF" wraps to -1. The part before the underscore is
// never checked, so its letter case and patient number do not matter.
TEST(ImageNumberOf, ReadsTheNumberTextAsAWholeIntegerElseZero) {
  const NumberCase cases[] = {
      {1, L"Rtg123_1.bmp", 1},
      {2, L"Rtg123_2.dcm", 2},
      {3, L"Rtg123_7.xnf", 7},  // a sidecar alone keeps its number taken
      {4, L"Rtg123_ab.bmp", 0},
      {5, L"Rtg123_1_2.bmp", 0},
      {6, L"Rtg123_.bmp", 0},
      {7, L"Rtg123.bmp", 0},
      {8, L"Rtg123_9", 0},
      {9, L"Rtg123_007.bmp", 7},
      {10, L"Rtg123_-3.bmp", -3},
      {11, L"Rtg123_$A.bmp", 10},
      {12, L"Rtg123_0x1F.bmp", 31},
      {13, L"Rtg123_2147483647.bmp", INT32_MAX},
      {14, L"Rtg123_2147483648.bmp", 0},
      {15, L"Rtg123_4294967296.bmp", 0},
      {16, L"Rtg123_$FFFFFFFF.bmp", -1},
      {17, L"Rtg999_12.bmp", 12},  // another patient's entry counts alike
      {18, L"rtg123_3.BMP", 3},
      {19, L"RTG123_4.Dcm", 4},
      {20, L"Rtg123_ 5.bmp", 5},
      {21, L"Rtg123_5 .bmp", 0},
      {22, L"Rtg123_4.5.bmp", 4},
      {23, L"Rtg.1_2.bmp", 0},
      {24, L"Rtg123_+6.bmp", 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImageNumberOf(c.name), c.expected) << "row " << c.row << ": " << Show(c.name);
  }
}

// The store's own loop over a listing: gaps are not filled, a sidecar alone
// keeps its number, another patient's names count, negatives never do.
TEST(LargestImageNumber, IsTheLargestNumberAnyNameReserves) {
  const struct {
    int row;
    std::vector<std::wstring> names;
    int32_t expected;
  } cases[] = {
      {1, {}, 0},
      {2, {L"Rtg5_1.bmp", L"Rtg5_2.bmp", L"Rtg5_7.xnf"}, 7},
      {3, {L"Rtg5_-9.bmp", L"Rtg5_x.bmp", L"Rtg5_.bmp", L"Rtg5_1_2.bmp"}, 0},
      {4, {L"rtg5_007.BMP", L"Rtg6_3.bmp", L"Rtg5_$10.bmp"}, 16},
      {5, {L"Rtg5_2147483648.bmp", L"Rtg5_4.bmp", L"Rtg5_9"}, 4},
      {6, {L"Rtg5_2147483647.bmp", L"Rtg5_-2147483648.bmp"}, INT32_MAX},
  };
  // Row 4 traces the maximum: "007" reads 7, another patient's name 3 and "$10" 16, so 16 wins. In
  // row 5 the overflowing and dot-less names read 0, leaving 4. An empty listing gives 0, and row
  // 3's negative and unreadable names never raise it.
  for (const auto& c : cases) {
    EXPECT_EQ(LargestImageNumber(c.names), c.expected) << "row " << c.row;
  }
}

// Only INT32_MAX has no successor; each smaller value gets one more.
TEST(NextImageNumber, IsOneMoreUnlessThatDoesNotFit) {
  const struct {
    int row;
    int32_t largest;
    std::optional<int32_t> expected;
  } cases[] = {
      {1, 0, 1},
      {2, 7, 8},
      {3, INT32_MAX - 1, INT32_MAX},
      {4, INT32_MAX, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextImageNumber(c.largest), c.expected) << "row " << c.row << ": largest " << c.largest;
  }
}

// The output directory is used as given. Without a trailing backslash the number is glued to its
// last name (row 1), and an empty one gives just the number and a backslash.
TEST(PatientDirectoryOf, JoinsDirectoryNumberAndBackslashWithNoSeparator) {
  const struct {
    int row;
    std::wstring_view output;
    int32_t patient;
    std::wstring_view expected;
  } cases[] = {
      {1, L"C:\\Bilder", 123, L"C:\\Bilder123\\"},
      {2, L"C:\\Bilder\\", 123, L"C:\\Bilder\\123\\"},
      {3, L"C:\\Temp\\", 0, L"C:\\Temp\\0\\"},
      {4, L"\\\\srv\\rtg\\", INT32_MAX, L"\\\\srv\\rtg\\2147483647\\"},
      {5, L"", 5, L"5\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PatientDirectoryOf(c.output, c.patient), c.expected) << "row " << c.row << ": " << Show(c.output);
  }
}

// The result is directory, "Rtg", patient, "_", image and extension. Numbers are plain decimal,
// and the extension is copied as given, letter case included, or left out when empty.
TEST(StoredImagePath, ConcatenatesTheSixPieces) {
  const struct {
    int row;
    std::wstring_view directory;
    int32_t patient;
    int32_t image;
    std::wstring_view extension;
    std::wstring_view expected;
  } cases[] = {
      {1, L"C:\\Bilder123\\", 123, 8, L".bmp", L"C:\\Bilder123\\Rtg123_8.bmp"},
      {2, L"C:\\Bilder\\7\\", 7, 1, L".DCM", L"C:\\Bilder\\7\\Rtg7_1.DCM"},
      {3, L"C:\\Temp\\0\\", 0, 2, L"", L"C:\\Temp\\0\\Rtg0_2"},
      {4, L"D:\\x\\", INT32_MAX, INT32_MAX, L".Jpg", L"D:\\x\\Rtg2147483647_2147483647.Jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoredImagePath(c.directory, c.patient, c.image, c.extension), c.expected) << "row " << c.row;
  }
}

// Chains the rules as a store would: the source's extension keeps its case, goes under the patient
// directory, and the number is then read back from the stored name and from its sidecar.
TEST(StoredImagePath, TakesTheSourcesExtensionAndItsNumberReadsBack) {
  const std::wstring stored =
      StoredImagePath(PatientDirectoryOf(L"C:\\Bilder\\", 42), 42, 17, ExtensionOf(L"C:\\Temp\\RTG_PX_tmp.Bmp"));
  EXPECT_EQ(stored, L"C:\\Bilder\\42\\Rtg42_17.Bmp");
  EXPECT_EQ(ImageNumberOf(FileNameOf(stored)), 17);
  EXPECT_EQ(ImageNumberOf(FileNameOf(SidecarPathOf(stored))), 17);
  // For an image stored as .xnf the sidecar name is Rtg42_17.xnf.xnf. Its number still lies
  // between the first underscore and the first dot, so it reads 17.
  const std::wstring storedXnf = StoredImagePath(L"C:\\B\\", 42, 17, ExtensionOf(L"C:\\dbg\\x.xnf"));
  EXPECT_EQ(ImageNumberOf(FileNameOf(SidecarPathOf(storedXnf))), 17) << "the sidecar of an .xnf image reserves it too";
}

TEST(SidecarPathOf, ReplacesTheFileNamesExtensionOrAppends) {
  const PathCase cases[] = {
      {1, L"C:\\Bilder123\\Rtg123_8.bmp", L"C:\\Bilder123\\Rtg123_8.xnf"},
      {2, L"C:\\Bilder123\\Rtg123_8.DCM", L"C:\\Bilder123\\Rtg123_8.xnf"},
      {3, L"C:\\Bilder123\\Rtg123_8", L"C:\\Bilder123\\Rtg123_8.xnf"},
      {4, L"C:\\dir.d\\Rtg1_1", L"C:\\dir.d\\Rtg1_1.xnf"},
      {5, L"C:\\x/y.z/Rtg1_1", L"C:\\x/y.z/Rtg1_1.xnf"},
      {6, L"C:\\Rtg1_1.tar.gz", L"C:\\Rtg1_1.tar.xnf"},
      {7, L"C:\\Rtg1_1.", L"C:\\Rtg1_1.xnf"},
      {8, L"C:Rtg1_1.bmp", L"C:Rtg1_1.xnf"},
      // An image stored as ".xnf" is never its own sidecar, whatever the
      // letter case or the trailing dots and blanks that Windows drops.
      {9, L"C:\\B\\Rtg1_5.xnf", L"C:\\B\\Rtg1_5.xnf.xnf"},
      {10, L"C:\\B\\Rtg1_5.XnF", L"C:\\B\\Rtg1_5.XnF.xnf"},
      {11, L"C:\\B\\Rtg1_5.xnf ", L"C:\\B\\Rtg1_5.xnf .xnf"},
      {12, L"C:\\B\\Rtg1_5.xnf.", L"C:\\B\\Rtg1_5.xnf.xnf"},
      {13, L"C:\\B\\Rtg1_5.xnfx", L"C:\\B\\Rtg1_5.xnf"},
      {14, L"C:\\x.xnf\\Rtg1_5", L"C:\\x.xnf\\Rtg1_5.xnf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SidecarPathOf(c.path), c.expected) << "row " << c.row << ": " << Show(c.path);
  }
}

}  // namespace
}  // namespace cephlink
