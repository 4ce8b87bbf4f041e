#include "app/MainForm.h"

#include "acquisition/ImageStore.h"
#include "acquisition/Safekeeping.h"
#include "acquisition/StoreRules.h"
#include "app/Gesture.h"
#include "app/Pictures.h"
#include "platform/Application.h"
#include "platform/Callback.h"
#include "platform/Error.h"
#include "platform/Files.h"

namespace cephlink {

TfrmVelkoraMain* frmVelkoraMain = nullptr;

namespace {

constexpr wchar_t kFormClass[] = L"TfrmVelkoraMain";
constexpr int kClientWidth = 480;
constexpr int kLaidOutHeight = 112;
constexpr int kPanel3Height = 64;
constexpr int kPanel2Height = 37;
constexpr int kDebugLogHeight = 300;

}  // namespace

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

TfrmVelkoraMain::TfrmVelkoraMain() : report(Reporter::Views{Panel1, ListBox1, [this] { ShowForError(); }}) {}

TfrmVelkoraMain::~TfrmVelkoraMain() {
  Application::Instance().SetModalEndHandler(nullptr);
  acq.reset();
  // The controls' windows go before the objects and the font they use.
  form_.reset();
}

void TfrmVelkoraMain::CreateWindowAndControls() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WindowObject::Procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.hIcon = Application::Instance().Icon();
  wc.hIconSm = Application::Instance().Icon();
  wc.lpszClassName = kFormClass;
  RegisterOwnClass(wc);

  // Fixed single frame: no sizing border, no maximise box.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_CONTROLPARENT;
  RECT frame{0, 0, kClientWidth, kLaidOutHeight};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  form_.reset(CreateOwn(kFormClass, style, exStyle,
                        {.parent = Application::Instance().handle(),
                         .left = CW_USEDEFAULT,
                         .top = CW_USEDEFAULT,
                         .width = frame.right - frame.left,
                         .height = frame.bottom - frame.top,
                         .text = kMainWindowCaption}));
  font_ = CreateFormFont();
  const HFONT font = font_.get();
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  // Creation order is the tab order: the log, the bottom panel, the top one.
  ListBox1.Create({.parent = hwnd_,
                   .left = 0,
                   .top = kPanel3Height,
                   .width = kClientWidth,
                   .height = kLaidOutHeight - kPanel3Height - kPanel2Height,
                   .font = font},
                  13);
  Panel2.Create({.parent = hwnd_,
                 .left = 0,
                 .top = kLaidOutHeight - kPanel2Height,
                 .width = kClientWidth,
                 .height = kPanel2Height,
                 .font = font},
                Bevel::Raised);
  Button7.Create({.parent = Panel2.handle(),
                  .left = 404,
                  .top = 1,
                  .width = 75,
                  .height = 35,
                  .text = L"&St\u00e4ng",
                  .font = font},
                 CreateCloseGlyph(), GlyphSide::Left);
  Label1.Create(
      {.parent = Panel2.handle(), .left = 8, .top = 4, .height = 13, .text = L"Aktuell utdatakatalog:", .font = font});
  Label2.Create(
      {.parent = Panel2.handle(), .left = 8, .top = 21, .height = 13, .text = L"Current patientnr:", .font = font});
  Panel3.Create({.parent = hwnd_, .left = 0, .top = 0, .width = kClientWidth, .height = kPanel3Height, .font = font},
                Bevel::Raised);
  Button4.Create({.parent = Panel3.handle(),
                  .left = 151,
                  .top = 20,
                  .width = 91,
                  .height = 25,
                  .text = L"Inst\u00e4llningar...",
                  .font = font});
  Button2.Create(
      {.parent = Panel3.handle(), .left = 8, .top = 7, .width = 137, .height = 51, .text = L"Ta bild", .font = font},
      CreateTakePictureGlyph(), GlyphSide::Right);
  Panel1.Create({.parent = Panel3.handle(), .left = 248, .top = 7, .width = 209, .height = 51, .font = font},
                Bevel::Raised, Bevel::Lowered, PanelRole::Text);
  FImage.Create(hwnd_);

  Button2.onClick = [this] { Button2Click(); };
  Button2.onMouseDown = [this](const MousePress& press) { Button2MouseDown(press); };
  Button4.onClick = [this] { Button4Click(); };
  Button7.onClick = [this] { Button7Click(); };
  Application::Instance().SetMainWindow(hwnd_);
  Application::Instance().SetModalEndHandler([this] { CloseIfWaiting(); });
}

