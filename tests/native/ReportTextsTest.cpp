#include <gtest/gtest.h>

#include <string>

#include "reporting/ReportTexts.h"

namespace cephlink {
namespace {

TEST(StatusAtomText, CutsALongStatusToWhatAnAtomHolds) {
  const std::wstring atomFull(kMaxAtomText, L'\u00e4');
  const struct {
    int row;
    std::wstring status;
    std::wstring expected;
  } cases[] = {
      {1, L"", L""},
      {2, L"Idle", L"Idle"},
      {3, atomFull, atomFull},
      {4, atomFull + L"X", atomFull},
      {5, std::wstring(254, L'a') + L"bc", std::wstring(254, L'a') + L"b"},
      {6, std::wstring(100000, L'z'), std::wstring(kMaxAtomText, L'z')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusAtomText(c.status), c.expected)
        << "row " << c.row << ": length " << c.status.size();
  }
}

}  // namespace
}  // namespace cephlink
