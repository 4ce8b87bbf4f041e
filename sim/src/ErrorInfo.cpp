/*
 * Turns a failure into a COM error object for the calling thread and, for automation calls, into
 * EXCEPINFO as well. Logging happens before the error object is set, and SystemText formats Win32
 * codes for descriptions.
 */
#include "ErrorInfo.h"

#include "CallLog.h"

#include "platform/Handles.h"

#include <wrl/client.h>

namespace cephsim {

// If the error object cannot be created, hr is still returned, with no error object set.
HRESULT SetError(HRESULT hr, REFIID iid, const wchar_t* source, const std::optional<std::wstring>& description) {
  if (!description || description->empty()) {
    SetErrorInfo(0, nullptr);
    return hr;
  }
  Microsoft::WRL::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.GetAddressOf()))) return hr;
  create->SetGUID(iid);
  create->SetSource(const_cast<LPOLESTR>(source));
  create->SetDescription(const_cast<LPOLESTR>(description->c_str()));
  Microsoft::WRL::ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
  return hr;
}

namespace {

void LogFailure(const std::wstring& what, const config::Failure& failure) {
  std::wstring line = L"fail " + what + L" " + HexCode(failure.hr);
  if (failure.description && !failure.description->empty()) line += L" " + *failure.description;
  Log(line);
}

}  // namespace

HRESULT ReportFailure(const std::wstring& what, const config::Failure& failure, REFIID iid, const wchar_t* source) {
  LogFailure(what, failure);
  return SetError(failure.hr, iid, source, failure.description);
}

// The BSTRs go into the caller's EXCEPINFO, which follows the automation convention for ownership.
// The configured hr travels in scode, while the call itself answers DISP_E_EXCEPTION.
HRESULT ReportDispatchFailure(const std::wstring& what, const config::Failure& failure, REFIID iid,
                              const wchar_t* source, EXCEPINFO* excep) {
  LogFailure(what, failure);
  SetError(failure.hr, iid, source, failure.description);
  if (excep) {
    *excep = EXCEPINFO{};
    excep->bstrSource = SysAllocString(source);
    if (failure.description && !failure.description->empty()) {
      excep->bstrDescription = SysAllocString(failure.description->c_str());
    }
    excep->scode = failure.hr;
  }
  return DISP_E_EXCEPTION;
}

// FormatMessageW allocates the buffer, which UniqueHlocal frees. If the lookup fails, the text
// becomes "error <n>". Trailing CR, LF and spaces are trimmed.
std::wstring SystemText(DWORD error) {
  cephlink::UniqueHlocal text;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<LPWSTR>(text.put()), 0, nullptr);
  std::wstring result =
      n && text ? std::wstring(static_cast<const wchar_t*>(text.get()), n) : L"error " + std::to_wstring(error);
  while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' ')) {
    result.pop_back();
  }
  return result;
}

}  // namespace cephsim
