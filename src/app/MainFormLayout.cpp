// The main window's layout: where each control sits at 96 dpi, its caption,
// and the window laid out anew at the monitor's scale and colours.
#include <initializer_list>
#include <utility>

#include "app/MainForm.h"
#include "app/Pictures.h"
#include "platform/Application.h"

namespace cephlink {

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
// Each control's place, with its caption where it has one from the start
// (the labels get theirs from the command line).
constexpr Where kButton7{404, 1, 75, 35};
constexpr wchar_t kButton7Caption[] = L"&St\u00e4ng";
constexpr wchar_t kButton7Tip[] = L"St\u00e4nger r\u00f6ntgenkopplingsprogrammet";
constexpr Where kLabel1{8, 4, 0, kLabelHeight};  // as wide as its text
constexpr wchar_t kLabel1Caption[] = L"Aktuell utdatakatalog:";
constexpr Where kLabel2{8, 21, 0, kLabelHeight};
constexpr wchar_t kLabel2Caption[] = L"Current patientnr:";
constexpr Where kButton4{151, 20, 91, 25};
constexpr wchar_t kButton4Caption[] = L"Inst\u00e4llningar...";
constexpr Where kButton2{8, 7, 137, 51};
constexpr wchar_t kButton2Caption[] = L"Ta bild";
constexpr Where kPanel1{248, 7, 209, 51};

}  // namespace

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
  Button7.Create(on(Panel2.handle(), kButton7Caption), CreateCloseGlyph(s), GlyphSide::Left);
  Label1.Create(on(Panel2.handle(), kLabel1Caption));
  Label2.Create(on(Panel2.handle(), kLabel2Caption));
  Panel3.Create(on(hwnd_), Bevel::Raised);
  Button4.Create(on(Panel3.handle(), kButton4Caption));
  Button2.Create(on(Panel3.handle(), kButton2Caption), CreateTakePictureGlyph(s), GlyphSide::Right);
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

void TfrmVelkoraMain::FitClientArea(bool withLog) {
  const int panels = scale_(kPanel2Height) + scale_(kPanel3Height);
  SetClientSize(scale_(kClientWidth), withLog ? panels + scale_(kDebugLogHeight) : panels);
}

void TfrmVelkoraMain::AttachToolTips() {
  AttachToolTip(hwnd_, Button7, kButton7Tip);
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

}  // namespace cephlink
