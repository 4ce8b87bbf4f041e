/*
 * Tests how a host's command line becomes launch settings. SplitCommandLine turns one raw line
 * into tokens. DigitsOnly, ReadPatientNumber and ReadBoolean read single values. ReadArguments
 * applies key=value tokens to a LaunchSettings and reports whether the patient number could be
 * read. Most tests are tables whose row numbers appear in failure messages. Expect builds the
 * expected settings from the defaults, and SettingsEq compares and prints every field. The last
 * test feeds the splitter's output straight into ReadArguments.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "app/CommandLine.h"

namespace cephlink {

// Lets GoogleTest show whole settings when a row fails.
void PrintTo(const LaunchSettings& s, std::ostream* os) {
  *os << "{PatientNumber=" << s.PatientNumber << " HostWindow=" << s.HostWindow
      << " OutputDirectory=" << test::Show(s.OutputDirectory) << " DpiText=" << test::Show(s.DpiText)
      << " ZoomText=" << test::Show(s.ZoomText)
      << " TwelveBitSetting=" << (s.TwelveBitSetting ? (*s.TwelveBitSetting ? "true" : "false") : "absent")
      << " Autoacquire=" << (s.FAutoacquire ? "true" : "false") << " DebugImage=" << test::Show(s.FDebugImage) << "}";
}

// Ok prints as "Ok" and every other value prints as "InvalidPatientNumber".
void PrintTo(ArgumentsResult r, std::ostream* os) {
  *os << (r == ArgumentsResult::Ok ? "Ok" : "InvalidPatientNumber");
}

namespace {

using test::Show;
using Args = std::vector<std::wstring>;

// Ties the eight fields as references so that two settings compare field by field; a field left
// out of this tie is never compared by SettingsEq.
auto Fields(const LaunchSettings& s) {
  return std::tie(s.PatientNumber, s.HostWindow, s.OutputDirectory, s.DpiText, s.ZoomText, s.TwelveBitSetting,
                  s.FAutoacquire, s.FDebugImage);
}

// Expected settings: the defaults, with only what changes named.
struct Expect {
  LaunchSettings s;
  // Each setter returns a changed copy and leaves this value alone, so chains such as
  // Expect().Host(9).Autoacquire() start from the defaults and name only the differences.
  Expect Patient(int32_t v) const {
    return Changed([&](LaunchSettings& x) { x.PatientNumber = v; });
  }
  Expect Host(int32_t v) const {
    return Changed([&](LaunchSettings& x) { x.HostWindow = v; });
  }
  Expect Output(std::wstring_view v) const {
    return Changed([&](LaunchSettings& x) { x.OutputDirectory = v; });
  }
  Expect Dpi(std::wstring_view v) const {
    return Changed([&](LaunchSettings& x) { x.DpiText = v; });
  }
  Expect Zoom(std::wstring_view v) const {
    return Changed([&](LaunchSettings& x) { x.ZoomText = v; });
  }
  Expect TwelveBit(bool v) const {
    return Changed([&](LaunchSettings& x) { x.TwelveBitSetting = v; });
  }
  Expect Autoacquire() const {
    return Changed([](LaunchSettings& x) { x.FAutoacquire = true; });
  }
  Expect Debug(std::wstring_view v) const {
    return Changed([&](LaunchSettings& x) { x.FDebugImage = v; });
  }

 private:
  // Copies *this, applies the lambda to the copy and returns it; the lambdas capture v by
  // reference, which holds because change runs before the setter returns.
  template <typename F>
  Expect Changed(F change) const {
    Expect e = *this;
    change(e.s);
    return e;
  }
};

// Holds a reference, so it is built only inside the EXPECT_EQ expression while the settings it
// names are alive; the friend PrintTo makes a failure print whole settings instead of raw bytes.
struct SettingsEq {
  const LaunchSettings& value;
  bool operator==(const SettingsEq& other) const { return Fields(value) == Fields(other.value); }
  friend void PrintTo(const SettingsEq& s, std::ostream* os) { PrintTo(s.value, os); }
};

// Each argument is shown quoted and followed by a blank, so the text ends with a blank.
std::string ShowArgs(const Args& args) {
  std::string text;
  for (const auto& a : args) text += Show(a) + " ";
  return text;
}

// ---- Splitting ---------------------------------------------------------------

struct SplitCase {
  int row;
  std::wstring line;
  Args expected;
};

// The rows pin the splitter's rules. A blank or empty line gives one empty program token. Codes 1
// to 32 separate tokens, but 0x7f does not (row 6). Empty quoted arguments vanish (rows 8, 10,
// 11). A quote toggles quoting even inside a token (rows 12, 13, 28). A backslash stays literal
// before a quote, so a trailing backslash in a quoted path survives (rows 21 to 23). An open quote
// runs to the end (row 15). A NUL ends the line (rows 25 to 27).
TEST(SplitCommandLine, SplitsLikeTheHostsRuntime) {
  const SplitCase cases[] = {
      {1, L"", {L""}},
      {2, L"   ", {L""}},
      {3, L"prog", {L"prog"}},
      {4, L"prog a b", {L"prog", L"a", L"b"}},
      {5, L"  prog   a \t\r\n b  ", {L"prog", L"a", L"b"}},
      {6, std::wstring(L"prog\x01") + L"a\x1f" + L"b\x7f" + L" c", {L"prog", L"a", L"b\x7f", L"c"}},
      {7, L"prog !a ~b", {L"prog", L"!a", L"~b"}},
      {8, L"prog \"\" a \"\"\"\" b", {L"prog", L"a", L"b"}},
      {9, L"prog \"\"a", {L"prog", L"a"}},
      {10, L"\"\" prog a", {L"prog", L"a"}},
      {11, L"prog \"\" \"\"", {L"prog"}},
      {12, L"prog a\"\"b", {L"prog", L"ab"}},
      {13, L"prog a\"b c\"d e", {L"prog", L"ab cd", L"e"}},
      {14, L"prog \"a\"\"b\"", {L"prog", L"ab"}},
      {15, L"prog \"unbalanced arg", {L"prog", L"unbalanced arg"}},
      {16, L"prog a \"", {L"prog", L"a"}},
      {17, L"prog \"\"\"", {L"prog"}},
      {18, L"prog \" \" x", {L"prog", L" ", L"x"}},
      {19, L"prog \"\t\r\n\" x", {L"prog", L"\t\r\n", L"x"}},
      {20, L"\"C:\\Program Files\\cephlink.exe\" PNR=1", {L"C:\\Program Files\\cephlink.exe", L"PNR=1"}},
      {21, L"prog \"OUTDIR=C:\\Bilder 2\\\" PNR=5", {L"prog", L"OUTDIR=C:\\Bilder 2\\", L"PNR=5"}},
      {22, L"prog OUTDIR=\"C:\\Bilder 2\\\"", {L"prog", L"OUTDIR=C:\\Bilder 2\\"}},
      {23, L"prog a\\\"b c\"", {L"prog", L"a\\b c"}},
      {24, L"prog \\\\server\\share\\", {L"prog", L"\\\\server\\share\\"}},
      {25, std::wstring(L"prog a\0b c", 10), {L"prog", L"a"}},
      {26, std::wstring(L"prog \"a\0b\" c", 12), {L"prog", L"a"}},
      {27, std::wstring(L"\0prog", 5), {L""}},
      {28, L"prog\"x y\" z", {L"progx y", L"z"}},
      {29, L"prog \u00e5\u00e4\u00f6 \u20ac", {L"prog", L"\u00e5\u00e4\u00f6", L"\u20ac"}},
      {30, L"prog \"a b\"\"c d\"", {L"prog", L"a bc d"}},
      {31, L"prog\t\"\"\t\"\"\tx", {L"prog", L"x"}},
      {32, L"prog \"\" ", {L"prog"}},
  };
  // EXPECT rather than ASSERT, so every failing row is reported in one run.
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.expected) << "row " << c.row << ": " << Show(c.line);
  }
}

// Two 100000-unit halves inside one quoted token check that no length limit cuts the value and
// that the quoted blank between them is kept.
TEST(SplitCommandLine, HandlesVeryLongArguments) {
  const std::wstring longValue(100000, L'x');
  const auto args = SplitCommandLine(L"prog \"OUTDIR=" + longValue + L" " + longValue + L"\" PNR=1");
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1], L"OUTDIR=" + longValue + L" " + longValue);
  EXPECT_EQ(args[2], L"PNR=1");
}

// ---- Small readers -----------------------------------------------------------

struct DigitsCase {
  int row;
  std::wstring_view text;
  std::wstring_view expected;
};

// Only the ASCII digits '0' to '9' count. Other scripts' digits, full-width digits and
// superscripts are dropped (rows 7 to 9), while leading zeros are kept.
TEST(DigitsOnly, KeepsOnlyTheAsciiDigitsInOrder) {
  const DigitsCase cases[] = {
      {1, L"12-34", L"1234"},    {2, L"A7", L"7"},          {3, L"", L""}, {4, L"abc", L""}, {5, L"x0y9z", L"09"},
      {6, L"007", L"007"},       {7, L"\u0661\u0662", L""},  // Arabic-Indic digits
      {8, L"\uFF11\uFF12", L""},                             // full-width digits
      {9, L"\u00b2\u00b3", L""},                             // superscripts
      {10, L" 1 2 ", L"12"},     {11, L"=123", L"123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DigitsOnly(c.text), c.expected) << "row " << c.row << ": " << Show(c.text);
  }
}

struct PatientCase {
  int row;
  std::wstring_view value;
  std::optional<int32_t> expected;
};

// The digits are joined and read as decimal. For example, "12-34" gives "1234", which is 1234, and
// "0x1F" gives "01", which is 1. Leading zeros never cause overflow (row 6 with 200 zeros). Values
// above INT32_MAX give nullopt, and so does text with no digit.
TEST(ReadPatientNumber, ReadsTheDigitsAsADecimalNumber) {
  const std::wstring manyZeros = std::wstring(200, L'0') + L"5";
  const PatientCase cases[] = {
      {1, L"123", 123},
      {2, L"12-34", 1234},
      {3, L"A7", 7},
      {4, L"0", 0},
      {5, L"007", 7},
      {6, manyZeros, 5},
      {7, L"2147483647", INT32_MAX},
      {8, L"2147483648", std::nullopt},
      {9, L"99999999999999999999", std::nullopt},
      {10, L"abc", std::nullopt},
      {11, L"", std::nullopt},
      {12, L"-5", 5},  // the sign is no digit, so the number is never negative
      {13, L"$A", std::nullopt},
      {14, L"0x1F", 1},
      {15, L"=123", 123},
      {16, L"\uFF15", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadPatientNumber(c.value), c.expected) << "row " << c.row << ": " << Show(c.value);
  }
}

struct BooleanCase {
  int row;
  std::wstring_view text;
  bool expected;
};

// The zero integers "0", "+0", " 0", "$0" and "0x0" and the word "false" in any case are false.
// Floating zeros such as "0.", ".0" and "0E-5" are false too. Everything else is true, including
// the empty text, "no", "-1", "0 " and "0,0". A leading blank is accepted before a number (row 12)
// but not before the word (row 30).
TEST(ReadBoolean, NumbersWordsAndEverythingElse) {
  const BooleanCase cases[] = {
      {1, L"0", false},
      {2, L"false", false},
      {3, L"FALSE", false},
      {4, L"FaLsE", false},
      {5, L"1", true},
      {6, L"TRUE", true},
      {7, L"true", true},
      {8, L"no", true},
      {9, L"", true},
      {10, L"-1", true},
      {11, L"+0", false},
      {12, L" 0", false},
      {13, L"$0", false},
      {14, L"0x0", false},
      {15, L"$1", true},
      {16, L"0.0", false},
      {17, L"-0.0", false},
      {18, L".0", false},
      {19, L"0.", false},
      {20, L"1.5", true},
      {21, L"0.001", true},
      {22, L"1e3", true},
      {23, L"0e5", false},
      {24, L"0E-5", false},
      {25, L"2E+5", true},
      {26, L"99999999999", true},  // beyond 32 bits, still a number
      {27, L"000000000000000000000000000", false},
      {28, L"0000000000000000000000.000", false},
      {29, L"falsee", true},
      {30, L" false", true},
      {31, L"false ", true},
      {32, L"yes", true},
      {33, L"1e", true},
      {34, L"e1", true},
      {35, L"-", true},
      {36, L".", true},
      {37, L"0 ", true},  // not a number, not a word
      {38, L"f", true},
      {39, L"0,0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadBoolean(c.text), c.expected) << "row " << c.row << ": " << Show(c.text);
  }
}

// ---- Reading the arguments ---------------------------------------------------

struct ArgumentsCase {
  int row;
  Args args;  // arguments 1..n; the program token is added
  ArgumentsResult result;
  Expect expected;
};

// The key search is case-sensitive and finds a key anywhere in the argument. The first key in
// table order that matches wins, but its value starts after as many characters as the key is long,
// counted from the argument's start. For example, "/PNR=123" skips 4 to "=123", giving 123.
// "DEBUGIMAGE=C:\ZOOM=1.bmp" matches "ZOOM=" and skips 5 to "IMAGE=C:\ZOOM=1.bmp". HWND accepts
// hex ("0x1A2B" is 4096+2560+32+11 = 6699) and becomes 0 when unreadable (row 30). An unreadable
// PNR stops the reading, so later arguments are ignored (rows 27, 28).
TEST(ReadArguments, AppliesTheKeysAsTheHostWritesThem) {
  constexpr auto Ok = ArgumentsResult::Ok;
  constexpr auto Invalid = ArgumentsResult::InvalidPatientNumber;
  const ArgumentsCase cases[] = {
      {1, {}, Ok, Expect()},
      {2, {L"PNR=123"}, Ok, Expect().Patient(123)},
      {3, {L"PNR=12-34"}, Ok, Expect().Patient(1234)},
      {4, {L"PNR=A7"}, Ok, Expect().Patient(7)},
      {5, {L"PNR=0"}, Ok, Expect().Patient(0)},
      {6, {L"PNR=abc"}, Invalid, Expect()},
      {7, {L"PNR="}, Invalid, Expect()},
      {8, {L"PNR=2147483648"}, Invalid, Expect()},
      {9, {L"PNR=2147483647"}, Ok, Expect().Patient(INT32_MAX)},
      {10, {L"PNR=007"}, Ok, Expect().Patient(7)},
      {11, {L"pnr=123", L"AUTOACQUIRE=true"}, Ok, Expect()},
      {12, {L"/PNR=123"}, Ok, Expect().Patient(123)},
      {13, {L"-HWND=1234"}, Ok, Expect().Host(0)},
      {14, {L"HWND=1234"}, Ok, Expect().Host(1234)},
      {15, {L"DEBUGIMAGE=C:\\ZOOM=1.bmp"}, Ok, Expect().Zoom(L"IMAGE=C:\\ZOOM=1.bmp")},
      {16, {L"HWND=0x1A2B"}, Ok, Expect().Host(6699)},
      {17, {L"HWND=12ab"}, Ok, Expect().Host(0)},
      {18, {L"HWND=$FFFFFFFF"}, Ok, Expect().Host(-1)},
      {19, {L"HWND= 42"}, Ok, Expect().Host(42)},
      {20, {L"12BITARS=0"}, Ok, Expect().TwelveBit(false)},
      {21, {L"12BITARS=false"}, Ok, Expect().TwelveBit(false)},
      {22, {L"12BITARS=1"}, Ok, Expect().TwelveBit(true)},
      {23, {L"12BITARS=TRUE"}, Ok, Expect().TwelveBit(true)},
      {24, {L"12BITARS=no"}, Ok, Expect().TwelveBit(true)},
      {25, {L"12BITARS="}, Ok, Expect().TwelveBit(true)},
      {26, {L"12BITARS=0", L"12BITARS=1"}, Ok, Expect().TwelveBit(true)},
      {27, {L"PNR=5", L"PNR=x", L"HWND=7", L"AUTOACQUIRE=TRUE"}, Invalid, Expect().Patient(5)},
      {28, {L"AUTOACQUIRE=TRUE", L"HWND=9", L"PNR=", L"DPI=300"}, Invalid, Expect().Host(9).Autoacquire()},
      {29, {L"PNR=1", L"PNR=2"}, Ok, Expect().Patient(2)},
      {30, {L"HWND=5", L"HWND=zz"}, Ok, Expect().Host(0)},
      {31, {L"OUTDIR=C:\\a\\", L"OUTDIR="}, Ok, Expect()},
      {32,
       {L"OUTDIR=C:\\Bilder\\", L"DPI=300", L"ZOOM=1.5", L"DEBUGIMAGE=C:\\x.bmp", L"AUTOACQUIRE=TRUE", L"HWND=99",
        L"PNR=42", L"12BITARS=True"},
       Ok,
       Expect()
           .Patient(42)
           .Host(99)
           .Output(L"C:\\Bilder\\")
           .Dpi(L"300")
           .Zoom(L"1.5")
           .TwelveBit(true)
           .Autoacquire()
           .Debug(L"C:\\x.bmp")},
      {33, {L"DPI= 300 ", L"ZOOM=\t"}, Ok, Expect().Dpi(L" 300 ").Zoom(L"\t")},
      {34, {L"xAUTOACQUIRE=TRUEx"}, Ok, Expect().Autoacquire()},
      {35, {L"PNR=HWND=5"}, Ok, Expect().Patient(5)},
      {36, {L"HWND=PNR=5"}, Ok, Expect().Patient(5)},   // value "=PNR=5"
      {37, {L"12345PNR=6"}, Ok, Expect().Patient(56)},  // value "5PNR=6"
      {38, {L"ABCDEFPNR="}, Invalid, Expect()},         // value "EFPNR=" has no digit
      {39, {L"OUTDIR=C:\\Bilder 2\\"}, Ok, Expect().Output(L"C:\\Bilder 2\\")},
      {40, {L"DEBUGIMAGE=C:\\img\\a.bmp"}, Ok, Expect().Debug(L"C:\\img\\a.bmp")},
      {41, {L"AUTOACQUIRE=TRUE=PNR=x"}, Invalid, Expect()},  // "PNR=" comes first in the table
      {42, {L"12BITARS=0", L"OUTDIR=12BITARS=1"}, Ok, Expect().Output(L"12BITARS=1").TwelveBit(false)},
      {43, {L"unknown", L"", L"=", L"PNR"}, Ok, Expect()},
      {44, {L"ZOOM=DPI=1"}, Ok, Expect().Dpi(L"=DPI=1")},
      {45, {L"HWND=5", L"-HWND=1234"}, Ok, Expect().Host(0)},
      {46, {L"PNR=9", L"/PNR=123"}, Ok, Expect().Patient(123)},
  };
  // ReadArguments skips the first token, so each row's arguments get a program token in front.
  for (const auto& c : cases) {
    Args args{L"C:\\cephlink.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    LaunchSettings actual;
    const ArgumentsResult result = ReadArguments(args, actual);
    EXPECT_EQ(result, c.result) << "row " << c.row << ": " << ShowArgs(c.args);
    EXPECT_EQ(SettingsEq{actual}, SettingsEq{c.expected.s}) << "row " << c.row << ": " << ShowArgs(c.args);
  }
}

// The only token is the program token, so even an unreadable patient number is never seen and the
// settings stay at their defaults.
TEST(ReadArguments, NeverReadsTheProgramToken) {
  const Args args{L"PNR=abc"};
  LaunchSettings settings;
  EXPECT_EQ(ReadArguments(args, settings), ArgumentsResult::Ok);
  EXPECT_EQ(SettingsEq{settings}, SettingsEq{LaunchSettings{}});
}

// The settings start non-default. Fields no argument names keep their values, HWND=4 is applied,
// and the failed PNR leaves 3. OUTDIR after it is never reached, so "D:\" stays.
TEST(ReadArguments, KeepsWhatIsNotGivenAndWhatCameBeforeAnInvalidNumber) {
  LaunchSettings settings = Expect().Patient(3).Output(L"D:\\").Debug(L"d.bmp").s;
  EXPECT_EQ(ReadArguments({L"prog", L"HWND=4", L"PNR=no digit", L"OUTDIR=E:\\"}, settings),
            ArgumentsResult::InvalidPatientNumber);
  const LaunchSettings expected = Expect().Patient(3).Host(4).Output(L"D:\\").Debug(L"d.bmp").s;
  EXPECT_EQ(SettingsEq{settings}, SettingsEq{expected});
}

// The quoted program path contains a blank, "OUTDIR=…\" keeps its trailing backslash, and the
// empty quoted "" gives no token. The splitter and the reader must agree on all three for this
// line to give these settings.
TEST(ReadArguments, ReadsAHostCommandLineAfterSplitting) {
  const std::wstring line =
      L"\"C:\\Program Files\\Molvena\\cephlink.exe\" PNR=123 HWND=0x1A2B "
      L"\"OUTDIR=C:\\Bilder 2\\\" DPI=300 \"ZOOM=1.0\" 12BITARS=0 \"\" AUTOACQUIRE=TRUE";
  LaunchSettings settings;
  EXPECT_EQ(ReadArguments(SplitCommandLine(line), settings), ArgumentsResult::Ok);
  const LaunchSettings expected = Expect()
                                      .Patient(123)
                                      .Host(6699)
                                      .Output(L"C:\\Bilder 2\\")
                                      .Dpi(L"300")
                                      .Zoom(L"1.0")
                                      .TwelveBit(false)
                                      .Autoacquire()
                                      .s;
  EXPECT_EQ(SettingsEq{settings}, SettingsEq{expected});
}

}  // namespace
}  // namespace cephlink
