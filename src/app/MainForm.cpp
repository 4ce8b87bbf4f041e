#include "app/MainForm.h"

#include <initializer_list>
#include <utility>

#include "acquisition/KeepRules.h"
#include "acquisition/Safekeeping.h"
#include "acquisition/StoreRules.h"
#include "app/CrashHandler.h"
#include "app/Gesture.h"
#include "app/Pictures.h"
#include "app/RunFacts.h"
#include "platform/Application.h"
#include "platform/Callback.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "reporting/StartTrace.h"

namespace cephlink {

TfrmVelkoraMain* frmVelkoraMain = nullptr;

namespace {

constexpr wchar_t kFormClass[] = L"TfrmVelkoraMain";

// The layout in pixels at 96 dpi; the window shows it at its own dpi.
constexpr int kClientWidth = 480;
constexpr int kLaidOutHeight = 112;
constexpr int kPanel3Height = 64;
constexpr int kPanel2Height = 37;
constexpr int kDebugLogHeight = 300;
constexpr int kLogItemHeight = 13;
constexpr int kLabelHeight = 13;

// Where a control sits in its parent's client area.
struct Where {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};
constexpr Where kButton7{404, 1, 75, 35};
constexpr Where kLabel1{8, 4, 0, kLabelHeight};  // as wide as its text
constexpr Where kLabel2{8, 21, 0, kLabelHeight};
constexpr Where kButton4{151, 20, 91, 25};
constexpr Where kButton2{8, 7, 137, 51};
constexpr Where kPanel1{248, 7, 209, 51};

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
  // The dpi of the monitor the window was made on.
  scale_ = Scale(WindowDpi(hwnd_));
  const Scale& s = scale_;
  SetClientSize(s(kClientWidth), s(kLaidOutHeight));
  font_ = CreateFormFont(s);
  const HFONT font = font_.get();
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  const auto on = [&](HWND parent, std::wstring_view text = {}) {
    return CreateArgs{.parent = parent, .text = text, .font = font, .scale = s};
  };

  // Creation order is the tab order: the log, the bottom panel, the top one.
  ListBox1.Create(on(hwnd_), s(kLogItemHeight));
  Panel2.Create(on(hwnd_), Bevel::Raised);
  Button7.Create(on(Panel2.handle(), L"&St\u00e4ng"), CreateCloseGlyph(s), GlyphSide::Left);
  Label1.Create(on(Panel2.handle(), L"Aktuell utdatakatalog:"));
  Label2.Create(on(Panel2.handle(), L"Current patientnr:"));
  Panel3.Create(on(hwnd_), Bevel::Raised);
  Button4.Create(on(Panel3.handle(), L"Inst\u00e4llningar..."));
  Button2.Create(on(Panel3.handle(), L"Ta bild"), CreateTakePictureGlyph(s), GlyphSide::Right);
  Panel1.Create(on(Panel3.handle()), Bevel::Raised, Bevel::Lowered, PanelRole::Text);
  FImage.Create(hwnd_);
  PlaceControls();
  Layout();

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
  MarkStartStep(L"command line");
  // The facts of the start line are read on the log's thread once the
  // control is created (its file is then loaded and cheap to read), or
  // before a box, whose lines must not wait for them.
  struct FactsAtEnd {
    Reporter& report;
    ~FactsAtEnd() { report.ReleaseFacts(); }
  } factsAtEnd{report};
  report.Connect(HostLink{hostWindow_, settings.PatientNumber}, std::function<std::wstring()>(&DescribeRun));
  MarkStartStep(L"run log's opening");
  // An exposure that a program which died before storing it left behind.
  KeepLeftExposures(report);
  MarkStartStep(L"search for left exposures");
  if (read == ArgumentsResult::InvalidPatientNumber) {
    report.ReleaseFacts();
    ShowInfoBox(ReportTexts::kInvalidParameter);
    return;
  }

  report.RegisterHostMessages();
  MarkStartStep(L"message registration");
  Label2.SetCaption(L"Patientnr: " + std::to_wstring(settings.PatientNumber));

  if (!DirectoryExists(settings.OutputDirectory)) {
    report.ReleaseFacts();
    ShowInfoBox(ReportTexts::kOutputDirectoryInvalid);
    settings.OutputDirectory = GetTempDirectory();
  }

  PatientDirectory = PatientDirectoryOf(settings.OutputDirectory, settings.PatientNumber);
  (void)ForceDirectories(PatientDirectory);  // a failure shows when an image is stored
  Label1.SetCaption(L"Utkatalog: " + settings.OutputDirectory);
  MarkStartStep(L"output directory");

