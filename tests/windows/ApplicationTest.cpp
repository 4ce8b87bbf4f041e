// The taskbar entry: the application's window, which owns the main window;
// and the program's modal boxes over it.
#include <windows.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "WinTestSupport.h"
#include "platform/Application.h"
#include "platform/Handles.h"

namespace cephlink {
namespace {

// Counts WM_CLOSE messages that reach the main window.
int g_closes = 0;

// Answering WM_CLOSE with 0 and no DefWindowProcW means a close is counted but never destroys the
// window, so the same window serves every row.
LRESULT CALLBACK MainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message == WM_CLOSE) {
    ++g_closes;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Each test starts with a shown main window that the application's window owns, registered as the
// main window, with the taskbar entry shown.
class TaskbarEntry : public testing::Test {
 protected:
  void SetUp() override {
    test::InitializeApplication();
    Application& application = Application::Instance();
    // The application's handle is the owner argument, which makes the main window owned by the
    // taskbar entry.
    main_.reset(test::CreateTestWindow(L"TaskbarEntryMain", &MainProc, L"main",
                                       WS_OVERLAPPED | WS_SYSMENU | WS_MINIMIZEBOX, 200, 100, application.handle()));
    ASSERT_TRUE(main_);
    application.SetMainWindow(main_.get());
    application.ShowTaskbarEntry();
    ShowWindow(main_.get(), SW_SHOW);
    // Counting starts only once set-up is done.
    g_closes = 0;
  }
  void TearDown() override {
    Application::Instance().SetMainWindow(nullptr);
    // The application window is shared by all tests, so restoring it keeps a minimised state from
    // leaking into the next test.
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
    // SendMessageW delivers the message before it returns, so the count can be checked at once.
    SendMessageW(entry, c.message, c.wParam, 0);
    EXPECT_EQ(g_closes, 1) << "row " << c.row;
    EXPECT_TRUE(IsWindow(entry)) << "row " << c.row << ": the entry itself stays until the main window ends";
  }
}

// The window's own icons are set only once the entry is shown; from then on
// the entry answers with the application's icon, as the class does before.
TEST_F(TaskbarEntry, TheShownEntryCarriesTheApplicationsIcon) {
  const HWND entry = Application::Instance().handle();
  // Compared as LRESULT because that is the type WM_GETICON answers with.
  const auto icon = reinterpret_cast<LRESULT>(Application::Instance().Icon());
  ASSERT_NE(icon, 0);
  EXPECT_EQ(GetClassLongPtrW(entry, GCLP_HICON), icon);
  EXPECT_EQ(SendMessageW(entry, WM_GETICON, ICON_BIG, 0), icon);
  EXPECT_EQ(SendMessageW(entry, WM_GETICON, ICON_SMALL, 0), icon);
}

TEST_F(TaskbarEntry, MinimiseAndRestoreActOnTheWholeProgram) {
  const HWND entry = Application::Instance().handle();
  SendMessageW(entry, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(entry));
  // Minimising the owner must hide the owned main window as well.
  EXPECT_FALSE(IsWindowVisible(main_.get())) << "no stub of the main window stays on the screen";
  SendMessageW(entry, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(entry));
  EXPECT_TRUE(IsWindowVisible(main_.get()));
}

TEST_F(TaskbarEntry, ABoxThatEndsByAnExceptionLeavesNoWindowDisabled) {
  Application& application = Application::Instance();
  UniqueWindow other(test::CreateTestWindow(L"ModalBoxOther", &MainProc, L"other", WS_OVERLAPPED, 100, 50));
  ASSERT_TRUE(other);
  ShowWindow(other.get(), SW_SHOWNA);
  const HWND windows[] = {application.handle(), main_.get(), other.get()};
  const struct {
    int row;
    int ending;  // 0: the box returns, 1: a std::exception, 2: anything else thrown
  } cases[] = {{1, 0}, {2, 1}, {3, 2}};
  for (const auto& c : cases) {
    int ends = 0;
    int disabledInside = 0;
    int othersInside = 0;
    bool countedInside = false;
    // The end handler stands in for a close held back while a box is open; the test expects it to
    // run once after the box ends, however the box ends.
    application.SetModalEndHandler([&] { ++ends; });
    application.SetMessageBoxFunction([&](HWND owner, const std::wstring&, const std::wstring&, UINT) -> int {
      countedInside = application.InModalBox();
      for (HWND hwnd : windows) {
        if (hwnd == owner) continue;
        ++othersInside;
        if (!IsWindowEnabled(hwnd)) ++disabledInside;
      }
      if (c.ending == 1) throw std::runtime_error("inside the box");
      // Throwing an int covers an exception that does not derive from std::exception.
      if (c.ending == 2) throw c.row;
      return IDOK;
    });
    bool threw = false;
    try {
      (void)application.ShowMessageBox(L"text", L"caption", MB_OK);
    } catch (...) {
      threw = true;
    }
    // The real box and handler are put back before the checks, so later rows and tests use them.
    application.SetMessageBoxFunction(nullptr);
    application.SetModalEndHandler(nullptr);
    EXPECT_EQ(threw, c.ending != 0) << "row " << c.row;
    EXPECT_TRUE(countedInside) << "row " << c.row;
    // Whichever window is the owner, at least two of the three are not.
    EXPECT_GE(othersInside, 2) << "row " << c.row;
    EXPECT_EQ(disabledInside, othersInside) << "row " << c.row << ": the windows but the box's owner take no input";
    // This must hold after a throw as much as after a normal return.
    for (HWND hwnd : windows) EXPECT_TRUE(IsWindowEnabled(hwnd)) << "row " << c.row << ": window " << hwnd;
    EXPECT_FALSE(application.InModalBox()) << "row " << c.row;
    EXPECT_EQ(ends, 1) << "row " << c.row << ": a close that waited for the box goes now";
  }
}

}  // namespace
}  // namespace cephlink
