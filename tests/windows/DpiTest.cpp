// The window at every display scale: one rounding of the 96-dpi layout, the
// pictures drawn at the scale, and a move to a monitor of another dpi.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/MainForm.h"
#include "app/Pictures.h"
#include "platform/Application.h"
#include "platform/Handles.h"
#include "platform/Widgets.h"
#include "WinTestSupport.h"

namespace cephlink {
namespace {

TEST(Scale, EveryFigureRoundsAsMulDiv) {
  const struct {
    int row;
    int dpi;
    int pixels;
    int expected;
  } rows[] = {
      {1, 96, 37, 37},     // the layout's own pixels
      {2, 96, 0, 0},       // nothing stays nothing
      {3, 120, 13, 16},    // 16.25
      {4, 120, 11, 14},    // 13.75
      {5, 144, 37, 56},    // 55.5: half away from zero
      {6, 144, 11, 17},    // 16.5
      {7, 144, 1, 2},      // 1.5
      {8, 120, 1, 1},      // 1.25
      {9, 192, 300, 600},  // twice
      {10, 168, 75, 131},  // 131.25
      {11, 0, 480, 480},   // no dpi known: the layout's own
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Scale(r.dpi)(r.pixels), r.expected) << "row " << r.row << ": " << r.pixels << " at " << r.dpi;
  }
}

TEST(Scale, TheFormFontIsTahomaWithElevenPixelCharactersScaled) {
  for (const int dpi : {96, 120, 144, 192}) {
    const UniqueFont font = CreateFormFont(Scale(dpi));
    ASSERT_TRUE(font) << dpi;
    const test::FontFacts facts = test::FactsOf(font.get());
    EXPECT_EQ(facts.face, L"Tahoma") << dpi;
    EXPECT_EQ(facts.characterHeight, MulDiv(11, dpi, 96)) << dpi;
  }
}

// --- The pictures ------------------------------------------------------------

struct Ink {
  COLORREF colour;
  char letter;
};
// '.' is the button face, '?' a colour that the drawing does not use.
const Ink kTubeInks[] = {{RGB(255, 236, 120), 'y'}, {RGB(230, 190, 40), 'o'},  {RGB(70, 80, 96), 'f'},
                         {RGB(30, 34, 40), 'F'},    {RGB(150, 158, 170), 'h'}, {RGB(60, 64, 72), 'H'},
                         {RGB(40, 44, 52), 'w'}};
const Ink kDoorInks[] = {{RGB(160, 110, 60), 'd'},
                         {RGB(90, 60, 30), 'D'},
                         {RGB(250, 220, 80), 'k'},
                         {RGB(0, 140, 0), 'g'},
                         {RGB(0, 100, 0), 'G'}};

// The pictures of the layout, as they were drawn before they scaled: the
// X-ray tube with its beam and film, the door with its arrow.
constexpr std::string_view kTube96 = R"(..................................................
............................................FFFFF.
...........................................oFfffF.
.........................................ooyFfffF.
.......................................ooyyyFfffF.
.....................................ooyyyyyFfffF.
...................................ooyyyyyyyFfffF.
.................................ooyyyyyyyyyFfffF.
..............................oooyyyyyyyyyyyFfffF.
...HHHHHHHHHHHHHHHH.........ooyyyyyyyyyyyyyyFfffF.
..HhhhhhhhhhhhhhhhhH......ooyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhhhhhhH...ooyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhhhhhhH.ooyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhhhhhhHoyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhhhhhhHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhhhhhhHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhwwwhhHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhwwwwwhHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhwwwwwwwHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhwwwwwwwHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhwwwwwwwHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhwwwwwwwHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhwwwwwwwHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhwwwwwhHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhwwwhhHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhhhhhhHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhhhhhhHyyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhhhhhhHoyyyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhhhhhhH.ooyyyyyyyyyyyyyyyyyyyyFfffF.
.HhhhhhhhhhhhhhhhhhhH...ooyyyyyyyyyyyyyyyyyyFfffF.
..HhhhhhhhhhhhhhhhhH......ooyyyyyyyyyyyyyyyyFfffF.
...HHHHHHHHHHHHHHHH.........ooyyyyyyyyyyyyyyFfffF.
..............................oooyyyyyyyyyyyFfffF.
.................................ooyyyyyyyyyFfffF.
...................................ooyyyyyyyFfffF.
.....................................ooyyyyyFfffF.
.......................................ooyyyFfffF.
.........................................ooyFfffF.
...........................................oFfffF.
............................................FFFFF.
..................................................
)";
constexpr std::string_view kDoor96 = R"(................
.DDDDDDDD.......
.DddddddD.......
.DddddddD.......
.DddddddD..G....
.DddddddD..GG...
.DddddddD..GgG..
.DddddkGGGGGggG.
.DddddkGgggggggG
.DdddddGGGGGggG.
.DddddddD..GgG..
.DddddddD..GG...
.DddddddD..G....
.DddddddD.......
.DDDDDDDD.......
................
)";

