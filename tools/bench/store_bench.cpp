// What the store costs as the patient directory fills up: StoreImage into
// directories that already hold N entries, against the empty directory and
// against a plain CopyFileW of the same file. Every store lists the whole
// directory, so its cost must grow no worse than linearly with N.
//   cephlink_store_bench <work directory> <runs> <source bytes> <N>...
// The directory <work>\out<N>\123\ must hold N entries "Rtg123_<i>.bmp"
// (scripts/bench makes them); N = 0 is the empty directory.
#include <windows.h>

#include "BenchTiming.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "acquisition/ImageStore.h"
#include "device/CephCtrl.h"
#include "platform/Com.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "reporting/Reporting.h"

using namespace cephlink;
using bench::Median;
using bench::NowMs;

namespace {

std::size_t CountEntries(const std::wstring& directory) {
  std::size_t count = 0;
  WIN32_FIND_DATAW data;
  const UniqueFind find(FindFirstFileW((directory + L"*").c_str(), &data));
  if (!find) return 0;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") ++count;
  } while (FindNextFileW(find.get(), &data));
  return count;
}

bool WriteSource(const std::wstring& path, std::size_t size) {
  const UniqueFile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 9));
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(size), &written, nullptr) && written == size;
}

int Fail(const std::wstring& what) {
  std::fwprintf(stderr, L"store_bench: %ls\n", what.c_str());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return Fail(L"usage: cephlink_store_bench <work directory> <runs> <source bytes> <N>...");
  std::wstring work = argv[1];
  if (work.back() != L'\\') work += L'\\';
  const int runs = std::max(1, _wtoi(argv[2]));
  const std::size_t size = static_cast<std::size_t>(_wtoi64(argv[3]));
  std::vector<std::size_t> counts;
  for (int i = 4; i < argc; ++i) counts.push_back(static_cast<std::size_t>(_wtoi64(argv[i])));

  OleApartment apartment;
  if (FAILED(apartment.result())) return Fail(L"OleInitialize failed");
  std::vector<std::wstring> boxes;
  SetInfoBoxHook([&](std::wstring_view text) { boxes.emplace_back(text); });

  // 12-bit acquisition on: no sidecar, so the figures are the listing, the
  // numbering and the copy alone.
  const std::wstring settingsFile = work + L"cephsim.ini";
  WritePrivateProfileStringW(L"Control", L"TwelveBitAcquisition", L"1", settingsFile.c_str());
  SetEnvironmentVariableW(L"CEPHSIM_CONFIG", settingsFile.c_str());
  const std::wstring source = work + L"RTG_PX_tmp.dcm";
  if (!WriteSource(source, size)) return Fail(L"cannot write " + source);

  try {
    const TCephCtrl control;
    std::vector<double> storeMs, listMs;
    for (const std::size_t count : counts) {
      const std::wstring output = work + L"out" + std::to_wstring(count) + L"\\";
      const std::wstring directory = output + L"123\\";
      const StoreTarget target{L"", directory, 123, L"", L""};
      CreateDirectoryW(output.c_str(), nullptr);
      CreateDirectoryW(directory.c_str(), nullptr);
      if (CountEntries(directory) != count)
        return Fail(directory + L" holds " + std::to_wstring(CountEntries(directory)) + L" entries, not " +
                    std::to_wstring(count));
      const std::wstring expected = directory + L"Rtg123_" + std::to_wstring(count + 1) + L".dcm";
      std::vector<double> times;
      for (int run = -1; run < runs; ++run) {  // run -1 warms the caches
        FileSource kept(source, false);
        const double start = NowMs();
        const StoreResult result = StoreImage(target, &control, kept);
        const double elapsed = NowMs() - start;
        const bool ok = result.stored;
        const std::wstring& stored = result.path;
        if (!ok || stored != expected || !boxes.empty())
          return Fail(L"the store into " + directory + L" failed: " + (boxes.empty() ? stored : boxes[0]));
        DeleteFileW(stored.c_str());
        if (run >= 0) times.push_back(elapsed);
      }
      storeMs.push_back(Median(times));
      // The part that grows: the listing of "Rtg*.*" alone.
      std::vector<double> listing;
      for (int run = 0; run < runs; ++run) {
        const double start = NowMs();
        (void)ListDirectory(directory + L"Rtg*.*");
        listing.push_back(NowMs() - start);
      }
      listMs.push_back(Median(listing));
    }

    const std::wstring copyDirectory = work + L"copy\\";
    CreateDirectoryW(copyDirectory.c_str(), nullptr);
    const std::wstring target = copyDirectory + L"Rtg123_1.dcm";
    std::vector<double> copyTimes;
    for (int run = -1; run < runs; ++run) {
      const double start = NowMs();
      const BOOL ok = CopyFileW(source.c_str(), target.c_str(), TRUE);
      const double elapsed = NowMs() - start;
      if (!ok) return Fail(L"CopyFileW failed: " + SystemErrorText(GetLastError()));
      DeleteFileW(target.c_str());
      if (run >= 0) copyTimes.push_back(elapsed);
    }
    const double copyMs = Median(copyTimes);

    // Part of every store: the simulator reads its settings file at each call.
    std::vector<double> twelveBit;
    for (int run = 0; run < runs; ++run) {
      const double start = NowMs();
      (void)control.TwelveBitAcquisition();
      twelveBit.push_back(NowMs() - start);
    }

    std::printf("source %zu bytes; median of %d runs each\n", size, runs);
    for (std::size_t i = 0; i < counts.size(); ++i)
      std::printf("store(%zu entries) = %.3f ms (the listing alone: %.3f ms)\n", counts[i], storeMs[i], listMs[i]);
    std::printf("copy (CopyFileW) = %.3f ms\n", copyMs);
    std::printf("the simulated control's 12-bit read = %.3f ms\n", Median(twelveBit));
    const auto at = [&](std::size_t count) -> double {
      const auto it = std::find(counts.begin(), counts.end(), count);
      return it == counts.end() ? -1 : storeMs[static_cast<std::size_t>(it - counts.begin())];
    };
    const double empty = at(0);
    if (empty > 0) {
      const std::size_t largest = *std::max_element(counts.begin(), counts.end());
      std::printf("store(%zu entries)/store(empty) = %.2f\n", largest, at(largest) / empty);
      std::printf("store(empty)/copy = %.2f\n", empty / copyMs);
      // Linear growth shows as the same cost per entry at every size.
      for (const std::size_t count : counts)
        if (count > 0)
          std::printf("per-entry cost at %zu entries = %.3f us\n", count, 1000.0 * (at(count) - empty) / count);
    }
  } catch (const Error& error) {
    return Fail(error.text());
  }
  return 0;
}
