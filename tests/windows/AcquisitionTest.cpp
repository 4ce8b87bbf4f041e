// The run's own decisions, with no control and no host: the debug image and
// a temporary directory the system cannot give.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WinTestSupport.h"
#include "acquisition/Acquisition.h"
#include "acquisition/ImageStore.h"
#include "acquisition/KeepRules.h"
#include "acquisition/Safekeeping.h"
#include "acquisition/StoreRules.h"
#include "platform/Files.h"
#include "platform/Widgets.h"

namespace cephlink {
namespace {

// The window a run reaches: the test's views, control and target.
class TestOwner final : public RunOwner {
 public:
  TestOwner(TCephCtrl* control, Reporter& report, PictureHolder& image, HWND window, std::wstring debugImage,
            StoreTarget target)
      : control_(control),
        report_(report),
        image_(image),
        window_(window),
        debugImage_(std::move(debugImage)),
        target_(std::move(target)) {}

  TCephCtrl* Device() override { return control_; }
  PictureHolder& ImageHolder() override { return image_; }
  Reporter& Report() override { return report_; }
  HWND ParentWindow() const override { return window_; }
  const std::wstring& DebugImage() const override { return debugImage_; }
  StoreTarget Target() const override { return target_; }

 private:
  TCephCtrl* control_;
  Reporter& report_;
  PictureHolder& image_;
  HWND window_;
  std::wstring debugImage_;
  StoreTarget target_;
};

class AcquisitionTest : public testing::Test {
 protected:
  void SetUp() override {
    form_ = CreateWindowW(L"STATIC", L"form", WS_OVERLAPPED, 0, 0, 480, 400, nullptr, nullptr, nullptr, nullptr);
    status_.Create({.parent = form_, .width = 200, .height = 50}, Bevel::Raised, Bevel::Lowered, PanelRole::Text);
    log_.Create({.parent = form_, .top = 60, .width = 200, .height = 100}, 13);
    image_.Create(form_);
    report_.EnableDebugLog();  // every status and error becomes a line to read back
  }
  void TearDown() override { DestroyWindow(form_); }

