#include "reporting/HostOutbox.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Handles.h"
#include "platform/Thread.h"

namespace cephlink {

namespace {

// While draining, how often the wait looks whether the host's window is
// still there: a send stuck in a hung thread does not come back by itself.
constexpr DWORD kDrainCheckMs = 250;

std::wstring Milliseconds(ULONGLONG ms) {
  return std::to_wstring(ms) + L" ms";
}

// User Interface Privilege Isolation: a process drops every message from
// one of a lower integrity level unless it let that message in.
constexpr wchar_t kRefusedByIntegrityLevel[] =
    L"refused by the system (access denied): the host runs at a higher integrity level than cephlink (elevated) and "
    L"has not let the message in with ChangeWindowMessageFilterEx";

// A message whose name was never registered goes as id 0, the system's null
// message: the host's window handles it and learns nothing from it.
constexpr wchar_t kNotRegistered[] =
    L"not registered (start-up stops before the registration at an invalid patient number): the host got WM_NULL, "
    L"which tells it nothing";

}  // namespace

struct HostOutbox::State {
  State(HWND window, RunLog& runLog, HostSendFunction sendFunction, DWORD waitBoundMs)
      : host(window), log(runLog), send(sendFunction), waitMs(waitBoundMs) {}

  struct Entry {
    uint64_t number;
    HostMessage message;
    ULONGLONG queuedAt;
  };

  const HWND host;
  RunLog& log;
  const HostSendFunction send;
  const DWORD waitMs;
  UniqueHandle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)};     // work for the sender, or stop
  UniqueHandle progress{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // a message left the outbox

  // Where the link is. Serving and Unresponsive (a wait ran out and the
  // outbox has not emptied since) take turns; HostGone and Stopped (the
  // end's drain is over, or the outbox is gone) are for good, and nothing is
  // queued in either.
  enum class Link { Serving, Unresponsive, HostGone, Stopped };
  // What the sender does outside the lock.
  enum class InFlight {
    Nothing,
    Message,  // inside SendMessageW
    Losses,   // the host is gone: the log is being told what it did not get
  };

  std::mutex mutex;
  Link link = Link::Serving;
  InFlight inFlight = InFlight::Nothing;
  std::deque<Entry> queue;  // the front one is being delivered
  uint64_t nextNumber = 1;
  uint64_t done = 0;  // every message up to this number was delivered or given up
  size_t given = 0;   // messages given up, each written to the log

  [[nodiscard]] bool Open() const noexcept { return link == Link::Serving || link == Link::Unresponsive; }
  // Every message made so far has left the outbox.
  void Emptied() noexcept {
    if (queue.empty() && link == Link::Unresponsive) link = Link::Serving;
  }
  // For good; a gone host stays gone, the reason a later message gives.
  void Stop() noexcept {
    if (link != Link::HostGone) link = Link::Stopped;
  }

  void Undelivered(const std::vector<Entry>& entries, std::wstring_view why) noexcept {
    for (const Entry& entry : entries) {
      try {
        log.Write(L"undelivered " + entry.message.what + L": " + std::wstring(why));
      } catch (...) {
      }
    }
  }

  // The window is gone for good: nothing queued can reach it, nor anything
  // later. The log has every lost message before the end may be written.
  void EndForGoneHost() {
    std::vector<Entry> lost;
    {
      const std::lock_guard lock(mutex);
      link = Link::HostGone;
      inFlight = InFlight::Losses;
      lost.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
      queue.clear();
      given += lost.size();
    }
    Undelivered(lost, L"the host window is gone");
    {
      const std::lock_guard lock(mutex);
      done = nextNumber - 1;
      inFlight = InFlight::Nothing;
    }
    SetEvent(progress.get());
  }

  // The front message, numbered so, will not reach the host: the log says
  // why and the next one goes.
  void GiveUp(uint64_t number, std::wstring_view why) noexcept {
    std::wstring what;
    bool mine = false;
    {
      const std::lock_guard lock(mutex);
      inFlight = InFlight::Nothing;
      // Else the end's drain gave up on it meanwhile and has said so.
      if (!queue.empty() && queue.front().number == number) {
        what.swap(queue.front().message.what);
        queue.pop_front();
        ++given;
        mine = true;
      }
      done = number;
      Emptied();
    }
    if (mine) {
      try {
        log.Write(L"undelivered " + what + L": " + std::wstring(why));
      } catch (...) {
      }
    }
    SetEvent(progress.get());
  }

  void Serve() noexcept {
    for (;;) {
      std::unique_lock lock(mutex);
      while (queue.empty() && Open()) {
        lock.unlock();
        WaitForSingleObject(wake.get(), INFINITE);
        lock.lock();
      }
      if (!Open()) return;
      const Entry& front = queue.front();
      const uint64_t number = front.number;
      const UINT id = front.message.id;
      const WPARAM wParam = front.message.wParam;
      const LPARAM lParam = front.message.lParam;
      const ULONGLONG queuedAt = front.queuedAt;
      const auto claim = front.message.claim;
      inFlight = InFlight::Message;
      lock.unlock();

      // A number that is no window reaches nobody; in particular 0xFFFF must
      // not become a broadcast to every window on the desktop.
      if (!IsWindow(host)) {
        EndForGoneHost();
        return;
      }
      if (claim != nullptr && !claim()) {
        GiveUp(number, L"posted already, after a crash");
        continue;
      }
      // A handled message leaves the thread's error as it was.
      SetLastError(ERROR_SUCCESS);
      send(host, id, wParam, lParam);
      if (GetLastError() == ERROR_ACCESS_DENIED) {
        GiveUp(number, kRefusedByIntegrityLevel);
        continue;
      }
      if (id == 0) {
        GiveUp(number, kNotRegistered);
        continue;
      }
      const ULONGLONG took = GetTickCount64() - queuedAt;

      lock.lock();
      inFlight = InFlight::Nothing;
      // The end's drain gave up on it meanwhile and has said so in the log.
      if (queue.empty() || queue.front().number != number) continue;
      std::wstring line;
      try {
        line = L"delivered " + queue.front().message.what + L" in " + Milliseconds(took);
      } catch (...) {
      }
      lock.unlock();
      // Written before the caller is let go, so the log shows what the
      // caller waited for.
      log.Write(line);
      lock.lock();
      if (!queue.empty() && queue.front().number == number) queue.pop_front();
      done = number;
      Emptied();
      lock.unlock();
      SetEvent(progress.get());
    }
  }

  // Waits until ready() holds or timeoutMs ran out, handling meanwhile only
  // the messages that other threads send to this thread's windows: the host
  // may be one of them (in a test), and anyone who reads our window's texts
  // is served as during a plain SendMessageW.
  template <typename Ready>
  bool WaitHandlingSentMessages(Ready ready, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
      ResetEvent(progress.get());
      {
        const std::lock_guard lock(mutex);
        if (ready()) return true;
      }
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      HANDLE event = progress.get();
      const DWORD woke = MsgWaitForMultipleObjectsEx(1, &event, static_cast<DWORD>(deadline - now), QS_SENDMESSAGE,
                                                     MWMO_INPUTAVAILABLE);
      if (woke == WAIT_OBJECT_0 + 1) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      } else if (woke == WAIT_FAILED) {
        Sleep(10);
      }
    }
  }
};

