/*
 * Table-driven checks of four text helpers: whole-text integer reading in decimal and hexadecimal
 * forms, trimming of system error text, the fallback text for an unknown error code, and appending
 * a full stop. Each table row carries its own number, which the failure message prints together
 * with the input as GoogleTest shows it, so a failing row can be found without a debugger. Results
 * are compared exactly, and kNone marks a text that must be refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "TestSupport.h"
#include "platform/TextRules.h"

namespace cephlink {
namespace {

using test::Show;
// The result for a refused text: no value at all, which a row expecting 0 must not be confused
// with.
constexpr std::optional<int32_t> kNone = std::nullopt;

struct IntegerCase {
  int row;
  std::wstring_view text;
  std::optional<int32_t> expected;
};

// Decimal texts must fit the signed range, so 2147483648 is refused, while hexadecimal texts are
// read as 32-bit patterns: $80000000 gives INT32_MIN and $FFFFFFFF gives -1, which a leading minus
// turns into 1. The prefixes 0x, x and $ are accepted in either case. Leading zeros do not count
// against the limit (rows 8 and 29). Only leading blanks are skipped, and nothing may follow the
// digits.
TEST(ReadInteger, ReadsDecimalAndHexadecimalTextsAsAWhole) {
  const IntegerCase cases[] = {
      {1, L"0", 0},
      {2, L"42", 42},
      {3, L" 42", 42},
      {4, L"   -42", -42},
      {5, L"+42", 42},
      {6, L"-0", 0},
      {7, L"007", 7},
      {8, L"0000000000000000000000000000000000000000012", 12},
      {9, L"2147483647", INT32_MAX},
      {10, L"2147483648", kNone},
      {11, L"-2147483648", INT32_MIN},
      {12, L"-2147483649", kNone},
      {13, L"99999999999999999999999999", kNone},
      {14, L"0x1A2B", 6699},
      {15, L"0X1a2b", 6699},
      {16, L"x1A2B", 6699},
      {17, L"X1A2B", 6699},
      {18, L"$A", 10},
      {19, L"$a", 10},
      {20, L"-$A", -10},
      {21, L"+x10", 16},
      {22, L"  0x10", 16},
      {23, L"$7FFFFFFF", INT32_MAX},
      {24, L"$80000000", INT32_MIN},
      {25, L"$FFFFFFFF", -1},
      {26, L"-$FFFFFFFF", 1},
      {27, L"-$80000000", INT32_MIN},
      {28, L"$100000000", kNone},
      {29, L"$000000000000FFFFFFFF", -1},
      {30, L"", kNone},
      {31, L" ", kNone},
      {32, L"+", kNone},
      {33, L"-", kNone},
      {34, L"$", kNone},
      {35, L"x", kNone},
      {36, L"0x", kNone},
      {37, L"-0x", kNone},
      {38, L"12ab", kNone},
      {39, L"42 ", kNone},
      {40, L"4 2", kNone},
      {41, L"- 42", kNone},
      {42, L"+-42", kNone},
      {43, L"\t42", kNone},  // only the blank itself is skipped
      {44, L"1.0", kNone},
      {45, L"$G", kNone},
      {46, L"0x1G", kNone},
      {47, L"$0x1", kNone},
      {48, L"00x5", kNone},
      {49, L"\uFF11\uFF12", kNone},  // full-width digits are no digits
      {50, L"=1234", kNone},
      {51, L"$ A", kNone},
      {52, L"$0", 0},
      {53, L"-x7FFFFFFF", -INT32_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadInteger(c.text), c.expected) << "row " << c.row << ": " << Show(c.text);
  }
}

// Substr(0, 3) of "123456" must give 123. In the second check, the NUL lies inside the string's
// length of 4, so it counts as a character and "12\0 3" is refused rather than read as 12.
TEST(ReadInteger, StopsAtTheEndOfTheViewNotAtAHiddenTerminator) {
  // A view into a longer text must not read past its end.
  constexpr std::wstring_view whole = L"123456";
  EXPECT_EQ(ReadInteger(whole.substr(0, 3)), 123);
  EXPECT_EQ(ReadInteger(std::wstring(L"12\0"
                                     L"3",
                                     4)),
            kNone);
}

struct TextCase {
  int row;
  std::wstring_view text;
  std::wstring_view expected;
};

// Row 7 shows the trim repeats over any mix of blanks, full stops and line ends until nothing is
// left. Row 12 shows only the tail is touched. Rows 4 and 10 show that a character such as "!" or
// DEL ends the trim.
TEST(TrimErrorText, RemovesTrailingControlCharactersBlanksAndFullStops) {
  const TextCase cases[] = {
      {1, L"Access is denied.\r\n", L"Access is denied"},
      {2, L"The file exists. \r\n", L"The file exists"},
      {3, L"Disk full...\r\n\r\n", L"Disk full"},
      {4, L"Done!\r\n", L"Done!"},
      {5, L"x\t\x01", L"x"},
      {6, L"", L""},
      {7, L" .\r\n. ", L""},
      {8, L"a.b", L"a.b"},
      {9, L"  leading kept", L"  leading kept"},
      {10, L"a.\x7f", L"a.\x7f"},  // DEL is above the blank and stays
      {11, L"v\u00e4g", L"v\u00e4g"},
      {12, L"middle. \r\nkept.", L"middle. \r\nkept"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimErrorText(c.text), c.expected) << "row " << c.row << ": " << Show(c.text);
  }
}

// The sixth character is a NUL inside the string's length; it is trimmed as a control character,
// and the full stop before it goes too.
TEST(TrimErrorText, RemovesATrailingNul) {
  EXPECT_EQ(TrimErrorText(std::wstring(L"Text.\0", 6)), L"Text");
}

struct CodeCase {
  int row;
  uint32_t code;
  std::wstring_view expected;
};

// The code is shown unsigned in decimal, so 0x80004005 reads 2147500037 rather than a negative
// number, and in hex padded to eight upper-case digits, so 0xABCDEF becomes 0x00ABCDEF.
TEST(UnknownSystemErrorText, ShowsTheCodeInDecimalAndInEightHexDigits) {
  const CodeCase cases[] = {
      {1, 80, L"System error 80 (0x00000050)"},
      {2, 0, L"System error 0 (0x00000000)"},
      {3, 0x80004005u, L"System error 2147500037 (0x80004005)"},
      {4, 0xFFFFFFFFu, L"System error 4294967295 (0xFFFFFFFF)"},
      {5, 0x800401F3u, L"System error 2147746291 (0x800401F3)"},
      {6, 0xABCDEFu, L"System error 11259375 (0x00ABCDEF)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnknownSystemErrorText(c.code), c.expected) << "row " << c.row;
  }
}

// A last character whose code is at most 46, the full stop's, needs no stop, so "!" (33), ")"
// (41), "," (44), "-" (45), CR and the blank keep their texts. "/" (47), "9" and "ä" get one, and
// an empty text becomes a lone full stop.
TEST(WithFullStop, AppendsAFullStopUnlessTheLastCodeIsAtMostThatOfTheFullStop) {
  const TextCase cases[] = {
      {1, L"Unable to generate temporary path", L"Unable to generate temporary path."},
      {2, L"Done.", L"Done."},
      {3, L"Done!", L"Done!"},
      {4, L"(see above)", L"(see above)"},
      {5, L"a-", L"a-"},
      {6, L"a,", L"a,"},
      {7, L"line\r", L"line\r"},
      {8, L"blank ", L"blank "},
      {9, L"a/", L"a/."},  // "/" comes right after "." in the code table
      {10, L"9", L"9."},
      {11, L"v\u00e4g", L"v\u00e4g."},
      {12, L"", L"."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithFullStop(c.text), c.expected) << "row " << c.row << ": " << Show(c.text);
  }
}

}  // namespace
}  // namespace cephlink
