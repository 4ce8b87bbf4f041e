#include "acquisition/StoreRules.h"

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
  return std::wstring(storedPath.substr(0, dot)) + L".xnf";
}

}  // namespace cephlink
