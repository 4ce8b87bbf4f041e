// The host's command line: split into arguments and read into the launch
// settings. The input is the whole command line.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "FuzzSupport.h"
#include "app/CommandLine.h"
#include "platform/TextRules.h"

namespace cephlink {
namespace {

using fuzz::Code;
using fuzz::Require;

constexpr std::array<std::wstring_view, 8> kKeys{
    L"PNR=", L"HWND=", L"OUTDIR=", L"DPI=", L"ZOOM=", L"AUTOACQUIRE=TRUE", L"DEBUGIMAGE=", L"12BITARS="};

// Ties every setting the checks compare, so Same compares them all at once by tuple equality; a
// setting left out here escapes every "same settings" check below.
auto Fields(const LaunchSettings& s) {
  return std::tie(s.PatientNumber, s.HostWindow, s.OutputDirectory, s.DpiText, s.ZoomText, s.TwelveBitSetting,
                  s.FAutoacquire, s.FDebugImage);
}

bool Same(const LaunchSettings& a, const LaunchSettings& b) {
  return Fields(a) == Fields(b);
}

// A key found anywhere in the argument counts, not only at its start, just as the searches in
// CheckSettings use find.
bool HoldsAKey(std::wstring_view arg) {
  for (const std::wstring_view key : kKeys) {
    if (arg.find(key) != std::wstring_view::npos) return true;
  }
  return false;
}

// The code units above the blank, quotes dropped when asked.
std::wstring Visible(std::wstring_view text, bool dropQuotes) {
  std::wstring kept;
  for (const wchar_t c : text) {
    // Blanks, tabs and control units are left out of both sides, so the separators the splitter
    // removes do not spoil the comparison.
    if (Code(c) > 32 && !(dropQuotes && c == L'"')) kept += c;
  }
  return kept;
}

// A text setting is empty or the rest of an argument behind its key's length.
bool ComesFromAnArgument(const std::wstring& value, const std::vector<std::wstring>& args, std::wstring_view key) {
  // An absent setting passes. Otherwise some argument holding the key must give the value once the
  // key's length is cut from its front: "OUTDIR=C:\x" gives "C:\x".
  if (value.empty()) return true;
  for (std::size_t a = 1; a < args.size(); ++a) {
    if (args[a].find(key) != std::wstring::npos && args[a].size() >= key.size() &&
        std::wstring_view(args[a]).substr(key.size()) == value)
      return true;
  }
  return false;
}

void CheckSplit(std::wstring_view line, const std::vector<std::wstring>& args) {
  Require(!args.empty(), "there is always a program token");
  Require(SplitCommandLine(line) == args, "splitting the same line twice gives the same arguments");
  std::wstring joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    Require(args[i].find(L'"') == std::wstring::npos, "quotes never reach an argument");
    Require(args[i].find(L'\0') == std::wstring::npos, "a NUL ends the line");
    Require(i == 0 || !args[i].empty(), "only the program token can be empty");
    joined += args[i];
  }
  // Units after the first NUL are not expected in the arguments: for "a\0b" only "a" is compared.
  const std::wstring_view text = line.substr(0, line.find(L'\0'));
  Require(Visible(joined, false) == Visible(text, true), "every visible unit but the quotes survives, in order");

