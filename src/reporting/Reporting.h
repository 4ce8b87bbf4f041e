// Everything the program reports goes through here: the status display, the
// debug log, message boxes and the three messages to the host.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Widgets.h"
#include "reporting/HostLinkEnd.h"
#include "reporting/HostOutbox.h"
#include "reporting/ReportTexts.h"
#include "reporting/RunLog.h"
#include "reporting/Statuses.h"

namespace cephlink {

// A modal box with the caption "Information", an OK button and the
// exclamation icon; returns when the user has closed it. Its loop runs other
// messages meanwhile: input can arrive nested inside the caller.
void ShowInfoBox(std::wstring_view text);

// A modal question with the caption "Information", Yes (the default) and No;
// true for Yes. Like ShowInfoBox, input can arrive nested inside the caller.
[[nodiscard]] bool AskYesNo(std::wstring_view text);

// Tests put a recorder in place of the modal box; null restores the box.
using InfoBoxHook = std::function<void(std::wstring_view text)>;
void SetInfoBoxHook(InfoBoxHook hook);

// Writes a box's text to the run log; ShowInfoBox does it for its own boxes,
// the other boxes of the program (the general error display) call it.
void LogBoxShown(std::wstring_view text) noexcept;

// Where the host's messages go and the patient number they carry.
struct HostLink {
  HWND window = nullptr;  // null: no host
  int32_t patientNumber = 0;
};

class Reporter {
 public:
  struct Views {
    Panel& status;                     // the status display
    ListBox& log;                      // the debug log
    std::function<void()> showWindow;  // make the main window visible, in front
    RunLog* runLog = nullptr;          // null: the program's log
  };

  explicit Reporter(Views views);

  // Set once the command line has been read; no host until then. The first
  // call writes the start of the run to the run log: the command line as
  // received, then facts, the fields that say what ran where.
  void Connect(HostLink link, std::wstring_view facts = {});
  // The same, with the facts gathered by the run log (on its own thread, for
  // the program's log) once ReleaseFacts() is called: off the way to the
  // host's first status, and after the control's creation, which loads what
  // the facts read.
  void Connect(HostLink link, std::function<std::wstring()> facts);
  void ReleaseFacts() noexcept { runLog_.ReleaseFacts(); }

  void RegisterHostMessages();
  // Runs every pending message before it returns, so that the window
  // repaints during long work: a click or a close can arrive nested inside
  // the caller. One of the program's re-entrancy points.
  void SetStatus(const Status& status);
  // An error outside debug mode shows the window and a modal box, whose loop
  // runs other messages: input can arrive nested inside the caller, as in
  // SetStatus. Every other line returns at once.
  void LogMessage(std::wstring_view text, bool error);
  void NotifyNewImage(std::wstring_view path);
  void NotifyTransferred();

  // Debug mode: log lines go to the debug log, errors too instead of boxes.
  void EnableDebugLog() noexcept { debugMode_ = true; }

  // One line in the run log only, for events nothing else reports (the
  // control's creation and hosting).
  void Note(std::wstring_view event) noexcept;

  // The host link, for the end: it outlives the main window, which owns this
  // reporter, until the host has had its messages (FinishHostLink). Null
  // without a host.
  [[nodiscard]] std::unique_ptr<HostOutbox> DetachOutbox() noexcept { return std::move(outbox_); }

  // Registered message ids, 0 until registered.
  UINT MsgTransferred = 0;
  UINT MsgNewImage = 0;
  UINT MsgStatusChanged = 0;

 private:
  void SendToHost(UINT message, WPARAM wParam, LPARAM lParam, std::wstring what);

  Views views_;
  RunLog& runLog_;
  HostLink host_;
  std::unique_ptr<HostOutbox> outbox_;
  bool started_ = false;
  bool debugMode_ = false;
  std::wstring lastStatus_;
};

}  // namespace cephlink
