#include "Output.h"

#include <cstdio>

namespace hostsim {

namespace {

bool IsHigh(wchar_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(wchar_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

std::wstring Escape(const wchar_t* format, unsigned value) {
  wchar_t buffer[16];
  swprintf(buffer, 16, format, value);
  return buffer;
}

}  // namespace

std::wstring Quoted(std::wstring_view text) {
  std::wstring result = L"\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\\')
      result += L"\\\\";
    else if (c == L'"')
      result += L"\\\"";
    else if (c == L'\r')
      result += L"\\r";
    else if (c == L'\n')
      result += L"\\n";
    else if (c < 32)
      result += Escape(L"\\x%02X", c);
    else if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
      result += c;
      result += text[++i];
    } else if (IsHigh(c) || IsLow(c))
      // A lone surrogate has no UTF-8 form; show it rather than lose it.
      result += Escape(L"\\u%04X", c);
    else
      result += c;
  }
  result += L'"';
  return result;
}

std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring Hex8(unsigned long long value) {
  wchar_t buffer[24];
  swprintf(buffer, 24, L"0x%08llX", value);
  return buffer;
}

Output::Output() noexcept : out_(GetStdHandle(STD_OUTPUT_HANDLE)), err_(GetStdHandle(STD_ERROR_HANDLE)) {
  // Only matters when the trace goes to a console; a file gets the bytes as they are.
  SetConsoleOutputCP(CP_UTF8);
}

void Output::Write(HANDLE handle, std::wstring_view line) {
  std::string bytes = ToUtf8(line);
  bytes += '\n';
  DWORD written = 0;
  // Unbuffered on purpose: a test reads the file while hostsim still runs,
  // and a killed hostsim must not lose what it saw.
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void Output::Line(std::wstring_view line) {
  std::lock_guard lock(mutex_);
  if (!closed_) Write(out_, line);
}

void Output::Error(std::wstring_view message) {
  std::lock_guard lock(mutex_);
  Write(err_, std::wstring(L"hostsim: ").append(message));
}

void Output::Final(std::wstring_view line) {
  std::lock_guard lock(mutex_);
  if (!closed_) Write(out_, line);
  closed_ = true;
}

}  // namespace hostsim
