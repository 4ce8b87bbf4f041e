// Everything the program reports goes through here: the status display, the
// debug log, message boxes and the three messages to the host.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Widgets.h"
#include "reporting/ReportTexts.h"

namespace cephlink {

// A modal box with the caption "Information", an OK button and the
// exclamation icon; returns when the user has closed it.
void ShowInfoBox(std::wstring_view text);

// Tests put a recorder in place of the modal box; null restores the box.
using InfoBoxHook = std::function<void(std::wstring_view text)>;
void SetInfoBoxHook(InfoBoxHook hook);

// How long one message may wait for the host. A host that is merely slow gets
// its messages (one already being handled always completes); a host whose
// window has not taken a message for this long loses that one message instead
// of freezing the program for ever.
inline constexpr UINT kHostSendTimeoutMs = 10000;

// Where the host's messages go and the patient number they carry.
struct HostLink {
  HWND window = nullptr;  // null: no host
  int32_t patientNumber = 0;
};

class Reporter {
 public:
  struct Views {
    Panel& status;                      // the status display
    ListBox& log;                       // the debug log
    std::function<void()> showWindow;   // make the main window visible, in front
  };

  explicit Reporter(Views views) : views_(std::move(views)) {}

  // Set once the command line has been read; no host until then.
  void Connect(HostLink link) noexcept { host_ = link; }

  void RegisterHostMessages();
  void SetStatus(Colour background, Colour textColour, std::wstring_view text);
  void LogMessage(std::wstring_view text, bool error);
  void NotifyNewImage(std::wstring_view path);
  void NotifyTransferred();

  // Debug mode: log lines go to the debug log, errors too instead of boxes.
  void EnableDebugLog() noexcept { debugMode_ = true; }

  // Registered message ids, 0 until registered.
  UINT MsgTransferred = 0;
  UINT MsgNewImage = 0;
  UINT MsgStatusChanged = 0;

 private:
  void SendToHost(UINT message, WPARAM wParam, LPARAM lParam) const;

  Views views_;
  HostLink host_;
  bool debugMode_ = false;
  std::wstring lastStatus_;
};

}  // namespace cephlink
