// The user-interface thread's time per status: against a host that answers
// at once, and against a host that takes 100 ms per message once it has
// counted as unresponsive (its first message held past the wait's bound).
// The host is a window on a thread of its own, as a host's window is to the
// program's thread.
//   hostlinkbench <statuses>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "BenchTiming.h"
#include "platform/Handles.h"
#include "platform/Widgets.h"
#include "reporting/Reporting.h"

namespace {

using namespace cephlink;

struct HostBehaviour {
  DWORD perMessageMs = 0;
  DWORD firstMessageMs = 0;  // the first message is held this long
  int handled = 0;
};

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* behaviour = reinterpret_cast<HostBehaviour*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (behaviour != nullptr && message >= 0xC000) {
    Sleep(behaviour->handled++ == 0 && behaviour->firstMessageMs ? behaviour->firstMessageMs : behaviour->perMessageMs);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Milliseconds per SetStatus after the first one, which makes a slow host
// count as unresponsive.
double PerStatus(HostBehaviour behaviour, int statuses, Panel& panel, ListBox& list) {
  HWND host = nullptr;
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD hostThread = 0;
  std::thread thread([&] {
    hostThread = GetCurrentThreadId();
    host = CreateWindowW(L"HostLinkBenchHost", L"host", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&behaviour));
    SetEvent(ready.get());
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(host);
  });
  WaitForSingleObject(ready.get(), INFINITE);
  RunLog quiet;  // the log's own cost is the same in both cases and not measured here
  double perStatus = 0;
  {
    Reporter report(Reporter::Views{panel, list, [] {}, &quiet});
    report.Connect(HostLink{host, 1});
    report.RegisterHostMessages();
    report.SetStatus({kGreen, kWhite, L"first"});
    const double start = bench::NowMs();
    for (int i = 0; i < statuses; ++i) report.SetStatus({kYellow, kBlack, L"status " + std::to_wstring(i)});
    perStatus = (bench::NowMs() - start) / statuses;
    std::unique_ptr<HostOutbox> outbox = report.DetachOutbox();
    outbox->Drain(600000);
  }
  PostThreadMessageW(hostThread, WM_QUIT, 0, 0);
  thread.join();
  return perStatus;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int statuses = argc > 1 ? _wtoi(argv[1]) : 30;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &HostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"HostLinkBenchHost";
  RegisterClassW(&wc);
  UniqueWindow form(
      CreateWindowW(L"STATIC", L"form", WS_OVERLAPPED, 0, 0, 480, 400, nullptr, nullptr, wc.hInstance, nullptr));
  Panel panel;
  ListBox list;
  panel.Create({.parent = form.get(), .width = 200, .height = 50}, Bevel::Raised, Bevel::Lowered, PanelRole::Text);
  list.Create({.parent = form.get(), .top = 60, .width = 200, .height = 100}, 13);

  const double answering = PerStatus({}, statuses, panel, list);
  const double slow = PerStatus({100, kHostWaitMs + 500, 0}, statuses, panel, list);
  std::printf("per status, host answering at once:           %8.3f ms\n", answering);
  std::printf("per status, unresponsive host, 100 ms/message: %8.3f ms\n", slow);
  std::printf("ratio (unresponsive 100 ms host / answering):  %8.2f\n", answering > 0 ? slow / answering : -1.0);
  return 0;
}
