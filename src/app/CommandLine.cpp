#include "app/CommandLine.h"

#include <array>

#include "platform/TextRules.h"

namespace cephlink {
namespace {

// wchar_t is signed on Linux and unsigned on Windows; rules compare code units.

constexpr bool IsSeparator(wchar_t c) {
  return CodeOf(c) >= 1 && CodeOf(c) <= 32;
}

enum class Key { PatientNumber, HostWindow, OutputDirectory, Dpi, Zoom, Autoacquire, DebugImage, TwelveBit };

struct KeyEntry {
  std::wstring_view text;
  Key key;
};

// The order decides when an argument holds several keys.
constexpr std::array<KeyEntry, 8> kKeys{{
    {L"PNR=", Key::PatientNumber},
    {L"HWND=", Key::HostWindow},
    {L"OUTDIR=", Key::OutputDirectory},
    {L"DPI=", Key::Dpi},
    {L"ZOOM=", Key::Zoom},
    {L"AUTOACQUIRE=TRUE", Key::Autoacquire},
    {L"DEBUGIMAGE=", Key::DebugImage},
    {L"12BITARS=", Key::TwelveBit},
}};

// A decimal floating-point number as the host's runtime reads one: optional
// blanks and sign, digits with an optional fraction, an optional exponent.
// Gives whether the number is zero, or none when the text is no such number.
std::optional<bool> ReadFloatIsZero(std::wstring_view text) {
  const auto isDigit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == L' ') ++i;
  if (i < n && (text[i] == L'+' || text[i] == L'-')) ++i;

  bool anyDigit = false;
  bool zero = true;
  for (; i < n && isDigit(text[i]); ++i) {
    anyDigit = true;
    zero = zero && text[i] == L'0';
  }
  if (i < n && text[i] == L'.') {
    for (++i; i < n && isDigit(text[i]); ++i) {
      anyDigit = true;
      zero = zero && text[i] == L'0';
    }
  }
  if (!anyDigit) return std::nullopt;

  if (i < n && (text[i] == L'e' || text[i] == L'E')) {
    ++i;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) ++i;
    const std::size_t exponentStart = i;
    while (i < n && isDigit(text[i])) ++i;
    if (i == exponentStart) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  return zero;
}

bool EqualsIgnoringAsciiCase(std::wstring_view text, std::wstring_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine) {
  const std::wstring_view text = commandLine.substr(0, commandLine.find(L'\0'));
  const std::size_t n = text.size();
  std::size_t i = 0;

  const auto nextToken = [&]() {
    // Separators and empty "" pairs between arguments are skipped alike.
    for (;;) {
      while (i < n && IsSeparator(text[i])) ++i;
      if (i + 1 < n && text[i] == L'"' && text[i + 1] == L'"') {
        i += 2;
      } else {
        break;
      }
    }
    std::wstring token;
    while (i < n && CodeOf(text[i]) > 32) {
      if (text[i] == L'"') {
        // A quoted stretch ends at the next quote or at the end of the text;
        // a backslash inside is kept like any other character.
        const std::size_t close = text.find(L'"', i + 1);
        const std::size_t end = close == std::wstring_view::npos ? n : close;
        token.append(text.substr(i + 1, end - i - 1));
        i = end == n ? n : end + 1;
      } else {
        token += text[i++];
      }
    }
    return token;
  };

  std::vector<std::wstring> args;
  args.push_back(nextToken());
  // An empty token can only come from the end of the text.
  for (std::wstring token = nextToken(); !token.empty(); token = nextToken()) {
    args.push_back(std::move(token));
  }
  return args;
}

std::wstring DigitsOnly(std::wstring_view text) {
  std::wstring digits;
  for (const wchar_t c : text) {
    if (c >= L'0' && c <= L'9') digits += c;
  }
  return digits;
}

bool ReadBoolean(std::wstring_view text) {
  if (const auto number = ReadInteger(text)) return *number != 0;
  if (const auto zero = ReadFloatIsZero(text)) return !*zero;
  if (EqualsIgnoringAsciiCase(text, L"false")) return false;
  // "true" and every unreadable value alike mean true.
  return true;
}

std::optional<int32_t> ReadPatientNumber(std::wstring_view value) {
  const std::wstring digits = DigitsOnly(value);
  if (digits.empty()) return std::nullopt;
  int64_t number = 0;
  for (const wchar_t c : digits) {
    number = number * 10 + (c - L'0');
    if (number > INT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(number);
}

ArgumentsResult ReadArguments(const std::vector<std::wstring>& args, LaunchSettings& settings) {
  for (std::size_t a = 1; a < args.size(); ++a) {
    const std::wstring_view arg = args[a];
    for (const KeyEntry& entry : kKeys) {
      if (arg.find(entry.text) == std::wstring_view::npos) continue;
      // The value starts behind where the key would stand at the argument's
      // start, wherever the key was found: the host's runtime did it that way.
      const std::wstring_view value = arg.substr(entry.text.size());
      switch (entry.key) {
        case Key::PatientNumber: {
          const auto number = ReadPatientNumber(value);
          if (!number) return ArgumentsResult::InvalidPatientNumber;
          settings.PatientNumber = *number;
          break;
        }
        case Key::HostWindow:
          settings.HostWindow = ReadInteger(value).value_or(0);
          break;
        case Key::OutputDirectory:
          settings.OutputDirectory = value;
          break;
        case Key::Dpi:
          settings.DpiText = value;
          break;
        case Key::Zoom:
          settings.ZoomText = value;
          break;
        case Key::Autoacquire:
          settings.FAutoacquire = true;
          break;
        case Key::DebugImage:
          settings.FDebugImage = value;
          break;
        case Key::TwelveBit:
          settings.TwelveBitSetting = ReadBoolean(value);
          break;
      }
      break;  // the first key of the table found decides
    }
  }
  return ArgumentsResult::Ok;
}

}  // namespace cephlink