  try {
    acq = std::make_unique<TCephCtrl>();
    // The C runtime the vendor's DLL brought ends the process its own way
    // unless it is adopted too.
    InstallCrashHandler();
    report.Note(L"control created and hosted");
    if (settings.TwelveBitSetting) acq->SetTwelveBitAcquisition(*settings.TwelveBitSetting);
    MarkStartStep(L"control's creation and hosting");
    report.ReleaseFacts();
    report.SetStatus(kGreen, kWhite, L"Idle");
    MarkStartStep(L"first status");
  } catch (const std::exception& error) {
    report.ReleaseFacts();
    report.SetStatus(kRed, kWhite, L"Error");
    report.LogMessage(ReportTexts::kErrorInControlCreate + ErrorTextOf(error) + ControlCreateNote(), true);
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
  SetClientHeight(scale_(kPanel2Height) + scale_(kPanel3Height));
  OfferKeptPictures();
  if (settings.FAutoacquire) Button2.Click();
}

void TfrmVelkoraMain::OfferKeptPictures() {
  // Start-up ended before it knew the patient and the directory.
  if (PatientDirectory.empty()) return;
  std::vector<KeptPicture> kept = KeptPicturesOf(settings.PatientNumber, report);
  if (kept.empty()) return;
  const std::wstring count =
      std::to_wstring(kept.size()) + L" kept picture(s) of patient " + std::to_wstring(settings.PatientNumber);
  if (!acq) {
    // Filing needs the control's scanner label.
    report.Note(count + L" not offered: the cephalostat control is not available");
    return;
  }
  const Work filing(*this);
  if (!filing) return;  // a close is on its way
  Appear();
  std::vector<std::wstring> taken;
  for (const KeptPicture& picture : kept) taken.push_back(picture.Note().exportedAt);
  if (!AskYesNo(OfferQuestion(settings.PatientNumber, taken))) {
    report.Note(count + L" left kept, to be offered again");
    return;
  }
  FileKeptPictures(*this, kept);
}

void TfrmVelkoraMain::SetClientHeight(int height) {
  SetClientSize(scale_(kClientWidth), height);
}

void TfrmVelkoraMain::SetClientSize(int width, int height) {
  // The frame the window has, whatever dpi the system drew it for: the
  // client area comes out exact on every system.
  RECT window{};
  RECT client{};
  GetWindowRect(hwnd_, &window);
  GetClientRect(hwnd_, &client);
  SetWindowPos(hwnd_, nullptr, 0, 0, width + (window.right - window.left - client.right),
               height + (window.bottom - window.top - client.bottom), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmVelkoraMain::Layout() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int width = client.right;
  const int height = client.bottom;
  const int top = scale_(kPanel3Height);
  const int bottom = scale_(kPanel2Height);
  Panel3.SetBounds(0, 0, width, top);
  Panel2.SetBounds(0, height - bottom, width, bottom);
  const int logHeight = height - top - bottom;
  ListBox1.SetBounds(0, top, width, logHeight > 0 ? logHeight : 0);
}

void TfrmVelkoraMain::PlaceControls() {
  const Scale& s = scale_;
  const auto place = [&s](Control& control, Where at) {
    control.SetBounds(s(at.left), s(at.top), s(at.width), s(at.height));
  };
  place(Button7, kButton7);
  Label1.Place(s(kLabel1.left), s(kLabel1.top), s(kLabel1.height));
  Label2.Place(s(kLabel2.left), s(kLabel2.top), s(kLabel2.height));
  place(Button4, kButton4);
  place(Button2, kButton2);
  place(Panel1, kPanel1);
}

void TfrmVelkoraMain::OnDpiChanged(int dpi, const RECT& suggested) {
  scale_ = Scale(dpi);
  const Scale& s = scale_;
  // The controls show the old font until each has the new one.
  const UniqueFont old = std::exchange(font_, CreateFormFont(s));
  const HFONT font = font_.get();
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (Control* control : std::initializer_list<Control*>{&ListBox1, &Panel2, &Button7, &Label1, &Label2, &Panel3,
                                                          &Button4, &Button2, &Panel1})
    control->SetFont(font);
  Button2.SetGlyph(CreateTakePictureGlyph(s), s);
  Button7.SetGlyph(CreateCloseGlyph(s), s);
  ListBox1.SetItemHeight(s(kLogItemHeight));
  PlaceControls();
  // The system's rectangle keeps the window where the user dragged it; the
  // panels follow its client area.
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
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
  SetClientHeight(scale_(kPanel2Height) + scale_(kPanel3Height) + scale_(kDebugLogHeight));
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
  Button2.SetGlyph(CreateTakePictureGlyph(scale_), scale_);
  Button7.SetGlyph(CreateCloseGlyph(scale_), scale_);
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
