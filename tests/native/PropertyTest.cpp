// Random inputs against invariants and independent reference readers. The seed
// is fixed, so a failure repeats; the counts keep the run well under a second.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "TestSupport.h"
#include "app/CommandLine.h"
#include "platform/TextRules.h"

namespace cephlink {
namespace {

// Each test adds its own offset to this seed, so their random sequences differ and a change in one
// test does not shift another's inputs.
constexpr uint32_t kSeed = 0x5EED2024u;

// Shown on failure; long inputs are cut so the message stays readable.
std::string Brief(std::wstring_view text) {
  // The first 120 code units are shown, and longer text also gets its full length.
  constexpr std::size_t kShown = 120;
  std::string shown = test::Show(text.substr(0, kShown));
  if (text.size() > kShown) shown += " ... (" + std::to_string(text.size()) + " code units)";
  return shown;
}

// Converts through the unsigned type so that comparisons such as "<= 32" do not depend on whether
// wchar_t is signed.
constexpr uint32_t CodeOf(wchar_t c) {
  return static_cast<uint32_t>(c);
}

// The eight key texts, with AUTOACQUIRE carrying its value. They seed random lines and arguments,
// and HoldsAnyKey searches for them.
constexpr std::array<std::wstring_view, 8> kKeys{
    L"PNR=", L"HWND=", L"OUTDIR=", L"DPI=", L"ZOOM=", L"AUTOACQUIRE=TRUE", L"DEBUGIMAGE=", L"12BITARS="};

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}

  // Uniform over 0 to n-1. n must be at least 1, because n - 1 would otherwise wrap to the largest
  // size_t; every caller here passes a count or a size plus one.
  std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
  bool OneIn(std::size_t n) { return Below(n) == 0; }
  template <typename T>
  T Pick(std::initializer_list<T> items) {
    // The list is indexed directly. Callers name T when they pass string literals so that the
    // items become wstring_view.
    return items.begin()[Below(items.size())];
  }
  uint32_t Bits() { return static_cast<uint32_t>(engine_()); }
  double Real(double low, double high) { return std::uniform_real_distribution<double>(low, high)(engine_); }

  // A code unit of the kinds that matter to the splitter, each often enough.
  wchar_t CommandLineUnit() {
    // Twelve equal buckets: cases 0 to 6 each come up 1 time in 12 and printable ASCII 5 times in
    // 12, so NUL appears about 1 time in 96.
    switch (Below(12)) {
      case 0:
        return L' ';
      case 1:
        return static_cast<wchar_t>(1 + Below(31));  // control characters
      case 2:
        return L'"';
      case 3:
        return L'\\';
      case 4:
        return OneIn(8) ? L'\0' : L'=';
      case 5:
        // Covers all of 0x80 to 0xFFFF, lone surrogate halves included.
        return static_cast<wchar_t>(0x80 + Below(0xFF80));  // rest of the 16-bit range
      case 6:
        return static_cast<wchar_t>(L'0' + Below(10));
      default:
        return static_cast<wchar_t>(L'!' + Below(94));  // printable ASCII
    }
  }

  // The length is drawn from 0 to maxLength. Keys are appended whole, so the line can pass the
  // length by up to 15 units, the longest key minus one.
  std::wstring CommandLine(std::size_t maxLength) {
    std::wstring line;
    const std::size_t length = Below(maxLength + 1);
    while (line.size() < length) {
      if (OneIn(10)) {
        line += kKeys[Below(kKeys.size())];
      } else {
        line += CommandLineUnit();
      }
    }
    return line;
  }

 private:
  std::mt19937 engine_;
};

