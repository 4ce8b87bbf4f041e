#include "reporting/Reporting.h"

#include "platform/Application.h"

namespace cephlink {

namespace {
InfoBoxHook& InfoBoxOverride() {
  static InfoBoxHook hook;
  return hook;
}
}  // namespace

void SetInfoBoxHook(InfoBoxHook hook) {
  InfoBoxOverride() = std::move(hook);
}

void ShowInfoBox(std::wstring_view text) {
  if (const InfoBoxHook& hook = InfoBoxOverride()) {
    hook(text);
    return;
  }
  Application::Instance().ShowMessageBox(text, ReportTexts::kInfoBoxCaption, MB_OK | MB_ICONEXCLAMATION);
}

void Reporter::RegisterHostMessages() {
  // The host registers the same names; a failed registration stays 0.
  MsgTransferred = RegisterWindowMessageW(L"XRAY_TRANSFERRED");
  MsgNewImage = RegisterWindowMessageW(L"XRAY_NEW_IMAGE");
  MsgStatusChanged = RegisterWindowMessageW(L"XRAY_STATUS_CHANGED");
}

void Reporter::SendToHost(UINT message, WPARAM wParam, LPARAM lParam) const {
  HWND host = host_.window;
  // A number that is no window reaches nobody; in particular 0xFFFF must not
  // become a broadcast to every window on the desktop.
  if (!IsWindow(host)) return;
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(host, message, wParam, lParam, SMTO_NORMAL, kHostSendTimeoutMs, &ignored);
}

void Reporter::SetStatus(Colour background, Colour textColour, std::wstring_view text) {
  if (text == lastStatus_) return;
  lastStatus_ = text;
  views_.status.SetColour(background);
  views_.status.SetFontColour(textColour);
  views_.status.SetText(text);
  if (!text.empty()) LogMessage(text, false);
  if (host_.window != nullptr) {
    // A full atom table gives 0: the message still goes.
    const ATOM atom = GlobalAddAtomW(StatusAtomText(text).c_str());
    SendToHost(MsgStatusChanged, background, atom);
  }
  Application::Instance().ProcessMessages();
}

void Reporter::LogMessage(std::wstring_view text, bool error) {
  if (debugMode_) {
    views_.log.Select(views_.log.Add(text));
    return;
  }
  if (!error) return;
  if (views_.showWindow) views_.showWindow();
  ShowInfoBox(text);
}

void Reporter::NotifyNewImage(std::wstring_view path) {
  const std::wstring text(path);
  // An atom holds at most 255 characters and a cut path would name another
  // file: send the short form when that fits, else no atom at all.
  ATOM atom = 0;
  if (text.size() <= kMaxAtomText) {
    atom = GlobalAddAtomW(text.c_str());
  } else {
    std::wstring shortPath(text.size() + 1, L'\0');
    const DWORD length = GetShortPathNameW(text.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    if (length != 0 && length <= kMaxAtomText) {
      shortPath.resize(length);
      atom = GlobalAddAtomW(shortPath.c_str());
    }
  }
  SendToHost(MsgNewImage, static_cast<WPARAM>(host_.patientNumber), atom);
}

void Reporter::NotifyTransferred() {
  SendToHost(MsgTransferred, static_cast<WPARAM>(host_.patientNumber), 0);
}

}  // namespace cephlink
