/*
 * Gathers this run's facts from the system and turns them into the run log's start fields or the
 * control-creation note. ReadRunFacts fills one RunFacts step by step, and each reader leaves its
 * field unset when a system call fails. DescribeRun and ControlCreateNote wrap the formatting in
 * StartRules.cpp so that neither throws; on failure they return an empty string.
 */
#include "app/RunFacts.h"

#include <windows.h>

#include <vector>

#include "app/Version.h"
#include "device/CephCtrl.h"
#include "device/ControlRegistration.h"
#include "platform/Files.h"
#include "platform/Handles.h"

namespace cephlink {

namespace {

// Finds RtlGetVersion in ntdll at run time. A missing module or entry point, or a nonzero status,
// gives no version; otherwise it returns major.minor.build joined by dots.
std::optional<std::wstring> WindowsVersion() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto getVersion =
      ntdll != nullptr ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                       : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (getVersion == nullptr || getVersion(&info) != 0) return std::nullopt;
  return std::to_wstring(info.dwMajorVersion) + L"." + std::to_wstring(info.dwMinorVersion) + L"." +
         std::to_wstring(info.dwBuildNumber);
}

void ReadToken(RunFacts& facts) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
  const UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
    facts.elevated = elevation.TokenIsElevated != 0;
  }
  // The integrity query runs twice: first with no buffer, only to learn the size. A size of zero
  // leaves integrity unset.
  size = 0;
  GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
  if (size == 0) return;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size)) return;
  const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
  const PSID sid = label->Label.Sid;
  if (sid == nullptr || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0) return;
  // The integrity level is the label SID's last sub-authority.
  facts.integrity = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
}

}  // namespace

RunFacts ReadRunFacts() noexcept {
  RunFacts facts;
  try {
    facts.version = CEPHLINK_VERSION_WTEXT;
    facts.width = kProgramWidth;
    facts.windows = WindowsVersion();
    ReadToken(facts);
    // Only this read is caught on its own, so a failing temp lookup still lets the control
    // registration be read.
    try {
      facts.tempDirectory = GetTempDirectory();
    } catch (const std::exception&) {
      // Said where it matters: start-up's box.
    }
    facts.control = FindControlRegistration(CLSID_CephCtrl);
  } catch (...) {
    // Out of memory: the line says less, the run goes on.
  }
  // If anything threw, the fields read before it are kept and the rest stay at their defaults.
  return facts;
}

std::wstring DescribeRun() noexcept {
  try {
    return RunFactsFields(ReadRunFacts());
  } catch (...) {
    return {};
  }
}

std::wstring ControlCreateNote() noexcept {
  try {
    return ControlCreateNote(FindControlRegistration(CLSID_CephCtrl), kProgramWidth);
  } catch (...) {
    return {};
  }
}

}  // namespace cephlink
