// The host link's outbox against a host window on a thread of the test's
// own, which the test can hold inside a handler for as long as it likes.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WinTestSupport.h"
#include "platform/Handles.h"
#include "reporting/HostOutbox.h"
#include "reporting/RunLog.h"

namespace cephlink {
namespace {

constexpr UINT kMessage = 0xC321;  // any id of the registered range
constexpr UINT kDestroyYourself = WM_APP + 7;
// Send's bound where a test holds the host: the program's five seconds would
// only be waited out.
constexpr DWORD kHeldHostWaitMs = 500;

// A host on its own thread. Each message's wParam is recorded with the
// nesting depth it arrived at; a message whose wParam is in holdAt keeps the
// handler until release is set, then optionally destroys the window.
class ThreadHost {
 public:
  explicit ThreadHost(std::vector<WPARAM> holdAt = {}, bool destroyAfterHold = false)
      : holdAt_(std::move(holdAt)), destroyAfterHold_(destroyAfterHold) {
    thread_ = std::thread([this] { Run(); });
    WaitForSingleObject(ready_.get(), INFINITE);
  }
  ~ThreadHost() {
    SetEvent(release_.get());
    if (window_ != nullptr) PostMessageW(window_, kDestroyYourself, 0, 0);
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  ThreadHost(const ThreadHost&) = delete;
  ThreadHost& operator=(const ThreadHost&) = delete;

  [[nodiscard]] HWND window() const noexcept { return window_; }
  void Release() { SetEvent(release_.get()); }
  // Also sent to this window while the host is inside its handler.
  HWND uiWindow = nullptr;
  bool postToUi = false;

  struct Arrival {
    WPARAM number;
    int depth;
    friend bool operator==(const Arrival&, const Arrival&) = default;
  };
  std::vector<Arrival> arrivals() {
    const std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    auto* self = reinterpret_cast<ThreadHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && message == kMessage) return self->OnMessage(hwnd, wParam);
    if (self != nullptr && message == kDestroyYourself) {
      DestroyWindow(hwnd);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  LRESULT OnMessage(HWND hwnd, WPARAM number) {
    ++depth_;
    {
      const std::lock_guard lock(mutex_);
      arrivals_.push_back({number, depth_});
    }
    if (uiWindow != nullptr) {
      if (postToUi) PostMessageW(uiWindow, WM_APP + 2, number, 0);
      SendMessageW(uiWindow, WM_APP + 1, number, 0);
    }
    if (std::find(holdAt_.begin(), holdAt_.end(), number) != holdAt_.end()) {
      // A host in a modal loop: it pumps, so a message sent meanwhile would nest.
      while (MsgWaitForMultipleObjects(1, std::array{release_.get()}.data(), FALSE, INFINITE, QS_ALLINPUT) ==
             WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      }
      if (destroyAfterHold_) {
        DestroyWindow(hwnd);
        window_ = nullptr;
      }
    }
    --depth_;
    return 0;
  }

  void Run() {
    threadId_ = GetCurrentThreadId();
    window_ = test::CreateTestWindow(L"HostOutboxTestHost", &Procedure);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetEvent(ready_.get());
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
  }

  std::vector<WPARAM> holdAt_;
  bool destroyAfterHold_;
  UniqueHandle ready_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle release_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::thread thread_;
  DWORD threadId_ = 0;
  std::atomic<HWND> window_{nullptr};
  int depth_ = 0;
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
};

HostMessage Numbered(WPARAM number) {
  return HostMessage{kMessage, number, 0, L"M" + std::to_wstring(number)};
}

std::vector<ThreadHost::Arrival> InOrder(std::initializer_list<WPARAM> numbers) {
  std::vector<ThreadHost::Arrival> out;
  for (const WPARAM n : numbers) out.push_back({n, 1});
  return out;
}

std::vector<std::string> LogEvents(const std::wstring& path) {
  std::vector<std::string> events;
  for (const std::string& line : test::LogLines(path)) events.push_back(test::LogEvent(line));
  return events;
}

class HostOutboxTest : public testing::Test {
 protected:
  test::ScratchDirectory scratch_;
  std::wstring logPath_ = scratch_.path() + L"run.log";
  RunLog log_{logPath_};
};

TEST_F(HostOutboxTest, AnAnsweringHostHasEachMessageBeforeSendReturns) {
  ThreadHost host;
  HostOutbox outbox(host.window(), log_);
  for (WPARAM n = 1; n <= 3; ++n) {
    outbox.Send(Numbered(n));
    EXPECT_EQ(host.arrivals().size(), n) << "message " << n << " was not handled when Send returned";
  }
  EXPECT_FALSE(outbox.Unresponsive());
  EXPECT_EQ(outbox.Drain(1000), 0u);
  const std::vector<std::string> events = LogEvents(logPath_);
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].rfind("delivered M" + std::to_string(i + 1) + " in ", 0), 0u)
        << "line " << i << ": " << events[i];
  }
}

TEST_F(HostOutboxTest, AHeldHostGetsEveryMessageOnceInOrderWhenItReturns) {
  ThreadHost host({1});
  HostOutbox outbox(host.window(), log_, &SendMessageW, kHeldHostWaitMs);
  outbox.Send(Numbered(1));  // waits out its bound: the host holds it
  EXPECT_TRUE(outbox.Unresponsive());
  outbox.Send(Numbered(2));
  outbox.Send(Numbered(3));
  EXPECT_EQ(host.arrivals(), InOrder({1})) << "nothing may reach a host inside its handler";
  host.Release();
  // The outbox empties by itself; the drain is only the end's.
  for (int i = 0; i < 1000 && outbox.Unresponsive(); ++i) Sleep(10);
  EXPECT_EQ(host.arrivals(), InOrder({1, 2, 3}));
  EXPECT_FALSE(outbox.Unresponsive()) << "an empty outbox ends the unresponsive state";
  outbox.Send(Numbered(4));
  EXPECT_EQ(host.arrivals().size(), 4u) << "waits again once the host answered";
  EXPECT_EQ(outbox.Drain(10000), 0u);
  EXPECT_EQ(host.arrivals(), InOrder({1, 2, 3, 4}));
  // Only the first wait ran out: the two queued behind it did not wait.
  std::vector<std::string> unresponsive;
  for (const std::string& event : LogEvents(logPath_)) {
    if (event.rfind("host unresponsive", 0) == 0) unresponsive.push_back(event);
  }
  EXPECT_EQ(unresponsive, (std::vector<std::string>{"host unresponsive: M1 not handled within 500 ms; the program goes "
                                                    "on, later messages are queued"}));
}

TEST_F(HostOutboxTest, AWindowGoneEndsDeliveriesAndTheLogNamesTheRest) {
  ThreadHost host({1}, /*destroyAfterHold=*/true);
  HostOutbox outbox(host.window(), log_, &SendMessageW, kHeldHostWaitMs);
  outbox.Send(Numbered(1));
  outbox.Send(Numbered(2));
  outbox.Send(Numbered(3));
  host.Release();
  EXPECT_EQ(outbox.Drain(10000), 2u);
  outbox.Send(Numbered(4));  // after the end: logged, never sent
  EXPECT_EQ(host.arrivals(), InOrder({1}));
  const std::vector<std::string> events = LogEvents(logPath_);
  const std::vector<std::string> lost(events.end() - 3, events.end());
  EXPECT_EQ(lost, (std::vector<std::string>{"undelivered M2: the host window is gone",
                                            "undelivered M3: the host window is gone",
                                            "undelivered M4: the host window is gone"}));
}

TEST_F(HostOutboxTest, TheEndsBoundGivesUpOnAHostThatNeverReturns) {
  ThreadHost host({1});
  {
    HostOutbox outbox(host.window(), log_, &SendMessageW, kHeldHostWaitMs);
    outbox.Send(Numbered(1));
    outbox.Send(Numbered(2));
    EXPECT_EQ(outbox.Drain(300), 2u);
    const std::vector<std::string> events = LogEvents(logPath_);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "undelivered M1: the host did not take it within 300 ms of the end");
    EXPECT_EQ(events.back(), "undelivered M2: the host did not take it within 300 ms of the end");
    outbox.Send(Numbered(3));  // the sender is gone: logged, neither queued nor waited for
    EXPECT_EQ(LogEvents(logPath_).back(), "undelivered M3: sent after the end");
  }  // the outbox goes while its sender is still in the host's handler
  host.Release();
  Sleep(100);
  EXPECT_EQ(host.arrivals(), InOrder({1})) << "nothing is sent after the log said it was not";
}

