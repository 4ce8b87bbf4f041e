// The yardstick for start-up time: the least a Win32 program can do to tell a
// host it is there. One window, one registered message, then wait for close.
#include <windows.h>

#include <cwchar>
#include <cwctype>

static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  const wchar_t* key = wcsstr(commandLine, L"HWND=");
  const HWND host = key ? reinterpret_cast<HWND>(static_cast<LONG_PTR>(wcstol(key + 5, nullptr, 10))) : nullptr;
  // "OLE": the same, but as a COM client must start, for a fair second yardstick.
  // Loaded only then, so that the plain yardstick pays nothing for it.
  if (wcsstr(commandLine, L"OLE") != nullptr) {
    using Initialize = HRESULT(WINAPI*)(void*);
    if (HMODULE ole = LoadLibraryW(L"ole32.dll"))
      if (auto init = reinterpret_cast<Initialize>(reinterpret_cast<void*>(GetProcAddress(ole, "OleInitialize"))))
        init(nullptr);
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = &Proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"MinimalWin";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(L"MinimalWin", L"minimal", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 480, 130,
                              nullptr, nullptr, instance, nullptr);
  const UINT status = RegisterWindowMessageW(L"XRAY_STATUS_CHANGED");
  SendMessageW(host, status, 0x008000, GlobalAddAtomW(L"Idle"));
  ShowWindow(window, SW_SHOW);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
