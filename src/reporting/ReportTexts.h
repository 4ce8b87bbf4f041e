// The texts that travel to the host and that users see. Platform-neutral.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cephlink {

// A global atom holds at most this many characters.
inline constexpr std::size_t kMaxAtomText = 255;

// The texts of the boxes and error reports that users see.
namespace ReportTexts {
inline constexpr wchar_t kInvalidParameter[] = L"Invalid parameter!\r\rRestart the application with a valid parameter!";
inline constexpr wchar_t kOutputDirectoryInvalid[] =
    L"Utkatalogen \u00e4r felaktig!\r\rV\u00e4lj Standardr\u00f6ntgenkatalog i Systemregistret - Bilder!";
inline constexpr wchar_t kInfoBoxCaption[] = L"Information";
// Each is followed by the error's own text.
inline constexpr wchar_t kErrorInControlCreate[] = L"Error in AcquireCtrl.Create: ";
inline constexpr wchar_t kErrorInAcquireImage[] = L"Error in AcquireImage: ";
inline constexpr wchar_t kErrorInShowSettings[] = L"Error in ShowSettings: ";
}  // namespace ReportTexts

// What a status text becomes in its atom: a longer text is cut to what an atom
// holds, since a status is display text and a cut one still tells the host more
// than none.
[[nodiscard]] std::wstring StatusAtomText(std::wstring_view status);

// The boxes of the image store.
// "Could not create the directory " + directory + "!"
[[nodiscard]] std::wstring CreateDirectoryFailedText(std::wstring_view directory);

// The eleven-piece message shown when the copy into the patient directory fails.
[[nodiscard]] std::wstring CopyFailedText(std::wstring_view source, std::wstring_view stored,
                                          std::wstring_view systemText);

// Shown when the largest number taken is 2147483647 and no next one fits.
[[nodiscard]] std::wstring NumbersExhaustedText(std::wstring_view directory);

// The run log's pieces. A text in a log line is double-quoted with \\, \",
// \r, \n and \xHH for the other characters below 32, so every event stays one
// line whatever a path or a status holds.
[[nodiscard]] std::wstring LogQuoted(std::wstring_view text);

// Local time of a log line, to the millisecond.
struct LogStamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// "2024-03-05 14:07:09.042 pid=1234 pnr=42 " + event; no line break.
[[nodiscard]] std::wstring RunLogLine(const LogStamp& stamp, uint32_t processId, int32_t patientNumber,
                                      std::wstring_view event);

}  // namespace cephlink
