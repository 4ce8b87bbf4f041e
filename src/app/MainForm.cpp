#include "app/MainForm.h"

#include "acquisition/KeepRules.h"
#include "acquisition/Safekeeping.h"
#include "acquisition/StoreRules.h"
#include "app/CrashHandler.h"
#include "app/Gesture.h"
#include "app/RunFacts.h"
#include "platform/Application.h"
#include "platform/Callback.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "reporting/StartTrace.h"

namespace cephlink {

// The status pumps and the boxes of work run nested input: the door stays
// shut while work is under way or once a close has been asked for, and a
// close asked for meanwhile goes when the work ends.
class TfrmVelkoraMain::Work {
 public:
  explicit Work(TfrmVelkoraMain& form) noexcept : form_(form), open_(!form.busy_ && form.phase_ == Phase::Open) {
    if (open_) form_.busy_ = true;
  }
  ~Work() {
    if (!open_) return;
    form_.busy_ = false;
    form_.CloseIfWaiting();
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  [[nodiscard]] explicit operator bool() const noexcept { return open_; }

 private:
  TfrmVelkoraMain& form_;
  const bool open_;
};

TfrmVelkoraMain::TfrmVelkoraMain() : report_(Reporter::Views{Panel1, ListBox1, [this] { ShowForError(); }}) {}

TfrmVelkoraMain::~TfrmVelkoraMain() {
  Application::Instance().SetModalEndHandler(nullptr);
  acq.reset();
  // The controls' windows go before the objects and the font they use.
  form_.reset();
}

void TfrmVelkoraMain::FormCreate() {
  // Nothing has run before: the door is open. A close during start-up waits
  // for its end, like one during a run.
  const Work startUp(*this);
  settings_.TwelveBitSetting.reset();
  settings_.FAutoacquire = false;
  settings_.PatientNumber = 0;
  settings_.HostWindow = 0;
  settings_.FDebugImage.clear();

  const ArgumentsResult read = ReadArguments(SplitCommandLine(GetCommandLineW()), settings_);
  // HWND values are 32 bits wide on every Windows, sign-extended in 64 bits.
  hostWindow_ = reinterpret_cast<HWND>(static_cast<LONG_PTR>(settings_.HostWindow));
  MarkStartStep(L"command line");
  // The facts of the start line are read on the log's thread once the
  // control is created (its file is then loaded and cheap to read), or
  // before a box, whose lines must not wait for them.
  struct FactsAtEnd {
    Reporter& report;
    ~FactsAtEnd() { report.ReleaseFacts(); }
  } factsAtEnd{report_};
  report_.Connect(HostLink{hostWindow_, settings_.PatientNumber}, std::function<std::wstring()>(&DescribeRun));
  MarkStartStep(L"run log's opening");
  if (read == ArgumentsResult::InvalidPatientNumber) {
    report_.ReleaseFacts();
    ShowInfoBox(ReportTexts::kInvalidParameter);
    return;
  }

  report_.RegisterHostMessages();
  MarkStartStep(L"message registration");
  Label2.SetCaption(L"Patientnr: " + std::to_wstring(settings_.PatientNumber));

  if (!DirectoryExists(settings_.OutputDirectory)) {
    report_.ReleaseFacts();
    ShowInfoBox(ReportTexts::kOutputDirectoryInvalid);
    settings_.OutputDirectory = GetTempDirectory();
  }

  PatientDirectory = PatientDirectoryOf(settings_.OutputDirectory, settings_.PatientNumber);
  (void)ForceDirectories(PatientDirectory);  // a failure shows when an image is stored
  Label1.SetCaption(L"Utkatalog: " + settings_.OutputDirectory);
  MarkStartStep(L"output directory");

  try {
    acq = std::make_unique<TCephCtrl>();
    // The C runtime the vendor's DLL brought ends the process its own way
    // unless it is adopted too.
    InstallCrashHandler();
    report_.Note(L"control created and hosted");
    if (settings_.TwelveBitSetting) acq->SetTwelveBitAcquisition(*settings_.TwelveBitSetting);
    MarkStartStep(L"control's creation and hosting");
    report_.ReleaseFacts();
    report_.SetStatus(Status::Idle);
    MarkStartStep(L"first status");
  } catch (const std::exception& error) {
    report_.ReleaseFacts();
    report_.SetStatus(Status::Error);
    report_.LogMessage(ReportTexts::kErrorInControlCreate + ErrorTextOf(error) + ControlCreateNote(), true);
  }
}

void TfrmVelkoraMain::Show() {
  if (ClosingOrClosed()) return;  // the close on its way ends the program
  // FormShow ran early when start-up's error report showed the window; its
  // click found the door shut, and the run follows start-up now instead of
  // nesting inside it.
  const bool shownEarly = showing_ != Showing::Hidden;
  EnsureFormShown();
  if (shownEarly && settings_.FAutoacquire) Button2.Click();
  Appear();
}

void TfrmVelkoraMain::EnsureFormShown() {
  if (showing_ != Showing::Hidden) return;
  showing_ = Showing::Prepared;
  FormShow();
}

void TfrmVelkoraMain::ShowForError() {
  EnsureFormShown();
  Appear();
  if (showing_ == Showing::OnScreen && IsWindowVisible(hwnd_)) {
    SetForegroundWindow(hwnd_);
    BringWindowToTop(hwnd_);
  }
}

void TfrmVelkoraMain::Appear() {
  if (showing_ == Showing::OnScreen || ClosingOrClosed() || !IsWindow(hwnd_)) return;
  showing_ = Showing::OnScreen;
  RECT window{};
  GetWindowRect(hwnd_, &window);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The tool tip only matters once the window can be seen, and its library
  // is left out of the time before the host's first status.
  AttachToolTips();
  Application::Instance().ShowTaskbarEntry();
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  UpdateWindow(hwnd_);
}

void TfrmVelkoraMain::FormShow() {
  FitClientArea(false);
  // What a program that died before storing its exposure left behind: after
  // the first status, which does not need it, and before this run's own.
  KeepLeftExposures(report_);
  MarkStartStep(L"search for left exposures");
  OfferKeptPictures();
  if (settings_.FAutoacquire) Button2.Click();
}

void TfrmVelkoraMain::OfferKeptPictures() {
  // Start-up ended before it knew the patient and the directory.
  if (PatientDirectory.empty()) return;
  std::vector<KeptPicture> kept = KeptPicturesOf(settings_.PatientNumber, report_);
  if (kept.empty()) return;
  const std::wstring count =
      std::to_wstring(kept.size()) + L" kept picture(s) of patient " + std::to_wstring(settings_.PatientNumber);
  if (!acq) {
    // Filing needs the control's scanner label.
    report_.Note(count + L" not offered: the cephalostat control is not available");
    return;
  }
  const Work filing(*this);
  if (!filing) return;  // a close is on its way
  Appear();
  std::vector<std::wstring> taken;
  for (const KeptPicture& picture : kept) taken.push_back(picture.Note().exportedAt);
  if (!AskYesNo(OfferQuestion(settings_.PatientNumber, taken))) {
    report_.Note(count + L" left kept, to be offered again");
    return;
  }
  FileKeptPictures(*this, kept);
}

void TfrmVelkoraMain::OnActivate() {
  if (!focus_.activated || focus_.left == nullptr || !IsChild(hwnd_, focus_.left)) {
    FocusFirstControl();
  } else {
    SetFocus(focus_.left);
  }
  focus_.activated = true;
}

void TfrmVelkoraMain::FocusFirstControl() {
  // The first control in tab order that is visible and takes the focus.
  HWND first = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
  if (first != nullptr) SetFocus(first);
}

void TfrmVelkoraMain::Button2Click() {
  const Work run(*this);
  if (!run) return;  // a click inside other work's message pump, or after a close
  RunAcquisition(*this);
}

StoreTarget TfrmVelkoraMain::Target() const {
  return StoreTarget{settings_.OutputDirectory, PatientDirectory, settings_.PatientNumber, settings_.DpiText,
                     settings_.ZoomText};
}

void TfrmVelkoraMain::Button2MouseDown(const MousePress& press) {
  if (IsDebugGesture(ShiftStateOf(press))) EnableDebugMode();
}

void TfrmVelkoraMain::Button4Click() {
  const Work dialog(*this);
  if (!dialog) return;  // a click inside other work's message pump, or after a close
  try {
    RequireControl(acq.get()).ShowPropertiesDialog();
  } catch (const std::exception& error) {
    report_.LogMessage(ReportTexts::kErrorInShowSettings + ErrorTextOf(error), true);
  }
}

void TfrmVelkoraMain::Button7Click() {
  // Exactly as the window's own close command.
  PostMessageW(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void TfrmVelkoraMain::EnableDebugMode() {
  report_.EnableDebugLog();
  ListBox1.SetVisible(true);
  FitClientArea(true);
}

void TfrmVelkoraMain::Enter(Phase next) noexcept {
  if (phase_ != Phase::Closed) phase_ = next;
}

void TfrmVelkoraMain::CloseIfWaiting() {
  if (phase_ == Phase::CloseWaiting && !busy_ && !Application::Instance().InModalBox()) {
    Enter(Phase::Closing);
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  }
}

void TfrmVelkoraMain::OnClose() {
  if (phase_ == Phase::Closed) return;
  if (busy_ || Application::Instance().InModalBox()) {
    // Start-up, a run or a dialog still uses the control, and an open box
    // has not been read yet: close afterwards.
    Enter(Phase::CloseWaiting);
    return;
  }
  Enter(Phase::Closed);
  FormClose();
  form_.reset();
}

void TfrmVelkoraMain::FormClose() {
  try {
    acq.reset();
  } catch (...) {
    // A failing release must not keep the host from hearing of the end.
  }
  FImage.Clear();
  // BringWindowToTop, made asynchronous: for another process's window it
  // becomes a message to that window's thread, and a hung host would hold
  // the program here for ever. Not activating: under Wine an activation
  // that reaches a host inside a modal loop stalls that loop for good.
  SetWindowPos(hostWindow_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  report_.NotifyTransferred();
}

LRESULT TfrmVelkoraMain::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (RouteToChild(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_SIZE:
      Layout();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        focus_.left = GetFocus();
        break;
      }
      OnActivate();
      return 0;
    case WM_SYSCOMMAND:
      // The program minimises to its taskbar entry, the application's window.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        Application::Instance().Minimize();
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      return SystemStaticColours(reinterpret_cast<HDC>(wParam));
    case WM_SYSCOLORCHANGE:
      OnSysColorChange();
      return 0;
    case WM_DPICHANGED:
      // Moved to a monitor of another scale, or the scale changed.
      OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace cephlink
