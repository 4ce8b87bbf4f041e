// The store's names: the patient directory, the next image number from the
// directory's entries, the stored name with the source's extension, and the
// sidecar beside it. The input's fields, NUL-separated: the output
// directory, the PNR= value, the source path, then the entries' names.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "acquisition/StoreRules.h"
#include "app/CommandLine.h"

namespace cephlink {
namespace {

using fuzz::FieldOr;
using fuzz::Require;

constexpr std::wstring_view kSeparators = L"\\/:";

bool EndsWith(std::wstring_view text, std::wstring_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The file a name opens on Windows: the last component loses its trailing
// dots and blanks, and letter case does not count.
std::wstring OpenedName(std::wstring_view name) {
  std::size_t end = name.size();
  while (end > 0 && (name[end - 1] == L'.' || name[end - 1] == L' ')) --end;
  std::wstring opened(name.substr(0, end));
  for (wchar_t& c : opened) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return opened;
}

// A path names a file directly inside the directory: the directory is its
// start and the rest is one plain component.
bool LiesDirectlyIn(std::wstring_view path, std::wstring_view directory) {
  if (!path.starts_with(directory)) return false;
  const std::wstring_view name = path.substr(directory.size());
  return !name.empty() && name.find_first_of(kSeparators) == std::wstring_view::npos && FileNameOf(path) == name &&
         !OpenedName(name).empty();
}

void CheckExtension(std::wstring_view source, std::wstring_view extension) {
  const std::wstring_view name = FileNameOf(source);
  Require(EndsWith(source, name), "a file name ends its path");
  Require(name.find_first_of(kSeparators) == std::wstring_view::npos, "a file name holds no separator");
  Require(name.size() == source.size() ||
              kSeparators.find(source[source.size() - name.size() - 1]) != std::wstring_view::npos,
          "a file name starts behind a separator");
  Require(EndsWith(name, extension), "the extension ends the file name");
  if (extension.empty()) {
    Require(name.find(L'.') == std::wstring_view::npos, "only a file name without a dot has no extension");
  } else {
    Require(extension[0] == L'.' && extension.find(L'.', 1) == std::wstring_view::npos,
            "an extension runs from the file name's last dot");
  }
}

}  // namespace
}  // namespace cephlink

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace cephlink;
  const std::vector<std::wstring> fields = fuzz::Fields(data, size);
  const std::wstring outputDirectory = FieldOr(fields, 0);
  const int32_t patient = ReadPatientNumber(FieldOr(fields, 1)).value_or(0);
  const std::wstring source = FieldOr(fields, 2);

  const std::wstring extension = ExtensionOf(source);
  CheckExtension(source, extension);

  const std::wstring directory = PatientDirectoryOf(outputDirectory, patient);
  Require(directory == outputDirectory + std::to_wstring(patient) + L"\\",
          "the patient directory joins the output directory, the number and a backslash");

  const int32_t largest = LargestImageNumber(
      std::vector<std::wstring>(fields.begin() + std::min<std::size_t>(3, fields.size()), fields.end()));
  const std::optional<int32_t> next = NextImageNumber(largest);
  if (!next) {
    Require(largest == INT32_MAX, "numbers run out only at 2147483647");
    return 0;
  }
  Require(*next > 0, "an image number is positive");
  for (std::size_t i = 3; i < fields.size(); ++i) {
    Require(*next > ImageNumberOf(fields[i]), "the next number is larger than every number seen");
  }

  const std::wstring stored = StoredImagePath(directory, patient, *next, extension);
  Require(LiesDirectlyIn(stored, directory), "a stored image lies inside the patient directory");
  Require(EndsWith(stored, extension), "a stored image keeps the source's extension");
  const std::wstring_view storedName = FileNameOf(stored);
  if (!extension.empty()) {
    Require(ImageNumberOf(storedName) == *next, "a stored image's name reserves its number");
  }

  const std::wstring sidecar = SidecarPathOf(stored);
  Require(LiesDirectlyIn(sidecar, directory), "a sidecar lies inside the patient directory");
  Require(EndsWith(sidecar, L".xnf"), "a sidecar ends in .xnf");
  const std::wstring_view sidecarName = FileNameOf(sidecar);
  Require(ImageNumberOf(sidecarName) == *next, "a sidecar's name reserves its image's number");
  Require(OpenedName(sidecarName) != OpenedName(storedName), "a sidecar is never the image it describes");

  return 0;
}
