// A thin widget layer over Win32 in place of a UI class library. Every control
// is a real child window of a standard class (or our TPanel class) whose window
// text is its caption, so screen readers, UI automation and the host's scripts
// find and read it like any Windows control.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Com.h"
#include "platform/Handles.h"
#include "platform/MousePress.h"

namespace cephlink {

// The layout's figures are pixels of a 96-dpi screen.
inline constexpr int kLayoutDpi = 96;

// A figure of the layout at a window's dots per inch. Every position, size
// and font height goes through here, so all are rounded alike (MulDiv: half
// away from zero) and a 96-dpi window keeps its pixels exactly.
class Scale {
 public:
  constexpr Scale() noexcept = default;
  explicit constexpr Scale(int dpi) noexcept : dpi_(dpi > 0 ? dpi : kLayoutDpi) {}
  [[nodiscard]] int operator()(int pixels) const noexcept { return MulDiv(pixels, dpi_, kLayoutDpi); }
  [[nodiscard]] constexpr int Dpi() const noexcept { return dpi_; }

 private:
  int dpi_ = kLayoutDpi;
};

// The window's dots per inch: its monitor's where the system says
// (GetDpiForWindow, Windows 10 1607 on), else the screen's.
[[nodiscard]] int WindowDpi(HWND window) noexcept;

// What every control is created with. The font belongs to the form, which
// outlives its controls; a control never deletes it.
struct CreateArgs {
  HWND parent = nullptr;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::wstring_view text{};
  HFONT font = nullptr;
  // The scale of the window the control is on; a control that draws itself
  // spaces its parts by it.
  Scale scale{};
};

// The object behind a window of ours. Every window procedure of ours finds
// it one way: it is CreateWindowExW's last argument, kept in GWLP_USERDATA
// from WM_NCCREATE on. A standard control's WM_NCCREATE goes to the system's
// procedure, so its object is kept there as soon as CreateWindowExW returns;
// that slot belongs to whoever creates the window.
class WindowObject {
 public:
  WindowObject() = default;
  WindowObject(const WindowObject&) = delete;
  WindowObject& operator=(const WindowObject&) = delete;

  [[nodiscard]] HWND handle() const noexcept { return hwnd_; }
  // The object behind a window of ours, or null for anyone else's window.
  [[nodiscard]] static WindowObject* FromHandle(HWND hwnd) noexcept;

 protected:
  virtual ~WindowObject();

  // The window procedure of every class of ours, and of our subclassed
  // controls; what a handler throws ends at its guard.
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  // Creates the window whose object this is; its font is the caller's to
  // set. Throws Error.
  HWND CreateOwn(const wchar_t* windowClass, DWORD style, DWORD exStyle, const CreateArgs& args);
  // What Procedure hands on, from WM_NCCREATE to WM_NCDESTROY.
  virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
};

class Control : public WindowObject {
 public:
  void SetBounds(int left, int top, int width, int height);
  [[nodiscard]] RECT Bounds() const;  // relative to the parent's client area
  void SetVisible(bool visible);
  [[nodiscard]] bool Visible() const;
  void SetText(std::wstring_view text);
  [[nodiscard]] std::wstring Text() const;
  // The font is its owner's, who keeps it until no control shows it.
  void SetFont(HFONT font);

  // Messages that Windows sends to the parent on a child's behalf.
  virtual void OnCommand(WORD /*code*/) {}
  virtual bool OnDrawItem(const DRAWITEMSTRUCT& /*item*/) { return false; }