// The splitter's contract without its algorithm: every code unit above the
// blank except the quote survives, in order; blanks survive only inside quotes.
std::wstring VisibleUnits(std::wstring_view text, bool dropQuotes) {
  std::wstring kept;
  for (const wchar_t c : text) {
    // Codes above 32 are kept, except a quote when dropQuotes is set. Blanks are dropped on both
    // sides of the comparison because a quoted blank survives in a token while an unquoted one
    // does not.
    if (CodeOf(c) > 32 && !(dropQuotes && c == L'"')) kept += c;
  }
  return kept;
}

// Splitting a line without quotes: runs of codes 1..32 separate.
std::vector<std::wstring> SplitAtBlanks(std::wstring_view text) {
  // Starts with one empty token so that an empty or all-blank line gives {""}, as the splitter
  // does. The first flag keeps leading blanks from opening a second token: "  a b" gives
  // {"a","b"}.
  std::vector<std::wstring> tokens{L""};
  bool inToken = false;
  bool first = true;
  for (const wchar_t c : text) {
    if (CodeOf(c) <= 32) {
      if (inToken) first = false;
      inToken = false;
      continue;
    }
    if (!inToken && !first) tokens.emplace_back();
    inToken = true;
    tokens.back() += c;
  }
  return tokens;
}

void CheckSplit(std::wstring_view line, const std::string& where) {
  // The splitter stops at the first NUL, so the comparisons use only the text before it.
  const std::wstring_view text = line.substr(0, line.find(L'\0'));
  const std::vector<std::wstring> tokens = SplitCommandLine(line);
  ASSERT_FALSE(tokens.empty()) << where;

  std::wstring joined;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // No token may hold a quote or NUL, and only the program token may be empty, because empty
    // quoted arguments vanish.
    ASSERT_EQ(tokens[i].find(L'"'), std::wstring::npos) << where << " token " << i;
    ASSERT_EQ(tokens[i].find(L'\0'), std::wstring::npos) << where << " token " << i;
    if (i > 0) {
      ASSERT_FALSE(tokens[i].empty()) << where << " token " << i;
    }
    joined += tokens[i];
  }
  ASSERT_EQ(VisibleUnits(joined, false), VisibleUnits(text, true)) << where;

  // Quoting every argument and splitting again gives the same arguments.
  std::wstring quoted = L"prog";
  // Plain quoting is enough because tokens hold no quotes and backslashes stay literal. The
  // program token is put back afterwards because the requoted line starts with "prog".
  for (std::size_t i = 1; i < tokens.size(); ++i) quoted += L" \"" + tokens[i] + L"\"";
  std::vector<std::wstring> again = SplitCommandLine(quoted);
  ASSERT_FALSE(again.empty()) << where;
  again[0] = tokens[0];
  ASSERT_EQ(again, tokens) << where << " quoted again: " << Brief(quoted);

  // Without quotes the splitter must behave exactly like the simple blank splitter above.
  if (text.find(L'"') == std::wstring_view::npos) {
    ASSERT_EQ(tokens, SplitAtBlanks(text)) << where;
  }
}

TEST(SplitCommandLineProperties, RandomLinesKeepTheirVisibleTextAndSurviveRequoting) {
  Random random(kSeed);
  for (int n = 0; n < 4000; ++n) {
    // Every fourth line may reach 400 units; the rest stay at 40 or less.
    const std::wstring line = random.CommandLine(n % 4 == 0 ? 400 : 40);
    CheckSplit(line, "case " + std::to_string(n) + ": " + Brief(line));
    // An ASSERT inside CheckSplit returns only from the helper, so the loop checks here to stop
    // after the first fatal failure.
    if (HasFatalFailure()) return;
  }
}

