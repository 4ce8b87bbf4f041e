// Naming and notes of the exposures the program keeps because their store
// did not succeed. Platform-neutral: no <windows.h>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cephlink {

// What a kept image's note says of the run that exported it; the same text,
// without its reason, marks a run whose export has not been stored yet.
// The first keys are those of the command line that files the image again.
struct RunNote {
  std::optional<int32_t> patientNumber;  // none for a file found without its record
  std::wstring outputDirectory;
  std::wstring dpiText;
  std::wstring zoomText;
  bool twelveBit = false;
  std::wstring exportedTo;  // the temporary file
  std::wstring exportedAt;  // "YYYYMMDD-hhmmss", local time
  uint32_t processId = 0;
  std::wstring storedAs;  // set once the store succeeded
  std::wstring keptAs;    // set once a copy has been kept
  std::wstring why;       // why the image was kept
};

// "KEY=value" lines ending in CR LF. Characters below 32 in a value become
// blanks: a value is always one line.
[[nodiscard]] std::wstring NoteText(const RunNote& note);

// Reads what NoteText wrote; lines it does not know are skipped. None when
// the text names no exported file.
[[nodiscard]] std::optional<RunNote> ReadNote(std::wstring_view text);

// The kept image's file name: the patient number ("unknown" without one),
// "_", the export's time and the image's own extension; a later attempt
// for the same name adds "-<attempt>" before the extension.
[[nodiscard]] std::wstring KeptImageName(const RunNote& note, std::wstring_view extension, int attempt);

// The note lies beside its image: the image's name and ".txt".
[[nodiscard]] std::wstring KeptNoteName(std::wstring_view imageName);

// An export the program writes as DICOM carries this extension; a debug
// image is taken as DICOM when its name ends so, in any letter case.
[[nodiscard]] bool IsDicomExtension(std::wstring_view extension);

}  // namespace cephlink
