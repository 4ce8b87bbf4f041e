// The trace hostsim prints: one line per event, UTF-8, written at once.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>

namespace hostsim {

// A text as a double-quoted trace field: \\ \" \r \n, \xHH below 32,
// \uXXXX for a lone surrogate, everything else as itself.
[[nodiscard]] std::wstring Quoted(std::wstring_view text);

[[nodiscard]] std::string ToUtf8(std::wstring_view text);

// "0x" and at least eight hex digits.
[[nodiscard]] std::wstring Hex8(unsigned long long value);

// Lines from several threads must not interleave, and none may follow EXIT,
// TIMEOUT or the end of hostsim.
class Output {
 public:
  Output() noexcept;
  void Line(std::wstring_view line);
  void Error(std::wstring_view message);  // to stderr, as "hostsim: ..."
  void Final(std::wstring_view line);     // the last line; later lines are dropped

 private:
  void Write(HANDLE handle, std::wstring_view line);

  std::mutex mutex_;
  HANDLE out_;
  HANDLE err_;
  bool closed_ = false;
};

}  // namespace hostsim
