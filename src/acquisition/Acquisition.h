// One run of "Ta bild": take a picture (or copy the debug image), export it,
// file it and tell the host.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "acquisition/ImageStore.h"
#include "acquisition/Safekeeping.h"
#include "device/CephCtrl.h"
#include "platform/Widgets.h"
#include "reporting/Reporting.h"

namespace cephlink {

// What a run needs of the window that starts it; the main window is the one
// implementation, and the run reaches the window through nothing else.
class RunOwner {
 public:
  // The cephalostat control; null when it could not be created.
  [[nodiscard]] virtual TCephCtrl* Device() = 0;
  // The hidden picture holder of the 8-bit export.
  [[nodiscard]] virtual PictureHolder& ImageHolder() = 0;
  [[nodiscard]] virtual Reporter& Report() = 0;
  // Given to the control as its parent.
  [[nodiscard]] virtual HWND ParentWindow() const = 0;
  [[nodiscard]] virtual const std::wstring& DebugImage() const = 0;
  // Where the launch settings file an image; a run's record names it.
  [[nodiscard]] virtual StoreTarget Target() const = 0;

 protected:
  ~RunOwner() = default;
};

// Runs the workflow once. No error leaves it: each ends the run with the
// "Error" status and its report.
void RunAcquisition(RunOwner& owner) noexcept;

// Files kept pictures of the patient as the store files a run's, each
// announced to the host, until one does not succeed: that one and the rest
// stay kept. No error leaves it.
void FileKeptPictures(RunOwner& owner, std::vector<KeptPicture>& pictures) noexcept;

}  // namespace cephlink
