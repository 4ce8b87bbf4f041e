// A stand-in for what clinics run beside the program: a virus scanner, an
// indexer, a backup or sync client. Each file that appears (or changes) in
// the directories it watches is opened without sharing as soon as that
// succeeds and held for a while, so that every other open, delete and write
// of it fails with a sharing violation meanwhile.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Output.h"

namespace hostsim {

struct ScanTarget {
  std::wstring directory;  // with or without a final backslash
  DWORD holdMs = 0;
};

class Scanner {
 public:
  // Files there already when it starts are not new.
  Scanner(std::vector<ScanTarget> targets, Output& out);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

 private:
  void Run();

  std::vector<ScanTarget> targets_;
  Output& out_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace hostsim
