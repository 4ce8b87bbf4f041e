/*
 * Composes every error text the program shows: FormatMessage's text for a code, a COM object's
 * description from the thread's error information or from an EXCEPINFO, and the text of any caught
 * exception. What failed and the words for why are joined by FailureText, and the code's own text
 * is the fallback when nothing better is found.
 */
#include "platform/Error.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <new>
#include <string>

#include "platform/Handles.h"

#include "platform/TextRules.h"

namespace cephlink {

std::wstring SystemErrorText(DWORD code) {
  UniqueHlocal buffer;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  std::wstring text;
  // The buffer is allocated by FormatMessage and freed by UniqueHlocal; a length of 0 means the
  // system has no text.
  if (length != 0 && buffer) text = TrimErrorText(std::wstring_view(static_cast<const wchar_t*>(buffer.get()), length));
  // Also covers text that trimming left empty.
  if (text.empty()) text = UnknownSystemErrorText(code);
  return text;
}

std::wstring ComErrorText(HRESULT hr) {
  Microsoft::WRL::ComPtr<IErrorInfo> info;
  std::wstring description;
  // S_FALSE means there is no error information. Reading it also clears it from the thread.
  if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
    UniqueBstr text;
    if (SUCCEEDED(info->GetDescription(text.put())) && text) description.assign(text.get(), SysStringLen(text.get()));
  }
  // The object's own words are shown as it wrote them.
  return description.empty() ? SystemErrorText(static_cast<DWORD>(hr)) : description;
}

void CheckCom(HRESULT hr) {
  if (FAILED(hr)) throw ComFailure({}, hr);
}

Error SystemFailure(std::wstring_view what, DWORD code) {
  // A call that failed without saying why: the system's text for 0 would
  // claim success.
  if (code == ERROR_SUCCESS) return Error(what.empty() ? UnknownSystemErrorText(code) : std::wstring(what));
  return Error(FailureText(what, SystemErrorText(code)));
}

Error ComFailure(std::wstring_view what, HRESULT hr) {
  return Error(FailureText(what, ComErrorText(hr)));
}

Error ComFailure(std::wstring_view what, HRESULT hr, EXCEPINFO& info) {
  // Only DISP_E_EXCEPTION means the object filled the EXCEPINFO.
  if (hr != DISP_E_EXCEPTION) return ComFailure(what, hr);
  // Some objects fill the strings only when asked, through this function.
  if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
  // The EXCEPINFO's strings are ours to free, whatever is read of them.
  const UniqueBstr source(info.bstrSource), description(info.bstrDescription), help(info.bstrHelpFile);
  if (description && SysStringLen(description.get()) != 0)
    return Error(FailureText(what, std::wstring_view(description.get(), SysStringLen(description.get()))));
  // scode takes precedence over wCode. With scode 0 and wCode 0, hr itself is described.
  const HRESULT code = info.scode != 0 ? info.scode : static_cast<HRESULT>(info.wCode);
  return ComFailure(what, code != 0 ? code : hr);
}

std::wstring ErrorTextOf(const std::exception& error) {
  // Our own texts are returned as they stand.
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->text();
  // The system's words, not the library's "std::bad_alloc".
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return SystemErrorText(static_cast<DWORD>(E_OUTOFMEMORY));
  // Each char is widened to one wchar_t, which is right for ASCII.
  const char* what = error.what();
  return std::wstring(what, what + std::char_traits<char>::length(what));
}

}  // namespace cephlink
