// The control's registration as the program finds it, and the file version
// read from a version resource. Platform-neutral: no <windows.h>.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cephlink {

using FileVersion = std::array<uint16_t, 4>;

// The file version of a VS_VERSIONINFO resource's fixed part, as the
// resource's bytes give it; none when they are not one.
[[nodiscard]] std::optional<FileVersion> FixedFileVersion(const unsigned char* data, std::size_t size);

// "1.11.1.0"
[[nodiscard]] std::wstring FileVersionText(const FileVersion& version);

// Where COM finds the control's class for a program of this width, and
// whether one of the other width would find it instead.
struct ControlRegistration {
  enum class Where { ThisWidth, OtherWidthOnly, Nowhere };
  Where where = Where::Nowhere;
  // The server's file as registered (InprocServer32), of the width that has it.
  std::wstring path;
  bool fileFound = false;
  std::optional<FileVersion> version;
};

}  // namespace cephlink
