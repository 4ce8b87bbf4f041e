/*
 * Implements the widget layer by tying each object to its window through GWLP_USERDATA. The shared
 * Procedure finds the object by handle and passes messages to its virtual OnMessage. Windows of
 * our own class get the link at WM_NCCREATE, and standard controls get it just after creation. The
 * owner-drawn button is subclassed so that its messages also reach Procedure. Containers forward
 * WM_COMMAND and WM_DRAWITEM to the child's object through RouteToChild. The link is cleared at
 * WM_NCDESTROY or in the destructor, whichever comes first.
 */
#include "platform/Widgets.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>

#include "platform/Callback.h"
#include "platform/Error.h"

namespace cephlink {

namespace {

// Registered at most once per process, by the first Panel::Create that succeeds.
constexpr wchar_t kPanelClass[] = L"TPanel";

// The process executable's instance. FromHandle compares each window's instance with it, so every
// window of ours must be created with this value.
HINSTANCE ThisModule() {
  return GetModuleHandleW(nullptr);
}

// Writes the slot that FromHandle reads; null unlinks the window.
void Keep(HWND hwnd, WindowObject* object) noexcept {
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
}

}  // namespace

int WindowDpi(HWND window) noexcept {
  // Looked up, not imported: older Windows and Wine lack some of these.
  using DpiForWindow = UINT(WINAPI*)(HWND);
  // Resolved once, at the first call. A null pointer sends every later call to the screen fallback
  // below.
  static const auto dpiForWindow = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (dpiForWindow != nullptr && window != nullptr) {
    // Zero from the function means it failed, so the screen's value is used instead.
    if (const UINT dpi = dpiForWindow(window); dpi != 0) return static_cast<int>(dpi);
  }
  // A device context for the whole screen, whose LOGPIXELSY is the system-wide DPI.
  const UniqueWindowDc screen = GetWindowDc(nullptr);
  const int dpi = screen.get().dc != nullptr ? GetDeviceCaps(screen.get().dc, LOGPIXELSY) : 0;
  // Every failure ends at 96, so a Scale built from it leaves figures unchanged.
  return dpi > 0 ? dpi : kLayoutDpi;
}

void RegisterOwnClass(const WNDCLASSEXW& windowClass) {
  // A class that is already registered counts as success, so registering it twice is harmless.
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw SystemFailure({}, GetLastError());
}

// Clears the slot only while the window still exists and still points at this object. A reused
// handle, or a slot another object has taken, is left alone.
WindowObject::~WindowObject() {
  // A message that comes after the object must find none.
  if (hwnd_ != nullptr && IsWindow(hwnd_) && FromHandle(hwnd_) == this) Keep(hwnd_, nullptr);
}

WindowObject* WindowObject::FromHandle(HWND hwnd) noexcept {
  // Every window of ours is made with this module's instance; the slot of a
  // window that another module made (the vendor's, the system's) holds
  // whatever that module put there.
  if (hwnd == nullptr || reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE)) != ThisModule())
    return nullptr;
  // Null before WM_NCCREATE has linked the window, and after WM_NCDESTROY or the destructor has
  // unlinked it.
  return reinterpret_cast<WindowObject*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Passes this as lpCreateParams, which Procedure picks up at WM_NCCREATE for windows of our own
// class.
HWND WindowObject::CreateOwn(const wchar_t* windowClass, DWORD style, DWORD exStyle, const CreateArgs& args) {
  const std::wstring caption(args.text);
  const HWND created =
      CreateWindowExW(exStyle, windowClass, caption.c_str(), style, args.left, args.top, args.width, args.height,
                      args.parent, nullptr, ThisModule(), static_cast<WindowObject*>(this));
  // On failure nothing is linked and hwnd_ keeps its old value.
  if (created == nullptr) throw SystemFailure({}, GetLastError());
  if (FromHandle(created) == nullptr) {
    // A standard control: its WM_NCCREATE went to the system's procedure.
    hwnd_ = created;
    Keep(created, this);
  }
  return created;
}

