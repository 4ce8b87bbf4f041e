/*
 * Turns text into numbers, and numbers and failures into text for display. ReadInteger scans left
 * to right: blanks, then sign, then hexadecimal prefix, then digits, checking the limit after each
 * digit. The other functions build or trim display strings on their own and share no state.
 * TrimErrorText and WithFullStop judge characters by their code units through CodeOf.
 */
#include "platform/TextRules.h"

namespace cephlink {
namespace {

// Gives a digit's value in base 16, or -1 for any other character. ReadInteger then rejects values
// at or above its base, so "a" fails in a decimal text.
constexpr int HexDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return static_cast<int>(c - L'0');
  if (c >= L'a' && c <= L'f') return static_cast<int>(c - L'a') + 10;
  if (c >= L'A' && c <= L'F') return static_cast<int>(c - L'A') + 10;
  return -1;
}

}  // namespace

std::optional<int32_t> ReadInteger(std::wstring_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == L' ') ++i;

  bool negative = false;
  // At most one sign is read; "--5" fails at the second '-' in the digit loop.
  if (i < n && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }

  bool hex = false;
  // A prefix may follow the sign, so "-$10" gives -16.
  if (i < n && (text[i] == L'$' || text[i] == L'x' || text[i] == L'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
    hex = true;
    i += 2;
  }
  if (i == n) return std::nullopt;  // a sign or a prefix alone is no number

  // Hexadecimal texts name a 32-bit pattern, so their limit is unsigned.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  const uint64_t base = hex ? 16 : 10;
  uint64_t value = 0;
  for (; i < n; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0 || static_cast<uint64_t>(digit) >= base) return std::nullopt;
    value = value * base + static_cast<uint64_t>(digit);
    // The check runs after every digit, so value stays far below 2^64 and never wraps.
    // "2147483648" fails, while "-2147483648" passes at its own limit.
    if (value > limit) return std::nullopt;
  }

  // Negating in unsigned arithmetic keeps "-$80000000" and "-2147483648" defined.
  uint32_t pattern = static_cast<uint32_t>(value);
  // For "-5" the pattern 5 becomes 0xFFFFFFFB, which reads as -5. For "-$FFFFFFFF" it becomes 1.
  if (negative) pattern = 0u - pattern;
  return static_cast<int32_t>(pattern);
}

std::wstring TrimErrorText(std::wstring_view text) {
  std::size_t end = text.size();
  while (end > 0 && (CodeOf(text[end - 1]) <= 32 || text[end - 1] == L'.')) --end;
  return std::wstring(text.substr(0, end));
}

std::wstring UnknownSystemErrorText(uint32_t code) {
  // Formatted by hand: the C runtimes disagree on swprintf's signature.
  std::wstring hex(8, L'0');
  uint32_t rest = code;
  // Fills the eight digits from the right, four bits per step: 80 gives "00000050".
  for (std::size_t i = hex.size(); i-- > 0; rest >>= 4) hex[i] = L"0123456789ABCDEF"[rest & 0xFu];
  return L"System error " + std::to_wstring(code) + L" (0x" + hex + L")";
}

std::wstring FailureText(std::wstring_view what, std::wstring_view words, std::wstring_view about) {
  std::wstring text(what);
  // The separator appears only when something precedes the words.
  if (!what.empty()) text += L": ";
  text += words;
  if (!about.empty()) {
    text += L", ";
    text += about;
  }
  return text;
}

std::wstring WithFullStop(std::wstring_view text) {
  std::wstring result(text);
  // A text that is empty or ends above '.' (code 46) gains a stop. "Done" gains one; "Done!" and
  // "Done." stay as they are.
  if (result.empty() || CodeOf(result.back()) > CodeOf(L'.')) result += L'.';
  return result;
}

}  // namespace cephlink
