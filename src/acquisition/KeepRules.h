// Naming and records of the exposures in flight and of those the program
// keeps because their store did not succeed. Platform-neutral: no
// <windows.h>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cephlink {

// One run of one process: a process id is reused once its process ends, the
// id and the process's creation time are not.
struct RunId {
  uint32_t processId = 0;
  uint64_t processStarted = 0;  // the process's creation time, as FILETIME
  uint32_t run = 0;             // counts the runs of the process from 1
};

// A run's export and its record lie side by side in the temporary
// directory, each named for the run: "RTG_PX_tmp-<id><extension>" and
// "cephlink-run-<id>.txt", where <id> is "<pid>-<started, 16 hex>-<run>".
[[nodiscard]] std::wstring ExportName(const RunId& id, std::wstring_view extension);
[[nodiscard]] std::wstring RecordName(const RunId& id);
// The run a name of those two forms belongs to (letter case ignored).
[[nodiscard]] std::optional<RunId> RunOfExport(std::wstring_view name);
[[nodiscard]] std::optional<RunId> RunOfRecord(std::wstring_view name);
// What every export name begins with, ours and the fixed ones of older
// versions alike; a listing pattern is this and "*".
inline constexpr std::wstring_view kExportPrefix = L"RTG_PX_tmp";
inline constexpr std::wstring_view kRecordPrefix = L"cephlink-run-";
[[nodiscard]] bool IsExportName(std::wstring_view name);

// What a run's record, and a kept image's note, say of the run that
// exported the image. The first keys are those of the command line that
// files the image again.
struct RunNote {
  std::optional<int32_t> patientNumber;  // none for a file found without its record
  std::wstring outputDirectory;
  std::wstring dpiText;
  std::wstring zoomText;
  bool twelveBit = false;
  std::wstring exportedTo;  // the file as the run exported it
  std::wstring exportedAt;  // "YYYYMMDD-hhmmss", local time
  uint32_t processId = 0;
  uint64_t processStarted = 0;
  std::wstring storingAs;  // set before the copy into the patient directory
  std::wstring why;        // why the image was kept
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
// The image a kept note speaks for; none for a name that is no note.
[[nodiscard]] std::optional<std::wstring> KeptImageOfNote(std::wstring_view noteName);

// An export the program writes as DICOM carries this extension; a debug
// image is taken as DICOM when its name ends so, in any letter case.
[[nodiscard]] bool IsDicomExtension(std::wstring_view extension);

// "YYYYMMDD-hhmmss" as a person reads it, "YYYY-MM-DD hh:mm"; anything else
// unchanged.
[[nodiscard]] std::wstring ReadableExportTime(std::wstring_view stamp);

// What the box of a failed store adds, after a blank line, when the picture
// was kept: where it lies, and that it will be offered again.
[[nodiscard]] std::wstring KeptPictureSentence(std::wstring_view keptPath);

// The question at start when pictures of the patient were kept: how many,
// and when each was taken (export stamps).
[[nodiscard]] std::wstring OfferQuestion(int32_t patientNumber, const std::vector<std::wstring>& exportedAt);

}  // namespace cephlink