// The default for windows of our own class. BitBtn overrides it to hand messages to the saved
// button procedure instead.
LRESULT WindowObject::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK WindowObject::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  // The link is made at the first message that carries the create parameters, so WM_NCCALCSIZE,
  // WM_CREATE and all later messages reach the object. Messages before it find no object and go to
  // DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* created = static_cast<WindowObject*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    created->hwnd_ = hwnd;
    Keep(hwnd, created);
  }
  WindowObject* self = FromHandle(hwnd);
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  // OnMessage runs through Guarded with 0 as the fallback result, so a thrown exception ends here
  // instead of crossing into the system.
  const LRESULT result = Guarded(LRESULT{0}, [&] { return self->OnMessage(message, wParam, lParam); });
  // Unlinks only after the last message has been handled, so OnMessage still sees WM_NCDESTROY
  // with a valid hwnd_. The destructor later finds nothing to clear.
  if (message == WM_NCDESTROY) {
    Keep(hwnd, nullptr);
    self->hwnd_ = nullptr;
  }
  return result;
}

void Control::Create(const wchar_t* windowClass, DWORD style, DWORD exStyle, const CreateArgs& args) {
  // Every control is a child window that does not paint over its siblings.
  CreateOwn(windowClass, style | WS_CHILD | WS_CLIPSIBLINGS, exStyle, args);
  // The window is new, so no redraw is asked for; SetFont below asks for one.
  if (args.font != nullptr) SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(args.font), FALSE);
}

