/*
 * Reads the fixed part of a version resource from raw bytes, as little-endian words whatever the
 * host, and prints the version's four parts joined by dots.
 */
#include "device/ControlRules.h"

#include <string_view>

namespace cephlink {

namespace {

// Byte by byte, so neither alignment nor the host's byte order matters.
uint16_t Word(const unsigned char* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

uint32_t DoubleWord(const unsigned char* at) {
  return static_cast<uint32_t>(Word(at)) | (static_cast<uint32_t>(Word(at + 2)) << 16);
}

constexpr std::u16string_view kVersionInfoKey = u"VS_VERSION_INFO";
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
// VS_FIXEDFILEINFO: signature, struct version, then the file version's two halves.
constexpr std::size_t kFixedInfoSize = 13 * 4;
// wLength, wValueLength, wType, the key with its terminator, padded to 32 bits.
constexpr std::size_t kFixedInfoOffset = (6 + (kVersionInfoKey.size() + 1) * 2 + 3) / 4 * 4;

}  // namespace

std::optional<FileVersion> FixedFileVersion(const unsigned char* data, std::size_t size) {
  // At least 40 + 52 = 92 bytes, or the fixed part cannot be there.
  if (data == nullptr || size < kFixedInfoOffset + kFixedInfoSize) return std::nullopt;
  const std::size_t length = Word(data);
  // wLength must cover the fixed part and stay within the buffer.
  if (length < kFixedInfoOffset + kFixedInfoSize || length > size) return std::nullopt;
  if (Word(data + 2) < kFixedInfoSize) return std::nullopt;
  for (std::size_t i = 0; i <= kVersionInfoKey.size(); ++i) {
    const char16_t expected = i < kVersionInfoKey.size() ? kVersionInfoKey[i] : u'\0';
    if (Word(data + 6 + 2 * i) != expected) return std::nullopt;
  }
  const unsigned char* fixed = data + kFixedInfoOffset;
  if (DoubleWord(fixed) != kFixedInfoSignature) return std::nullopt;
  // The two halves hold the file version: high 0x0001000B and low 0x00010000 give 1.11.1.0.
  const uint32_t high = DoubleWord(fixed + 8);
  const uint32_t low = DoubleWord(fixed + 12);
  return FileVersion{static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high & 0xFFFF),
                     static_cast<uint16_t>(low >> 16), static_cast<uint16_t>(low & 0xFFFF)};
}

std::wstring FileVersionText(const FileVersion& version) {
  return std::to_wstring(version[0]) + L"." + std::to_wstring(version[1]) + L"." + std::to_wstring(version[2]) + L"." +
         std::to_wstring(version[3]);
}

}  // namespace cephlink
