// The number texts: integers (HWND=, image numbers), patient numbers,
// Booleans and the number text of a directory entry's name. The input is
// one text, read every way.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "FuzzSupport.h"
#include "acquisition/StoreRules.h"
#include "app/CommandLine.h"
#include "platform/TextRules.h"

namespace cephlink {
namespace {

using fuzz::Code;
using fuzz::Require;

// The text as ASCII, or none when it holds anything else.
std::optional<std::string> Ascii(std::wstring_view text) {
  std::string ascii;
  for (const wchar_t c : text) {
    if (Code(c) >= 128) return std::nullopt;
    ascii += static_cast<char>(c);
  }
  return ascii;
}

// The integer reader's rule read with the standard library's own digit reader.
std::optional<int32_t> ReferenceInteger(std::wstring_view text) {
  const std::optional<std::string> ascii = Ascii(text);
  if (!ascii) return std::nullopt;
  std::string_view rest = *ascii;
  // Only leading blanks are skipped; on an all-blank text find_first_not_of gives npos, min clamps
  // it to the size, and the empty rest then returns none.
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  // A lone '$', 'x' or 'X', or a leading "0x"/"0X", switches to base 16: "$1F", "x1F" and "0x1F"
  // all leave "1F" to read.
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    base = 16;
    rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    base = 16;
    rest.remove_prefix(2);
  }
  // from_chars takes no sign of its own here: the sign was read above.
  if (rest.empty() || rest[0] == '-' || rest[0] == '+') return std::nullopt;
  // Read into 64 bits so that from_chars fails only far beyond the range; the 32-bit limits are
  // applied separately just below.
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  // Hexadecimal takes any 32-bit pattern, so "$FFFFFFFF" is -1; decimal allows 2147483647, or
  // 2147483648 after a minus so that "-2147483648" reads.
  const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  if (value > limit) return std::nullopt;
  // Negating in unsigned arithmetic wraps instead of overflowing: "-$1" gives 0xFFFFFFFF, which
  // reads as -1, and "-2147483648" gives 0x80000000; since C++20 the cast to int32_t is modular.
  const uint32_t pattern = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  return static_cast<int32_t>(pattern);
}

// Folds ASCII letters only and leaves every other unit as it is, so the Boolean check changes
// nothing but letter case.
std::wstring AsciiCase(std::wstring_view text, bool upper) {
  std::wstring folded(text);
  for (wchar_t& c : folded) {
    if (upper && c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (!upper && c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return folded;
}

void CheckInteger(std::wstring_view text) {
  const std::optional<int32_t> value = ReadInteger(text);
  Require(value == ReferenceInteger(text), "the integer reader agrees with the reference reader");
  if (!value) return;
  // The decimal text of INT32_MIN, "-2147483648", must come back through the negative limit as
  // well.
  Require(ReadInteger(std::to_wstring(*value)) == value, "an integer reads back from its decimal text");
  Require(ReadInteger(L" " + std::wstring(text)) == value, "leading blanks do not count");
  // Together with the line above, blanks count only on the left; the reference rejects a trailing
  // blank because from_chars must consume the whole rest.
  Require(!ReadInteger(std::wstring(text) + L" "), "a trailing blank makes no integer");
}

void CheckPatientNumber(std::wstring_view text) {
  const std::wstring digits = DigitsOnly(text);
  for (const wchar_t c : digits) Require(c >= L'0' && c <= L'9', "DigitsOnly keeps digits alone");
  // Walks the input's digits in order against the result, so a dropped, reordered or extra digit
  // fails one of the checks.
  std::size_t d = 0;
  for (const wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      Require(d < digits.size() && digits[d] == c, "DigitsOnly keeps every digit in its order");
      ++d;
    }
  }
  Require(d == digits.size(), "DigitsOnly adds nothing");

  const std::optional<int32_t> number = ReadPatientNumber(text);
  std::optional<int32_t> expected;
  if (!digits.empty()) {
    // Ascii cannot fail here: every unit of digits was just required to lie in '0' to '9'.
    const std::string ascii = *Ascii(digits);
    uint64_t value = 0;
    // Leading zeros are accepted, so "a007" gives 7; a digit run too long for 64 bits gives
    // result_out_of_range and, like any value above INT32_MAX, leaves expected empty.
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (error == std::errc() && end == ascii.data() + ascii.size() && value <= INT32_MAX)
      expected = static_cast<int32_t>(value);
  }
  Require(number == expected, "a patient number is its digits' decimal value up to 2147483647");
  if (number) Require(*number >= 0, "a patient number is never negative");
}

void CheckBoolean(std::wstring_view text) {
  const bool value = ReadBoolean(text);
  // Only texts that read as integers bind the Boolean: "1", "$10" and "-5" must be true, "0" and
  // "$0" false.
  if (const std::optional<int32_t> number = ReadInteger(text)) {
    Require(value == (*number != 0), "a Boolean that reads as an integer is false exactly when zero");
  }
  Require(ReadBoolean(AsciiCase(text, true)) == value && ReadBoolean(AsciiCase(text, false)) == value,
          "a Boolean's letter case does not count");
  if (AsciiCase(text, false) == L"false") Require(!value, "False in any letter case is false");
}

void CheckNumberText(std::wstring_view name) {
  const std::wstring number = NumberTextOf(name);
  Require(number.find(L'.') == std::wstring::npos, "a number text holds no dot");
  if (!number.empty()) {
    const std::size_t at = name.find(number);
    Require(at != std::wstring_view::npos, "a number text is part of the name");
    Require(name.find(L'.') != std::wstring_view::npos, "a name without a dot has no number text");
  }
  const int32_t image = ImageNumberOf(name);
  // An empty number text reads as no integer, so such a name must give image number 0.
  Require(image == ReadInteger(number).value_or(0), "an image number is its number text read as an integer");
  const std::optional<int32_t> next = NextImageNumber(image);
  // Either NextImageNumber gives a larger value, or it gives none, and that only when the image
  // number is INT32_MAX.
  Require(next ? *next > image : image == INT32_MAX, "the next number is larger, or none is left");
}

}  // namespace
}  // namespace cephlink

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::wstring text = cephlink::fuzz::Units(data, size);
  cephlink::CheckInteger(text);
  cephlink::CheckPatientNumber(text);
  cephlink::CheckBoolean(text);
  cephlink::CheckNumberText(text);
  return 0;
}
