// The taskbar entry: the application's window, which owns the main window.
#include <windows.h>

#include <gtest/gtest.h>

#include "WinTestSupport.h"
#include "platform/Application.h"
#include "platform/Handles.h"

namespace cephlink {
namespace {

int g_closes = 0;

LRESULT CALLBACK MainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message == WM_CLOSE) {
    ++g_closes;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class TaskbarEntry : public testing::Test {
 protected:
  void SetUp() override {
    Application& application = Application::Instance();
    if (application.handle() == nullptr) application.Initialize(L"cephlink tests", UniqueIcon());
    main_.reset(test::CreateTestWindow(L"TaskbarEntryMain", &MainProc, L"main",
                                       WS_OVERLAPPED | WS_SYSMENU | WS_MINIMIZEBOX, 200, 100, application.handle()));
    ASSERT_TRUE(main_);
    application.SetMainWindow(main_.get());
    application.ShowTaskbarEntry();
    ShowWindow(main_.get(), SW_SHOW);
    g_closes = 0;
  }
  void TearDown() override {
    Application::Instance().SetMainWindow(nullptr);
    ShowWindow(Application::Instance().handle(), SW_RESTORE);
  }

  UniqueWindow main_;
};

TEST_F(TaskbarEntry, ClosingTheEntryClosesTheMainWindowByItsOwnRoute) {
  const HWND entry = Application::Instance().handle();
  const struct {
    int row;
    UINT message;
    WPARAM wParam;
  } cases[] = {
      {1, WM_CLOSE, 0}, {2, WM_SYSCOMMAND, SC_CLOSE},  // the entry's "Close window"
  };
  for (const auto& c : cases) {
    g_closes = 0;
    SendMessageW(entry, c.message, c.wParam, 0);
    EXPECT_EQ(g_closes, 1) << "row " << c.row;
    EXPECT_TRUE(IsWindow(entry)) << "row " << c.row << ": the entry itself stays until the main window ends";
  }
}

TEST_F(TaskbarEntry, MinimiseAndRestoreActOnTheWholeProgram) {
  const HWND entry = Application::Instance().handle();
  SendMessageW(entry, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(entry));
  EXPECT_FALSE(IsWindowVisible(main_.get())) << "no stub of the main window stays on the screen";
  SendMessageW(entry, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(entry));
  EXPECT_TRUE(IsWindowVisible(main_.get()));
}

}  // namespace
}  // namespace cephlink