  std::vector<std::wstring> Lines() const {
    std::vector<std::wstring> lines;
    for (int i = 0; i < log_.Count(); ++i) {
      wchar_t line[1024] = {};
      SendMessageW(log_.handle(), LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
      lines.emplace_back(line);
    }
    return lines;
  }

  void Run(const std::wstring& debugImage, TCephCtrl* control = nullptr) {
    // What the store was handed, seen when its copy is on the disk.
    SetFileStepHook([this](FileStep step, std::wstring_view path) {
      const std::wstring name(FileNameOf(path));
      if (step == FileStep::Flushed && name.rfind(L"RTG_PX_tmp", 0) == 0) {
        temps_.emplace_back(path);
        storedBytes_ = test::ReadBytes(std::wstring(path));
      }
    });
    TestOwner owner(control, report_, image_, form_, debugImage, target_);
    RunAcquisition(owner);
    SetFileStepHook(nullptr);
  }

  // A file step of a run, with the status shown when it came.
  struct StepSeen {
    FileStep step;
    std::wstring name;
    std::wstring status;
  };

  // A stored run of a debug image for the patient, with every flush and
  // deletion it made; `debug` is the image it filed, `out` the output folder.
  std::vector<StepSeen> StoredRunSteps(const test::ScratchDirectory& scratch, int32_t patient, std::wstring& debug,
                                       std::wstring& out) {
    test::SimulatorSettings simulator(scratch.path());
    const std::unique_ptr<TCephCtrl> control = test::CreateControl();
    EXPECT_TRUE(control);
    if (!control) return {};
    debug = scratch.path() + L"debug.bmp";
    out = scratch.path() + L"out\\";
    EXPECT_TRUE(test::WriteBytes(debug, test::Pattern(20000, static_cast<unsigned>(patient))));
    const std::wstring number = std::to_wstring(patient);
    const StoreTarget target{out, out + number + L"\\", patient, L"300", L"1"};
    std::vector<StepSeen> steps;
    SetFileStepHook([&](FileStep step, std::wstring_view path) {
      steps.push_back({step, std::wstring(FileNameOf(path)), status_.Text()});
    });
    TestOwner owner(control.get(), report_, image_, form_, debug, target);
    RunAcquisition(owner);
    SetFileStepHook(nullptr);
    return steps;
  }

  HWND form_ = nullptr;
  Panel status_;
  ListBox log_;
  PictureHolder image_;
  Reporter report_{Reporter::Views{status_, log_, nullptr}};
  StoreTarget target_;
  std::vector<std::wstring> temps_;         // the run's exports as written
  std::optional<std::string> storedBytes_;  // what the store was handed
  test::InfoBoxRecorder boxes_;
};

TEST_F(AcquisitionTest, NoTemporaryDirectoryEndsADebugRunAsAnError) {
  test::ScratchDirectory scratch;
  const std::wstring debug = scratch.path() + L"debug.bmp";
  ASSERT_TRUE(test::WriteBytes(debug, "BM"));
  // A temporary path longer than the system's buffer is one it cannot give.
  wchar_t saved[1024] = {};
  GetEnvironmentVariableW(L"TMP", saved, 1024);
  const std::wstring tooLong = L"C:\\" + std::wstring(300, L'x');
  SetEnvironmentVariableW(L"TMP", tooLong.c_str());
  Run(debug);
  SetEnvironmentVariableW(L"TMP", saved[0] ? saved : nullptr);
  const std::vector<std::wstring> expected = {L"Take X-ray now", L"Exponerar, v\u00e4nta...", L"Error",
                                              L"Error in AcquireImage: Unable to generate temporary path"};
  EXPECT_EQ(Lines(), expected);
  EXPECT_TRUE(temps_.empty());
  EXPECT_TRUE(boxes_.texts.empty()) << "in debug mode errors go to the log";
}

// The run itself uses no control; the store reads its 12-bit mode.
TEST_F(AcquisitionTest, DebugImageIsCopiedToTheRunsOwnFileAndStored) {
  test::ScratchDirectory scratch;
  test::SimulatorSettings simulator(scratch.path());
  const std::unique_ptr<TCephCtrl> control = test::CreateControl();
  ASSERT_TRUE(control);
  const std::wstring debug = scratch.path() + L"sample.DCM", out = scratch.path() + L"out\\";
  ASSERT_TRUE(test::WriteBytes(debug, "not really dicom"));
  target_ = StoreTarget{out, out + L"5\\", 5, L"", L""};
  Run(debug, control.get());
  ASSERT_EQ(temps_.size(), 1u);
  const std::wstring& temp = temps_[0];
  const std::wstring name(FileNameOf(temp));
  EXPECT_EQ(name.rfind(L"RTG_PX_tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-", 0), 0u) << test::Show(temp);
  EXPECT_EQ(name.substr(name.size() - 4), L".DCM") << test::Show(temp);
  EXPECT_EQ(storedBytes_, std::optional<std::string>("not really dicom"));
  EXPECT_FALSE(FileExists(temp)) << "a stored run leaves no temporary file";
  const std::wstring stored = out + L"5\\Rtg5_1.DCM";
  EXPECT_TRUE(test::ReadBytes(stored) == storedBytes_);
  const std::vector<std::wstring> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], L"Ny bild tillg\u00e4nglig");
  EXPECT_EQ(lines[2], L"DebugImage copied to " + temp);
  EXPECT_EQ(lines[4], L"Image saved");
  EXPECT_EQ(lines[5], L"Image copied to " + stored);
}

TEST_F(AcquisitionTest, WithoutDebugImageTheMissingControlIsAnError) {
  Run(L"");
  const std::vector<std::wstring> expected = {L"Take X-ray now", L"Error",
                                              L"Error in AcquireImage: The cephalostat control is not available"};
  EXPECT_EQ(Lines(), expected);
  EXPECT_TRUE(temps_.empty());
}

// The host must never hear of an image that is still only in the system's
// cache: the image and its sidecar reach the disk, then the temporary file
// goes, and only then does the run show "Image saved".
TEST_F(AcquisitionTest, TheImageAndItsSidecarAreOnTheDiskBeforeTheTemporaryFileGoesAndTheHostHears) {
  test::ScratchDirectory scratch;
  std::wstring debug, out;
  std::vector<std::wstring> steps;
  for (StepSeen& seen : StoredRunSteps(scratch, 5, debug, out)) {
    std::wstring& name = seen.name;
    if (name.rfind(L"Rtg", 0) != 0 && name.rfind(L"RTG_PX_tmp", 0) != 0) continue;
    // The run's own export, named for the run: the order is what counts.
    if (name.rfind(L"RTG_PX_tmp-", 0) == 0) name = L"RTG_PX_tmp" + ExtensionOf(name);
    steps.push_back((seen.step == FileStep::Flushed ? L"flushed " : L"deleted ") + name + L" at " + seen.status);
  }
  const std::wstring before = L" at Ny bild tillg\u00e4nglig";
  // The debug image's copy is made as the store makes its own: flushed.
  const std::vector<std::wstring> expected = {L"flushed RTG_PX_tmp.bmp at Exponerar, v\u00e4nta...",
                                              L"flushed Rtg5_1.bmp" + before, L"flushed Rtg5_1.xnf" + before,
                                              L"deleted RTG_PX_tmp.bmp" + before};
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(status_.Text(), L"Image saved");
  EXPECT_TRUE(test::ReadBytes(out + L"5\\Rtg5_1.bmp") == test::ReadBytes(debug));
}

// The export's name goes before the host hears; its bytes, and then the
// run's record, only at the run's end, after "Image saved": nothing of the
// run stays.
TEST_F(AcquisitionTest, AFiledExportsBytesAndItsRecordGoAtTheRunsEnd) {
  test::ScratchDirectory scratch;
  std::wstring debug, out;
  std::vector<std::wstring> steps, names;
  for (const StepSeen& seen : StoredRunSteps(scratch, 6, debug, out)) {
    const std::wstring& name = seen.name;
    if (seen.step != FileStep::Deleted || (!IsExportName(name) && name.rfind(kRecordPrefix, 0) != 0)) continue;
    names.push_back(name);
    // The run's id left out: the order is what counts.
    const std::wstring kind = IsExportName(name) ? L"export" : name.substr(name.find(L'.'));
    steps.push_back(L"deleted " + kind + L" at " + seen.status);
  }
  const std::vector<std::wstring> expected = {L"deleted export at Ny bild tillg\u00e4nglig",
                                              L"deleted .txt.filed at Image saved",
                                              L"deleted .txt.storing at Image saved", L"deleted .txt at Image saved"};
  EXPECT_EQ(steps, expected);
  const std::wstring temp = GetTempDirectory();
  for (const std::wstring& name : names) EXPECT_FALSE(FileExists(temp + name)) << test::Show(name);
}

// A run that ended after its store took the export's name, before it
// deleted the bytes: they are filed, and the next start deletes them with
// the record, keeping nothing.
TEST(LeftExposures, TheBytesOfAFiledExportWhoseRunEndedGoWithTheRecord) {
  const std::wstring temp = GetTempDirectory();
  // This process's id with another creation time: a run of a process that has ended.
  const RunId run{GetCurrentProcessId(), 1, 1};
  const std::wstring record = temp + RecordName(run);
  RunNote note;
  note.patientNumber = 7;
  note.exportedTo = temp + ExportName(run, L".bmp");
  note.processId = run.processId;
  note.processStarted = run.processStarted;
  ASSERT_EQ(WriteTextFile(record, NoteText(note), true), static_cast<DWORD>(ERROR_SUCCESS));
  note.storingAs = temp + L"Rtg7_1.bmp";
  ASSERT_EQ(WriteTextFile(record + L".storing", NoteText(note), true), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(test::WriteBytes(record + L".filed", test::Pattern(4000, 7)));
  const std::wstring kept = ProgramDataFolder(L"unsaved");
  const std::set<std::wstring> keptBefore = test::EntriesOf(kept);
  Panel status;
  ListBox log;
  Reporter report(Reporter::Views{status, log, nullptr});
  KeepLeftExposures(report);
  for (const wchar_t* suffix : {L".filed", L".storing", L""})
    EXPECT_FALSE(FileExists(record + suffix)) << test::Show(record + suffix);
  EXPECT_EQ(test::EntriesOf(kept), keptBefore) << "nothing kept";
}

}  // namespace
}  // namespace cephlink