// A picture as letters, a line per row from the top.
struct Art {
  int width = 0;
  int height = 0;
  std::string rows;
  [[nodiscard]] char At(int x, int y) const { return rows[static_cast<std::size_t>(y * (width + 1) + x)]; }
};

template <std::size_t N>
Art ArtOf(HBITMAP bitmap, const Ink (&inks)[N]) {
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  Art art{info.bmWidth, info.bmHeight, {}};
  const UniqueHdc dc(CreateCompatibleDC(nullptr));
  const SelectedObject selected(dc.get(), bitmap);
  for (int y = 0; y < art.height; ++y) {
    for (int x = 0; x < art.width; ++x) {
      const COLORREF pixel = GetPixel(dc.get(), x, y);
      char letter = pixel == GetSysColor(COLOR_BTNFACE) ? '.' : '?';
      for (const Ink& ink : inks)
        if (ink.colour == pixel) letter = ink.letter;
      art.rows += letter;
    }
    art.rows += '\n';
  }
  return art;
}

TEST(Pictures, At96DpiTheyAreTheLayoutsPicturesPixelForPixel) {
  const UniqueBitmap tube = CreateTakePictureGlyph(Scale(96));
  const UniqueBitmap door = CreateCloseGlyph(Scale(96));
  EXPECT_EQ(ArtOf(tube.get(), kTubeInks).rows, kTube96);
  EXPECT_EQ(ArtOf(door.get(), kDoorInks).rows, kDoor96);
}

TEST(Pictures, AtHigherDpiTheyAreDrawnAtTheScaledSizeInTheSameShape) {
  const Art tube96{50, 41, std::string(kTube96)};
  const Art door96{16, 16, std::string(kDoor96)};
  for (const int dpi : {120, 144, 168, 192}) {
    const Scale s(dpi);
    const UniqueBitmap tube = CreateTakePictureGlyph(s);
    const UniqueBitmap door = CreateCloseGlyph(s);
    const struct {
      const char* name;
      Art art;
      const Art& at96;
    } rows[] = {{"tube", ArtOf(tube.get(), kTubeInks), tube96}, {"door", ArtOf(door.get(), kDoorInks), door96}};
    for (const auto& r : rows) {
      SCOPED_TRACE(testing::Message() << r.name << " at " << dpi << " dpi\n" << r.art.rows);
      ASSERT_EQ(r.art.width, s(r.at96.width));
      ASSERT_EQ(r.art.height, s(r.at96.height));
      // Drawn, not stretched with smoothing: only the drawing's own colours.
      EXPECT_EQ(r.art.rows.find('?'), std::string::npos);
      // Each pixel inside a shape of the 96-dpi picture (its eight
      // neighbours of its colour) against the middle of its place in the
      // larger one: the shapes are where they were; only their edges move.
      int inside = 0;
      int same = 0;
      for (int y = 1; y + 1 < r.at96.height; ++y) {
        for (int x = 1; x + 1 < r.at96.width; ++x) {
          const char letter = r.at96.At(x, y);
          bool interior = true;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) interior = interior && r.at96.At(x + dx, y + dy) == letter;
          if (!interior) continue;
          ++inside;
          if (r.art.At(MulDiv(2 * x + 1, dpi, 192), MulDiv(2 * y + 1, dpi, 192)) == letter) ++same;
        }
      }
      EXPECT_GE(same * 100, inside * 97) << same << " of " << inside << " pixels inside shapes where they were";
    }
  }
}

