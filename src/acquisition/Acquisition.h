// One run of "Ta bild": take a picture (or copy the debug image), export it,
// file it and tell the host.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "acquisition/ImageStore.h"
#include "device/CephCtrl.h"
#include "platform/Widgets.h"
#include "reporting/Reporting.h"

namespace cephlink {

struct AcquisitionContext {
  TCephCtrl* control;  // null when the control could not be created
  Reporter& report;
  PictureHolder& image;  // the main window's hidden picture holder
  HWND window;           // given to the control as its parent
  const std::wstring& debugImage;
  const StoreTarget& target;  // what a kept image's note says of the run
  // As StoreImage (acquisition/ImageStore.h), with the text it showed.
  std::function<bool(const std::wstring& source, bool deleteSource, std::wstring& storedPath, std::wstring& failure)>
      storeImage;
};

// Runs the workflow once. No error leaves it: each ends the run with the
// "Error" status and its report.
void RunAcquisition(const AcquisitionContext& context) noexcept;

}  // namespace cephlink
