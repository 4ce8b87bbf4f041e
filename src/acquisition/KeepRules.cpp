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
constexpr std::wstring_view kStoredAs = L"Stored as";
constexpr std::wstring_view kKeptAs = L"Kept as";
constexpr std::wstring_view kWhy = L"Why";

void Line(std::wstring& text, std::wstring_view key, std::wstring_view value) {
  text.append(key).push_back(L'=');
  for (const wchar_t c : value) text.push_back(c < 32 ? L' ' : c);
  text.append(L"\r\n");
}

std::optional<uint32_t> ReadUnsigned(std::wstring_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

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
  if (!note.storedAs.empty()) Line(text, kStoredAs, note.storedAs);
  if (!note.keptAs.empty()) Line(text, kKeptAs, note.keptAs);
  if (!note.why.empty()) Line(text, kWhy, note.why);
  return text;
}

std::optional<RunNote> ReadNote(std::wstring_view text) {
  RunNote note;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of(L"\r\n");
    const std::wstring_view line = text.substr(0, end);
    text = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end + 1);
    const std::size_t equals = line.find(L'=');
    if (equals == std::wstring_view::npos) continue;
    const std::wstring_view key = line.substr(0, equals);
    const std::wstring value(line.substr(equals + 1));
    if (key == kPatient) {
      const std::optional<uint32_t> number = ReadUnsigned(value);
      if (number && *number <= INT32_MAX) note.patientNumber = static_cast<int32_t>(*number);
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
      note.processId = ReadUnsigned(value).value_or(0);
    } else if (key == kStoredAs) {
      note.storedAs = value;
    } else if (key == kKeptAs) {
      note.keptAs = value;
    } else if (key == kWhy) {
      note.why = value;
    }
  }
  if (note.exportedTo.empty()) return std::nullopt;
  return note;
}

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
  return std::wstring(imageName) + L".txt";
}

bool IsDicomExtension(std::wstring_view extension) {
  return extension.size() == 4 && extension[0] == L'.' && (extension[1] | 0x20) == L'd' &&
         (extension[2] | 0x20) == L'c' && (extension[3] | 0x20) == L'm';
}

}  // namespace cephlink
