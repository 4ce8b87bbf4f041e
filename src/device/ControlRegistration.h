// Where the vendor's control is registered, read from the registry as COM
// reads it, for support's view of a run.
#pragma once

#include <windows.h>

#include "device/ControlRules.h"

namespace cephlink {

// This program's width in bits: COM loads an in-process server only into a
// program of the server's own width.
inline constexpr int kProgramWidth = static_cast<int>(sizeof(void*) * 8);

// The class's InprocServer32 in this program's registry view, else in the
// other width's view, with the server file's version. Reads the registry and
// the file's resources only: nothing of the server runs.
[[nodiscard]] ControlRegistration FindControlRegistration(REFCLSID clsid) noexcept;

}  // namespace cephlink
