// Helpers shared by the Windows unit tests: scratch directories, raw file
// bytes, the simulator's settings file, the message-box recorder.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include "app/Pictures.h"
#include "device/CephCtrl.h"
#include "platform/Application.h"
#include "platform/Com.h"
#include "platform/Error.h"
#include "platform/Handles.h"
#include "reporting/Reporting.h"

namespace cephlink::test {

// A wide text as GoogleTest shows it (quoted, with escapes), for row messages.
inline std::string Show(std::wstring_view text) {
  return testing::PrintToString(std::wstring(text));
}

// Bytes as "5b 49 ..." so that a difference in a file's encoding is visible.
inline std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// What the system made of a font: its face and its characters' height (the
// cell less its internal leading), which is what a form's font height means.
struct FontFacts {
  std::wstring face;
  int characterHeight = 0;
};
inline FontFacts FactsOf(HFONT font) {
  const UniqueHdc dc(CreateCompatibleDC(nullptr));
  wchar_t face[LF_FACESIZE] = {};
  TEXTMETRICW metrics{};
  {
    const SelectedObject selected(dc.get(), font);
    GetTextFaceW(dc.get(), LF_FACESIZE, face);
    GetTextMetricsW(dc.get(), &metrics);
  }
  return {face, metrics.tmHeight - metrics.tmInternalLeading};
}

inline std::optional<std::string> ReadBytes(const std::wstring& path) {
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got != 0) bytes.append(buffer, got);
  return bytes;
}

inline bool WriteBytes(const std::wstring& path, std::string_view bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Content that tells two files apart and is not all zeros.
inline std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 23);
  }
  return bytes;
}

// Names in a directory ("." and ".." left out), sorted.
inline std::set<std::wstring> EntriesOf(const std::wstring& directory) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW data;
  const UniqueFind find(FindFirstFileW((directory + L"*").c_str(), &data));
  if (!find) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.insert(name);
  } while (FindNextFileW(find.get(), &data));
  return names;
}

inline std::string ShowNames(const std::set<std::wstring>& names) {
  std::string out = "{";
  for (const std::wstring& name : names) out += (out.size() > 1 ? ", " : "") + Show(name);
  return out + "}";
}

inline void RemoveTree(const std::wstring& directory) {
  WIN32_FIND_DATAW data;
  if (const UniqueFind find(FindFirstFileW((directory + L"*").c_str(), &data)); find) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + name;
      // Read-only entries would refuse deletion.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path + L"\\");
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(find.get(), &data));
  }
  RemoveDirectoryW(directory.c_str());
}

// A run log's lines, without their line ends.
inline std::vector<std::string> LogLines(const std::wstring& path) {
  std::vector<std::string> lines;
  const std::string text = ReadBytes(path).value_or("");
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

// A run-log line's event: what follows "date time pid=N pnr=N ".
inline std::string LogEvent(const std::string& line) {
  size_t at = 0;
  for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
  return at == std::string::npos ? line : line.substr(at + 1);
}

// The application's window, made once for the whole test program with the
// program's own title and icon.
inline void InitializeApplication() {
  Application& application = Application::Instance();
  if (application.handle() == nullptr) application.Initialize(L"cephlink tests", CreateApplicationIcon());
}

// A top-level window of the test's own class, for a host or a main window.
// The class stays registered from an earlier test with the same procedure.
inline HWND CreateTestWindow(const wchar_t* className, WNDPROC procedure, const wchar_t* title = L"host",
                             DWORD style = WS_OVERLAPPED, int width = 50, int height = 50, HWND owner = nullptr) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className;
  RegisterClassW(&wc);
  return CreateWindowW(className, title, style, 0, 0, width, height, owner, nullptr, wc.hInstance, nullptr);
}

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end. path() ends in a backslash.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    path_.assign(temp, length);
    if (path_.empty() || path_.back() != L'\\') path_ += L'\\';
    path_ += L"cephlink-wintest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L"-" +
             std::to_wstring(GetTickCount64()) + L"\\";
    if (!CreateDirectoryW(path_.c_str(), nullptr)) ADD_FAILURE() << "cannot create " << Show(path_);
  }
  ~ScratchDirectory() { RemoveTree(path_); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  [[nodiscard]] const std::wstring& path() const noexcept { return path_; }

 private:
  std::wstring path_;
};

// Records the texts of the information boxes instead of showing them.
class InfoBoxRecorder {
 public:
  InfoBoxRecorder() {
    SetInfoBoxHook([this](std::wstring_view text) { texts.emplace_back(text); });
  }
  ~InfoBoxRecorder() { SetInfoBoxHook(nullptr); }
  InfoBoxRecorder(const InfoBoxRecorder&) = delete;
  InfoBoxRecorder& operator=(const InfoBoxRecorder&) = delete;

  std::vector<std::wstring> texts;
};

// Writes the simulator's settings file and names it in CEPHSIM_CONFIG for
// the lifetime of the object. The simulator reads the file again at every
// lookup, so Write may change its behaviour between two calls.
class SimulatorSettings {
 public:
  explicit SimulatorSettings(const std::wstring& directory, std::wstring_view text = L"[Control]\r\n")
      : path_(directory + L"cephsim.ini") {
    Write(text);
    SetEnvironmentVariableW(L"CEPHSIM_CONFIG", path_.c_str());
  }
  ~SimulatorSettings() { SetEnvironmentVariableW(L"CEPHSIM_CONFIG", nullptr); }
  SimulatorSettings(const SimulatorSettings&) = delete;
  SimulatorSettings& operator=(const SimulatorSettings&) = delete;

  // UTF-16 with a byte-order mark, so descriptions may hold any character.
  void Write(std::wstring_view text) {
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    ASSERT_TRUE(WriteBytes(path_, bytes)) << Show(path_);
  }
  [[nodiscard]] const std::wstring& path() const noexcept { return path_; }

 private:
  std::wstring path_;
};

// The UTF-16LE bytes of a text, as a UTF-16 file holds them.
inline std::string Utf16Bytes(std::wstring_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The text in the ANSI code page, or nothing when a character does not come
// back unchanged (missing, or replaced by a look-alike).
inline std::optional<std::string> AnsiBytes(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  const int m = MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, nullptr, 0);
  std::wstring back(static_cast<std::size_t>(m), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, back.data(), m);
  if (back != text) return std::nullopt;
  return bytes;
}

// The simulated control registered in the prefix; null, with a failure
// that says why, when it cannot be created.
inline std::unique_ptr<TCephCtrl> CreateControl() {
  try {
    return std::make_unique<TCephCtrl>();
  } catch (const Error& error) {
    ADD_FAILURE() << "the simulated control could not be created (is cephsim.dll registered?): " << Show(error.text());
    return nullptr;
  }
}

}  // namespace cephlink::test
