// The main window: owner of the launch settings, the controls, the control
// object and every run, and home of the window's event handlers.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "acquisition/Acquisition.h"
#include "app/CommandLine.h"
#include "app/Version.h"
#include "device/CephCtrl.h"
#include "platform/Widgets.h"
#include "reporting/Reporting.h"

namespace cephlink {

inline constexpr wchar_t kApplicationTitle[] = L"Molvena Sirona Kefalostat RTG-koppling";
inline constexpr wchar_t kMainWindowCaption[] = L"Molvena Sirona Kefalostatkoppling version " CEPHLINK_VERSION_WTEXT;

class TfrmVelkoraMain {
 public:
  TfrmVelkoraMain();
  ~TfrmVelkoraMain();
  TfrmVelkoraMain(const TfrmVelkoraMain&) = delete;
  TfrmVelkoraMain& operator=(const TfrmVelkoraMain&) = delete;

  // Creates the hidden window with every control of the layout.
  void CreateWindowAndControls();
  // Makes the window visible: FormShow first, then centred, shown, activated.
  void Show();
  [[nodiscard]] HWND handle() const noexcept { return hwnd_; }

  // Event handlers.
  void FormCreate();
  void FormShow();
  void FormClose();
  void Button2Click();
  void Button2MouseDown(UINT message, WPARAM wParam);
  void Button4Click();
  void Button7Click();
  void EnableDebugMode();

  // Files a picture in the patient directory; see acquisition/ImageStore.h.
  [[nodiscard]] bool StoreImage(const std::wstring& source, bool deleteSource, std::wstring& storedPath);

  // Controls, named as in the form designer.
  Panel Panel3;
  BitBtn Button2;
  Button Button4;
  Panel Panel1;
  ListBox ListBox1;
  Panel Panel2;
  Label Label1;
  Label Label2;
  BitBtn Button7;

  LaunchSettings settings;
  std::wstring PatientDirectory;
  bool FAutoacquire = false;
  std::wstring FDebugImage;
  PictureHolder FImage;
  std::unique_ptr<TCephCtrl> acq;
  Reporter report;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Layout();
  void SetClientHeight(int height);
  void FocusFirstControl();
  void OnCloseRequest();
  void CloseIfPending();

  // Work under way (a run, the settings dialog) during which nested input
  // must not start more work or release the control.
  class BusyScope;
  int busy_ = 0;
  bool closePending_ = false;
  bool shutDown_ = false;

  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  HWND lastFocus_ = nullptr;
  bool activatedOnce_ = false;
  bool visible_ = false;
};

// The one main window of the program.
extern TfrmVelkoraMain* frmVelkoraMain;

}  // namespace cephlink
