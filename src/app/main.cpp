// Program entry: the application object, the main window, the message loop.
#include <windows.h>

#include "app/MainForm.h"
#include "app/Pictures.h"
#include "platform/Application.h"
#include "platform/Callback.h"
#include "platform/Com.h"
#include "platform/Error.h"
#include "reporting/Reporting.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace cephlink;
  // Every COM object lives in this thread's single-threaded apartment.
  OleApartment ole;

  Application& application = Application::Instance();
  // A failure that escapes a window procedure or a COM method of ours goes
  // to the general error display, as one that nothing else caught.
  SetCallbackFailureSink([](std::wstring_view text) noexcept {
    LogBoxShown(text);
    try {
      Application::Instance().ShowError(text);
    } catch (...) {
    }
  });
  const auto showUncaught = [&application](const std::exception& error) {
    LogBoxShown(ErrorTextOf(error));
    application.ShowException(error);
  };
  try {
    application.Initialize(kApplicationTitle, CreateApplicationIcon());
  } catch (const std::exception& error) {
    showUncaught(error);
    return 1;
  }

  int exitCode = 0;
  std::shared_ptr<HostOutbox> hostLink;
  {
    TfrmVelkoraMain form;
    frmVelkoraMain = &form;
    try {
      form.CreateWindowAndControls();
    } catch (const std::exception& error) {
      showUncaught(error);
      return 1;
    }
    try {
      form.FormCreate();
    } catch (const std::exception& error) {
      // Start-up goes on without what was left undone: the window still opens.
      showUncaught(error);
    }
    form.Show();
    exitCode = application.Run();
    hostLink = form.DetachHostLink();
    frmVelkoraMain = nullptr;
  }  // the control is released before OLE is uninitialised
  // The window is gone and nothing of the device is held: only the host's
  // messages may still be on their way.
  FinishHostLink(hostLink.get(), exitCode);
  return exitCode;
}
