// A thin widget layer over Win32 in place of a UI class library. Every control
// is a real child window of a standard class (or our TPanel class) whose window
// text is its caption, so screen readers, UI automation and the host's scripts
// find and read it like any Windows control.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/Com.h"

namespace cephlink {

class Control {
 public:
  Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control();

  [[nodiscard]] HWND handle() const noexcept { return hwnd_; }
  // The control object behind a child window of ours, or null.
  [[nodiscard]] static Control* FromHandle(HWND hwnd) noexcept;

  void SetBounds(int left, int top, int width, int height);
  [[nodiscard]] RECT Bounds() const;  // relative to the parent's client area
  void SetVisible(bool visible);
  [[nodiscard]] bool Visible() const;
  void SetText(std::wstring_view text);
  [[nodiscard]] std::wstring Text() const;

  // Messages that Windows sends to the parent on a child's behalf.
  virtual void OnCommand(WORD /*code*/) {}
  virtual bool OnDrawItem(const DRAWITEMSTRUCT& /*item*/) { return false; }

 protected:
  void Create(const wchar_t* windowClass, DWORD style, DWORD exStyle, HWND parent, int left, int top,
              int width, int height, std::wstring_view text, HFONT font);

  HWND hwnd_ = nullptr;
};

// Routes WM_COMMAND and WM_DRAWITEM from a container's window procedure to the
// child's object. True when the message was handled. A handler's exception
// passes through, to the window procedure that catches it.
bool RouteToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

enum class Bevel { None, Raised, Lowered };

// Panel with bevels; it paints its own background colour and centred caption.
class Panel : public Control {
 public:
  void Create(HWND parent, int left, int top, int width, int height, HFONT font, Bevel outer,
              Bevel inner = Bevel::None);
  void SetColour(COLORREF background);
  void SetFontColour(COLORREF text);
  [[nodiscard]] COLORREF Colour() const noexcept { return background_; }
  [[nodiscard]] COLORREF FontColour() const noexcept { return text_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  void Paint(HDC dc);

  Bevel outer_ = Bevel::Raised;
  Bevel inner_ = Bevel::None;
  COLORREF background_ = GetSysColor(COLOR_BTNFACE);
  COLORREF text_ = GetSysColor(COLOR_WINDOWTEXT);
  HFONT font_ = nullptr;
};

// A label sized to its text.
class Label : public Control {
 public:
  void Create(HWND parent, int left, int top, int height, std::wstring_view text, HFONT font);
  void SetCaption(std::wstring_view text);

 private:
  int height_ = 13;
  HFONT font_ = nullptr;
};

class Button : public Control {
 public:
  void Create(HWND parent, int left, int top, int width, int height, std::wstring_view text, HFONT font);
  void Click();  // runs the click handler, as the user's click would
  void OnCommand(WORD code) override;
  std::function<void()> onClick;
};

enum class GlyphSide { Left, Right };

// A push button with a picture beside its caption. Owner-drawn, but still a
// BUTTON: BM_CLICK, mnemonics and focus behave as for any push button.
class BitBtn : public Button {
 public:
  ~BitBtn() override;
  void Create(HWND parent, int left, int top, int width, int height, std::wstring_view text, HFONT font,
              HBITMAP glyph, GlyphSide side);
  bool OnDrawItem(const DRAWITEMSTRUCT& item) override;

  // Mouse presses over the button itself (they never reach the parent):
  // the message (WM_xBUTTONDOWN or WM_xBUTTONDBLCLK) and its wParam.
  std::function<void(UINT message, WPARAM wParam)> onMouseDown;

 private:
  static LRESULT CALLBACK Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  WNDPROC buttonProc_ = nullptr;
  HBITMAP glyph_ = nullptr;
  GlyphSide side_ = GlyphSide::Left;
};

class ListBox : public Control {
 public:
  void Create(HWND parent, int left, int top, int width, int height, int itemHeight, HFONT font);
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

// The window's font: Tahoma, characters 11 pixels high.
[[nodiscard]] HFONT CreateFormFont();

}  // namespace cephlink
