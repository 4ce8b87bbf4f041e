/*
 * Formats the run facts as the run log's space-separated key=value fields, and words the note that
 * the control is registered only for the other program width. An absent optional fact prints as
 * unknown or none rather than being left out, and paths pass through LogQuoted.
 */
#include "app/StartRules.h"

#include "reporting/ReportTexts.h"

namespace cephlink {

namespace {

// Any width other than 64 counts as 32-bit, so 32 gives 64 and 64 gives 32.
int OtherWidth(int thisWidth) {
  return thisWidth == 64 ? 32 : 64;
}

std::wstring YesNo(const std::optional<bool>& value) {
  return !value ? L"unknown" : *value ? L"yes" : L"no";
}

}  // namespace

std::wstring IntegrityLevelName(uint32_t rid) {
  // The levels of winnt.h's SECURITY_MANDATORY_*_RID.
  switch (rid) {
    case 0x0000:
      return L"untrusted";
    case 0x1000:
      return L"low";
    case 0x2000:
      return L"medium";
    case 0x2100:
      return L"medium-plus";
    case 0x3000:
      return L"high";
    case 0x4000:
      return L"system";
    case 0x5000:
      return L"protected";
    default:
      break;
  }
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex;
  // Unnamed levels print as lowercase hex, built from the lowest digit up, with no leading zeros
  // but at least one digit. For example, 0x1500 yields the digits 0, 0, 5, 1, each inserted at the
  // front, giving 0x1500.
  for (uint32_t rest = rid; rest != 0 || hex.empty(); rest >>= 4) hex.insert(hex.begin(), kDigits[rest & 0xF]);
  return L"0x" + hex;
}

std::wstring OtherWidthOnlyText(int thisWidth) {
  const std::wstring other = std::to_wstring(OtherWidth(thisWidth));
  return L"registered for " + other + L"-bit programs only (install the " + other + L"-bit cephlink)";
}

std::wstring ControlRegistrationFields(const ControlRegistration& registration, int thisWidth) {
  // A registered file that is absent reads missing; one found without version data reads none.
  const std::wstring version = !registration.fileFound ? L"missing"
                               : registration.version  ? FileVersionText(*registration.version)
                                                       : L"none";
  switch (registration.where) {
    case ControlRegistration::Where::ThisWidth:
      return L"control=" + LogQuoted(registration.path) + L" control_version=" + version;
    case ControlRegistration::Where::OtherWidthOnly:
      return L"control=" + LogQuoted(OtherWidthOnlyText(thisWidth)) + L" control_path=" + LogQuoted(registration.path) +
             L" control_version=" + version;
    case ControlRegistration::Where::Nowhere:
      break;
  }
  // Nowhere, and any value the switch does not list, ends here as not registered.
  return L"control=\"not registered\"";
}

std::wstring ControlCreateNote(const ControlRegistration& registration, int thisWidth) {
  // Only the other-width case gives a note, which starts with a semicolon; every other
  // registration gives an empty string.
  if (registration.where != ControlRegistration::Where::OtherWidthOnly) return {};
  return L"; the cephalostat control is " + OtherWidthOnlyText(thisWidth);
}

std::wstring RunFactsFields(const RunFacts& facts) {
  std::wstring text = L"version=" + facts.version + L" width=" + std::to_wstring(facts.width);
  text += L" windows=" + (facts.windows ? *facts.windows : std::wstring(L"unknown"));
  text += L" integrity=" + (facts.integrity ? IntegrityLevelName(*facts.integrity) : std::wstring(L"unknown"));
  text += L" elevated=" + YesNo(facts.elevated);
  text += L" temp=" + (facts.tempDirectory ? LogQuoted(*facts.tempDirectory) : std::wstring(L"none"));
  text += L" " + ControlRegistrationFields(facts.control, facts.width);
  return text;
}

}  // namespace cephlink