TEST(SplitCommandLineProperties, VeryLongLinesAndArguments) {
  Random random(kSeed + 1);
  for (int n = 0; n < 12; ++n) {
    std::wstring line;
    switch (n % 3) {
      case 0:
        line = random.CommandLine(100000);
        break;
      case 1:  // one huge argument, its quote left open
        line = L"prog \"OUTDIR=" + std::wstring(100000, static_cast<wchar_t>(L'a' + n));
        break;
      default:  // a huge argument between ordinary ones
        line = L"prog PNR=1 DPI=" + std::wstring(99000, L'9') + L" \"ZOOM=a b\"";
        break;
    }
    // Case 1 leaves its quote open to the end. Whatever the arguments, reading them must never
    // give a negative patient number.
    CheckSplit(line, "long case " + std::to_string(n) + ": " + Brief(line));
    if (HasFatalFailure()) return;
    LaunchSettings settings;
    (void)ReadArguments(SplitCommandLine(line), settings);
    EXPECT_GE(settings.PatientNumber, 0) << "long case " << n;
  }
}

// ---- Reading arguments -------------------------------------------------------

std::wstring RandomArgument(Random& random) {
  std::wstring arg;
  // One to four pieces. Keys come 2 times in 5. Lower-case or prefix decoys come 1 time in 5, a
  // number of random bit width 1 time in 5, and random units 1 time in 5.
  const std::size_t pieces = 1 + random.Below(4);
  for (std::size_t p = 0; p < pieces; ++p) {
    switch (random.Below(5)) {
      case 0:
      case 1:
        arg += kKeys[random.Below(kKeys.size())];
        break;
      case 2:
        arg += random.Pick<std::wstring_view>({L"pnr=", L"autoacquire=true", L"/", L"-", L"$", L"0x"});
        break;
      case 3:
        arg += std::to_wstring(random.Bits() >> random.Below(32));
        break;
      default:
        for (std::size_t k = random.Below(6); k > 0; --k) arg += random.CommandLineUnit();
        break;
    }
  }
  return arg;
}

bool HoldsAnyKey(std::wstring_view arg) {
  for (const auto key : kKeys) {
    // A case-sensitive substring search at any position, which is how the argument tests show keys
    // being found.
    if (arg.find(key) != std::wstring_view::npos) return true;
  }
  return false;
}

std::vector<std::wstring> WithProgram(std::initializer_list<std::wstring> args) {
  std::vector<std::wstring> all{L"prog"};
  all.insert(all.end(), args);
  return all;
}

