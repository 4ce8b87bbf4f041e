// The widget layer's own promises.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/Widgets.h"

namespace cephlink {
namespace {

TEST(Widgets, FormFontIsTahomaWithElevenPixelCharacters) {
  HFONT font = CreateFormFont();
  ASSERT_NE(font, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  // Without Wine's fonts in the prefix this would be a silent substitute.
  EXPECT_STREQ(face, L"Tahoma");
  EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, 11);
}

TEST(Widgets, ControlsAreStandardWindowsWhoseTextIsTheCaption) {
  HWND parent = CreateWindowW(L"STATIC", L"", WS_OVERLAPPED, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  Panel panel;
  panel.Create(parent, 0, 0, 200, 60, nullptr, Bevel::Raised);
  BitBtn button;
  button.Create(panel.handle(), 8, 7, 137, 51, L"Ta bild", nullptr, nullptr, GlyphSide::Right);
  int clicks = 0;
  button.onClick = [&clicks] { ++clicks; };
  wchar_t className[32] = {};
  GetClassNameW(button.handle(), className, 32);
  EXPECT_STREQ(className, L"Button");
  EXPECT_EQ(button.Text(), L"Ta bild");
  // A click reaches the handler through the panel, as for any Windows button.
  SendMessageW(button.handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(clicks, 1);
  const RECT bounds = button.Bounds();
  EXPECT_EQ((bounds.left), 8);
  EXPECT_EQ((bounds.top), 7);
  EXPECT_EQ((bounds.right - bounds.left), 137);
  DestroyWindow(parent);
}

}  // namespace
}  // namespace cephlink
