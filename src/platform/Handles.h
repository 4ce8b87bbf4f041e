// The owner of every Win32 handle kind this program holds, each a one-line
// alias of UniqueAny. COM interfaces are owned by ComPtr (platform/Com.h).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "platform/UniqueAny.h"

namespace cephlink {

namespace detail {
// System functions are imported from DLLs, and an import's address is no
// constant that a template may take: each gets a small wrapper of our own.
inline HANDLE InvalidHandle() noexcept {
  return INVALID_HANDLE_VALUE;
}
inline void CloseKernelHandle(HANDLE handle) noexcept {
  ::CloseHandle(handle);
}
inline void CloseFind(HANDLE find) noexcept {
  ::FindClose(find);
}
inline void DestroyOwnWindow(HWND window) noexcept {
  ::DestroyWindow(window);
}
inline void UnloadLibrary(HMODULE library) noexcept {
  ::FreeLibrary(library);
}
inline void FreeLocal(HLOCAL memory) noexcept {
  ::LocalFree(memory);
}
inline void FreeBstr(BSTR text) noexcept {
  ::SysFreeString(text);
}
inline void Unhook(HWINEVENTHOOK hook) noexcept {
  ::UnhookWinEvent(hook);
}
inline void DeleteMemoryDc(HDC dc) noexcept {
  ::DeleteDC(dc);
}
inline void DestroyIconHandle(HICON icon) noexcept {
  ::DestroyIcon(icon);
}
inline void CloseRegKey(HKEY key) noexcept {
  ::RegCloseKey(key);
}
inline void DeleteEnhMetafile(HENHMETAFILE metafile) noexcept {
  ::DeleteEnhMetaFile(metafile);
}
inline void UnmapView(void* view) noexcept {
  ::UnmapViewOfFile(view);
}
template <typename T>
inline void DeleteGdiObject(T object) noexcept {
  ::DeleteObject(object);
}

// A DC from GetDC belongs to its window: ReleaseDC needs both.
struct WindowDcValue {
  HWND window = nullptr;
  HDC dc = nullptr;
  friend bool operator==(const WindowDcValue&, const WindowDcValue&) = default;
};
inline void ReleaseWindowDc(WindowDcValue value) noexcept {
  ::ReleaseDC(value.window, value.dc);
}
}  // namespace detail

// Events, processes, threads: null means none.
using UniqueHandle = UniqueAny<HANDLE, &detail::CloseKernelHandle, &NullValue<HANDLE>>;
// CreateFileW's handles: INVALID_HANDLE_VALUE means none.
using UniqueFile = UniqueAny<HANDLE, &detail::CloseKernelHandle, &detail::InvalidHandle>;
using UniqueFind = UniqueAny<HANDLE, &detail::CloseFind, &detail::InvalidHandle>;
using UniqueWindow = UniqueAny<HWND, &detail::DestroyOwnWindow, &NullValue<HWND>>;
using UniqueModule = UniqueAny<HMODULE, &detail::UnloadLibrary, &NullValue<HMODULE>>;
using UniqueHlocal = UniqueAny<HLOCAL, &detail::FreeLocal, &NullValue<HLOCAL>>;
using UniqueBstr = UniqueAny<BSTR, &detail::FreeBstr, &NullValue<BSTR>>;
using UniqueRegKey = UniqueAny<HKEY, &detail::CloseRegKey, &NullValue<HKEY>>;
using UniqueWinEventHook = UniqueAny<HWINEVENTHOOK, &detail::Unhook, &NullValue<HWINEVENTHOOK>>;
// A memory DC of CreateCompatibleDC.
using UniqueHdc = UniqueAny<HDC, &detail::DeleteMemoryDc, &NullValue<HDC>>;
using UniqueWindowDc = UniqueAny<detail::WindowDcValue, &detail::ReleaseWindowDc, &NullValue<detail::WindowDcValue>>;
template <typename T>
using UniqueGdiObject = UniqueAny<T, &detail::DeleteGdiObject<T>, &NullValue<T>>;
using UniqueFont = UniqueGdiObject<HFONT>;
using UniqueBitmap = UniqueGdiObject<HBITMAP>;
using UniqueBrush = UniqueGdiObject<HBRUSH>;
using UniquePen = UniqueGdiObject<HPEN>;
using UniqueIcon = UniqueAny<HICON, &detail::DestroyIconHandle, &NullValue<HICON>>;
using UniqueEnhMetafile = UniqueAny<HENHMETAFILE, &detail::DeleteEnhMetafile, &NullValue<HENHMETAFILE>>;
// A view of MapViewOfFile.
using UniqueMappedView = UniqueAny<void*, &detail::UnmapView, &NullValue<void*>>;

// The DC of a window's client area, released to that window.
[[nodiscard]] inline UniqueWindowDc GetWindowDc(HWND window) noexcept {
  return UniqueWindowDc(detail::WindowDcValue{window, ::GetDC(window)});
}

// Selects an object into a DC for one scope and puts the old one back.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), old_(::SelectObject(dc, object)) {}
  ~SelectedObject() {
    if (old_ != nullptr && old_ != HGDI_ERROR) ::SelectObject(dc_, old_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace cephlink
