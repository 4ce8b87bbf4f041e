#include "platform/Error.h"

#include <oleauto.h>

#include "platform/TextRules.h"

namespace cephlink {

std::wstring SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer != nullptr) text = TrimErrorText(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = UnknownSystemErrorText(code);
  return text;
}

std::wstring ComErrorText(HRESULT hr) {
  IErrorInfo* info = nullptr;
  std::wstring description;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text != nullptr) {
      description.assign(text, SysStringLen(text));
      SysFreeString(text);
    }
    info->Release();
  }
  // The object's own words are shown as it wrote them.
  return description.empty() ? SystemErrorText(static_cast<DWORD>(hr)) : description;
}

void CheckCom(HRESULT hr) {
  if (FAILED(hr)) throw Error(ComErrorText(hr));
}

}  // namespace cephlink
