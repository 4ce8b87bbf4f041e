// The program's one error type and the place where error texts are composed.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <exception>
#include <string>
#include <string_view>

namespace cephlink {

// A failure carrying the text the user is shown. Caught at the edges that
// report it (the run, the settings command, the control's creation); never
// crosses a window procedure or a COM callback.
class Error : public std::exception {
 public:
  explicit Error(std::wstring text) : text_(std::move(text)) {}
  [[nodiscard]] const std::wstring& text() const noexcept { return text_; }
  [[nodiscard]] const char* what() const noexcept override { return "cephlink::Error"; }

 private:
  std::wstring text_;
};

// The system's message text for a Win32 error or an HRESULT, trimmed of its
// trailing line breaks, blanks and full stops; the code itself when the
// system has no text (Wine lacks several COM texts).
[[nodiscard]] std::wstring SystemErrorText(DWORD code);

// After a failed COM call: the failing object's own description from the
// thread's error information, else the system's text for the code.
[[nodiscard]] std::wstring ComErrorText(HRESULT hr);

// Throws Error(ComErrorText(hr)) for a failure code.
void CheckCom(HRESULT hr);

// The one way a failure is composed: what failed, then the system's words
// for a Win32 code (SystemFailure) or the object's or system's words for an
// HRESULT (ComFailure). See FailureText. A Win32 code of 0 (the call set no
// error) gives what failed alone.
[[nodiscard]] Error SystemFailure(std::wstring_view what, DWORD code);
[[nodiscard]] Error ComFailure(std::wstring_view what, HRESULT hr);
// After a failed IDispatch::Invoke, whose object speaks through the
// EXCEPINFO: its description, else the words for its code, else those for
// hr. Frees the EXCEPINFO's strings.
[[nodiscard]] Error ComFailure(std::wstring_view what, HRESULT hr, EXCEPINFO& info);

// The text of whatever was caught: ours as it stands, the system's text for
// E_OUTOFMEMORY for std::bad_alloc, another library's what() widened (it is
// ASCII in the standard library's own exceptions).
[[nodiscard]] std::wstring ErrorTextOf(const std::exception& error);

}  // namespace cephlink
