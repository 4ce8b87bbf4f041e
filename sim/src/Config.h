// Behaviour settings from the INI file named by CEPHSIM_CONFIG. Every lookup
// reads the file again, so a test may change it between two calls.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace cephsim {

// A path taken from an environment variable: empty when unset; a Unix
// absolute path ("/tmp/x") is reached through drive Z:, as Wine maps it.
std::wstring PathFromEnvironment(const wchar_t* variable);

namespace config {

inline constexpr wchar_t kControl[] = L"Control";
inline constexpr wchar_t kImage[] = L"Image";
inline constexpr wchar_t kFactory[] = L"Factory";
inline constexpr wchar_t kViewSetItem[] = L"ViewSetItem";

// The value of section/key, or nothing when the key (or the file) is absent.
std::optional<std::wstring> Find(const wchar_t* section, const std::wstring& key);

std::wstring Text(const wchar_t* section, const std::wstring& key, const std::wstring& fallback);
// Decimal, or hexadecimal with 0x; a value that does not parse gives fallback.
long long Integer(const wchar_t* section, const std::wstring& key, long long fallback);
// 1/0, true/false, yes/no, on/off, or any integer (non-zero is true).
bool Flag(const wchar_t* section, const std::wstring& key, bool fallback);

bool ParseInteger(const std::wstring& text, long long& value);
bool ParseFlag(const std::wstring& text, bool& value);

// A failure configured as "<key>=<description>" and/or "<key>Hresult=<code>".
struct Failure {
  HRESULT hr = E_FAIL;
  std::optional<std::wstring> description;  // nothing or empty: no error object
};
std::optional<Failure> FindFailure(const wchar_t* section, const std::wstring& key);

}  // namespace config
}  // namespace cephsim
