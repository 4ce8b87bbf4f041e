/*
 * Names a crash dump after its local time and process id, picks which old dumps to delete, and
 * builds the run log's crash line. CrashDumpsToRemove keeps only names that IsDumpName accepts,
 * sorts them by the time in the name, and returns all but the newest `keep`; CrashLogEvent turns a
 * CrashFacts into one line, using CrashKindName for our own codes.
 */
#include "app/CrashRules.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <utility>

namespace cephlink {

namespace {

constexpr std::wstring_view kPrefix = L"cephlink-";
constexpr std::wstring_view kSuffix = L".dmp";

// Pads with zeros on the left up to width and never cuts a longer number: Digits(7, 2) gives "07",
// while Digits(2024, 2) stays "2024".
std::wstring Digits(long long value, int width) {
  std::wstring text = std::to_wstring(value);
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), L'0');
  return text;
}

// Lowercase hex with at least width digits; width 1 adds no padding, so 0x1f2e4 gives "1f2e4". The
// buffer holds the 16 digits of any 64-bit value.
std::wstring Hex(uint64_t value, int width) {
  wchar_t text[24];
  std::swprintf(text, 24, L"%0*llx", width, static_cast<unsigned long long>(value));
  return text;
}

bool AllDigits(std::wstring_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// cephlink-YYYYMMDD-HHMMSS-PID.dmp, letter case ignored as the file system does.
bool IsDumpName(std::wstring_view name) {
  if (name.size() < kPrefix.size() + kSuffix.size()) return false;
  std::wstring lower(name);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  const std::wstring_view view(lower);
  if (!view.starts_with(kPrefix) || !view.ends_with(kSuffix)) return false;
  const std::wstring_view middle = view.substr(kPrefix.size(), view.size() - kPrefix.size() - kSuffix.size());
  // The middle must read YYYYMMDD-HHMMSS-PID: dashes at 8 and 15, and a size above 16 so that the
  // process id has at least one digit. For example, "20240305-140709-1234" is 20 characters long.
  return middle.size() > 16 && middle[8] == L'-' && middle[15] == L'-' && AllDigits(middle.substr(0, 8)) &&
         AllDigits(middle.substr(9, 6)) && AllDigits(middle.substr(16));
}

}  // namespace

std::wstring CrashDumpName(const LogStamp& stamp, uint32_t processId) {
  return std::wstring(kPrefix) + Digits(stamp.year, 4) + Digits(stamp.month, 2) + Digits(stamp.day, 2) + L"-" +
         Digits(stamp.hour, 2) + Digits(stamp.minute, 2) + Digits(stamp.second, 2) + L"-" + std::to_wstring(processId) +
         std::wstring(kSuffix);
}

std::vector<std::wstring> CrashDumpsToRemove(std::vector<std::wstring> names, std::size_t keep) {
  std::erase_if(names, [](const std::wstring& name) { return !IsDumpName(name); });
  // By the time in the name; within one second the process ids decide,
  // which is as good as any order.
  const auto key = [](const std::wstring& name) {
    // The 15 characters after the prefix are "YYYYMMDD-HHMMSS". Ties are broken by the whole name,
    // which compares the process ids as text.
    return std::pair{std::wstring_view(name).substr(kPrefix.size(), 15), std::wstring_view(name)};
  };
  std::sort(names.begin(), names.end(), [&](const std::wstring& a, const std::wstring& b) { return key(a) < key(b); });
  // With 12 dumps and keep 10, the two oldest are returned.
  if (names.size() <= keep) return {};
  names.resize(names.size() - keep);
  return names;
}

std::wstring_view CrashKindName(uint32_t code) {
  switch (code) {
    case kTerminateCode:
      return L"std::terminate()";
    case kAbortCode:
      return L"abort()";
    case kRuntimeErrorCode:
      return L"C runtime error";
    case kPureCallCode:
      return L"pure virtual call";
    case kInvalidParameterCode:
      return L"invalid C runtime parameter";
    default:
      return {};
  }
}

std::wstring CrashLogEvent(const CrashFacts& facts) {
  std::wstring event = L"crash " + Hex(facts.code, 8) + L" at ";
  event += facts.module.empty() ? L"0x" + Hex(facts.offset, 1) : facts.module + L"+0x" + Hex(facts.offset, 1);
  if (const std::wstring_view kind = CrashKindName(facts.code); !kind.empty()) {
    event += L" (";
    event += kind;
    event += L")";
  }
  if (!facts.dumpPath.empty()) {
    event += L", dump " + LogQuoted(facts.dumpPath);
  } else {
    // A system text may hold line breaks in its middle.
    event += L", no dump: ";
    // Codes below 32, such as CR and LF, become blanks.
    for (const wchar_t c : facts.dumpError) event += static_cast<uint32_t>(c) < 32 ? L' ' : c;
  }
  return event;
}

}  // namespace cephlink
