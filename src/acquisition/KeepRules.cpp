/*
 * Builds and parses the names and the text records that tie temporary exports and kept images to
 * their run, and builds the Swedish texts that offer kept pictures. IdText writes a run id and
 * ReadId reads it back, so the pairs ExportName/RunOfExport and RecordName/RunOfRecord round-trip.
 * NoteText and ReadNote do the same for a RunNote as "KEY=value" lines. Letter case is folded for
 * ASCII letters only, and numbers are parsed by hand with overflow checks rather than by library
 * conversion.
 */
#include "acquisition/KeepRules.h"

namespace cephlink {
namespace {

constexpr std::wstring_view kPatient = L"PNR";
constexpr std::wstring_view kOutput = L"OUTDIR";
constexpr std::wstring_view kDpi = L"DPI";
constexpr std::wstring_view kZoom = L"ZOOM";
constexpr std::wstring_view kTwelveBit = L"12BITARS";
constexpr std::wstring_view kExportedTo = L"Exported to";
constexpr std::wstring_view kExportedAt = L"Exported at";
constexpr std::wstring_view kProcess = L"Process id";
constexpr std::wstring_view kProcessStarted = L"Process started";
constexpr std::wstring_view kStoringAs = L"Storing as";
constexpr std::wstring_view kWhy = L"Why";
constexpr std::wstring_view kRecordExtension = L".txt";
constexpr std::wstring_view kNoteExtension = L".txt";

// A control character such as CR or LF inside a value would end the line early, and ReadNote would
// then split the value into a separate line.
void Line(std::wstring& text, std::wstring_view key, std::wstring_view value) {
  text.append(key).push_back(L'=');
  for (const wchar_t c : value) text.push_back(c < 32 ? L' ' : c);
  text.append(L"\r\n");
}

// Twenty characters is the width of UINT64_MAX. The check before each multiply rejects overflow:
// with largest = UINT32_MAX, "4294967296" reaches 429496729 with digit 6, and since (4294967295 -
// 6) / 10 = 429496728 is smaller, it fails, while "4294967295" passes. Empty text fails.
std::optional<uint64_t> ReadDigits(std::wstring_view text, uint64_t largest) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - L'0');
    if (value > (largest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Exactly 16 digits, the width IdText writes, so the shifts cannot overflow 64 bits.
std::optional<uint64_t> ReadHex(std::wstring_view text) {
  if (text.size() != 16) return std::nullopt;
  uint64_t value = 0;
  for (const wchar_t c : text) {
    unsigned digit = 0;
    if (c >= L'0' && c <= L'9') {
      digit = static_cast<unsigned>(c - L'0');
    } else if ((c | 0x20) >= L'a' && (c | 0x20) <= L'f') {
      digit = static_cast<unsigned>((c | 0x20) - L'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

// Only ASCII letters are folded; every other character compares exactly.
wchar_t Folded(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c | 0x20) : c;
}

bool StartsWithFolded(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Folded(text[i]) != Folded(prefix[i])) return false;
  }
  return true;
}

// The start time is always 16 upper-case digits with leading zeros, for example 0x1F as
// "000000000000001F", which is what ReadHex demands.
std::wstring IdText(const RunId& id) {
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring started(16, L'0');
  for (int i = 0; i < 16; ++i) started[15 - i] = kHex[(id.processStarted >> (4 * i)) & 0xF];
  return std::to_wstring(id.processId) + L"-" + started + L"-" + std::to_wstring(id.run);
}

// "<pid>-<16 hex>-<run>" at the start of text; the rest is what follows.
std::optional<RunId> ReadId(std::wstring_view text, std::wstring_view& rest) {
  // The first dash ends the pid and the second ends the hex part, so neither part can contain a
  // dash.
  const std::size_t first = text.find(L'-');
  if (first == std::wstring_view::npos) return std::nullopt;
  const std::size_t second = text.find(L'-', first + 1);
  if (second == std::wstring_view::npos) return std::nullopt;
  std::size_t end = second + 1;
  while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') ++end;
  const std::optional<uint64_t> pid = ReadDigits(text.substr(0, first), UINT32_MAX);
  const std::optional<uint64_t> started = ReadHex(text.substr(first + 1, second - first - 1));
  const std::optional<uint64_t> run = ReadDigits(text.substr(second + 1, end - second - 1), UINT32_MAX);
  if (!pid || !started || !run) return std::nullopt;
  rest = text.substr(end);
  return RunId{static_cast<uint32_t>(*pid), *started, static_cast<uint32_t>(*run)};
}

// One yields the singular phrase alone; any other count, zero included, gets its number: 3 gives
// "3 bilder".
std::wstring Counted(std::size_t count, std::wstring_view one, std::wstring_view many) {
  return count == 1 ? std::wstring(one) : std::to_wstring(count) + L" " + std::wstring(many);
}

}  // namespace

// The export prefix has no dash of its own, so one is added. The record prefix already ends in a
// dash.
std::wstring ExportName(const RunId& id, std::wstring_view extension) {
  return std::wstring(kExportPrefix) + L"-" + IdText(id) + std::wstring(extension);
}

std::wstring RecordName(const RunId& id) {
  return std::wstring(kRecordPrefix) + IdText(id) + std::wstring(kRecordExtension);
}

std::optional<RunId> RunOfExport(std::wstring_view name) {
  // Besides the prefix, a dash must follow, so the older fixed names that carry no id are refused
  // here.
  if (!StartsWithFolded(name, kExportPrefix) || name.size() <= kExportPrefix.size() ||
      name[kExportPrefix.size()] != L'-')
    return std::nullopt;
  std::wstring_view rest;
  const std::optional<RunId> id = ReadId(name.substr(kExportPrefix.size() + 1), rest);
  // What follows is the extension, or nothing.
  if (!id || (!rest.empty() && rest.front() != L'.')) return std::nullopt;
  return id;
}

std::optional<RunId> RunOfRecord(std::wstring_view name) {
  if (!StartsWithFolded(name, kRecordPrefix)) return std::nullopt;
  std::wstring_view rest;
  const std::optional<RunId> id = ReadId(name.substr(kRecordPrefix.size()), rest);
  // The rest must be exactly ".txt" in any case. A longer suffix, such as ".txt.bak", is refused.
  if (!id || rest.size() != kRecordExtension.size() || !StartsWithFolded(rest, kRecordExtension)) return std::nullopt;
  return id;
}

// Checks only the prefix, so it also accepts the older fixed names and any other name that
// RunOfExport refuses.
bool IsExportName(std::wstring_view name) {
  return StartsWithFolded(name, kExportPrefix);
}

// The keys always come in the same order. Storing-as and why are written only when set, and a
// missing patient number is written as an empty value.
std::wstring NoteText(const RunNote& note) {
  std::wstring text;
  Line(text, kPatient, note.patientNumber ? std::to_wstring(*note.patientNumber) : std::wstring());
  Line(text, kOutput, note.outputDirectory);
  Line(text, kDpi, note.dpiText);
  Line(text, kZoom, note.zoomText);
  Line(text, kTwelveBit, note.twelveBit ? L"1" : L"0");
  Line(text, kExportedTo, note.exportedTo);
  Line(text, kExportedAt, note.exportedAt);
  Line(text, kProcess, std::to_wstring(note.processId));
  Line(text, kProcessStarted, std::to_wstring(note.processStarted));
  if (!note.storingAs.empty()) Line(text, kStoringAs, note.storingAs);
  if (!note.why.empty()) Line(text, kWhy, note.why);
  return text;
}

std::optional<RunNote> ReadNote(std::wstring_view text) {
  RunNote note;
  while (!text.empty()) {
    // CR and LF each end a line, so the empty piece between them in CR LF has no '=' and is
    // skipped.
    const std::size_t end = text.find_first_of(L"\r\n");
    const std::wstring_view line = text.substr(0, end);
    text = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end + 1);
    // The first '=' splits the line, so a value may itself contain '='. Keys match
    // case-sensitively, and a later duplicate overwrites an earlier one.
    const std::size_t equals = line.find(L'=');
    if (equals == std::wstring_view::npos) continue;
    const std::wstring_view key = line.substr(0, equals);
    const std::wstring value(line.substr(equals + 1));
    if (key == kPatient) {
      // A number that is not digits or exceeds INT32_MAX leaves the note without a patient number.
      if (const std::optional<uint64_t> number = ReadDigits(value, INT32_MAX))
        note.patientNumber = static_cast<int32_t>(*number);
    } else if (key == kOutput) {
      note.outputDirectory = value;
    } else if (key == kDpi) {
      note.dpiText = value;
    } else if (key == kZoom) {
      note.zoomText = value;
    } else if (key == kTwelveBit) {
      note.twelveBit = value == L"1";
    } else if (key == kExportedTo) {
      note.exportedTo = value;
    } else if (key == kExportedAt) {
      note.exportedAt = value;
    } else if (key == kProcess) {
      note.processId = static_cast<uint32_t>(ReadDigits(value, UINT32_MAX).value_or(0));
    } else if (key == kProcessStarted) {
      note.processStarted = ReadDigits(value, UINT64_MAX).value_or(0);
    } else if (key == kStoringAs) {
      note.storingAs = value;
    } else if (key == kWhy) {
      note.why = value;
    }
  }
  // The exported file is the only key a note must have.
  if (note.exportedTo.empty()) return std::nullopt;
  return note;
}

// For example, patient 42, attempt 2 and ".dcm" give "42_<stamp digits and dash>-2.dcm". An
// attempt of 1 or less adds nothing, and a note without a number starts with "unknown".
std::wstring KeptImageName(const RunNote& note, std::wstring_view extension, int attempt) {
  std::wstring name = note.patientNumber ? std::to_wstring(*note.patientNumber) : std::wstring(L"unknown");
  name += L"_";
  // The time only as far as it is digits and a dash: it names a file.
  for (const wchar_t c : note.exportedAt) {
    if ((c >= L'0' && c <= L'9') || c == L'-') name.push_back(c);
  }
  if (attempt > 1) name += L"-" + std::to_wstring(attempt);
  return name.append(extension);
}

std::wstring KeptNoteName(std::wstring_view imageName) {
  return std::wstring(imageName) + std::wstring(kNoteExtension);
}

std::optional<std::wstring> KeptImageOfNote(std::wstring_view noteName) {
  // The name must be longer than ".txt", so the image name that comes back is never empty.
  if (noteName.size() <= kNoteExtension.size() ||
      !StartsWithFolded(noteName.substr(noteName.size() - kNoteExtension.size()), kNoteExtension))
    return std::nullopt;
  return std::wstring(noteName.substr(0, noteName.size() - kNoteExtension.size()));
}

bool IsDicomExtension(std::wstring_view extension) {
  return extension.size() == 4 && extension[0] == L'.' && (extension[1] | 0x20) == L'd' &&
         (extension[2] | 0x20) == L'c' && (extension[3] | 0x20) == L'm';
}

std::wstring ReadableExportTime(std::wstring_view stamp) {
  const auto digits = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      if (stamp[i] < L'0' || stamp[i] > L'9') return false;
    }
    return true;
  };
  // The size is tested before the digit checks read their positions, so those reads stay inside
  // the stamp. The seconds are dropped from the result.
  if (stamp.size() != 15 || stamp[8] != L'-' || !digits(0, 8) || !digits(9, 6)) return std::wstring(stamp);
  const std::wstring s(stamp);
  return s.substr(0, 4) + L"-" + s.substr(4, 2) + L"-" + s.substr(6, 2) + L" " + s.substr(9, 2) + L":" +
         s.substr(11, 2);
}

