// Command line and launch settings. Platform-neutral: no <windows.h>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cephlink {

// Launch settings, written once at start-up and only read afterwards.
struct LaunchSettings {
  int32_t PatientNumber = 0;  // never negative
  int32_t HostWindow = 0;     // 32-bit window handle; 0 = no host
  std::wstring OutputDirectory;
  std::wstring DpiText;
  std::wstring ZoomText;
  std::optional<bool> TwelveBitSetting;  // present only when "12BITARS=" was given
  // The window's fields, read from the command line with the rest.
  bool FAutoacquire = false;
  std::wstring FDebugImage;
};

// Splits a command line the way the host's own runtime does (Delphi ParamStr):
// codes 1..32 separate, double quotes group and are removed, backslashes are
// ordinary characters. Element 0 is the program's own token. A NUL ends the text.
[[nodiscard]] std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// The characters "0".."9" of the text, in order.
[[nodiscard]] std::wstring DigitsOnly(std::wstring_view text);

// "12BITARS=" values: a number is false when zero and true otherwise; "True"
// and "False" in any letter case; anything else, the empty text too, is true.
[[nodiscard]] bool ReadBoolean(std::wstring_view text);

// The patient number of a "PNR=" value, or none when it is invalid (no digit
// left, or above 2147483647).
[[nodiscard]] std::optional<int32_t> ReadPatientNumber(std::wstring_view value);

enum class ArgumentsResult { Ok, InvalidPatientNumber };

// Applies arguments 1..n (element 0 is not read) to the settings, in order.
// Stops at the first invalid "PNR=", leaving later arguments unread.
[[nodiscard]] ArgumentsResult ReadArguments(const std::vector<std::wstring>& args, LaunchSettings& settings);

}  // namespace cephlink