void TfrmVelkoraMain::FormCreate() {
  // Nothing has run before: the door is open. A close during start-up waits
  // for its end, like one during a run.
  const Work startUp(*this);
  settings.TwelveBitSetting.reset();
  settings.FAutoacquire = false;
  settings.PatientNumber = 0;
  settings.HostWindow = 0;
  settings.FDebugImage.clear();

  const ArgumentsResult read = ReadArguments(SplitCommandLine(GetCommandLineW()), settings);
  // HWND values are 32 bits wide on every Windows, sign-extended in 64 bits.
  hostWindow_ = reinterpret_cast<HWND>(static_cast<LONG_PTR>(settings.HostWindow));
  report.Connect(HostLink{hostWindow_, settings.PatientNumber});
  // An exposure that a program which died before storing it left behind.
  KeepLeftExposures(report);
  if (read == ArgumentsResult::InvalidPatientNumber) {
    ShowInfoBox(ReportTexts::kInvalidParameter);
    return;
  }

  report.RegisterHostMessages();
  Label2.SetCaption(L"Patientnr: " + std::to_wstring(settings.PatientNumber));

  if (!DirectoryExists(settings.OutputDirectory)) {
    ShowInfoBox(ReportTexts::kOutputDirectoryInvalid);
    settings.OutputDirectory = GetTempDirectory();
  }

  PatientDirectory = PatientDirectoryOf(settings.OutputDirectory, settings.PatientNumber);
  (void)ForceDirectories(PatientDirectory);  // a failure shows when an image is stored
  Label1.SetCaption(L"Utkatalog: " + settings.OutputDirectory);

  try {
    acq = std::make_unique<TCephCtrl>();
    report.Note(L"control created and hosted");
    if (settings.TwelveBitSetting) acq->SetTwelveBitAcquisition(*settings.TwelveBitSetting);
    report.SetStatus(kGreen, kWhite, L"Idle");
  } catch (const std::exception& error) {
    report.SetStatus(kRed, kWhite, L"Error");
    report.LogMessage(ReportTexts::kErrorInControlCreate + ErrorTextOf(error), true);
  }
}

void TfrmVelkoraMain::Show() {
  if (Closing()) return;  // the close on its way ends the program
  // FormShow ran early when start-up's error report showed the window; its
  // click found the door shut, and the run follows start-up now instead of
  // nesting inside it.
  const bool shownEarly = showing_ != Showing::Hidden;
  EnsureFormShown();
  if (shownEarly && settings.FAutoacquire) Button2.Click();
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
  if (showing_ == Showing::OnScreen || Closing() || !IsWindow(hwnd_)) return;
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
  AttachToolTip(hwnd_, Button7, L"St\u00e4nger r\u00f6ntgenkopplingsprogrammet");
  Application::Instance().ShowTaskbarEntry();
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  UpdateWindow(hwnd_);
}

void TfrmVelkoraMain::FormShow() {
  SetClientHeight(kPanel2Height + kPanel3Height);
  if (settings.FAutoacquire) Button2.Click();
}

void TfrmVelkoraMain::SetClientHeight(int height) {
  RECT frame{0, 0, kClientWidth, height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)));
  SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmVelkoraMain::Layout() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int width = client.right;
  const int height = client.bottom;
  Panel3.SetBounds(0, 0, width, kPanel3Height);
  Panel2.SetBounds(0, height - kPanel2Height, width, kPanel2Height);
  const int logHeight = height - kPanel3Height - kPanel2Height;
  ListBox1.SetBounds(0, kPanel3Height, width, logHeight > 0 ? logHeight : 0);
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
  return StoreTarget{settings.OutputDirectory, PatientDirectory, settings.PatientNumber, settings.DpiText,
                     settings.ZoomText};
}

bool TfrmVelkoraMain::StoreExport(const std::wstring& source, bool deleteSource, std::wstring& storedPath,
                                  std::wstring& failure) {
  // A close during the run waits for it; nothing is filed after the shutdown.
  if (phase_ == Phase::Closed) return false;
  return StoreImage(Target(), acq.get(), source, deleteSource, storedPath, &failure);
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
    report.LogMessage(ReportTexts::kErrorInShowSettings + ErrorTextOf(error), true);
  }
}

void TfrmVelkoraMain::Button7Click() {
  // Exactly as the window's own close command.
  PostMessageW(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void TfrmVelkoraMain::EnableDebugMode() {
  report.EnableDebugLog();
  ListBox1.SetVisible(true);
  SetClientHeight(kPanel2Height + kPanel3Height + kDebugLogHeight);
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
  report.NotifyTransferred();
}

void TfrmVelkoraMain::OnSysColorChange() {
  // Top-level windows alone hear of it; the children and the glyphs, drawn
  // on the button face, follow.
  for (HWND child = GetWindow(hwnd_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    SendMessageW(child, WM_SYSCOLORCHANGE, 0, 0);
  }
  Button2.SetGlyph(CreateTakePictureGlyph());
  Button7.SetGlyph(CreateCloseGlyph());
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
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