HostOutbox::HostOutbox(HWND host, RunLog& log, HostSendFunction send, DWORD waitMs)
    : state_(std::make_shared<State>(host, log, send, waitMs)) {
  // The thread holds the state too: it may outlive this object inside a
  // send to a host that never answers.
  thread_ = StartThread([state = state_] { state->Serve(); });
  // Without a sender nothing can be delivered; the link behaves as a gone host.
  if (!thread_) state_->EndForGoneHost();
}

HostOutbox::~HostOutbox() {
  bool idle = false;
  {
    const std::lock_guard lock(state_->mutex);
    state_->Stop();
    idle = state_->queue.empty() && state_->inFlight != State::InFlight::Message;
  }
  SetEvent(state_->wake.get());
  if (thread_ && idle) WaitForSingleObject(thread_.get(), INFINITE);
}

void HostOutbox::Send(HostMessage message) {
  State& s = *state_;
  uint64_t number = 0;
  bool wait = false;
  bool gone = false;
  {
    const std::lock_guard lock(s.mutex);
    // After the end's drain the sender is gone too: nothing queued would leave.
    if (s.Open()) {
      number = s.nextNumber++;
      wait = s.link == State::Link::Serving;
      s.queue.push_back({number, std::move(message), GetTickCount64()});
    }
    gone = s.link == State::Link::HostGone;
  }
  if (number == 0) {
    s.Undelivered({State::Entry{0, std::move(message), 0}}, gone ? L"the host window is gone" : L"sent after the end");
    const std::lock_guard lock(s.mutex);
    ++s.given;
    return;
  }
  SetEvent(s.wake.get());
  if (!wait) return;
  if (s.WaitHandlingSentMessages([&] { return s.done >= number; }, s.waitMs)) return;

  std::wstring what;
  {
    const std::lock_guard lock(s.mutex);
    if (s.done >= number) return;
    if (s.link == State::Link::Serving) s.link = State::Link::Unresponsive;
    for (const State::Entry& entry : s.queue) {
      if (entry.number == number) what = entry.message.what;
    }
  }
  s.log.Write(L"host unresponsive: " + what + L" not handled within " + Milliseconds(s.waitMs) +
              L"; the program goes on, later messages are queued");
}

size_t HostOutbox::Drain(DWORD boundMs) {
  State& s = *state_;
  const ULONGLONG deadline = GetTickCount64() + boundMs;
  bool goneBefore = false;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kDrainCheckMs));
    if (s.WaitHandlingSentMessages(
            [&] { return s.link == State::Link::HostGone ? s.inFlight != State::InFlight::Losses : s.queue.empty(); },
            slice)) {
      break;
    }
    // Gone for a whole slice: the sender is not coming back from it either.
    const bool gone = !IsWindow(s.host);
    if (gone && goneBefore) break;
    goneBefore = gone;
  }
  std::vector<State::Entry> left;
  size_t given = 0;
  {
    const std::lock_guard lock(s.mutex);
    // Nothing more is sent: the one in delivery cannot be called back, and
    // the rest would arrive after the log said they did not.
    s.Stop();
    left.assign(std::make_move_iterator(s.queue.begin()), std::make_move_iterator(s.queue.end()));
    s.queue.clear();
    s.given += left.size();
    given = s.given;
  }
  SetEvent(s.wake.get());
  if (!left.empty()) {
    s.Undelivered(left, IsWindow(s.host) ? L"the host did not take it within " + Milliseconds(boundMs) + L" of the end"
                                         : std::wstring(L"the host window is gone"));
  }
  return given;
}

size_t HostOutbox::Pending() const {
  const std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

bool HostOutbox::Unresponsive() const {
  const std::lock_guard lock(state_->mutex);
  return state_->link == State::Link::Unresponsive;
}

}  // namespace cephlink