void Control::SetBounds(int left, int top, int width, int height) {
  SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT Control::Bounds() const {
  RECT rect{};
  GetWindowRect(hwnd_, &rect);
  // Converts both corners of the screen rectangle into the parent's client coordinates in one
  // call, since RECT is two POINTs.
  MapWindowPoints(HWND_DESKTOP, GetParent(hwnd_), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void Control::SetVisible(bool visible) {
  // SW_SHOWNA shows the control without activating it, so focus stays where it was.
  ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
}

bool Control::Visible() const {
  // Reads the control's own style bit, which stays set even while a parent is hidden.
  return (GetWindowLongW(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0;
}

void Control::SetText(std::wstring_view text) {
  // The copy supplies the terminating null that a wstring_view lacks.
  SetWindowTextW(hwnd_, std::wstring(text).c_str());
}

void Control::SetFont(HFONT font) {
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

std::wstring Control::Text() const {
  // One extra character for the terminating null. The resize keeps only what GetWindowTextW
  // copied, which may be less than the reported length.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool RouteToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // A nonzero lParam means the command comes from a control, not from a menu or an accelerator.
  if (message == WM_COMMAND && lParam != 0) {
    // Only a Control of ours is handled; any other window falls through to the container's own
    // handling.
    if (auto* child = dynamic_cast<Control*>(WindowObject::FromHandle(reinterpret_cast<HWND>(lParam)))) {
      child->OnCommand(HIWORD(wParam));
      result = 0;
      return true;
    }
  } else if (message == WM_DRAWITEM) {
    // For WM_DRAWITEM, lParam points to the system's DRAWITEMSTRUCT.
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (auto* child = dynamic_cast<Control*>(WindowObject::FromHandle(item->hwndItem));
        child && child->OnDrawItem(*item)) {
      // TRUE tells the system that the item has been drawn.
      result = TRUE;
      return true;
    }
  }
  return false;
}

LRESULT SystemStaticColours(HDC dc) noexcept {
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  // A system colour brush, which the caller does not delete.
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

// --- Panel -------------------------------------------------------------------

namespace {

// The system's proxy for a static text control: its name is the window text,
// its role static text. oleacc is loaded only when a client asks.
LRESULT TextAccessible(HWND hwnd, WPARAM wParam) {
  // Wine's oleacc exports CreateStdAccessibleProxyW as a stub that ends the
  // process; there the window keeps the default proxy.
  static const bool onWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  // Returning 0 makes Panel::OnMessage fall back to DefWindowProcW.
  if (onWine) return 0;
  // Loaded at the first request and held in a static until the process ends.
  static const UniqueModule oleacc(LoadLibraryExW(L"oleacc.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!oleacc) return 0;
  using CreateProxy = HRESULT(WINAPI*)(HWND, LPCWSTR, LONG, REFIID, void**);
  using FromObject = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
  const auto createProxy =
      reinterpret_cast<CreateProxy>(reinterpret_cast<void*>(GetProcAddress(oleacc.get(), "CreateStdAccessibleProxyW")));
  const auto fromObject =
      reinterpret_cast<FromObject>(reinterpret_cast<void*>(GetProcAddress(oleacc.get(), "LresultFromObject")));
  if (createProxy == nullptr || fromObject == nullptr) return 0;
  ComPtr<IAccessible> accessible;
  // "Static" selects the standard proxy of the static class, which gives the window its role and
  // takes its name from the window text.
  if (FAILED(createProxy(hwnd, L"Static", OBJID_CLIENT, IID_IAccessible,
                         reinterpret_cast<void**>(accessible.GetAddressOf()))))
    return 0;
  // Wraps the interface into the reply for WM_GETOBJECT; the ComPtr then releases its own
  // reference.
  return fromObject(IID_IAccessible, wParam, accessible.Get());
}

// Draws a one-pixel bevel and shrinks rect by one on each side, so a second call draws just inside
// the first. Raised is light at top-left and dark at bottom-right; Lowered is the reverse.
void Frame(HDC dc, RECT& rect, Bevel bevel) {
  if (bevel == Bevel::None) return;
  const COLORREF topLeft = GetSysColor(bevel == Bevel::Raised ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
  const COLORREF bottomRight = GetSysColor(bevel == Bevel::Raised ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
  const auto fill = [dc](int l, int t, int r, int b, COLORREF colour) {
    const RECT line{l, t, r, b};
    SetBkColor(dc, colour);
    // An opaque ExtTextOutW with no text fills the rectangle with the background colour. The
    // colour stays set on dc; Paint sets its own afterwards.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &line, nullptr, 0, nullptr);
  };
  // For rect 0,0,100,20 the lines are row 0, column 0, row 19 and column 99, and rect becomes
  // 1,1,99,19.
  fill(rect.left, rect.top, rect.right, rect.top + 1, topLeft);
  fill(rect.left, rect.top, rect.left + 1, rect.bottom, topLeft);
  fill(rect.left, rect.bottom - 1, rect.right, rect.bottom, bottomRight);
  fill(rect.right - 1, rect.top, rect.right, rect.bottom, bottomRight);
  InflateRect(&rect, -1, -1);
}

}  // namespace

void Panel::Create(const CreateArgs& args, Bevel outer, Bevel inner, PanelRole role) {
  // Once for the process; a failed registration is tried again by the next panel.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &WindowObject::Procedure;
    wc.hInstance = ThisModule();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kPanelClass;
    RegisterOwnClass(wc);
    return true;
  }();
  (void)registered;
  // Stored before the window exists, so its first WM_PAINT already uses them.
  outer_ = outer;
  inner_ = inner;
  role_ = role;
  // CONTROLPARENT lets the dialog manager's tab and mnemonic handling reach
  // the buttons inside.
  Control::Create(kPanelClass, WS_VISIBLE | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, args);
}

void Panel::SetColour(COLORREF background) {
  background_ = background;
  // The erase request is answered by WM_ERASEBKGND without painting; Paint fills everything.
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void Panel::SetFontColour(COLORREF text) {
  text_ = text;
  InvalidateRect(hwnd_, nullptr, TRUE);
}

COLORREF Panel::Colour() const noexcept {
  // Read at each call, so a changed system colour shows at the next paint.
  return background_.value_or(GetSysColor(COLOR_BTNFACE));
}

COLORREF Panel::FontColour() const noexcept {
  return text_.value_or(GetSysColor(COLOR_WINDOWTEXT));
}

void Panel::Paint(HDC dc) {
  RECT rect{};
  GetClientRect(hwnd_, &rect);
  // Outer bevel first, then inner; each call leaves rect one pixel smaller.
  Frame(dc, rect, outer_);
  Frame(dc, rect, inner_);
  // Our own colour, never the parent's or a visual style's: this may be the
  // status display.
  SetBkColor(dc, Colour());
  // Fills what remains inside the bevels.
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
  const std::wstring caption = Text();
  if (!caption.empty()) {
    // With no font received through WM_SETFONT, the stock GUI font is used.
    const SelectedObject font(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, FontColour());
    // A single centred line; a text too wide ends in an ellipsis, and '&' is shown as written.
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &rect,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
}

LRESULT Panel::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // A child's command or drawing request is handled before the panel's own messages.
  if (RouteToChild(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills everything
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      Paint(dc);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_SETTEXT: {
      // The default procedure stores the text, so Text() returns the new caption in the repaint
      // that follows.
      const LRESULT done = DefWindowProcW(hwnd_, message, wParam, lParam);
      InvalidateRect(hwnd_, nullptr, TRUE);
      // A screen reader announces the new text, "Image saved" say.
      if (role_ == PanelRole::Text) NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, hwnd_, OBJID_CLIENT, CHILDID_SELF);
      return done;
    }
    case WM_GETOBJECT:
      // Only the client object gets the text proxy; any other object id takes the default answer.
      if (role_ == PanelRole::Text && static_cast<LONG>(lParam) == OBJID_CLIENT) {
        if (const LRESULT object = TextAccessible(hwnd_, wParam)) return object;
      }
      break;
    case WM_SYSCOLORCHANGE:
      InvalidateRect(hwnd_, nullptr, TRUE);
      return 0;
    case WM_SETFONT:
      // Only the handle is kept; the panel never deletes it. LOWORD(lParam) is the caller's
      // request to redraw.
      font_ = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam) != 0) InvalidateRect(hwnd_, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // Answers child statics and buttons with the system colours, not the panel's own.
      return SystemStaticColours(reinterpret_cast<HDC>(wParam));
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

// --- Label -------------------------------------------------------------------

void Label::Create(const CreateArgs& args) {
  // Kept for FitToText, which never makes the label shorter than this.
  height_ = args.height;
  CreateArgs sized = args;
  // A placeholder width; FitToText sets the real one from the text.
  sized.width = 1;
  Control::Create(L"STATIC", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, sized);
  // Beneath every other control, as a label painted on its panel would be:
  // a long text runs under the close button, never over it.
  SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The window already has its text, so this call's work is sizing the label to it.
  SetCaption(args.text);
}

void Label::SetCaption(std::wstring_view text) {
  SetText(text);
  FitToText();
}

void Label::Place(int left, int top, int height) {
  height_ = height;
  // Moves without resizing; FitToText then sets the size from the current font and text.
  SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  FitToText();
}

void Label::FitToText() {
  const std::wstring text = Text();
  SIZE size{};
  {
    const UniqueWindowDc dc = GetWindowDc(hwnd_);
    // Null when the label never received a font, in which case the stock GUI font is measured.
    const auto own = reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd_, WM_GETFONT, 0, 0));
    const SelectedObject font(dc.get().dc, own ? own : GetStockObject(DEFAULT_GUI_FONT));
    // Measures the whole text as one line in the label's font.
    GetTextExtentPoint32W(dc.get().dc, text.data(), static_cast<int>(text.size()), &size);
  }
  // The width is exactly the text's. For a height of 13 and text 14 pixels high, the label is 14.
  SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, std::max<int>(height_, size.cy),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// --- Button ------------------------------------------------------------------

void Button::CreateButton(const CreateArgs& args, DWORD kind) {
  // WS_TABSTOP lets Tab and the dialog manager reach the button.
  Control::Create(L"BUTTON", WS_VISIBLE | WS_TABSTOP | kind, 0, args);
}

void Button::Create(const CreateArgs& args) {
  CreateButton(args, BS_PUSHBUTTON);
}

void Button::Click() {
  // The handler itself, as a click would run it: BM_CLICK can fail while the
  // window is not yet active, and the automatic acquisition clicks before the
  // window is even visible.
  if (onClick) onClick();
}

void Button::OnCommand(WORD code) {
  // Reaches here from the parent's WM_COMMAND through RouteToChild.
  if (code == BN_CLICKED && onClick) onClick();
}

bool HandleDialogKey(const MSG& message) {
  // Only a key-down of Enter is considered; everything else goes on to the dialog manager.
  if (message.message != WM_KEYDOWN || message.wParam != VK_RETURN) return false;
  const HWND focus = message.hwnd;
  // Keyboard messages are posted to the focus window, so message.hwnd is the focused one. A
  // disabled button does not take the key.
  if (dynamic_cast<Button*>(WindowObject::FromHandle(focus)) == nullptr || !IsWindowEnabled(focus)) return false;
  // The dialog manager would send IDOK to the top window instead, which has
  // no default button; a focused push button takes Enter itself.
  SendMessageW(focus, BM_CLICK, 0, 0);
  return true;
}

// --- BitBtn ------------------------------------------------------------------

static_assert(MouseKeys::kLButton == MK_LBUTTON && MouseKeys::kRButton == MK_RBUTTON && MouseKeys::kShift == MK_SHIFT &&
              MouseKeys::kControl == MK_CONTROL && MouseKeys::kMButton == MK_MBUTTON &&
              MouseKeys::kXButton1 == MK_XBUTTON1 && MouseKeys::kXButton2 == MK_XBUTTON2);

BitBtn::~BitBtn() {
  // Hands the window back to the button class's procedure before the base destructor clears the
  // slot. Otherwise later messages would reach Procedure, find no object and get only
  // DefWindowProcW.
  if (hwnd_ != nullptr && IsWindow(hwnd_) && buttonProc_ != nullptr)
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(buttonProc_));
}

void BitBtn::Create(const CreateArgs& args, UniqueBitmap glyph, GlyphSide side) {
  glyph_ = std::move(glyph);
  side_ = side;
  scale_ = args.scale;
  // BS_OWNERDRAW makes the parent receive WM_DRAWITEM, which RouteToChild brings back to
  // OnDrawItem. The window already exists when the procedure is replaced, so Procedure never sees
  // its WM_NCCREATE; CreateOwn has made the link.
  CreateButton(args, BS_OWNERDRAW);
  // Classic subclassing rather than comctl32's: that library is loaded only
  // once the host has heard the first status.
  buttonProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowObject::Procedure)));
}

void BitBtn::SetGlyph(UniqueBitmap glyph, Scale scale) {
  glyph_ = std::move(glyph);
  // The new scale sets the gap between glyph and caption.
  scale_ = scale;
  InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT BitBtn::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      // wParam carries the MK_ flags, which the static_assert above ties to MouseKeys. Alt is not
      // among those flags, so it is read from the key state.
      if (onMouseDown) {
        const MousePress press{
            static_cast<uint32_t>(wParam),
            message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK,
            GetKeyState(VK_MENU) < 0, static_cast<uint32_t>(GetMessageExtraInfo())};
        Guarded([&] { onMouseDown(press); });
      }
      break;
    default:
      break;
  }
  // Every message, whether handled or not, goes on to the class's procedure, so the control keeps
  // its push-button behaviour.
  return CallWindowProcW(buttonProc_, hwnd_, message, wParam, lParam);
}

bool BitBtn::OnDrawItem(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT rect = item.rcItem;
  const bool pushed = (item.itemState & ODS_SELECTED) != 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  if (focused) {
    // The dark frame of the button that Enter would press.
    FrameRect(dc, &rect, GetSysColorBrush(COLOR_WINDOWFRAME));
    // The face is drawn inside the one-pixel frame.
    InflateRect(&rect, -1, -1);
  }
  // DFCS_PUSHED draws the sunken face while the button is held down.
  DrawFrameControl(dc, &rect, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));

  const std::wstring caption = Text();
  const SelectedObject font(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
  RECT textRect{};
  // DT_CALCRECT only measures: textRect gets the caption's size from 0,0.
  DrawTextW(dc, caption.c_str(), -1, &textRect, DT_CALCRECT | DT_SINGLELINE);
  BITMAP bm{};
  if (glyph_) GetObjectW(glyph_.get(), sizeof bm, &bm);
  // The gap exists only when there are both a glyph and a caption: 4 pixels at 96 dpi, 6 at 144.
  const int spacing = glyph_ && !caption.empty() ? scale_(4) : 0;
  // bm stays all zero without a glyph, so only the caption and gap count.
  const int contentWidth = bm.bmWidth + spacing + (textRect.right - textRect.left);
  const int offset = pushed ? 1 : 0;
  // Centres the content. For a 100-wide button, a 16-wide glyph, a gap of 4 and a 40-wide caption,
  // the content is 60 wide and x is 20, or 21 while pushed.
  int x = rect.left + ((rect.right - rect.left) - contentWidth) / 2 + offset;
  // While pushed, the content shifts one pixel right and down.
  const int midY = rect.top + (rect.bottom - rect.top) / 2 + offset;

  const auto drawGlyph = [&](int gx) {
    if (!glyph_) return;
    const UniqueHdc memory(CreateCompatibleDC(dc));
    const SelectedObject selected(memory.get(), glyph_.get());
    // The glyph is centred on midY and copied pixel for pixel, without transparency.
    BitBlt(dc, gx, midY - bm.bmHeight / 2, bm.bmWidth, bm.bmHeight, memory.get(), 0, 0, SRCCOPY);
  };
  if (side_ == GlyphSide::Left) {
    drawGlyph(x);
    x += bm.bmWidth + spacing;
  }
  RECT captionRect{x, rect.top + offset, x + (textRect.right - textRect.left), rect.bottom + offset};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor((item.itemState & ODS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
  // The mnemonic stays underlined unless the system hides keyboard cues.
  DrawTextW(dc, caption.c_str(), -1, &captionRect,
            DT_SINGLELINE | DT_VCENTER | ((item.itemState & ODS_NOACCEL) ? DT_HIDEPREFIX : 0));
  // On the right, the glyph follows the caption's right edge after the gap.
  if (side_ == GlyphSide::Right) drawGlyph(captionRect.right + spacing);

  // ODS_NOFOCUSRECT is set while the system hides keyboard cues.
  if (focused && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    RECT focus = rect;
    // The focus rectangle sits three pixels inside the area that is left after the frame.
    InflateRect(&focus, -3, -3);
    DrawFocusRect(dc, &focus);
  }
  // Always true, so RouteToChild answers TRUE for this button.
  return true;
}

// --- ListBox -----------------------------------------------------------------

void ListBox::Create(const CreateArgs& args, int itemHeight) {
  // Created without WS_VISIBLE, so the list stays hidden until it is shown. LBS_NOINTEGRALHEIGHT
  // keeps the given height, and LBS_NOTIFY sends selection notifications to the parent.
  Control::Create(L"LISTBOX", WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, WS_EX_CLIENTEDGE, args);
  SetItemHeight(itemHeight);
}

void ListBox::SetItemHeight(int itemHeight) {
  SendMessageW(hwnd_, LB_SETITEMHEIGHT, 0, itemHeight);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

int ListBox::Add(std::wstring_view line) {
  // Returns the index of the new line, or a negative error code. The temporary string lives until
  // SendMessageW returns.
  return static_cast<int>(SendMessageW(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::wstring(line).c_str())));
}

void ListBox::Select(int index) {
  // An index of -1 clears the selection.
  SendMessageW(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int ListBox::Count() const {
  return static_cast<int>(SendMessageW(hwnd_, LB_GETCOUNT, 0, 0));
}

// --- PictureHolder -----------------------------------------------------------

void PictureHolder::Create(HWND parent) {
  // Style 0 leaves out WS_VISIBLE, so the window exists but is never shown.
  Control::Create(L"STATIC", 0, 0, CreateArgs{.parent = parent});
}

// --- Tool tip ----------------------------------------------------------------

void AttachToolTip(HWND owner, const Control& control, std::wstring_view text) {
  // Loaded here, not at start: under Wine comctl32 costs some 30 ms, and the
  // host waits for the first status meanwhile. It stays loaded: the tip's
  // window class lives in it.
  HMODULE comctl = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The module handle is never freed, so the library stays loaded for the process.
  if (comctl == nullptr) return;
  using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  const auto init =
      reinterpret_cast<InitFunction>(reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
  const INITCOMMONCONTROLSEX classes{sizeof classes, ICC_WIN95_CLASSES};
  // Without the tool tip classes no tip is attached, and nothing is reported.
  if (init == nullptr || !init(&classes)) return;
  // Owned by the form, and destroyed with it.
  HWND tip =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, ThisModule(), nullptr);
  // A tip that could not be made is skipped in silence.
  if (tip == nullptr) return;
  // A modifiable copy, because lpszText is not const.
  std::wstring buffer(text);
  TOOLINFOW info{};
  info.cbSize = TTTOOLINFOW_V2_SIZE;  // understood by every comctl32 version
  // The tool is the whole control, named by its handle. TTF_SUBCLASS lets the tip watch the
  // control's mouse messages by itself.
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = owner;
  info.uId = reinterpret_cast<UINT_PTR>(control.handle());
  info.lpszText = buffer.data();
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

UniqueFont CreateFormFont(Scale scale) {
  // A negative height asks for the character height rather than the cell height: 11 at 96 dpi, 17
  // at 144.
  return UniqueFont(CreateFontW(-scale(11), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                L"Tahoma"));
}

}  // namespace cephlink