TEST_F(HostOutboxTest, NumbersThatAreNoWindowReachNobody) {
  const struct {
    int row;
    HWND host;
  } cases[] = {{1, reinterpret_cast<HWND>(0xFFFF)}, {2, reinterpret_cast<HWND>(0x12345678)}};
  for (const auto& c : cases) {
    HostOutbox outbox(c.host, log_);
    outbox.Send(Numbered(1));
    outbox.Send(Numbered(2));
    EXPECT_EQ(outbox.Drain(1000), 2u) << "row " << c.row;
  }
}

// The wait serves what other threads send to this thread's windows (as a
// plain SendMessageW does) and leaves posted input for the message loop.
LRESULT CALLBACK UiProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP + 1 || message == WM_APP + 2) {
    reinterpret_cast<std::vector<UINT>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))->push_back(message);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(HostOutboxTest, TheWaitServesSentMessagesOnlyAndNeverPostedOnes) {
  UniqueWindow ui(test::CreateTestWindow(L"HostOutboxTestUi", &UiProc, L"ui"));
  std::vector<UINT> seen;
  SetWindowLongPtrW(ui.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen));
  ThreadHost host;
  host.uiWindow = ui.get();
  host.postToUi = true;
  HostOutbox outbox(host.window(), log_);
  outbox.Send(Numbered(1));
  EXPECT_EQ(host.arrivals(), InOrder({1}));
  EXPECT_EQ(seen, std::vector<UINT>{WM_APP + 1}) << "the host's send to our window was not served in the wait";
  EXPECT_FALSE(outbox.Unresponsive()) << "a host that sends to us meanwhile is no hung host";
  MSG posted{};
  EXPECT_TRUE(PeekMessageW(&posted, ui.get(), WM_APP + 2, WM_APP + 2, PM_REMOVE))
      << "a posted message ran inside the wait";
}