// --- The main window ---------------------------------------------------------

std::wstring TextOf(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

struct TextSearch {
  std::wstring_view text;
  HWND found = nullptr;
};

// A named callback: a lambda has no stdcall in 32 bits.
BOOL CALLBACK FindText(HWND child, LPARAM lParam) {
  auto* search = reinterpret_cast<TextSearch*>(lParam);
  if (TextOf(child) != search->text) return TRUE;
  search->found = child;
  return FALSE;
}

HWND ChildWithText(HWND parent, std::wstring_view text) {
  TextSearch search{text};
  EnumChildWindows(parent, &FindText, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

RECT InParent(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The caption as drawn, in the control's own font; the mnemonic's & is not drawn.
SIZE CaptionExtent(HWND control, std::wstring text) {
  if (const auto amp = text.find(L'&'); amp != std::wstring::npos) text.erase(amp, 1);
  const UniqueWindowDc dc = GetWindowDc(control);
  const SelectedObject font(dc.get().dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc.get().dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

// The controls' 96-dpi places, with the window's client area 101 high, or
// 401 with the debug log open.
void ExpectLaidOutAt(HWND form, int dpi, int height96) {
  const Scale s(dpi);
  SCOPED_TRACE(testing::Message() << dpi << " dpi, " << height96 << " high at 96 dpi");
  RECT client{};
  GetClientRect(form, &client);
  EXPECT_NEAR(client.right, s(480), 1);
  EXPECT_NEAR(client.bottom, s(height96), 1);

  const HWND button2 = ChildWithText(form, L"Ta bild");
  const HWND button4 = ChildWithText(form, L"Inst\u00e4llningar...");
  const HWND button7 = ChildWithText(form, L"&St\u00e4ng");
  const HWND label1 = ChildWithText(form, L"Aktuell utdatakatalog:");
  const HWND label2 = ChildWithText(form, L"Current patientnr:");
  ASSERT_TRUE(button2 && button4 && button7 && label1 && label2);
  const HWND panel3 = GetParent(button2);
  const HWND panel2 = GetParent(button7);
  const HWND panel1 = FindWindowExW(panel3, nullptr, L"TPanel", nullptr);
  const HWND listBox1 = FindWindowExW(form, nullptr, L"ListBox", nullptr);
  ASSERT_TRUE(panel1 && listBox1);
  constexpr int kTextWide = -1;
  const struct {
    const char* name;
    HWND window;
    int left, top, width, height;
  } rows[] = {
      {"Panel3", panel3, 0, 0, 480, 64},
      {"ListBox1", listBox1, 0, 64, 480, height96 - 101},
      {"Panel2", panel2, 0, height96 - 37, 480, 37},
      {"Button2", button2, 8, 7, 137, 51},
      {"Button4", button4, 151, 20, 91, 25},
      {"Panel1", panel1, 248, 7, 209, 51},
      {"Button7", button7, 404, 1, 75, 35},
      {"Label1", label1, 8, 4, kTextWide, 13},
      {"Label2", label2, 8, 21, kTextWide, 13},
  };
  for (const auto& r : rows) {
    const RECT at = InParent(r.window);
    const std::wstring text = TextOf(r.window);
    const SIZE extent = CaptionExtent(r.window, text);
    const int width = r.width == kTextWide ? extent.cx : s(r.width);
    EXPECT_NEAR(at.left, s(r.left), 1) << r.name;
    EXPECT_NEAR(at.top, s(r.top), 1) << r.name;
    EXPECT_NEAR(at.right - at.left, width, 1) << r.name;
    EXPECT_NEAR(at.bottom - at.top, s(r.height), 1) << r.name;
    // Text and pictures in the window's font at this dpi, never the old one.
    LOGFONTW font{};
    ASSERT_NE(GetObjectW(reinterpret_cast<HGDIOBJ>(SendMessageW(r.window, WM_GETFONT, 0, 0)), sizeof font, &font), 0)
        << r.name << " has no font of its own";
    EXPECT_EQ(font.lfHeight, -s(11)) << r.name;
    EXPECT_STREQ(font.lfFaceName, L"Tahoma") << r.name;
    // A label's text is never cut at its foot.
    if (r.width == kTextWide) {
      EXPECT_LE(extent.cy, at.bottom - at.top) << r.name;
    }
  }

  // Every caption fits inside its control's frame (a push button's 3D edge
  // and focus frame; the status display's two bevels), with the picture and
  // the space beside it where there is one.
  const int buttonFrame = s(3);
  const int bevels = s(2);
  const struct {
    const char* name;
    HWND window;
    std::wstring caption;
    int picture96;  // width of the picture beside the caption, 0 for none
    int frame;
  } captions[] = {
      {"Button2", button2, TextOf(button2), 50, buttonFrame},
      {"Button4", button4, TextOf(button4), 0, buttonFrame},
      {"Button7", button7, TextOf(button7), 16, buttonFrame},
      // The statuses the program shows.
      {"Panel1", panel1, L"Idle", 0, bevels},
      {"Panel1", panel1, L"Error", 0, bevels},
      {"Panel1", panel1, L"Take X-ray now", 0, bevels},
      {"Panel1", panel1, L"New image available", 0, bevels},
      {"Panel1", panel1, L"Ny bild tillg\u00e4nglig", 0, bevels},
      {"Panel1", panel1, L"Exponerar, v\u00e4nta...", 0, bevels},
      {"Panel1", panel1, L"Image saved", 0, bevels},
      {"Panel1", panel1, L"Image not saved", 0, bevels},
  };
  for (const auto& c : captions) {
    const RECT at = InParent(c.window);
    const SIZE extent = CaptionExtent(c.window, c.caption);
    const int used = extent.cx + (c.picture96 != 0 ? s(4) + s(c.picture96) : 0);
    EXPECT_LE(used, at.right - at.left - 2 * c.frame) << c.name << ": " << testing::PrintToString(c.caption);
    EXPECT_LE(extent.cy, at.bottom - at.top - 2 * c.frame) << c.name << ": " << testing::PrintToString(c.caption);
  }
}

// The pixels of a colour in a button as it paints itself now.
int PaintedPixels(HWND button, COLORREF colour) {
  RECT client{};
  GetClientRect(button, &client);
  const UniqueWindowDc screen = GetWindowDc(nullptr);
  const UniqueHdc dc(CreateCompatibleDC(screen.get().dc));
  const UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get().dc, client.right, client.bottom));
  const SelectedObject selected(dc.get(), bitmap.get());
  SendMessageW(button, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.get()), PRF_CLIENT);
  int count = 0;
  for (int y = 0; y < client.bottom; ++y)
    for (int x = 0; x < client.right; ++x) count += GetPixel(dc.get(), x, y) == colour ? 1 : 0;
  return count;
}

int PicturePixels(HBITMAP bitmap, COLORREF colour) {
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  const UniqueHdc dc(CreateCompatibleDC(nullptr));
  const SelectedObject selected(dc.get(), bitmap);
  int count = 0;
  for (int y = 0; y < info.bmHeight; ++y)
    for (int x = 0; x < info.bmWidth; ++x) count += GetPixel(dc.get(), x, y) == colour ? 1 : 0;
  return count;
}

// Both buttons show their pictures as drawn for this dpi: as many pixels of
// the film and of the door as the picture has.
void ExpectPicturesAt(HWND form, int dpi) {
  SCOPED_TRACE(testing::Message() << dpi << " dpi");
  const COLORREF film = RGB(70, 80, 96);
  const COLORREF door = RGB(160, 110, 60);
  const UniqueBitmap tube = CreateTakePictureGlyph(Scale(dpi));
  const UniqueBitmap exit = CreateCloseGlyph(Scale(dpi));
  EXPECT_EQ(PaintedPixels(ChildWithText(form, L"Ta bild"), film), PicturePixels(tube.get(), film));
  EXPECT_EQ(PaintedPixels(ChildWithText(form, L"&St\u00e4ng"), door), PicturePixels(exit.get(), door));
}

// Ctrl+Alt and the right button on "Ta bild", as the user makes it.
void OpenDebugLog(HWND form) {
  const HWND button = ChildWithText(form, L"Ta bild");
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  BYTE held[256];
  std::copy(std::begin(keys), std::end(keys), std::begin(held));
  held[VK_CONTROL] = held[VK_LCONTROL] = held[VK_MENU] = held[VK_LMENU] = held[VK_RBUTTON] = 0x80;
  SetKeyboardState(held);
  SendMessageW(button, WM_RBUTTONDOWN, MK_CONTROL | MK_RBUTTON, 0);
  SetKeyboardState(keys);
  SendMessageW(button, WM_RBUTTONUP, 0, 0);
}

// What Windows sends when the window reaches a monitor of another dpi: the
// new dpi, and the window where it is with its client area scaled. Wine
// draws every frame at the session's dpi: the frame stays as it is.
void MoveToDpi(HWND form, int from, int to) {
  RECT window{};
  GetWindowRect(form, &window);
  RECT client{};
  GetClientRect(form, &client);
  const int frameWidth = window.right - window.left - client.right;
  const int frameHeight = window.bottom - window.top - client.bottom;
  RECT suggested{window.left, window.top, window.left + frameWidth + MulDiv(client.right, to, from),
                 window.top + frameHeight + MulDiv(client.bottom, to, from)};
  SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
  RECT now{};
  GetWindowRect(form, &now);
  EXPECT_TRUE(EqualRect(&now, &suggested)) << "the system's rectangle at " << to << " dpi";
}

class MainFormScale : public testing::Test {
 protected:
  void SetUp() override {
    test::InitializeApplication();
    form_ = std::make_unique<TfrmVelkoraMain>();
    form_->CreateWindowAndControls();
    form_->Show();
  }
  void TearDown() override {
    form_.reset();
    Application::Instance().SetMainWindow(nullptr);
    // The window's end posts the quit message; the next test's loops must not see it.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
  [[nodiscard]] HWND form() const { return form_->handle(); }

  std::unique_ptr<TfrmVelkoraMain> form_;
};

TEST_F(MainFormScale, AtTheScreensDpiTheLayoutIsTheLayoutScaled) {
  const int dpi = WindowDpi(form());
  // Set where the screen's dpi is known, as in the tests of each scale.
  if (const char* expected = std::getenv("CEPHLINK_EXPECT_DPI")) {
    ASSERT_EQ(dpi, std::atoi(expected));
  }
  std::printf("the window's dpi: %d\n", dpi);
  ExpectLaidOutAt(form(), dpi, 101);
  ExpectPicturesAt(form(), dpi);
  OpenDebugLog(form());
  ExpectLaidOutAt(form(), dpi, 401);
}

// Wine gives every monitor the one dpi of the session and never sends
// WM_DPICHANGED; the test sends what Windows sends.
TEST_F(MainFormScale, AMoveToAMonitorOfAnotherDpiLaysTheWindowOutAnew) {
  int dpi = WindowDpi(form());
  for (const int to : {120, 144, 192, 168, 96}) {
    MoveToDpi(form(), dpi, to);
    dpi = to;
    ExpectLaidOutAt(form(), dpi, 101);
    ExpectPicturesAt(form(), dpi);
  }
}

TEST_F(MainFormScale, TheDebugLogKeepsItsScaledHeightAcrossMoves) {
  int dpi = WindowDpi(form());
  MoveToDpi(form(), dpi, 144);
  dpi = 144;
  OpenDebugLog(form());
  ExpectLaidOutAt(form(), dpi, 401);
  for (const int to : {192, 120, 96}) {
    MoveToDpi(form(), dpi, to);
    dpi = to;
    ExpectLaidOutAt(form(), dpi, 401);
  }
}

}  // namespace
}  // namespace cephlink
