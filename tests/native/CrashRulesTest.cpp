#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/CrashRules.h"

namespace cephlink {
namespace {

using Names = std::vector<std::wstring>;

TEST(CrashDumpName, DateTimeAndProcessIdInAFixedWidthThatSortsByTime) {
  const struct {
    int row;
    LogStamp stamp;
    uint32_t pid;
    std::wstring expected;
  } cases[] = {
      {1, {2024, 3, 5, 14, 7, 9, 42}, 1234, L"cephlink-20240305-140709-1234.dmp"},
      {2, {2024, 12, 31, 23, 59, 59, 999}, 8, L"cephlink-20241231-235959-8.dmp"},
      {3, {2025, 1, 1, 0, 0, 0, 0}, 4294967295u, L"cephlink-20250101-000000-4294967295.dmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CrashDumpName(c.stamp, c.pid), c.expected) << "row " << c.row;
  }
  // The milliseconds do not count: one second, one name per process.
  EXPECT_LT(CrashDumpName({2024, 12, 31, 23, 59, 59, 0}, 99999), CrashDumpName({2025, 1, 1, 0, 0, 0, 0}, 1));
}

TEST(CrashDumpsToRemove, KeepsTheNewestAndTouchesNothingElse) {
  Names ten;
  for (int n = 0; n < 10; ++n) ten.push_back(L"cephlink-20240305-1400" + std::to_wstring(10 + n) + L"-7.dmp");
  Names eleven = ten;
  eleven.push_back(L"cephlink-20240306-000000-3.dmp");
  Names shuffled = {L"cephlink-20240305-140009-99.dmp", L"cephlink-20230101-000000-5.dmp",
                    L"cephlink-20240305-140009-100.dmp", L"cephlink-20250101-000000-1.dmp"};
  const struct {
    int row;
    Names names;
    std::size_t keep;
    Names expected;
  } cases[] = {
      {1, {}, 10, {}},
      {2, ten, 10, {}},
      {3, eleven, 10, {ten[0]}},
      // By the time in the name, not by the process id's digits.
      {4, shuffled, 2, {L"cephlink-20230101-000000-5.dmp", L"cephlink-20240305-140009-100.dmp"}},
      // Names of other forms are never candidates, however old they look.
      {5,
       {L"cephlink-19990101-000000-1.txt", L"notes.dmp", L"cephlink-1999010-000000-1.dmp",
        L"cephlink-19990101-000000-.dmp", L"cephlink-19990101-0000x0-1.dmp", L"cephlink-20240305-140009-1.dmp"},
       0,
       {L"cephlink-20240305-140009-1.dmp"}},
      // The file system ignores letter case, and so does the rule.
      {6,
       {L"CEPHLINK-20200101-000000-1.DMP", L"cephlink-20210101-000000-1.dmp"},
       1,
       {L"CEPHLINK-20200101-000000-1.DMP"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CrashDumpsToRemove(c.names, c.keep), c.expected) << "row " << c.row;
  }
}

TEST(CrashLogEvent, CodeWhereAndTheDumpOrWhyNone) {
  const struct {
    int row;
    CrashFacts facts;
    std::wstring expected;
  } cases[] = {
      {1,
       {0xC0000005, L"cephsim.dll", 0x1f2e4, L"C:\\crashes\\cephlink-20240305-140709-12.dmp", L""},
       L"crash c0000005 at cephsim.dll+0x1f2e4, dump \"C:\\\\crashes\\\\cephlink-20240305-140709-12.dmp\""},
      {2,
       {0xC00000FD, L"", 0x7ff6a0001000, L"", L"Access denied"},
       L"crash c00000fd at 0x7ff6a0001000, no dump: Access denied"},
      {3, {0x80000003, L"cephlink.exe", 0, L"", L"x"}, L"crash 80000003 at cephlink.exe+0x0, no dump: x"},
      // A system text with line breaks in its middle: still one line.
      {4,
       {0xC0000005, L"cephlink.exe", 0x10, L"", L"Not enough storage.\r\nRetry\tlater"},
       L"crash c0000005 at cephlink.exe+0x10, no dump: Not enough storage.  Retry later"},
      // The ends that are no fault say which they were, after the place.
      {5,
       {0xE0434C02, L"aborter.dll", 0x1a2b, L"C:\\c\\d.dmp", L""},
       L"crash e0434c02 at aborter.dll+0x1a2b (abort()), dump \"C:\\\\c\\\\d.dmp\""},
      {6,
       {0xE0434C01, L"cephlink.exe", 0x99, L"C:\\d.dmp", L""},
       L"crash e0434c01 at cephlink.exe+0x99 (std::terminate()), dump \"C:\\\\d.dmp\""},
      {7,
       {0xE0434C03, L"msvcrt.dll", 0x5, L"", L"Disk full"},
       L"crash e0434c03 at msvcrt.dll+0x5 (C runtime error), no dump: Disk full"},
      {8, {0xE0434C04, L"", 0x4000, L"", L"x"}, L"crash e0434c04 at 0x4000 (pure virtual call), no dump: x"},
      // Windows' own code for it, whether our handler or the system raised it.
      {9,
       {0xC0000417, L"ucrtbase.dll", 0x77, L"C:\\d.dmp", L""},
       L"crash c0000417 at ucrtbase.dll+0x77 (invalid C runtime parameter), dump \"C:\\\\d.dmp\""},
      // Codes next to ours are no kind of ours.
      {10, {0xE0434C05, L"a.dll", 0x1, L"", L"x"}, L"crash e0434c05 at a.dll+0x1, no dump: x"},
      {11, {0xE06D7363, L"a.dll", 0x1, L"", L"x"}, L"crash e06d7363 at a.dll+0x1, no dump: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CrashLogEvent(c.facts), c.expected) << "row " << c.row;
  }
}

}  // namespace
}  // namespace cephlink
