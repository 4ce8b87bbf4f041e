/*
 * Reads the simulator's settings. PathFromEnvironment turns an environment variable into a full
 * Windows path. Find looks a key up in the INI file named by CEPHSIM_CONFIG through the profile
 * API, fetching the path again on each call. Text, Integer and Flag add parsing and a fallback on
 * top of Find, while ParseInteger and ParseFlag are also called directly with other texts.
 * FindFailure joins a description key and its companion Hresult key into one Failure.
 */
#include "Config.h"

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <vector>

namespace cephsim {

std::wstring PathFromEnvironment(const wchar_t* variable) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // GetEnvironmentVariableW returns the length without the terminator when the value fits, and
    // the needed size with it when it does not. For a 300-character value and a 260-slot buffer,
    // the first call gives 301 and the loop resizes; the second gives 300 and stops.
    const DWORD n = GetEnvironmentVariableW(variable, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) break;
    buffer.resize(n);
  }
  std::wstring path(buffer.data());
  // Only a single leading slash counts as a Unix path, so a leading double slash is left alone;
  // "/tmp/x" becomes "Z:\tmp\x".
  if (!path.empty() && path[0] == L'/' && (path.size() < 2 || path[1] != L'/')) {
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    path.insert(0, L"Z:");
  }
  // The profile API looks for a bare name in the Windows directory.
  wchar_t full[MAX_PATH * 2];
  const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  // If the full form does not fit or the call fails, the path is kept as written.
  if (n > 0 && n < std::size(full)) path = full;
  return path;
}

namespace config {
namespace {

// Cannot occur in a file's text, so it tells a missing key from an empty one.
constexpr wchar_t kMissing[] = L"\x01\x02\x03";

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring Trim(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return {};
  const auto last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::wstring> Find(const wchar_t* section, const std::wstring& key) {
  const std::wstring path = PathFromEnvironment(L"CEPHSIM_CONFIG");
  if (path.empty()) return std::nullopt;
  std::vector<wchar_t> buffer(512);
  for (;;) {
    // An absent key or file yields kMissing instead of an empty string, so an empty result still
    // means the key exists with an empty value.
    const DWORD n = GetPrivateProfileStringW(section, key.c_str(), kMissing, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), path.c_str());
    // n == size - 1 means the value was cut to fit.
    if (n + 1 < buffer.size()) {
      std::wstring value(buffer.data(), n);
      if (value == kMissing) return std::nullopt;
      return value;
    }
    // The buffer grows 512, 2048, 8192 and so on until the value fits with at least one slot to
    // spare.
    buffer.resize(buffer.size() * 4);
  }
}

std::wstring Text(const wchar_t* section, const std::wstring& key, const std::wstring& fallback) {
  return Find(section, key).value_or(fallback);
}

bool ParseInteger(const std::wstring& text, long long& value) {
  const std::wstring t = Trim(text);
  if (t.empty()) return false;
  wchar_t* end = nullptr;
  errno = 0;
  // Base 0 accepts decimal, 0x hexadecimal and, through a leading 0, octal, so "010" parses as 8.
  long long parsed = std::wcstoll(t.c_str(), &end, 0);
  if (errno == ERANGE) {
    // 0x80004005 and its kin overflow a signed parse only on the way in.
    errno = 0;
    const unsigned long long u = std::wcstoull(t.c_str(), &end, 0);
    if (errno == ERANGE || u > 0xFFFFFFFFull) return false;
    parsed = static_cast<long long>(u);
  }
  // Anything left after the number, as in "12abc", makes the whole text invalid.
  if (*end != L'\0') return false;
  value = parsed;
  return true;
}

bool ParseFlag(const std::wstring& text, bool& value) {
  const std::wstring t = Lower(Trim(text));
  if (t == L"true" || t == L"yes" || t == L"on") {
    value = true;
    return true;
  }
  if (t == L"false" || t == L"no" || t == L"off") {
    value = false;
    return true;
  }
  long long number = 0;
  if (!ParseInteger(t, number)) return false;
  // Any integer is accepted here: "2" or "-1" gives true, "0" gives false.
  value = number != 0;
  return true;
}

long long Integer(const wchar_t* section, const std::wstring& key, long long fallback) {
  long long value = fallback;
  // A missing key and a text that does not parse both give fallback.
  if (const auto text = Find(section, key); !text || !ParseInteger(*text, value)) return fallback;
  return value;
}

bool Flag(const wchar_t* section, const std::wstring& key, bool fallback) {
  bool value = fallback;
  if (const auto text = Find(section, key); !text || !ParseFlag(*text, value)) return fallback;
  return value;
}

std::optional<Failure> FindFailure(const wchar_t* section, const std::wstring& key) {
  auto description = Find(section, key);
  const auto code = Find(section, key + L"Hresult");
  // With neither key there is no failure. A description alone keeps hr at E_FAIL, and an Hresult
  // alone leaves description empty.
  if (!description && !code) return std::nullopt;
  Failure failure;
  failure.description = std::move(description);
  long long value = 0;
  if (code && ParseInteger(*code, value)) {
    // The number is read as a 32-bit pattern, so "0x80004005" and the decimal -2147467259 both
    // give E_FAIL.
    failure.hr = static_cast<HRESULT>(static_cast<unsigned long>(value));
  }
  // A success code would make the "failure" invisible to the caller.
  if (SUCCEEDED(failure.hr)) failure.hr = E_FAIL;
  return failure;
}

}  // namespace config
}  // namespace cephsim