// Reading all arguments at once must equal reading them one per call into the same settings. The
// stepwise loop stops at the first failure, as reading all at once does.
TEST(ReadArgumentsProperties, ArgumentsActOneAtATimeAndPatientNumbersFollowTheirValue) {
  Random random(kSeed + 2);
  for (int n = 0; n < 3000; ++n) {
    std::vector<std::wstring> args{L"prog"};
    for (std::size_t k = random.Below(6); k > 0; --k) args.push_back(RandomArgument(random));
    std::string where = "case " + std::to_string(n) + ":";
    for (std::size_t i = 1; i < args.size(); ++i) where += " " + Brief(args[i]);

    LaunchSettings together;
    const ArgumentsResult togetherResult = ReadArguments(args, together);

    LaunchSettings stepwise;
    ArgumentsResult stepwiseResult = ArgumentsResult::Ok;
    for (std::size_t i = 1; i < args.size() && stepwiseResult == ArgumentsResult::Ok; ++i) {
      const LaunchSettings before = stepwise;
      stepwiseResult = ReadArguments(WithProgram({args[i]}), stepwise);

      // "PNR=" is first in the table, so it decides wherever it stands.
      if (args[i].find(L"PNR=") != std::wstring::npos) {
        // The value starts after the argument's first four units, not after where "PNR=" was
        // found. For example, "12345PNR=6" reads "5PNR=6" as 56.
        const auto number = ReadPatientNumber(std::wstring_view(args[i]).substr(4));
        EXPECT_EQ(stepwiseResult == ArgumentsResult::Ok, number.has_value()) << where << " arg " << i;
        EXPECT_EQ(stepwise.PatientNumber, number.value_or(before.PatientNumber)) << where << " arg " << i;
      } else {
        EXPECT_EQ(stepwiseResult, ArgumentsResult::Ok) << where << " arg " << i;
        EXPECT_EQ(stepwise.PatientNumber, before.PatientNumber) << where << " arg " << i;
      }
      // An argument with no key text may change only the patient number, which is checked above.
      if (!HoldsAnyKey(args[i])) {
        EXPECT_EQ(stepwise.HostWindow, before.HostWindow) << where;
        EXPECT_EQ(stepwise.OutputDirectory, before.OutputDirectory) << where;
        EXPECT_EQ(stepwise.DpiText, before.DpiText) << where;
        EXPECT_EQ(stepwise.ZoomText, before.ZoomText) << where;
        EXPECT_EQ(stepwise.TwelveBitSetting, before.TwelveBitSetting) << where;
        EXPECT_EQ(stepwise.FAutoacquire, before.FAutoacquire) << where;
        EXPECT_EQ(stepwise.FDebugImage, before.FDebugImage) << where;
      }
    }

    EXPECT_EQ(togetherResult, stepwiseResult) << where;
    EXPECT_GE(together.PatientNumber, 0) << where;
    EXPECT_EQ(together.PatientNumber, stepwise.PatientNumber) << where;
    EXPECT_EQ(together.HostWindow, stepwise.HostWindow) << where;
    EXPECT_EQ(together.OutputDirectory, stepwise.OutputDirectory) << where;
    EXPECT_EQ(together.DpiText, stepwise.DpiText) << where;
    EXPECT_EQ(together.ZoomText, stepwise.ZoomText) << where;
    EXPECT_EQ(together.TwelveBitSetting, stepwise.TwelveBitSetting) << where;
    EXPECT_EQ(together.FAutoacquire, stepwise.FAutoacquire) << where;
    EXPECT_EQ(together.FDebugImage, stepwise.FDebugImage) << where;
    // Stops at the first failing case so that one fault does not flood the output.
    if (HasFailure()) return;
  }
}

// ---- Reading numbers ---------------------------------------------------------

