/*
 * Builds the texts shown in boxes and sent to the host, and the run log's line format. Box texts
 * are plain concatenations. Log texts are escaped by LogQuoted and given a timestamped prefix by
 * RunLogLine, so that each event stays on one line.
 */
#include "reporting/ReportTexts.h"

#include <cstdio>

namespace cephlink {

// A 300-unit status keeps its first 255 units; a shorter one is returned unchanged.
std::wstring StatusAtomText(std::wstring_view status) {
  // Cut by code units, as the atom table counts them.
  return std::wstring(status.substr(0, kMaxAtomText));
}

std::wstring CreateDirectoryFailedText(std::wstring_view directory) {
  return L"Could not create the directory " + std::wstring(directory) + L"!";
}

std::wstring CopyFailedText(std::wstring_view source, std::wstring_view stored, std::wstring_view systemText) {
  // The drive part is the first two characters: "C:" for a drive letter,
  // the two leading backslashes for a network path.
  std::wstring text = L"Ett fel uppstod n\u00e4r filen ";
  text += source;
  text += L" kopierades till ";
  text += stored;
  text += L"!";
  text += L"\r\r";
  text += L"Kontrollera diskutrymmet p\u00e5 ";
  // substr from 0 never throws: a one-character or empty stored path yields itself.
  text += stored.substr(0, 2);
  text += L", kontrollera \u00e4ven skrivr\u00e4ttigheterna till den angivna utkatalogen!";
  text += L"\r\r";
  text += systemText;
  return text;
}

std::wstring NumbersExhaustedText(std::wstring_view directory) {
  return L"No free image number is left in the directory " + std::wstring(directory) + L"!";
}

std::wstring LogQuoted(std::wstring_view text) {
  std::wstring out = L"\"";
  for (const wchar_t c : text) {
    switch (c) {
      case L'\\':
        out += L"\\\\";
        break;
      case L'"':
        out += L"\\\"";
        break;
      case L'\r':
        out += L"\\r";
        break;
      case L'\n':
        out += L"\\n";
        break;
      default:
        // The remaining control characters become two-digit hex, e.g. a tab (9) gives \x09. Since
        // c < 32, the output always fits the eight-character buffer.
        if (c < 32) {
          wchar_t hex[8];
          std::swprintf(hex, 8, L"\\x%02X", static_cast<unsigned>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  out += L'"';
  return out;
}

std::wstring RunLogLine(const LogStamp& stamp, uint32_t processId, int32_t patientNumber, std::wstring_view event) {
  wchar_t head[96];
  std::swprintf(head, 96, L"%04d-%02d-%02d %02d:%02d:%02d.%03d pid=%u pnr=%d ", stamp.year, stamp.month, stamp.day,
                stamp.hour, stamp.minute, stamp.second, stamp.millisecond, static_cast<unsigned>(processId),
                static_cast<int>(patientNumber));
  // The event is appended as given, unescaped and without a line break.
  return head + std::wstring(event);
}

}  // namespace cephlink
