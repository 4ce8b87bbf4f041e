#include "acquisition/Acquisition.h"

#include <optional>

#include "acquisition/AcquisitionTexts.h"
#include "acquisition/BmpExport.h"
#include "acquisition/DataObjects.h"
#include "acquisition/KeepRules.h"
#include "acquisition/StoreRules.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "reporting/ReportTexts.h"
#include "reporting/Statuses.h"

namespace cephlink {

namespace {

// The references a run holds. They outlive every step, the error report
// included, and go when the run ends.
struct RunObjects {
  std::optional<CDRDataFactory> factory;
  std::optional<CDRImage> image;
  ComPtr<IDispatch> viewSetItem;
  ComPtr<IPictureDisp> picture;
};

// Steps 3 to 8: the debug image stands in for an acquisition.
void CopyDebugImage(RunOwner& owner, Exposure& exposure) {
  Reporter& report = owner.Report();
  const std::wstring& debugImage = owner.DebugImage();
  report.SetStatus(Status::Exposing);
  const std::wstring extension = ExtensionOf(debugImage);
  const std::wstring& tempPath = exposure.Begin(extension, IsDicomExtension(extension));
  // Not checked here: a failed copy shows as the store's missing source.
  // The copy waits while another program still writes the image, where
  // CopyFileW took the part written so far (measured under Wine).
  (void)CopyFileNoReplace(debugImage, tempPath);
  exposure.Exported();
  report.LogMessage(L"DebugImage copied to " + tempPath, false);
  report.SetStatus(Status::DebugImageCopied);
}

// Steps 9 to 20: acquire through the control and export.
void AcquireAndExport(RunOwner& owner, RunObjects& objects, Exposure& exposure) {
  Reporter& report = owner.Report();
  TCephCtrl& control = RequireControl(owner.Device());
  // Asked here so that a run without one ends before the exposure.
  (void)GetTempDirectory();
  // Asked before the acquisition, but the read after it decides: the
  // control's dialog or the device may change the setting meanwhile, and
  // the file's name must follow its content.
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

  report.SetStatus(Status::NewImage);
  const bool twelveBit = control.TwelveBitAcquisition();
  // The run's own file: nothing of an earlier run is in its way.
  const std::wstring& tempPath = exposure.Begin(twelveBit ? L".dcm" : L".bmp", twelveBit);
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
  exposure.Exported();
  report.LogMessage(L"Image exported to " + tempPath, false);
  objects.image->Call76();
}

// The error report, with where the picture is kept when it is.
void ReportRunError(Reporter& report, const std::exception& error, const std::wstring& kept) {
  report.SetStatus(Status::Error);
  const std::wstring text = ReportTexts::kErrorInAcquireImage + ErrorTextOf(error);
  report.LogMessage(kept.empty() ? text : text + L"\r\r" + KeptPictureSentence(kept), true);
}

// "Image saved" before the host hears of the file.
void Announce(Reporter& report, const StoreResult& result) {
  report.SetStatus(Status::ImageSaved);
  report.NotifyNewImage(result.path);
  report.LogMessage(L"Image copied to " + result.path, false);
}

}  // namespace

void RunAcquisition(RunOwner& owner) noexcept {
  RunObjects objects;
  try {
    Reporter& report = owner.Report();
    {
      Exposure exposure(owner.Target(), report);
      try {
        report.SetStatus(Status::TakeXray);
        if (FileExists(owner.DebugImage())) {
          CopyDebugImage(owner, exposure);
        } else {
          AcquireAndExport(owner, objects, exposure);
        }
        const StoreResult result = StoreImage(owner.Target(), owner.Device(), exposure);
        if (result.stored) {
          Announce(report, result);
        } else {
          report.SetStatus(Status::ImageNotSaved);
        }
      } catch (const std::exception& error) {
        ReportRunError(report, error, exposure.KeepUnstored(L"the run failed: " + ErrorTextOf(error)));
      }
    }
    // What runs that ended left behind, now that this one's picture is safe.
    KeepLeftExposures(report);
  } catch (...) {
    // Reporting itself failed (out of memory): nothing more can be said.
  }
}

void FileKeptPictures(RunOwner& owner, std::vector<KeptPicture>& pictures) noexcept {
  try {
    Reporter& report = owner.Report();
    for (KeptPicture& picture : pictures) {
      try {
        // The sidecar says what the run that took the picture was told.
        StoreTarget target = owner.Target();
        target.dpiText = picture.Note().dpiText;
        target.zoomText = picture.Note().zoomText;
        report.Note(L"filing kept " + LogQuoted(picture.Path()));
        const StoreResult result = StoreImage(target, owner.Device(), picture);
        if (!result.stored) {
          report.SetStatus(Status::ImageNotSaved);
          return;
        }
        Announce(report, result);
      } catch (const std::exception& error) {
        ReportRunError(report, error, {});
        return;
      }
    }
  } catch (...) {
    // Reporting itself failed: what was not filed stays kept.
  }
}

}  // namespace cephlink