// Swedish, like the other texts the user sees.
std::wstring KeptPictureSentence(std::wstring_view keptPath) {
  return L"Bilden finns kvar i " + std::wstring(keptPath) +
         L" och erbjuds n\u00e4sta g\u00e5ng den h\u00e4r patienten \u00f6ppnas.";
}

std::wstring OfferQuestion(int32_t patientNumber, const std::vector<std::wstring>& exportedAt) {
  const std::size_t count = exportedAt.size();
  std::wstring times;
  for (std::size_t i = 0; i < count; ++i) {
    // The times are joined with ", " and " och " before the last, so three give "t1, t2 och t3".
    // An empty list gives "0 bilder" with no times.
    if (i > 0) times += i + 1 == count ? L" och " : L", ";
    times += ReadableExportTime(exportedAt[i]);
  }
  return L"Patient " + std::to_wstring(patientNumber) + L" har " + Counted(count, L"en bild", L"bilder") +
         L" som inte sparades, " + (count == 1 ? L"tagen " : L"tagna ") + times + L".\r\rVill du spara " +
         (count == 1 ? L"den" : L"dem") + L" i patientens bildkatalog nu? Svarar du Nej fr\u00e5gas du igen " +
         L"n\u00e4sta g\u00e5ng patienten \u00f6ppnas.";
}

}  // namespace cephlink