// An independent reader built on std::from_chars, which knows no signs,
// prefixes or blanks: those are taken off here first.
std::optional<int32_t> ReferenceInteger(std::wstring_view text) {
  std::string s;
  // Non-ASCII units become '?', which from_chars rejects. Only blanks are skipped, so a leading
  // tab makes the text unreadable.
  for (const wchar_t c : text) s += CodeOf(c) < 128 ? static_cast<char>(c) : '?';
  std::size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  int base = 10;
  if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  } else if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    i += 1;
  }
  const char* first = s.data() + i;
  const char* last = s.data() + s.size();
  // A second sign is rejected here so that texts such as "+-5" fail before from_chars sees them.
  if (first == last || *first == '+' || *first == '-') return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, base);
  if (error != std::errc{} || end != last) return std::nullopt;
  if (base == 10) {
    const int64_t signedValue = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    // The decimal magnitude may reach 2^31 only when negative. "-2147483648" is INT32_MIN, and
    // "2147483648" fails the range check.
    if (value > 0x80000000ull || signedValue < INT32_MIN || signedValue > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(signedValue);
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  // Hex values up to 32 bits are read as two's complement, so "$FFFFFFFF" gives 4294967295 - 2^32
  // = -1 before any sign is applied.
  const int64_t pattern = static_cast<int64_t>(value) - (value > 0x7FFFFFFFull ? 0x100000000ll : 0);
  const int64_t result = negative ? -pattern : pattern;
  // -(-2^31) wraps back to -2^31 in 32 bits.
  return static_cast<int32_t>(result == 0x80000000ll ? INT32_MIN : result);
}

std::wstring NumberLikeText(Random& random) {
  // Leading blanks, a rare tab, an optional sign (sometimes doubled) and an optional hex prefix.
  // Then comes a run of up to 39 zeros that must not count toward overflow, up to 29 digits that
  // can pass 32 bits, and sometimes one junk piece inserted anywhere.
  std::wstring text(random.Below(3), L' ');
  if (random.OneIn(20)) text += L'\t';
  text += random.Pick<std::wstring_view>({L"", L"", L"+", L"-", L"+-"});
  const bool hex = random.OneIn(2);
  if (hex) text += random.Pick<std::wstring_view>({L"$", L"x", L"X", L"0x", L"0X"});
  std::size_t digits = random.OneIn(6) ? random.Below(30) : random.Below(12);
  if (random.OneIn(3)) {
    const std::size_t zeros = random.Below(40);
    text.append(zeros, L'0');
  }
  constexpr std::wstring_view kHexDigits = L"0123456789abcdefABCDEF";
  for (; digits > 0; --digits) {
    text += hex ? kHexDigits[random.Below(kHexDigits.size())] : static_cast<wchar_t>(L'0' + random.Below(10));
  }
  if (random.OneIn(8)) {
    const std::wstring_view junk = random.Pick<std::wstring_view>({L" ", L"g", L".", L"\u0660", L"$", L"x", L"-"});
    text.insert(random.Below(text.size() + 1), junk);
  }
  return text;
}

TEST(ReadIntegerProperties, AgreesWithALibraryReaderOnRandomNumberTexts) {
  Random random(kSeed + 3);
  for (int n = 0; n < 60000; ++n) {
    std::wstring text;
    // Every fifth text is random units, so texts that are not numbers are checked as well.
    if (n % 5 == 0) {
      for (std::size_t k = random.Below(8); k > 0; --k) text += random.CommandLineUnit();
    } else {
      text = NumberLikeText(random);
    }
    ASSERT_EQ(ReadInteger(text), ReferenceInteger(text)) << "case " << n << ": " << Brief(text);
  }
}

TEST(ReadIntegerProperties, ReadsBackWhatIsWrittenInDecimalAndHexadecimal) {
  Random random(kSeed + 4);
  constexpr std::wstring_view kHex = L"0123456789ABCDEF";
  for (int n = 0; n < 20000; ++n) {
    // Shifting right by a random amount gives values of every width. The same bits are then
    // written in decimal as a signed number and in uppercase hex with a random prefix; for
    // example, 0xFFFFFFFF becomes "$FFFFFFFF", which reads as -1.
    const uint32_t bits = random.Bits() >> random.Below(32);
    const auto value = static_cast<int32_t>(bits);
    const std::wstring decimal = std::wstring(random.Below(3), L' ') + std::to_wstring(value);
    ASSERT_EQ(ReadInteger(decimal), value) << "case " << n << ": " << Brief(decimal);

    std::wstring hex;
    // Built from the most significant digit first; zero gives no digits, so "0" is used instead.
    for (uint32_t rest = bits; rest != 0; rest >>= 4) hex.insert(hex.begin(), kHex[rest & 0xFu]);
    const std::wstring prefixed =
        std::wstring(random.Pick<std::wstring_view>({L"$", L"x", L"0X"})) + (hex.empty() ? L"0" : hex);
    ASSERT_EQ(ReadInteger(prefixed), value) << "case " << n << ": " << Brief(prefixed);
  }
}

TEST(ReadIntegerProperties, LongRunsOfZerosStillCountByValue) {
  // Leading zeros count by value even in runs of 100000. "1" followed by zeros overflows, and a
  // run of zeros, a dot and zeros is a false floating zero unless a 1 follows.
  for (const std::size_t zeros : {1000u, 100000u}) {
    const std::wstring run(zeros, L'0');
    EXPECT_EQ(ReadInteger(run), 0) << zeros;
    EXPECT_EQ(ReadInteger(run + L"42"), 42) << zeros;
    EXPECT_EQ(ReadInteger(L"$" + run + L"FFFFFFFF"), -1) << zeros;
    EXPECT_EQ(ReadInteger(L"1" + run), std::nullopt) << zeros;
    EXPECT_EQ(ReadPatientNumber(run + L"7"), 7) << zeros;
    EXPECT_FALSE(ReadBoolean(run + L"." + run)) << zeros;
    EXPECT_TRUE(ReadBoolean(run + L"." + run + L"1")) << zeros;
  }
}

// ---- Reading Booleans --------------------------------------------------------

TEST(ReadBooleanProperties, NumbersAreFalseExactlyWhenZero) {
  Random random(kSeed + 5);
  for (int n = 0; n < 20000; ++n) {
    // Integers of every size, including beyond 32 bits.
    const auto integer =
        static_cast<int64_t>((uint64_t{random.Bits()} << 32 | random.Bits()) >> (1 + random.Below(63)));
    const int64_t signedInteger = random.OneIn(2) ? integer : -integer;
    const std::wstring integerText = std::to_wstring(signedInteger);
    ASSERT_EQ(ReadBoolean(integerText), signedInteger != 0) << "case " << n << ": " << Brief(integerText);

    // Floating numbers, written by the library in each of its forms.
    const int exponent = static_cast<int>(random.Below(601)) - 300;
    // Magnitudes run from about 10^-300 to 10^301, and one value in eight is exactly zero. The
    // 512-byte buffer holds the fixed form of the largest of these at six decimals.
    const double value = random.OneIn(8) ? 0.0 : random.Real(-10.0, 10.0) * std::pow(10.0, exponent);
    std::array<char, 512> buffer{};
    const auto format =
        random.Pick({std::chars_format::fixed, std::chars_format::scientific, std::chars_format::general});
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, 6);
    ASSERT_EQ(written.ec, std::errc{}) << "case " << n;
    // The text decides, not the value: a fixed form can round to all zeros.
    double readBack = 1.0;
    ASSERT_EQ(std::from_chars(buffer.data(), written.ptr, readBack).ec, std::errc{}) << "case " << n;
    const std::wstring floatText(buffer.data(), written.ptr);
    ASSERT_EQ(ReadBoolean(floatText), readBack != 0.0) << "case " << n << ": " << Brief(floatText);
  }
}

