// COM error information: how a failing member tells its caller why.
#pragma once

#include "Config.h"

#include <windows.h>
#include <oleauto.h>

#include <optional>
#include <string>

namespace cephsim {

// Sets the thread's error object to the description (or clears it when there
// is none, so that no stale text is picked up) and gives back hr.
HRESULT SetError(HRESULT hr, REFIID iid, const wchar_t* source, const std::optional<std::wstring>& description);

// Logs "fail <what> <code>[ <description>]" and sets the error object.
HRESULT ReportFailure(const std::wstring& what, const config::Failure& failure, REFIID iid, const wchar_t* source);

// Logs the failure and fills EXCEPINFO as an automation server does for a
// failing property: the call itself answers DISP_E_EXCEPTION.
HRESULT ReportDispatchFailure(const std::wstring& what, const config::Failure& failure, REFIID iid,
                              const wchar_t* source, EXCEPINFO* excep);

// The system's text for a Win32 error, without the trailing line break.
std::wstring SystemText(DWORD error);

}  // namespace cephsim
