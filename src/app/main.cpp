// Program entry: the application object, the main window, the message loop.
#include <windows.h>

#include "app/MainForm.h"
#include "app/Pictures.h"
#include "platform/Application.h"
#include "platform/Com.h"
#include "reporting/Reporting.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace cephlink;
  // Every COM object lives in this thread's single-threaded apartment.
  OleApartment ole;

  Application& application = Application::Instance();
  application.Initialize(kApplicationTitle, CreateApplicationIcon());

  int exitCode = 0;
  std::shared_ptr<HostOutbox> hostLink;
  {
    TfrmVelkoraMain form;
    frmVelkoraMain = &form;
    try {
      form.CreateWindowAndControls();
    } catch (const std::exception& error) {
      application.ShowException(error);
      return 1;
    }
    try {
      form.FormCreate();
    } catch (const std::exception& error) {
      // Start-up goes on without what was left undone: the window still opens.
      application.ShowException(error);
    }
    form.Show();
    exitCode = application.Run();
    hostLink = form.report.DetachOutbox();
    frmVelkoraMain = nullptr;
  }  // the control is released before OLE is uninitialised
  // The window is gone and nothing of the device is held: only the host's
  // messages may still be on their way.
  FinishHostLink(hostLink.get(), exitCode);
  return exitCode;
}
