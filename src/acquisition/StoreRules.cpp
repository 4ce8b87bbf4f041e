#include "acquisition/StoreRules.h"

#include <algorithm>
#include <limits>

#include "platform/TextRules.h"

namespace cephlink {
namespace {

// "/" counts as well: Windows takes it as a path separator, so an extension
// must never reach across one.
constexpr std::wstring_view kPathSeparators = L"\\/:";

std::size_t FileNameStart(std::wstring_view path) {
  const std::size_t last = path.find_last_of(kPathSeparators);
  return last == std::wstring_view::npos ? 0 : last + 1;
}

// Index of the file name's last ".", or npos.
std::size_t ExtensionStart(std::wstring_view path) {
  const std::size_t nameStart = FileNameStart(path);
  const std::size_t dot = path.find_last_of(L'.');
  return dot != std::wstring_view::npos && dot >= nameStart ? dot : std::wstring_view::npos;
}

// Whether Windows opens one file by both paths, which differ in their
// extensions alone: the last component loses its trailing dots and blanks,
// and letter case does not count (".xnf" has ASCII letters only).
bool SameFileName(std::wstring_view a, std::wstring_view b) {
  const auto opened = [](std::wstring_view path) {
    std::size_t end = path.size();
    while (end > FileNameStart(path) && (path[end - 1] == L'.' || path[end - 1] == L' ')) --end;
    return path.substr(0, end);
  };
  const auto fold = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; };
  const std::wstring_view x = opened(a);
  const std::wstring_view y = opened(b);
  return x.size() == y.size() &&
         std::equal(x.begin(), x.end(), y.begin(), [&](wchar_t p, wchar_t q) { return fold(p) == fold(q); });
}

}  // namespace

std::wstring_view FileNameOf(std::wstring_view path) {
  return path.substr(FileNameStart(path));
}

std::wstring ExtensionOf(std::wstring_view path) {
  const std::size_t dot = ExtensionStart(path);
  return dot == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(dot));
}

std::wstring NumberTextOf(std::wstring_view name) {
  const std::size_t underscore = name.find(L'_');
  const std::size_t dot = name.find(L'.');
  if (dot == std::wstring_view::npos) return {};
  if (underscore == std::wstring_view::npos) return std::wstring(name.substr(0, dot));
  if (dot <= underscore) return {};
  return std::wstring(name.substr(underscore + 1, dot - underscore - 1));
}

int32_t ImageNumberOf(std::wstring_view name) {
  return ReadInteger(NumberTextOf(name)).value_or(0);
}

int32_t LargestImageNumber(const std::vector<std::wstring>& names) {
  int32_t largest = 0;
  for (const std::wstring& name : names) {
    const int32_t number = ImageNumberOf(name);
    if (number > largest) largest = number;
  }
  return largest;
}

std::optional<int32_t> NextImageNumber(int32_t largest) {
  if (largest == std::numeric_limits<int32_t>::max()) return std::nullopt;
  return largest + 1;
}

std::wstring PatientDirectoryOf(std::wstring_view outputDirectory, int32_t patientNumber) {
  // Joined with no separator: the host relies on the sibling directory that
  // an output directory without a final backslash gives.
  return std::wstring(outputDirectory) + std::to_wstring(patientNumber) + L"\\";
}

std::wstring StoredImagePath(std::wstring_view patientDirectory, int32_t patientNumber, int32_t imageNumber,
                             std::wstring_view extension) {
  return std::wstring(patientDirectory) + L"Rtg" + std::to_wstring(patientNumber) + L"_" +
         std::to_wstring(imageNumber) + std::wstring(extension);
}

std::wstring SidecarPathOf(std::wstring_view storedPath) {
  const std::size_t dot = ExtensionStart(storedPath);
  std::wstring sidecar = std::wstring(storedPath.substr(0, dot)) + L".xnf";
  // An image stored as ".xnf" would be its own sidecar, and the profile
  // writer would append the keys to the image itself.
  if (SameFileName(sidecar, storedPath)) sidecar = std::wstring(storedPath) + L".xnf";
  return sidecar;
}

}  // namespace cephlink