 protected:
  // Throws Error when the window cannot be made, as the form's creation does.
  void Create(const wchar_t* windowClass, DWORD style, DWORD exStyle, const CreateArgs& args);
};

// Registers a window class of ours; Error when the system refuses it.
void RegisterOwnClass(const WNDCLASSEXW& windowClass);

// Routes WM_COMMAND and WM_DRAWITEM from a container's window procedure to the
// child's object. True when the message was handled. A handler's exception
// passes through, to the guard of the window procedure.
bool RouteToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

// What a container answers a child static's WM_CTLCOLORSTATIC with: the
// system's window-text colour on the system's button face, read at each call
// so that a changed colour scheme shows at the next repaint.
LRESULT SystemStaticColours(HDC dc) noexcept;

enum class Bevel { None, Raised, Lowered };

// What assistive technology takes a panel for: a container, or a text display
// whose caption is its name.
enum class PanelRole { Container, Text };

// Panel with bevels; it paints its own background colour and centred caption.
// Until given colours of its own it follows the system's.
class Panel : public Control {
 public:
  void Create(const CreateArgs& args, Bevel outer, Bevel inner = Bevel::None, PanelRole role = PanelRole::Container);
  void SetColour(COLORREF background);
  void SetFontColour(COLORREF text);
  [[nodiscard]] COLORREF Colour() const noexcept;
  [[nodiscard]] COLORREF FontColour() const noexcept;

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC dc);

  Bevel outer_ = Bevel::Raised;
  Bevel inner_ = Bevel::None;
  PanelRole role_ = PanelRole::Container;
  std::optional<COLORREF> background_;
  std::optional<COLORREF> text_;
  HFONT font_ = nullptr;  // the form's, from WM_SETFONT
};

// A label sized to its text in its font; its height is the one given, or
// the text's where that is more (a scaled font's line can be a pixel higher
// than the scaled height).
class Label : public Control {
 public:
  void Create(const CreateArgs& args);
  void SetCaption(std::wstring_view text);
  // Moves the label and sizes it anew, after its font changed say.
  void Place(int left, int top, int height);

 private:
  void FitToText();
  int height_ = 13;
};

class Button : public Control {
 public:
  void Create(const CreateArgs& args);
  void Click();  // runs the click handler, as the user's click would
  void OnCommand(WORD code) override;
  std::function<void()> onClick;

 protected:
  void CreateButton(const CreateArgs& args, DWORD kind);
};

enum class GlyphSide { Left, Right };

// A push button with a picture beside its caption. Owner-drawn, but still a
// BUTTON: BM_CLICK, mnemonics, focus and Enter behave as for any push button.
class BitBtn : public Button {
 public:
  ~BitBtn() override;
  // The button owns its glyph from here on.
  void Create(const CreateArgs& args, UniqueBitmap glyph, GlyphSide side);
  // A new picture, for instance after the system's colours or the window's
  // scale changed.
  void SetGlyph(UniqueBitmap glyph, Scale scale);
  bool OnDrawItem(const DRAWITEMSTRUCT& item) override;

  // A mouse button pressed over the button itself (such presses never reach
  // the parent). The press still reaches the button when the handler fails.
  std::function<void(const MousePress& press)> onMouseDown;

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  WNDPROC buttonProc_ = nullptr;
  UniqueBitmap glyph_;
  GlyphSide side_ = GlyphSide::Left;
  Scale scale_;
};

class ListBox : public Control {
 public:
  void Create(const CreateArgs& args, int itemHeight);
  void SetItemHeight(int itemHeight);
  int Add(std::wstring_view line);
  void Select(int index);
  [[nodiscard]] int Count() const;
};

// A picture holder placed on the window and never visible: it keeps the last
// exported picture until the next export or the window's end.
class PictureHolder : public Control {
 public:
  void Create(HWND parent);
  void Clear() noexcept { picture_.Reset(); }
  void Load(ComPtr<IPicture> picture) noexcept { picture_ = std::move(picture); }
  [[nodiscard]] IPicture* Picture() const noexcept { return picture_.Get(); }

 private:
  ComPtr<IPicture> picture_;
};

// A tool tip shown while the mouse rests on the control. Loads the common
// controls on first use.
void AttachToolTip(HWND owner, const Control& control, std::wstring_view text);

// The window's font: Tahoma, characters 11 pixels high at 96 dpi.
[[nodiscard]] UniqueFont CreateFormFont(Scale scale = {});

// Enter on a focused push button of ours: clicks it, as Windows and every
// form library do. True when the key was taken. The message loop asks this
// for every message, before the dialog manager sees it.
bool HandleDialogKey(const MSG& message);

}  // namespace cephlink
