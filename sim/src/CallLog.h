// The call log named by CEPHSIM_LOG: one UTF-8 line per event, so a test can
// see what the program told the simulated components and in which order.
#pragma once

#include <windows.h>

#include <string>

namespace cephsim {

// Appends one line; the file is opened and closed for each line so that
// several processes can share one log. Silently does nothing without a log.
void Log(const std::wstring& line);

// "0x80004005": the form HRESULTs take in the log and in texts.
std::wstring HexCode(HRESULT hr);

}  // namespace cephsim
