/* minimal_host.c: the smallest host of cephlink. It registers the three
   messages, starts cephlink for one patient with HWND= of a window of its
   own, prints every message with its atom's text, deletes the atoms, and ends
   on XRAY_TRANSFERRED, the program's last message.

   Build (either width):
     i686-w64-mingw32-gcc   -std=c11 -Wall -municode -o minimal_host.exe minimal_host.c
     x86_64-w64-mingw32-gcc -std=c11 -Wall -municode -o minimal_host.exe minimal_host.c
   Run:
     minimal_host.exe C:\cephlink\cephlink.exe PNR=123 "OUTDIR=C:\Bilder\" DPI=300 ZOOM=1 */
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <stdarg.h>
#include <stdio.h>

static UINT msgStatusChanged, msgNewImage, msgTransferred;

/* UTF-8, flushed per line, so the output can be read while the host runs. */
static void Print(const wchar_t* format, ...) {
  wchar_t text[1024];
  char bytes[4096];
  va_list args;
  va_start(args, format);
  _vsnwprintf(text, 1023, format, args);
  va_end(args);
  text[1023] = 0;
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
  if (n > 1) fwrite(bytes, 1, n - 1, stdout);
  fflush(stdout);
}

/* The atom travels in lParam's low word. cephlink never deletes its atoms:
   the host reads the text and then deletes the atom, or the table fills. */
static void TakeAtomText(LPARAM lParam, wchar_t* text, int size) {
  ATOM atom = LOWORD(lParam);
  text[0] = 0;
  if (atom != 0 && GlobalGetAtomNameW(atom, text, size) != 0) GlobalDeleteAtom(atom);
}

static LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  wchar_t text[256];
  if (msg == msgStatusChanged) {
    TakeAtomText(lParam, text, 256);
    Print(L"XRAY_STATUS_CHANGED colour=0x%06lX text=\"%ls\"\n", (unsigned long)wParam, text);
    return 0;
  }
  if (msg == msgNewImage) {
    TakeAtomText(lParam, text, 256);
    Print(L"XRAY_NEW_IMAGE patient=%lu path=\"%ls\"\n", (unsigned long)wParam, text);
    return 0;
  }
  if (msg == msgTransferred) {
    Print(L"XRAY_TRANSFERRED patient=%lu\n", (unsigned long)wParam);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    Print(L"usage: minimal_host CEPHLINK.EXE [KEY=VALUE...]\n");
    return 2;
  }
  msgStatusChanged = RegisterWindowMessageW(L"XRAY_STATUS_CHANGED");
  msgNewImage = RegisterWindowMessageW(L"XRAY_NEW_IMAGE");
  msgTransferred = RegisterWindowMessageW(L"XRAY_TRANSFERRED");

  WNDCLASSW wc = {0};
  wc.lpfnWndProc = HostProc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.lpszClassName = L"MinimalCephlinkHost";
  RegisterClassW(&wc);
  /* Never shown: it only has to exist while cephlink runs. */
  HWND host = CreateWindowW(wc.lpszClassName, L"Minimal host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL, NULL,
                            wc.hInstance, NULL);

  /* "<exe>" HWND=<signed decimal> <args>: cephlink reads a signed 32-bit
     number, so a handle with its top bit set must go as a negative one
     (HandleToLong), never as %lu. An argument with a blank goes in double
     quotes (as does one with a tab); a backslash, also a final one, needs
     no escape. An argument cannot carry a double quote. */
  static wchar_t commandLine[32768];
  const long hostNumber = HandleToLong(host);
  int used = _snwprintf(commandLine, 32767, L"\"%ls\" HWND=%ld", argv[1], hostNumber);
  for (int i = 2; i < argc && used > 0; ++i) {
    const wchar_t* quote = wcspbrk(argv[i], L" \t") ? L"\"" : L"";
    int n = _snwprintf(commandLine + used, 32767 - used, L" %ls%ls%ls", quote, argv[i], quote);
    used = n < 0 ? -1 : used + n;
  }
  if (used < 0) return 2;

  STARTUPINFOW si = {0};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(argv[1], commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    Print(L"cannot start %ls: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  Print(L"started cephlink, process id %lu, HWND=%ld\n", pi.dwProcessId, hostNumber);

  /* Sent messages are handled inside PeekMessage; stop on XRAY_TRANSFERRED,
     or when the program ends without it. A crashed cephlink posts
     XRAY_TRANSFERRED just before it ends, so the queue is read once more
     after the process handle is signalled. */
  int transferred = 0;
  while (!transferred) {
    DWORD woke = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, INFINITE, QS_ALLINPUT);
    MSG m;
    while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) transferred = 1;
      DispatchMessageW(&m);
    }
    if (woke == WAIT_OBJECT_0 && !transferred) {
      Print(L"cephlink ended without XRAY_TRANSFERRED\n");
      break;
    }
  }
  DWORD exitCode = 0;
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &exitCode);
  Print(L"cephlink ended, exit code %lu\n", exitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  DestroyWindow(host);
  return transferred ? 0 : 1;
}
