// Program entry: the application object, the main window, the message loop.
#include <windows.h>

#include "app/CrashHandler.h"
#include "app/MainForm.h"
#include "app/Pictures.h"
#include "platform/Application.h"
#include "platform/Callback.h"
#include "platform/Com.h"
#include "platform/Error.h"
#include "reporting/Reporting.h"
#include "reporting/StartTrace.h"

namespace {

// The general error display, for what nothing else caught; the run log
// records each box.
void ShowUncaught(std::wstring_view text) noexcept {
  cephlink::LogBoxShown(text);
  try {
    cephlink::Application::Instance().ShowError(text);
  } catch (...) {
  }
}

void ShowUncaught(const std::exception& error) {
  ShowUncaught(cephlink::ErrorTextOf(error));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace cephlink;
  MarkStartStep(L"process creation to entry");
  // Before anything loads a DLL: none is ever taken from the working
  // directory (a share, a download folder), and SearchPathW looks there last.
  // Not SetDefaultDllDirectories: COM loads the vendor's control by its
  // registered path, and the control may need DLLs from its own folder that
  // that call would put out of its reach.
  SetDllDirectoryW(L"");
  SetSearchPathMode(BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT);
  // Next: a fault in the vendor's code may come as early as its creation.
  InstallCrashHandler();
  MarkStartStep(L"crash handler");
  // Every COM object lives in this thread's single-threaded apartment.
  OleApartment ole;
  MarkStartStep(L"OleInitialize");

  Application& application = Application::Instance();
  // A failure that escapes a window procedure or a COM method of ours goes
  // there too.
  SetCallbackFailureSink([](std::wstring_view text) noexcept { ShowUncaught(text); });
  try {
    application.Initialize(kApplicationTitle, CreateApplicationIcon());
  } catch (const std::exception& error) {
    ShowUncaught(error);
    return 1;
  }
  MarkStartStep(L"application window");

  int exitCode = 0;
  std::unique_ptr<HostOutbox> hostLink;
  {
    TfrmVelkoraMain form;
    try {
      form.CreateWindowAndControls();
      MarkStartStep(L"main window and controls");
    } catch (const std::exception& error) {
      ShowUncaught(error);
      return 1;
    }
    try {
      form.FormCreate();
    } catch (const std::exception& error) {
      // Start-up goes on without what was left undone: the window still opens.
      ShowUncaught(error);
    }
    form.Show();
    MarkStartStep(L"window shown");
    WriteStartTrace(ProgramLog());
    exitCode = application.Run();
    hostLink = form.DetachHostLink();
  }  // the control and the picture holder are released, the main window is gone
  // Before any wait for a host that has not taken its messages: no taskbar
  // entry is left for the user to "end" (and with it those messages), and
  // the vendor's DLL is unloaded, so the next patient's program finds the
  // device free.
  application.Destroy();
  ole.End();
  FinishHostLink(hostLink.get(), exitCode);
  return exitCode;
}
