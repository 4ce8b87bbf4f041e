// The cost of the export and the store, which the user waits for after the
// exposure: from AcquireImage's return to the stored file, against writing
// and copying the same bytes with plain file calls, and the memory it takes.
//   acqbench <width> <height> <runs> <work directory>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "acquisition/BmpExport.h"
#include "acquisition/DataObjects.h"
#include "acquisition/ImageStore.h"
#include "acquisition/Safekeeping.h"
#include "device/CephCtrl.h"
#include "platform/Com.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "reporting/Reporting.h"

using namespace cephlink;
using bench::Median;
using bench::NowMs;

namespace {

ULONGLONG FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// What FlushFileBuffers costs for a file of that many bytes just written,
// as the store's flush of the image before it is announced.
double FlushOfAFreshFile(const std::wstring& dir, ULONGLONG bytes) {
  std::vector<char> buffer(static_cast<std::size_t>(bytes), '\x5a');
  const std::wstring path = dir + L"flushed.bin";
  const UniqueFile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  WriteFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &written, nullptr);
  const double start = NowMs();
  FlushFileBuffers(file.get());
  const double elapsed = NowMs() - start;
  DeleteFileW(path.c_str());
  return elapsed;
}

// Plain file calls: write the bytes once, copy them once.
double PlainWriteAndCopy(const std::wstring& dir, ULONGLONG bytes) {
  std::vector<char> buffer(static_cast<std::size_t>(bytes), '\x5a');
  const std::wstring first = dir + L"plain.bin", second = dir + L"plain-copy.bin";
  DeleteFileW(first.c_str());
  DeleteFileW(second.c_str());
  const double start = NowMs();
  {
    const UniqueFile file(
        CreateFileW(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &written, nullptr);
  }
  CopyFileW(first.c_str(), second.c_str(), TRUE);
  const double elapsed = NowMs() - start;
  DeleteFileW(first.c_str());
  DeleteFileW(second.c_str());
  return elapsed;
}

// The store's floor: one copy of an image that was just written and is
// still in the system's cache, as the export is when the store begins, plus
// one flush of the copy. With ours, the program's own copy in its place.
// deleted: what removing the copied file then costs, which the store also
// does before the host hears of the image.
double CopyAndFlush(const std::wstring& dir, ULONGLONG bytes, bool ours, double* deleted = nullptr) {
  std::vector<char> buffer(static_cast<std::size_t>(bytes), '\x5a');
  const std::wstring first = dir + L"floor.bin", second = dir + L"floor-copy.bin";
  DeleteFileW(first.c_str());
  DeleteFileW(second.c_str());
  {
    const UniqueFile file(
        CreateFileW(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &written, nullptr);
  }
  const double start = NowMs();
  if (ours) {
    (void)CopyFileNoReplace(first, second);
  } else {
    CopyFileW(first.c_str(), second.c_str(), TRUE);
    const UniqueFile copy(
        CreateFileW(second.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FlushFileBuffers(copy.get());
  }
  const double elapsed = NowMs() - start;
  const double deleting = NowMs();
  DeleteFileW(first.c_str());
  if (deleted != nullptr) *deleted = NowMs() - deleting;
  DeleteFileW(second.c_str());
  return elapsed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) {
    std::fwprintf(stderr, L"usage: acqbench <width> <height> <runs> <work directory>\n");
    return 2;
  }
  const int runs = _wtoi(argv[3]);
  std::wstring work = argv[4];
  if (work.back() != L'\\') work += L'\\';
  OleApartment ole;
  SetInfoBoxHook([](std::wstring_view text) { std::fwprintf(stderr, L"box: %ls\n", std::wstring(text).c_str()); });

  try {
    TCephCtrl control;
    const StoreTarget target{work, work + L"1\\", 1, L"300", L""};
    std::vector<double> spans, plains, flushes, floors, deletes, ourCopies, pictureTimes, exportTimes, storeTimes;
    // The store's steps as the file layer reports them: the image flushed,
    // the sidecar flushed, the export's name gone.
    std::vector<double> toImage, toSidecar, toDeleted, releases;
    double storeStart = 0, imageAt = 0, sidecarAt = 0, deletedAt = 0;
    SetFileStepHook([&](FileStep step, std::wstring_view path) {
      const std::wstring name(path.substr(path.find_last_of(L'\\') + 1));
      if (step == FileStep::Flushed && name.ends_with(L".bmp") && name.starts_with(L"Rtg")) imageAt = NowMs();
      if (step == FileStep::Flushed && name.ends_with(L".xnf")) sidecarAt = NowMs();
      if (step == FileStep::Deleted && name.starts_with(L"RTG_PX_tmp")) deletedAt = NowMs();
    });
    ULONGLONG bmpBytes = 0;
    HWND window = CreateWindowW(L"STATIC", L"bench", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Panel status;
    ListBox log;
    status.Create({.parent = window, .width = 10, .height = 10}, Bevel::Raised, Bevel::Lowered, PanelRole::Text);
    log.Create({.parent = window, .width = 10, .height = 10}, 13);
    Reporter report(Reporter::Views{status, log, nullptr});
    for (int run = 0; run < runs; ++run) {
      CDRDataFactory factory;
      CDRImage image = factory.CreateUnassignedImage();
      image.Call76();
      ComPtr<IDispatch> item = CreateViewSetItem();
      control.SetParentWindow(window);
      control.AcquireImage(image.get(), item.Get());

      const double start = NowMs();
      // The run's own export and record, as a run makes them.
      std::optional<Exposure> held;
      Exposure& exposure = held.emplace(target, report);
      const std::wstring& temp = exposure.Begin(L".bmp", false);
      ComPtr<IPictureDisp> pictureDisp = image.Picture();
      ComPtr<IPicture> picture;
      pictureDisp.As(&picture);
      const double pictured = NowMs();
      ExportBitmap(picture.Get(), temp);
      exposure.Exported();
      image.Call76();
      const double exported = NowMs();
      bmpBytes = FileSize(temp);
      storeStart = NowMs();
      if (!StoreImage(target, &control, exposure).stored) return 1;
      const double end = NowMs();
      // The run's end, after the host has heard: the filed export's bytes.
      held.reset();
      releases.push_back(NowMs() - end);
      toImage.push_back(imageAt - storeStart);
      toSidecar.push_back(sidecarAt - imageAt);
      toDeleted.push_back(deletedAt - sidecarAt);
      spans.push_back(end - start);
      pictureTimes.push_back(pictured - start);
      exportTimes.push_back(exported - pictured);
      storeTimes.push_back(end - exported);
    }
    SetFileStepHook(nullptr);
    // The peak before the baseline's own buffer can raise it.
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    for (int run = 0; run < runs; ++run) {
      plains.push_back(PlainWriteAndCopy(work, bmpBytes));
      flushes.push_back(FlushOfAFreshFile(work, bmpBytes));
      double deleted = 0;
      floors.push_back(CopyAndFlush(work, bmpBytes, false, &deleted));
      deletes.push_back(deleted);
      ourCopies.push_back(CopyAndFlush(work, bmpBytes, true));
    }
    const double span = Median(spans), plain = Median(plains);
    std::wprintf(L"export+store %ls x %ls: %.1f ms; plain write+copy of %llu bytes: %.1f ms (median of %d)\n", argv[1],
                 argv[2], span, bmpBytes, plain, runs);
    std::wprintf(
        L"  of which: the picture from the image object %.1f ms, drawing and writing the BMP %.1f ms, "
        L"the store %.1f ms\n",
        Median(pictureTimes), Median(exportTimes), Median(storeTimes));
    std::wprintf(L"export+store/plain = %.2f (goal: at most 1.50)\n", span / plain);
    // The store flushes the image (and the sidecar, a few hundred bytes)
    // before the host hears of it; plain calls do not.
    std::wprintf(L"the flush before the announcement: %.1f ms for the image's bytes = %.2f of export+store\n",
                 Median(flushes), Median(flushes) / span);
    const double store = Median(storeTimes), floor = Median(floors);
    std::wprintf(
        L"the store %.1f ms; its floor, CopyFileW of the fresh export plus a flush of the copy, %.1f ms; "
        L"the program's own flushed copy in the same place %.1f ms\n",
        store, floor, Median(ourCopies));
    std::wprintf(L"store/floor = %.2f (goal: at most 1.20)\n", store / floor);
    std::wprintf(
        L"  the store's steps: to the image's flush %.1f ms, then the sidecar's flush %.1f ms, then the "
        L"export's name removed %.1f ms, then the rest %.1f ms\n",
        Median(toImage), Median(toSidecar), Median(toDeleted),
        store - Median(toImage) - Median(toSidecar) - Median(toDeleted));
    // The export's name goes before the host hears of the image; its bytes
    // at the end of the run.
    std::wprintf(L"  after the store, at the run's end, the filed export's bytes deleted: %.1f ms\n", Median(releases));
    std::wprintf(
        L"  deleting the copied export after the floor's copy: %.1f ms; (store+deletion)/(floor+deletion) = %.2f\n",
        Median(deletes), (store + Median(releases)) / (floor + Median(deletes)));
    // The picture comes from the image object (here the simulator, which
    // synthesises it on request); what the program itself adds:
    const double own = Median(exportTimes) + Median(storeTimes);
    std::wprintf(L"without the image object's own time: (drawing+writing+store)/plain = %.2f\n", own / plain);
    std::wprintf(
        L"peak working set %.1f MB = %.2f x the BMP's %.1f MB (goal: at most 3; the simulator's picture "
        L"is part of it)\n",
        static_cast<double>(memory.PeakWorkingSetSize) / 1048576.0,
        static_cast<double>(memory.PeakWorkingSetSize) / static_cast<double>(bmpBytes),
        static_cast<double>(bmpBytes) / 1048576.0);
  } catch (const Error& error) {
    std::fwprintf(stderr, L"error: %ls\n", error.text().c_str());
    return 1;
  }
  return 0;
}
