#include "acquisition/Acquisition.h"

#include <optional>

#include "acquisition/AcquisitionTexts.h"
#include "acquisition/BmpExport.h"
#include "acquisition/DataObjects.h"
#include "acquisition/KeepRules.h"
#include "acquisition/Safekeeping.h"
#include "acquisition/StoreRules.h"
#include "platform/Error.h"
#include "platform/Files.h"

namespace cephlink {

namespace {

constexpr wchar_t kTempBaseName[] = L"RTG_PX_tmp";

// The references a run holds. They outlive every step, the error report
// included, and go when the run ends.
struct RunObjects {
  std::optional<CDRDataFactory> factory;
  std::optional<CDRImage> image;
  ComPtr<IDispatch> viewSetItem;
  ComPtr<IPictureDisp> picture;
};

// Steps 3 to 8: the debug image stands in for an acquisition.
std::wstring CopyDebugImage(RunOwner& owner, std::optional<TempFileSection>& section) {
  Reporter& report = owner.Report();
  const std::wstring& debugImage = owner.DebugImage();
  report.SetStatus(kYellow, kBlack, L"Exponerar, v\u00e4nta...");
  const std::wstring tempDirectory = GetTempDirectory();
  const std::wstring tempPath = tempDirectory + kTempBaseName + ExtensionOf(debugImage);
  section.emplace(tempDirectory, owner.Target(), report);
  // An image left under this name is kept there, never deleted.
  section->Exporting(tempPath, IsDicomExtension(ExtensionOf(tempPath)));
  // Not checked here: a failed copy shows as the store's missing source.
  // The name is free (what was there has been kept), and the copy waits
  // while another program still writes the image, where CopyFileW took the
  // part written so far (measured under Wine).
  (void)CopyFileNoReplace(debugImage, tempPath);
  report.LogMessage(L"DebugImage copied to " + tempPath, false);
  report.SetStatus(kYellow, kBlack, L"Ny bild tillg\u00e4nglig");
  return tempPath;
}

// Steps 9 to 20: acquire through the control and export.
std::wstring AcquireAndExport(RunOwner& owner, RunObjects& objects, std::optional<TempFileSection>& section) {
  Reporter& report = owner.Report();
  TCephCtrl& control = RequireControl(owner.Device());
  const std::wstring tempDirectory = GetTempDirectory();
  // Asked before the acquisition as ever, but the read after it decides:
  // the control's dialog or the device may change the setting meanwhile,
  // and the file's name must follow its content.
  (void)control.TwelveBitAcquisition();

  objects.factory.emplace();
  report.LogMessage(L"CDRData.CDRDataFactory created", false);
  objects.image.emplace(objects.factory->CreateUnassignedImage());
  report.LogMessage(L"CDRData.CreateUnassignedImage done", false);
  objects.image->Call76();
  objects.viewSetItem = CreateViewSetItem();
  report.LogMessage(L"CDRData.CDRViewSetItem done", false);

  control.SetParentWindow(owner.ParentWindow());
  control.AcquireImage(objects.image->get(), objects.viewSetItem.Get());
  report.LogMessage(L"After AcquireImage", false);

  report.SetStatus(kOrange, kWhite, L"New image available");
  section.emplace(tempDirectory, owner.Target(), report);
  const bool twelveBit = control.TwelveBitAcquisition();
  const std::wstring tempPath = tempDirectory + kTempBaseName + (twelveBit ? L".dcm" : L".bmp");
  // An image left under this name is kept there, never deleted.
  section->Exporting(tempPath, twelveBit);

  if (twelveBit) {
    objects.image->ExportTo(tempPath);
  } else {
    PictureHolder& holder = owner.ImageHolder();
    holder.Clear();
    objects.picture = objects.image->Picture();
    if (!objects.picture) throw Error(AcquisitionTexts::kNoPicture);
    holder.Load(QueryRequired<IPicture>(objects.picture.Get()));
    ExportBitmap(holder.Picture(), tempPath);
  }
  report.LogMessage(L"Image exported to " + tempPath, false);
  objects.image->Call76();
  return tempPath;
}

}  // namespace

void RunAcquisition(RunOwner& owner) noexcept {
  RunObjects objects;
  // Ends before the run reports its end, so that the next program's store
  // does not wait for this one's host.
  std::optional<TempFileSection> section;
  try {
    Reporter& report = owner.Report();
    try {
      report.SetStatus(kYellow, kBlack, L"Take X-ray now");
      const std::wstring tempPath =
          FileExists(owner.DebugImage()) ? CopyDebugImage(owner, section) : AcquireAndExport(owner, objects, section);

      std::wstring storedPath, failure;
      if (owner.StoreExport(tempPath, true, storedPath, failure)) {
        section->Stored(storedPath);
        section.reset();
        report.SetStatus(kGreen, kWhite, L"Image saved");
        report.NotifyNewImage(storedPath);
        report.LogMessage(L"Image copied to " + storedPath, false);
      } else {
        section->NotStored(failure.empty() ? L"the store did not succeed" : L"the store did not succeed: " + failure);
        section.reset();
        report.SetStatus(kRed, kWhite, L"Image not saved");
      }
    } catch (const std::exception& error) {
      if (section) {
        section->NotStored(L"the run failed: " + ErrorTextOf(error));
        section.reset();
      }
      report.SetStatus(kRed, kWhite, L"Error");
      report.LogMessage(ReportTexts::kErrorInAcquireImage + ErrorTextOf(error), true);
    }
  } catch (...) {
    // Reporting itself failed (out of memory): nothing more can be said.
  }
}

}  // namespace cephlink
