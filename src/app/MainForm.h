// The main window: owner of the launch settings, the controls, the control
// object and every run, and home of the window's event handlers.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "acquisition/Acquisition.h"
#include "app/CommandLine.h"
#include "app/Version.h"
#include "device/CephCtrl.h"
#include "platform/Handles.h"
#include "platform/Widgets.h"
#include "reporting/Reporting.h"

namespace cephlink {

inline constexpr wchar_t kApplicationTitle[] = CEPHLINK_TITLE_WTEXT;
inline constexpr wchar_t kMainWindowCaption[] = L"Molvena Sirona Kefalostatkoppling version " CEPHLINK_VERSION_WTEXT;

class TfrmVelkoraMain final : public WindowObject, private RunOwner {
 public:
  TfrmVelkoraMain();
  ~TfrmVelkoraMain();
  TfrmVelkoraMain(const TfrmVelkoraMain&) = delete;
  TfrmVelkoraMain& operator=(const TfrmVelkoraMain&) = delete;

  // Creates the hidden window with every control of the layout. Throws Error.
  void CreateWindowAndControls();
  // The start-up sequence; a close asked for meanwhile waits for its end.
  void FormCreate();
  // Makes the window visible once start-up is over: FormShow first (the
  // automatic acquisition), then centred, shown, activated. Nothing of it
  // happens when a close was asked for during start-up.
  void Show();
  // The host's messages still on their way once the window is gone.
  [[nodiscard]] std::unique_ptr<HostOutbox> DetachHostLink() noexcept { return report_.DetachOutbox(); }

 private:
  // Event handlers.
  void FormShow();
  // Pictures of this patient that an earlier run kept: asked once, over the
  // window, and filed on Yes.
  void OfferKeptPictures();
  void FormClose();
  void Button2Click();
  void Button2MouseDown(const MousePress& press);
  void Button4Click();
  void Button7Click();
  void EnableDebugMode();

  // What a run has of the window.
  [[nodiscard]] TCephCtrl* Device() override { return acq.get(); }
  [[nodiscard]] PictureHolder& ImageHolder() override { return FImage; }
  [[nodiscard]] Reporter& Report() override { return report_; }
  [[nodiscard]] HWND ParentWindow() const override { return hwnd_; }
  [[nodiscard]] const std::wstring& DebugImage() const override { return settings_.FDebugImage; }
  [[nodiscard]] StoreTarget Target() const override;

  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The layout and the display scale (MainFormLayout.cpp).
  // Places the panels and the log in the client area.
  void Layout();
  // Places the controls inside the panels.
  void PlaceControls();
  // The client area for the panels, and the debug log below them withLog.
  void FitClientArea(bool withLog);
  void SetClientSize(int width, int height);
  // Once the window can be seen: its library is left out of the time before
  // the host's first status.
  void AttachToolTips();
  // Lays the window out anew at the monitor's dpi, in the system's rectangle.
  void OnDpiChanged(int dpi, const RECT& suggested);
  void OnSysColorChange();

  void FocusFirstControl();
  void OnActivate();
  void OnClose();

  // The one way to make sure that FormShow has run; it runs once, before the
  // window first appears.
  void EnsureFormShown();
  // Puts the window on the screen (centred, shown, activated), once.
  void Appear();
  // What LogMessage asks before an error box: the window visible and in front.
  void ShowForError();

  // Where the window is in its life; it changes in Enter alone, and nothing
  // follows Closed. A close that comes while work or one of our boxes is
  // under way waits for its end (CloseWaiting), then goes as a WM_CLOSE of
  // our own (Closing). A close that comes inside a box waits anew.
  enum class Phase { Open, CloseWaiting, Closing, Closed };
  void Enter(Phase next) noexcept;
  // At the end of work or of the last box: a waiting close goes now.
  void CloseIfWaiting();
  [[nodiscard]] bool ClosingOrClosed() const noexcept { return phase_ == Phase::Closing || phase_ == Phase::Closed; }

  // The window's dpi over the layout's; changed at creation and in
  // OnDpiChanged alone.
  Scale scale_;
  // The form's font outlives every control that shows it.
  UniqueFont font_;

  // Two kinds of names: the original program's (its controls as in the
  // form designer, acq, PatientDirectory, the F-prefixed fields and the
  // handlers), and ours, which end in an underscore.

  // Controls, named as in the form designer.
  Panel Panel3;
  BitBtn Button2;
  Button Button4;
  Panel Panel1;
  ListBox ListBox1;
  Panel Panel2;
  Label Label1;
  Label Label2;
  BitBtn Button7;

  // The command line's values, the window's FAutoacquire and FDebugImage
  // among them: their one copy.
  LaunchSettings settings_;
  std::wstring PatientDirectory;
  // The control, absent when its creation failed or start-up ended early.
  std::unique_ptr<TCephCtrl> acq;
  PictureHolder FImage;
  Reporter report_;

  // The one door to work: start-up, a run, the settings dialog.
  class Work;
  Phase phase_ = Phase::Open;
  bool busy_ = false;  // work under way; changed by Work alone

  // How far the window has been shown.
  enum class Showing { Hidden, Prepared, OnScreen };  // Prepared: FormShow has run
  Showing showing_ = Showing::Hidden;

  // Where the keyboard focus goes when the window is activated: the first
  // control in tab order the first time, then back where the user left it.
  struct FocusReturn {
    HWND left = nullptr;
    bool activated = false;
  };
  FocusReturn focus_;

  UniqueWindow form_;
  HWND hostWindow_ = nullptr;
};

}  // namespace cephlink
