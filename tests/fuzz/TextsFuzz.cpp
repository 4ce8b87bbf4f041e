// The texts that carry outside words to users, to the host and to the run
// log: statuses, system error texts, paths in boxes, quoted log texts and the
// crash line. The input's fields, NUL-separated: three texts, then the
// numbers: the time stamp's seven, the process, the patient, the exception
// code and the offset's two halves.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "app/CrashRules.h"
#include "platform/TextRules.h"
#include "reporting/ReportTexts.h"

namespace cephlink {
namespace {

using fuzz::Code;
using fuzz::FieldOr;
using fuzz::Require;

// Only CR and LF break a line here; other control units do not.
bool OneLine(std::wstring_view text) {
  for (const wchar_t c : text) {
    if (c == L'\r' || c == L'\n') return false;
  }
  return true;
}

bool EndsWith(std::wstring_view text, std::wstring_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Reads a LogQuoted text back, independently of how it was written; none
// when it is not in that form.
std::optional<std::wstring> Unquote(std::wstring_view quoted) {
  // Both ends must be quotes and there must be at least two units, so a lone "\"" is not a quoted
  // text.
  if (quoted.size() < 2 || quoted.front() != L'"' || quoted.back() != L'"') return std::nullopt;
  const std::wstring_view inner = quoted.substr(1, quoted.size() - 2);
  std::wstring text;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const wchar_t c = inner[i];
    // A raw control unit or a bare quote inside rejects the text, so the writer must escape them.
    if (Code(c) < 32 || c == L'"') return std::nullopt;
    if (c != L'\\') {
      text += c;
      continue;
    }
    // A backslash as the last inner unit has nothing to escape and rejects the text.
    if (++i == inner.size()) return std::nullopt;
    switch (inner[i]) {
      case L'\\':
        text += L'\\';
        break;
      case L'"':
        text += L'"';
        break;
      case L'r':
        text += L'\r';
        break;
      case L'n':
        text += L'\n';
        break;
      case L'x': {
        // i is the 'x'; its two digits at i + 1 and i + 2 must both lie inside.
        if (i + 2 >= inner.size()) return std::nullopt;
        const std::wstring hex(inner.substr(i + 1, 2));
        const std::optional<int32_t> value = ReadInteger(L"$" + hex);
        // The explicit check rejects two units holding a blank or a sign, whatever ReadInteger
        // would make of them; values from 32 up are rejected too, so "\x41" fails although "\x1F"
        // reads.
        if (!value || hex.find_first_of(L" +-") != std::wstring::npos || *value >= 32) return std::nullopt;
        text += static_cast<wchar_t>(*value);
        // Skips the two digits; the loop's own increment then moves past the last of them.
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return text;
}

// The numbers field: integers separated by blanks, each read as HWND= is
// (decimal or "$" hexadecimal); what is missing or unreadable is 0.
std::vector<uint32_t> Numbers(std::wstring_view text) {
  std::vector<uint32_t> numbers;
  std::size_t start = 0;
  // Looping while start is at most the size makes an empty text, or one ending in a blank, still
  // give a last field that reads as 0; "5 $A" gives 5 and 10.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(L' ', start), text.size());
    // The int32 value keeps its bit pattern as uint32, so "-1" gives 0xFFFFFFFF.
    numbers.push_back(static_cast<uint32_t>(ReadInteger(text.substr(start, end - start)).value_or(0)));
    start = end + 1;
  }
  // Pads with zeros to at least 15 entries, so the fixed indexes used below stay in range whatever
  // the input.
  numbers.resize(std::max<std::size_t>(numbers.size(), 15));
  return numbers;
}

void CheckStatus(std::wstring_view status) {
  const std::wstring atom = StatusAtomText(status);
  Require(atom.size() <= kMaxAtomText, "a status atom holds at most 255 units");
  Require(status.starts_with(atom), "a status atom is the status's start");
  // A status shorter than kMaxAtomText stays whole; a longer one is cut to exactly kMaxAtomText
  // units.
  Require(atom.size() == std::min(status.size(), kMaxAtomText), "a status atom is cut only when too long");
}

void CheckSystemText(std::wstring_view text) {
  const std::wstring trimmed = TrimErrorText(text);
  Require(text.starts_with(trimmed), "a trimmed error text is the text's start");
  for (const wchar_t c : text.substr(trimmed.size())) {
    Require(Code(c) <= 32 || c == L'.', "trimming removes control characters, blanks and full stops alone");
  }
  // Whatever remains must end in a unit above the blank that is not a full stop, so the text
  // "Failed. \r\n" is trimmed to "Failed".
  Require(trimmed.empty() || (Code(trimmed.back()) > 32 && trimmed.back() != L'.'),
          "a trimmed error text ends in a visible character");
  Require(TrimErrorText(trimmed) == trimmed, "trimming twice changes nothing");

  const std::wstring shown = WithFullStop(text);
  // Together with the non-empty requirement below, an empty text must be shown as ".".
  Require(shown == text || shown == std::wstring(text) + L".", "the error display adds a full stop or nothing");
  Require(!shown.empty() && Code(shown.back()) <= Code(L'.'), "a shown error ends at most in a full stop's code");
  Require(WithFullStop(shown) == shown, "a full stop is added once");
}

void CheckFailure(std::wstring_view what, std::wstring_view words, std::wstring_view about) {
  const std::wstring text = FailureText(what, words, about);
  Require(text.starts_with(what), "a failure names what failed first");
  // The words start right after "what: ", so with what "Copy" they start at 6; with what empty
  // they start at 0.
  const std::size_t wordsAt = what.empty() ? 0 : what.size() + 2;
  Require(what.empty() || text.substr(what.size(), 2) == L": ", "what failed is followed by a colon");
  Require(text.substr(wordsAt, words.size()) == words, "the system's words follow unchanged");
  const std::size_t aboutAt = wordsAt + words.size();
  // An empty about ends the text right after the words; otherwise ", " and about end it.
  Require(about.empty() ? text.size() == aboutAt : text.substr(aboutAt) == L", " + std::wstring(about),
          "what it concerns comes last");
}

void CheckStoreBoxes(std::wstring_view source, std::wstring_view stored, std::wstring_view system) {
  const std::wstring copy = CopyFailedText(source, stored, system);
  const std::wstring head = L"Ett fel uppstod n\u00e4r filen " + std::wstring(source) + L" kopierades till " +
                            std::wstring(stored) + L"!\r\rKontrollera diskutrymmet p\u00e5 ";
  Require(copy.starts_with(head), "the copy box names the source and the stored path");
  Require(EndsWith(copy, L"\r\r" + std::wstring(system)), "the copy box ends in the system's words");
  // The drive part is the stored path's first two units, such as "C:", or fewer when the path is
  // shorter.
  const std::wstring drive(stored.substr(0, 2));
  Require(copy.substr(head.size(), drive.size() + 2) == drive + L", ", "the drive part is the stored path's start");

  const std::wstring create = CreateDirectoryFailedText(stored);
  Require(create == L"Could not create the directory " + std::wstring(stored) + L"!",
          "the directory box names the directory as it is");
  const std::wstring exhausted = NumbersExhaustedText(stored);
  Require(exhausted.find(stored) != std::wstring::npos, "the exhausted box names the directory");
}

void CheckLog(std::wstring_view text, const std::vector<uint32_t>& numbers) {
  const std::wstring quoted = LogQuoted(text);
  Require(OneLine(quoted), "a quoted log text is one line");
  // Unquote is written apart from LogQuoted, so this checks the quoting by reading it back rather
  // than by repeating its rules.
  Require(Unquote(quoted) == std::wstring(text), "a quoted log text reads back as the text");

  // The stamp's fields are those of a SYSTEMTIME, 16 bits each.
  const auto word = [&](std::size_t i) { return static_cast<int>(numbers[i] & 0xFFFFu); };
  // Each stamp field is masked to 16 bits, so it is never negative and its decimal text has no
  // minus sign.
  const LogStamp stamp{word(0), word(1), word(2), word(3), word(4), word(5), word(6)};
  const uint32_t process = numbers[7];
  // The patient keeps the field's bit pattern, so a field of "-1" gives pnr=-1.
  const auto patient = static_cast<int32_t>(numbers[8]);
  const std::wstring event = L"status " + quoted;
  const std::wstring line = RunLogLine(stamp, process, patient, event);
  Require(OneLine(line), "a log line with a quoted text is one line");
  // Pads on the left with zeros to the width but never cuts: year 12345 keeps its five digits, and
  // millisecond 7 becomes "007".
  const auto padded = [](int value, std::size_t width) {
    std::wstring digits = std::to_wstring(value);
    return std::wstring(digits.size() < width ? width - digits.size() : 0, L'0') + digits;
  };
  const std::wstring head = padded(stamp.year, 4) + L"-" + padded(stamp.month, 2) + L"-" + padded(stamp.day, 2) + L" " +
                            padded(stamp.hour, 2) + L":" + padded(stamp.minute, 2) + L":" + padded(stamp.second, 2) +
                            L"." + padded(stamp.millisecond, 3) + L" pid=" + std::to_wstring(process) + L" pnr=" +
                            std::to_wstring(patient) + L" ";
  Require(line == head + event, "a log line is the time, the process, the patient and the event");
}

void CheckCrashLine(std::wstring_view module, std::wstring_view path, std::wstring_view why,
                    const std::vector<uint32_t>& numbers) {
  CrashFacts facts;
  facts.code = numbers[9];
  // The high half is field 10 and the low half field 11, so 1 and 2 give 0x100000002.
  facts.offset = static_cast<uint64_t>(numbers[10]) << 32 | numbers[11];
  // A module's file name holds no control character.
  for (const wchar_t c : module) {
    if (Code(c) >= 32) facts.module += c;
  }
  facts.dumpPath = path;
  facts.dumpError = why;
  const std::wstring event = CrashLogEvent(facts);
  Require(OneLine(event), "a crash line is one line whatever the dump's path or failure says");
  Require(event.starts_with(L"crash "), "a crash line starts with its word");
  // After "crash " the code must be eight hexadecimal digits; 0xC0000005 reads back from
  // "$C0000005" as a negative int32 whose 32-bit pattern matches.
  const std::optional<int32_t> code = ReadInteger(L"$" + event.substr(6, 8));
  Require(code && static_cast<uint32_t>(*code) == facts.code && event.substr(14, 4) == L" at ",
          "a crash line gives the exception code in eight hexadecimal digits");
  // The quoted dump path is required at the end only when there is a path.
  if (!path.empty()) {
    const std::wstring tail = L", dump " + LogQuoted(path);
    Require(EndsWith(event, tail), "a crash line ends in its dump's quoted path");
  }
}

}  // namespace
}  // namespace cephlink

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace cephlink;
  const std::vector<std::wstring> fields = fuzz::Fields(data, size);
  // The same texts play several roles: a is the status, the system text, what failed, the copy's
  // source, the log text and the crash module, and b and c likewise serve as words, stored path,
  // dump path and the dump's failure.
  const std::wstring a = FieldOr(fields, 0);
  const std::wstring b = FieldOr(fields, 1);
  const std::wstring c = FieldOr(fields, 2);
  const std::vector<uint32_t> numbers = Numbers(FieldOr(fields, 3));
  CheckStatus(a);
  CheckSystemText(a);
  CheckFailure(a, b, c);
  CheckStoreBoxes(a, b, c);
  CheckLog(a, numbers);
  CheckCrashLine(a, b, c, numbers);
  return 0;
}
