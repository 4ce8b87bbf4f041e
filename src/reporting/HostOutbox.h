// The host link: one ordered outbox of messages to the host's window, served
// by one sender thread. Everything else of the program stays on the
// user-interface thread; this thread only calls IsWindow and SendMessageW.
//
// The sender delivers one message at a time with a plain SendMessageW, so a
// message is never cancelled, repeated, or sent while the host is still
// inside its handler of the one before. The caller waits for its own message
// for a short bound; a host that takes longer counts as unresponsive, and the
// caller goes on while the outbox keeps the order.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Handles.h"
#include "reporting/RunLog.h"

namespace cephlink {

// How long the user-interface thread waits for one message to be handled. A
// slow host (a few seconds per message) still gets every message before the
// program goes on, as a host expects of a status; a longer wait would
// leave the window dead for the user.
inline constexpr DWORD kHostWaitMs = 5000;

struct HostMessage {
  UINT id = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::wstring what;  // for the run log: the message's name and its text
  // Asked right before the send; false: the message went another way (a
  // crash posted it) and must not arrive twice. Null: always sent.
  bool (*claim)() noexcept = nullptr;
};

// What delivers one message: SendMessageW, or a test's stand-in for a
// refusal that Wine cannot produce.
using HostSendFunction = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

class HostOutbox {
 public:
  // The log must outlive the process's sender threads: one stuck in a host
  // that never answers still writes to it when the send returns.
  // waitMs bounds Send's wait for one message: kHostWaitMs, but in tests.
  HostOutbox(HWND host, RunLog& log, HostSendFunction send = &SendMessageW, DWORD waitMs = kHostWaitMs);
  // Does not wait for a host that has not answered: the sender thread is
  // left to the end of the process.
  ~HostOutbox();
  HostOutbox(const HostOutbox&) = delete;
  HostOutbox& operator=(const HostOutbox&) = delete;

  // Queues the message after every earlier one. Unless the host counts as
  // unresponsive, waits until the host has handled it, at most waitMs;
  // while waiting, only messages sent to this thread's windows by other
  // threads are handled (as inside a plain SendMessageW), never posted
  // input, so nothing of the caller's run starts nested in the wait.
  void Send(HostMessage message);

  // Messages made and neither delivered nor given up yet.
  [[nodiscard]] size_t Pending() const;

  // After the last message: waits until every message has been delivered,
  // the host's window is gone, or boundMs ran out; writes each message that
  // was not delivered to the log, and returns how many of all the messages
  // sent never reached the host.
  size_t Drain(DWORD boundMs);

  // A wait ran out and the outbox has not emptied since.
  [[nodiscard]] bool Unresponsive() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  UniqueHandle thread_;
};

}  // namespace cephlink
