// The facts of this run for the run log's first line, and the width note of
// the control's creation box.
#pragma once

#include <string>

#include "app/StartRules.h"

namespace cephlink {

// Reads them from the system: the version resource's numbers as the build
// set them, RtlGetVersion (GetVersionExW answers what the manifest admits),
// the process token, GetTempPathW and the control's registration.
[[nodiscard]] RunFacts ReadRunFacts() noexcept;

// The start line's fields (RunFactsFields) of ReadRunFacts.
[[nodiscard]] std::wstring DescribeRun() noexcept;

// ControlCreateNote for the registration as it stands now.
[[nodiscard]] std::wstring ControlCreateNote() noexcept;

}  // namespace cephlink
