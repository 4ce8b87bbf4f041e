// Writes numbered lines to a run log, for the test of two writers at once:
//   cephlink_runlog_writer <log path> <name> <lines> <max bytes> <kept files>
#include <windows.h>

#include <cwchar>
#include <string>

#include "reporting/RunLog.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) return 2;
  cephlink::RunLog log(argv[1], cephlink::RunLogLimits{std::wcstoull(argv[4], nullptr, 10), _wtoi(argv[5])});
  const int lines = _wtoi(argv[3]);
  for (int i = 0; i < lines; ++i) log.Write(std::wstring(argv[2]) + L" " + std::to_wstring(i));
  return 0;
}