  // A host that quotes every argument passes the same arguments.
  std::wstring quoted = L"prog";
  for (std::size_t i = 1; i < args.size(); ++i) quoted += L" \"" + args[i] + L"\"";
  std::vector<std::wstring> again = SplitCommandLine(quoted);
  Require(!again.empty(), "a quoted line has a program token");
  again[0] = args[0];
  Require(again == args, "quoting every argument changes none");
}

void CheckSettings(const std::vector<std::wstring>& args) {
  LaunchSettings settings;
  const ArgumentsResult result = ReadArguments(args, settings);

  LaunchSettings second;
  Require(ReadArguments(args, second) == result && Same(second, settings),
          "reading the same arguments twice gives the same settings");
  // Starting from the settings already read shows that reading overwrites each setting and does
  // not depend on what the object held before.
  LaunchSettings twice = settings;
  Require(ReadArguments(args, twice) == result && Same(twice, settings),
          "reading the arguments again over their own settings changes nothing");

  std::vector<std::wstring> otherProgram = args;
  // A program token full of keys, with a PNR value that has no digit, must leave the result and
  // the settings as they were.
  otherProgram[0] = L"PNR=no digit HWND=1";
  LaunchSettings fromOther;
  Require(ReadArguments(otherProgram, fromOther) == result && Same(fromOther, settings),
          "the program token is never read");

  // The program token is kept, then only arguments that HoldsAKey accepts, so every other argument
  // is shown to change nothing.
  std::vector<std::wstring> keysOnly{args[0]};
  for (std::size_t a = 1; a < args.size(); ++a) {
    if (HoldsAKey(args[a])) keysOnly.push_back(args[a]);
  }
  LaunchSettings fromKeys;
  Require(ReadArguments(keysOnly, fromKeys) == result && Same(fromKeys, settings),
          "an argument without a key is ignored");

  Require(settings.PatientNumber >= 0, "the patient number is never negative");
  Require(ReadPatientNumber(std::to_wstring(settings.PatientNumber)) == settings.PatientNumber,
          "the patient number reads back from its decimal text");
  Require(ComesFromAnArgument(settings.OutputDirectory, args, L"OUTDIR="), "OUTDIR is taken unchanged");
  Require(ComesFromAnArgument(settings.DpiText, args, L"DPI="), "DPI is taken unchanged");
  Require(ComesFromAnArgument(settings.ZoomText, args, L"ZOOM="), "ZOOM is taken unchanged");
  Require(ComesFromAnArgument(settings.FDebugImage, args, L"DEBUGIMAGE="), "DEBUGIMAGE is taken unchanged");

  // Each flag starts true when there is nothing to explain (no host, an Ok result, flags off);
  // otherwise the loop must find an argument that gives the setting.
  bool hostFound = settings.HostWindow == 0;
  bool invalidFound = result == ArgumentsResult::Ok;
  bool autoacquireFound = !settings.FAutoacquire;
  bool twelveBitFound = !settings.TwelveBitSetting;
  for (std::size_t a = 1; a < args.size(); ++a) {
    const std::wstring_view arg = args[a];
    // The value is read after the key's length, as ComesFromAnArgument does, and must equal the
    // host window read into the settings.
    if (arg.find(L"HWND=") != std::wstring_view::npos && arg.size() >= 5 &&
        ReadInteger(arg.substr(5)) == settings.HostWindow)
      hostFound = true;
    // An invalid result must come from a PNR argument whose text after the key fails
    // ReadPatientNumber.
    if (arg.find(L"PNR=") != std::wstring_view::npos && !ReadPatientNumber(arg.substr(4))) invalidFound = true;
    if (arg.find(L"AUTOACQUIRE=TRUE") != std::wstring_view::npos) autoacquireFound = true;
    if (arg.find(L"12BITARS=") != std::wstring_view::npos && arg.size() >= 9 &&
        ReadBoolean(arg.substr(9)) == settings.TwelveBitSetting)
      twelveBitFound = true;
  }
  Require(hostFound, "a host window other than 0 is an HWND value read as an integer");
  Require(invalidFound, "an invalid result has a PNR value without a valid number");
  Require(autoacquireFound, "automatic acquisition needs its key");
  Require(twelveBitFound, "a 12-bit setting is a 12BITARS value read as a Boolean");

  // Only a valid line is extended: ZOOM=1.5 appended last must set ZoomText to "1.5" and leave
  // every other setting and the Ok result as they were.
  if (result == ArgumentsResult::Ok) {
    // The last of a key counts.
    std::vector<std::wstring> more = args;
    more.push_back(L"ZOOM=1.5");
    LaunchSettings expected = settings;
    expected.ZoomText = L"1.5";
    LaunchSettings actual;
    Require(ReadArguments(more, actual) == ArgumentsResult::Ok && Same(actual, expected),
            "a later argument changes its own setting alone");
  }
}

}  // namespace
}  // namespace cephlink

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The fuzz bytes become the whole command line; splitting and reading are checked on the same
  // arguments, the split first.
  const std::wstring line = cephlink::fuzz::Units(data, size);
  const std::vector<std::wstring> args = cephlink::SplitCommandLine(line);
  cephlink::CheckSplit(line, args);
  cephlink::CheckSettings(args);
  return 0;
}
