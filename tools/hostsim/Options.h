// hostsim's command line: its own options, the actions, and the program's arguments.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace hostsim {

enum class ActionKind {
  Click,
  Close,
  SysCommandClose,
  AltS,
  Wait,
  WaitMessage,
  WaitBox,
  Sleep,
  Dump,
  Log,
  Status,
  Mouse,
  ScreenshotWait,
  WaitPanel,
  WaitGone,
  WaitFile,
  Kill,
  Windows,
  DestroyHost,
  Acc,
  Key,
  Focus,
  AppClose,
  AppSysCommandClose,
  Write,
  Ping,
};

enum class MouseButton { Left, Right, Middle };

struct ButtonPress {
  MouseButton button;
  bool doubleClick;  // a click first, then the press that is held
};

struct MouseGesture {
  std::vector<WORD> modifiers;       // virtual keys, pressed in this order
  std::vector<ButtonPress> presses;  // pressed in this order, released in reverse
  ULONG_PTR extraInfo = 0;           // pen or touch signature, 0 for a mouse
  std::wstring target;               // caption of the control, or #status / #log
};

struct Action {
  ActionKind kind;
  std::wstring text;      // as given, for the ACTION line
  std::wstring argument;  // caption, status text or message name
  DWORD milliseconds = 0;
  MouseGesture gesture;
  std::vector<WORD> keys;  // key: the modifiers in order, then the key
};

// A host behaviour at one message: TEXT is a status text or a message name.
struct AtMessage {
  std::wstring text;
  DWORD milliseconds = 0;
};

struct Options {
  std::wstring exe;  // empty: cephlink.exe beside hostsim.exe
  bool passHwnd = true;
  DWORD timeoutMs = 60000;
  std::vector<Action> actions;
  DWORD slowMs = 0;
  long hangAfter = -1;  // -1: never
  DWORD boxDelayMs = 200;
  int boxAnswer = 0;                  // the button a box with it gets (IDYES, IDNO); 0: OK, else Cancel, else the first
  std::vector<AtMessage> hangAt;      // the window thread stops for MS inside that handler
  std::vector<AtMessage> modalAt;     // a modal box for MS inside that handler
  std::vector<std::wstring> closeOn;  // status texts whose handler posts WM_CLOSE to the main window
  bool winEvents = false;
  struct Scan {
    std::wstring directory;
    DWORD holdMs = 0;
  };
  std::vector<Scan> scanners;  // a scanner's stand-in holds each new file there for MS
  struct Hold {
    std::wstring path;
    DWORD holdMs = 0;
  };
  std::vector<Hold> holds;
  std::vector<std::pair<std::wstring, std::wstring>>
      environment;  // set for the program  // files held without sharing from before the program starts
  // The last program argument is lengthened with its own last character
  // until the program's command line is this long; 0: as it is.
  size_t fillTo = 0;
  bool buttonHost = false;  // HWND= of a plain button of ours, not of the host window
  std::vector<std::wstring> programArgs;
  std::wstring rawTail;  // appended to the program's command line as it is
  bool help = false;
};

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(std::wstring message) : std::runtime_error("usage"), message_(std::move(message)) {}
  [[nodiscard]] const std::wstring& Message() const noexcept { return message_; }

 private:
  std::wstring message_;
};

// Throws UsageError.
[[nodiscard]] Options ParseOptions(int argc, wchar_t** argv);
[[nodiscard]] Action ParseAction(const std::wstring& text);

extern const wchar_t* const UsageText;

}  // namespace hostsim
