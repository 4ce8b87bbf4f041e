// What the program reads back from its own folders, which anything may have
// changed since: a kept image's note, and the names in the crash folder and
// in the temporary directory. The input's fields, NUL-separated: the note's
// text, how many dumps to keep (an integer's text, below 64), then the
// folders' names.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "acquisition/KeepRules.h"
#include "acquisition/StoreRules.h"
#include "app/CrashRules.h"
#include "platform/TextRules.h"

namespace cephlink {
namespace {

using fuzz::Code;
using fuzz::FieldOr;
using fuzz::Require;

// Compares the RunNote members field by field, so a round trip through NoteText and ReadNote can
// be checked for loss.
bool SameNote(const RunNote& a, const RunNote& b) {
  return a.patientNumber == b.patientNumber && a.outputDirectory == b.outputDirectory && a.dpiText == b.dpiText &&
         a.zoomText == b.zoomText && a.twelveBit == b.twelveBit && a.exportedTo == b.exportedTo &&
         a.exportedAt == b.exportedAt && a.processId == b.processId && a.processStarted == b.processStarted &&
         a.storingAs == b.storingAs && a.why == b.why;
}

// Units below 32 count as control characters; the blank, 32, does not.
bool HasControl(std::wstring_view text) {
  return std::any_of(text.begin(), text.end(), [](wchar_t c) { return Code(c) < 32; });
}

void CheckNote(std::wstring_view text) {
  const std::optional<RunNote> note = ReadNote(text);
  // Texts that do not read as a note bind nothing; only a note that reads must keep the properties
  // below.
  if (!note) return;
  Require(!note->exportedTo.empty(), "a note that reads names its exported file");
  Require(!note->patientNumber || *note->patientNumber >= 0, "a note's patient number is never negative");

  const std::wstring written = NoteText(*note);
  const std::optional<RunNote> again = ReadNote(written);
  Require(again.has_value(), "a note read and written again reads");
  // The written text must be a fixed point after one pass, even where control characters let the
  // fields themselves change.
  Require(NoteText(*again) == written, "writing a note read back gives the same text");
  const bool plain = !HasControl(note->outputDirectory) && !HasControl(note->dpiText) && !HasControl(note->zoomText) &&
                     !HasControl(note->exportedTo) && !HasControl(note->exportedAt) && !HasControl(note->storingAs) &&
                     !HasControl(note->why);
  if (plain) Require(SameNote(*again, *note), "a note without control characters reads back unchanged");

  const std::wstring extension = ExtensionOf(note->exportedTo);
  std::wstring previous;
  // Each name is compared only with the one just before it, so attempt 3 is checked against
  // attempt 2, not against attempt 1.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::wstring name = KeptImageName(*note, extension, attempt);
    Require(name.find_first_of(L"\\/:") == std::wstring::npos, "a kept image's name is one component");
    Require(name.size() >= extension.size() && name.substr(name.size() - extension.size()) == extension,
            "a kept image keeps its extension");
    Require(name != previous, "each attempt gives another name");
    const std::wstring noteName = KeptNoteName(name);
    Require(noteName == name + L".txt", "a kept note lies beside its image");
    previous = name;
  }
}

// A name of a run's export or record that reads as one names the same run
// again when made from what it read.
void CheckRunName(std::wstring_view name) {
  // A name may read as a record, as an export or as neither; the two branches are checked
  // independently.
  if (const std::optional<RunId> id = RunOfRecord(name)) {
    const std::optional<RunId> again = RunOfRecord(RecordName(*id));
    Require(again && again->processId == id->processId && again->processStarted == id->processStarted &&
                again->run == id->run,
            "a record's name reads back as its run");
    Require(!RunOfExport(name), "a record is never an export");
  }
  if (const std::optional<RunId> id = RunOfExport(name)) {
    Require(IsExportName(name), "a run's export is an export");
    const std::wstring extension = ExtensionOf(name);
    const std::optional<RunId> again = RunOfExport(ExportName(*id, extension));
    Require(again && again->processId == id->processId && again->processStarted == id->processStarted &&
                again->run == id->run,
            "an export's name reads back as its run");
  }
}

// The dump's time as the name gives it, for the order.
std::wstring_view TimeOf(std::wstring_view name) {
  // Called only on dumps, each required to hold at least 24 units, so the 15 units after the
  // 9-unit prefix exist; views compare as text, so an older time must also be the smaller text.
  return name.substr(9, 15);
}

bool IsDump(const std::wstring& name) {
  // A name is a dump exactly when CrashDumpsToRemove removes it from a folder holding only that
  // name with none kept.
  return CrashDumpsToRemove({name}, 0).size() == 1;
}

void CheckCrashFolder(std::vector<std::wstring> names, std::size_t keep) {
  const std::vector<std::wstring> removed = CrashDumpsToRemove(names, keep);
  std::vector<std::wstring> dumps;
  for (const std::wstring& name : names) {
    if (IsDump(name)) dumps.push_back(name);
  }
  // With 5 dumps and keep 3, exactly 2 go; with 2 dumps and keep 3, none go.
  Require(removed.size() == (dumps.size() > keep ? dumps.size() - keep : 0), "exactly the dumps beyond keep go");

  std::vector<std::wstring> left = dumps;
  for (const std::wstring& name : removed) {
    Require(IsDump(name), "only dumps go");
    // Erasing each match from left means a name removed twice finds no second copy and fails;
    // afterwards left holds the dumps that stay.
    const auto at = std::find(left.begin(), left.end(), name);
    Require(at != left.end(), "only names of the folder go, each once");
    left.erase(at);
  }
  for (const std::wstring& name : dumps) {
    Require(name.size() >= 24, "a dump's name holds its time");
    std::wstring lower;
    // Folds ASCII capitals to lower case by adding 32, so "CEPHLINK-" also passes.
    for (const wchar_t c : name.substr(0, 9)) lower += c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c;
    Require(lower == L"cephlink-", "a dump's name starts with the program's");
  }
  for (const std::wstring& gone : removed) {
    for (const std::wstring& kept : left) {
      Require(TimeOf(gone) <= TimeOf(kept), "the oldest dumps go first");
    }
  }
}

}  // namespace
}  // namespace cephlink

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace cephlink;
  const std::vector<std::wstring> fields = fuzz::Fields(data, size);
  CheckNote(FieldOr(fields, 0));
  // The folder's names start at field 2; min clamps the start so that an input with fewer fields
  // gives no names.
  const std::vector<std::wstring> names(fields.begin() + std::min<std::size_t>(fields.size(), 2), fields.end());
  const std::optional<int32_t> keep = ReadInteger(FieldOr(fields, 1));
  for (const std::wstring& name : names) CheckRunName(name);
  // The integer's 32-bit pattern modulo 64 keeps keep below 64 whatever was read, so "-1" keeps
  // 63; an unreadable count falls back to kKeptCrashDumps.
  CheckCrashFolder(names, keep ? static_cast<uint32_t>(*keep) % 64 : kKeptCrashDumps);
  return 0;
}
