// A stand-in for another program that is still writing a file the program
// is given (an imaging tool that has not finished its export): the file is
// held open for writing, open to other readers and writers as such tools
// leave it, and grows by one chunk at a time until the time is up.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Output.h"

namespace hostsim {

class Writers {
 public:
  explicit Writers(Output& out) : out_(out) {}
  // Stops the writes still going and closes their files.
  ~Writers();
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;

  // Creates the file (replacing one there) before it returns, then writes
  // it for ms on a thread of its own.
  void Start(const std::wstring& path, DWORD ms);

 private:
  Output& out_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace hostsim
