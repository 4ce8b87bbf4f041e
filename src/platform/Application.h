// The application object: its own window (which owns the main window and is
// the taskbar entry), the message loop, the pump of pending messages, the
// modal message box and the general error display.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Handles.h"
#include "platform/Widgets.h"

namespace cephlink {

class Application final : public WindowObject {
 public:
  static Application& Instance();

  // Creates the application window with the title shown on the taskbar. The
  // application keeps the icon for the windows that show it. Throws Error.
  void Initialize(std::wstring_view title, UniqueIcon icon);
  [[nodiscard]] HICON Icon() const noexcept { return icon_.get(); }

  // Makes the application window, which carries the taskbar entry, visible.
  void ShowTaskbarEntry();
  // Destroys the application window and with it the taskbar entry, once the
  // loop has ended: nothing of the program is left on the screen.
  void Destroy() noexcept;

  // The window whose keyboard navigation the loop handles (tab, mnemonics,
  // Enter), and which a close of the taskbar entry closes.
  void SetMainWindow(HWND window) noexcept { mainWindow_ = window; }

  // What the taskbar entry's commands do: the whole program minimises to it
  // and comes back from it.
  void Minimize();
  void Restore();

  // Runs the message loop until the quit message; returns its exit code.
  int Run();
  // Handles every message waiting for this thread, then returns.
  void ProcessMessages();
  // True on the thread that made the application window.
  [[nodiscard]] bool OnItsThread() const noexcept;

  // Modal over every window of the program: the active one (or the
  // application window) owns it, the others take no input meanwhile.
  int ShowMessageBox(std::wstring_view text, std::wstring_view caption, UINT flags);

  // What shows the box: MessageBoxW, or a test's stand-in. Null restores
  // MessageBoxW.
  using MessageBoxFunction =
      std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags)>;
  void SetMessageBoxFunction(MessageBoxFunction box) { messageBox_ = std::move(box); }

  // True while one of our message boxes is open.
  [[nodiscard]] bool InModalBox() const noexcept { return modalBoxes_ > 0; }
  // Called when the last open message box has closed.
  void SetModalEndHandler(std::function<void()> handler) { modalEnd_ = std::move(handler); }

  // An error that nothing caught: stop icon, the application title as caption.
  void ShowError(std::wstring_view text);

 private:
  Application() = default;
  void Dispatch(MSG& message);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnActivate();

  HWND mainWindow_ = nullptr;
  UniqueIcon icon_;
  std::wstring title_;
  bool terminated_ = false;
  class ModalBox;
  int modalBoxes_ = 0;  // changed by ModalBox alone
  std::function<void()> modalEnd_;
  MessageBoxFunction messageBox_;
  int exitCode_ = 0;
  // Last, so that it goes first: its procedure still finds everything.
  UniqueWindow window_;
};

// Waits ms milliseconds. On the application's thread it handles the
// thread's messages meanwhile, so that the windows answer and repaint: input
// can arrive nested inside the caller. On any other thread it sleeps.
void PauseHandlingMessages(DWORD ms);

}  // namespace cephlink
