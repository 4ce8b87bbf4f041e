// The run log's first line of a run: what support needs to know before
// anything else, the program, the system, the user's rights, the temporary
// directory and the control's registration. Platform-neutral: no <windows.h>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/ControlRules.h"

namespace cephlink {

struct RunFacts {
  std::wstring version;                 // the program's, "1.11.1"
  int width = 0;                        // the program's, in bits
  std::optional<std::wstring> windows;  // "10.0.19045"; none when unknown
  std::optional<uint32_t> integrity;    // the token's mandatory label (its RID)
  std::optional<bool> elevated;
  std::optional<std::wstring> tempDirectory;  // none: the system gave none
  ControlRegistration control;
};

// The fields that follow the command line on the start line:
//   version=1.11.1 width=32 windows=10.0.19045 integrity=medium elevated=no
//   temp="C:\\Users\\anna\\AppData\\Local\\Temp\\" control="..." control_version=5.2.0.7
// Each value is a word, or a quoted text that the log's readers unquote.
[[nodiscard]] std::wstring RunFactsFields(const RunFacts& facts);

// "medium" for SECURITY_MANDATORY_MEDIUM_RID, "0x2500" for a level between
// the named ones.
[[nodiscard]] std::wstring IntegrityLevelName(uint32_t rid);

// "registered for 32-bit programs only (install the 32-bit cephlink)": the
// words for a control that a program of thisWidth bits cannot load.
[[nodiscard]] std::wstring OtherWidthOnlyText(int thisWidth);

// The run log's fields of the registration:
//   control="C:\\...\\CDRCeph.ocx" control_version=5.2.0.7
//   control="registered for 32-bit programs only (install the 32-bit cephlink)" control_path="..." control_version=...
//   control="not registered"
// control_version is "none" for a file without a version, "missing" for a
// file that is not there.
[[nodiscard]] std::wstring ControlRegistrationFields(const ControlRegistration& registration, int thisWidth);

// What the control's creation box adds to the error's text: why a program of
// this width cannot load the control, when the registration says so; else
// nothing.
[[nodiscard]] std::wstring ControlCreateNote(const ControlRegistration& registration, int thisWidth);

}  // namespace cephlink