bool IsFalseWord(std::wstring_view text) {
  constexpr std::wstring_view kFalse = L"false";
  if (text.size() != kFalse.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Folds only the ASCII letters of "false", so a text matches in any mix of cases and in
    // nothing else.
    if (text[i] != kFalse[i] && text[i] != kFalse[i] - L'a' + L'A') return false;
  }
  return true;
}

TEST(ReadBooleanProperties, WordsInAnyCaseAndEverythingElse) {
  Random random(kSeed + 6);
  for (int n = 0; n < 20000; ++n) {
    const bool word = random.OneIn(2);
    std::wstring text(word ? L"true" : L"false");
    for (auto& c : text) {
      // Each letter is upper-cased with even chance, so "tRuE" and "FALSE" both occur.
      if (random.OneIn(2)) c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    ASSERT_EQ(ReadBoolean(text), word) << "case " << n << ": " << Brief(text);

    // Any other text: what reads as an integer follows its value, the rest is true
    // unless it is a floating zero or the word "false".
    std::wstring other;
    for (std::size_t k = random.Below(10); k > 0; --k) other += random.CommandLineUnit();
    // A text that ReadInteger accepts must follow its value, and one with no ASCII digit that is
    // not "false" must be true. Texts with digits that are no integer are left unchecked.
    if (const auto number = ReadInteger(other)) {
      ASSERT_EQ(ReadBoolean(other), *number != 0) << "case " << n << ": " << Brief(other);
    } else if (other.find_first_of(L"0123456789") == std::wstring::npos && !IsFalseWord(other)) {
      ASSERT_TRUE(ReadBoolean(other)) << "case " << n << ": " << Brief(other);
    }
  }
}

}  // namespace
}  // namespace cephlink
