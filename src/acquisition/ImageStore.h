// The patient image store: files one exported picture under the next free
// image number, with its sidecar for 8-bit images.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "device/CephCtrl.h"

namespace cephlink {

// Where and under which patient an image is filed, and the sidecar's values.
struct StoreTarget {
  std::wstring outputDirectory;
  std::wstring patientDirectory;  // ends with "\"
  int32_t patientNumber = 0;
  std::wstring dpiText;
  std::wstring zoomText;
};

// What the store files, and what becomes of it: a run's export, a picture
// kept earlier, or a plain file.
class StoreSource {
 public:
  [[nodiscard]] virtual const std::wstring& Path() const = 0;
  // Whether the picture is 12-bit, so without a sidecar; asked once the copy
  // exists. Throws Error as the control does.
  [[nodiscard]] virtual bool TwelveBit(const TCephCtrl& control) const = 0;
  // Right before the copy: where it goes, so that a copy that outlives its
  // program is known as filed.
  virtual void Storing(const std::wstring& storedPath) = 0;
  // The copy in the patient directory is on the disk: the picture is filed
  // and must never be kept or offered as well.
  virtual void Filed() noexcept = 0;
  // At the end of a store: the source goes.
  virtual void RemoveSource() = 0;
  // The store did not succeed, and why: keeps the picture. Where it lies
  // now, or empty when nothing was kept.
  [[nodiscard]] virtual std::wstring KeepUnstored(const std::wstring& why) noexcept = 0;

 protected:
  ~StoreSource() = default;
};

// A file filed as it is and deleted afterwards when asked; nothing of it is
// kept after a failure.
class FileSource final : public StoreSource {
 public:
  FileSource(std::wstring path, bool deleteAfter) : path_(std::move(path)), deleteAfter_(deleteAfter) {}
  [[nodiscard]] const std::wstring& Path() const override { return path_; }
  [[nodiscard]] bool TwelveBit(const TCephCtrl& control) const override;
  void Storing(const std::wstring&) override {}
  void Filed() noexcept override {}
  void RemoveSource() override;
  [[nodiscard]] std::wstring KeepUnstored(const std::wstring&) noexcept override { return {}; }

 private:
  std::wstring path_;
  bool deleteAfter_;
};

struct StoreResult {
  bool stored = false;
  std::wstring path;      // stored: the new file; else the name that was tried, if any
  std::wstring failure;   // not stored: what failed, as the box began
  std::wstring keptPath;  // not stored: where the picture is kept, if it is
};

// Copies the source into the patient directory as the next numbered file,
// never replacing anything, writes the sidecar unless the source is 12-bit
// and removes the source. The image and its sidecar are on the disk before
// the source goes and before it returns. A failure is shown to the user,
// with where the picture is kept, before it returns. A failure of the
// control (or no control) is thrown as Error, the picture then filed.
[[nodiscard]] StoreResult StoreImage(const StoreTarget& target, const TCephCtrl* control, StoreSource& source);

// Writes one key of an INI file through the system's profile writer; an empty
// value is written as an empty value, never as a removal. A brief hold on
// the file by another program is waited out. Reports nothing.
void WriteIniValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                   const std::wstring& value);

}  // namespace cephlink