// Wine has no integrity levels, so nothing there refuses a message the way
// User Interface Privilege Isolation does on Windows: SendMessageW failing
// with ERROR_ACCESS_DENIED. A stand-in refuses instead (a known Wine gap).
LRESULT WINAPI RefusedByIntegrityLevel(HWND, UINT, WPARAM, LPARAM) {
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

std::atomic<int> g_sentByStandIn{0};

LRESULT WINAPI CountingSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ++g_sentByStandIn;
  return SendMessageW(window, message, wParam, lParam);
}

bool ClaimedElsewhere() noexcept {
  return false;
}

TEST_F(HostOutboxTest, ARefusedSendIsLoggedWithItsCauseAndHoldsNothingBack) {
  ThreadHost host;
  HostOutbox outbox(host.window(), log_, &RefusedByIntegrityLevel);
  outbox.Send(Numbered(1));
  outbox.Send(Numbered(2));
  EXPECT_FALSE(outbox.Unresponsive()) << "a refusal is an answer, not a host that hangs";
  EXPECT_EQ(outbox.Pending(), 0u);
  EXPECT_EQ(outbox.Drain(1000), 2u);
  const std::string why =
      ": refused by the system (access denied): the host runs at a higher integrity level than cephlink (elevated) "
      "and has not let the message in with ChangeWindowMessageFilterEx";
  EXPECT_EQ(LogEvents(logPath_), (std::vector<std::string>{"undelivered M1" + why, "undelivered M2" + why}));
}

TEST_F(HostOutboxTest, AMessageThatWentAnotherWayIsNotSentAgain) {
  ThreadHost host;
  g_sentByStandIn = 0;
  HostOutbox outbox(host.window(), log_, &CountingSend);
  outbox.Send(Numbered(1));
  HostMessage posted = Numbered(2);
  posted.claim = &ClaimedElsewhere;
  outbox.Send(std::move(posted));
  outbox.Send(Numbered(3));
  EXPECT_EQ(outbox.Drain(1000), 1u);
  EXPECT_EQ(host.arrivals(), InOrder({1, 3}));
  EXPECT_EQ(g_sentByStandIn.load(), 2);
  const std::vector<std::string> events = LogEvents(logPath_);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], "undelivered M2: posted already, after a crash");
}

}  // namespace
}  // namespace cephlink
