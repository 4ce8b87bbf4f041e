#include "reporting/Reporting.h"

#include "platform/Application.h"
#include "platform/TextRules.h"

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

void LogBoxShown(std::wstring_view text) noexcept {
  try {
    ProgramLog().Write(L"box " + LogQuoted(text));
  } catch (...) {
  }
}

void ShowInfoBox(std::wstring_view text) {
  LogBoxShown(text);
  if (const InfoBoxHook& hook = InfoBoxOverride()) {
    hook(text);
    return;
  }
  Application::Instance().ShowMessageBox(text, ReportTexts::kInfoBoxCaption, MB_OK | MB_ICONEXCLAMATION);
}

bool AskYesNo(std::wstring_view text) {
  LogBoxShown(text);
  const bool yes = Application::Instance().ShowMessageBox(text, ReportTexts::kInfoBoxCaption,
                                                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) == IDYES;
  try {
    ProgramLog().Write(yes ? L"answer Yes" : L"answer No");
  } catch (...) {
  }
  return yes;
}

void Reporter::RegisterHostMessages() {
  // The host registers the same names; a failed registration stays 0.
  MsgTransferred = RegisterWindowMessageW(L"XRAY_TRANSFERRED");
  MsgNewImage = RegisterWindowMessageW(L"XRAY_NEW_IMAGE");
  MsgStatusChanged = RegisterWindowMessageW(L"XRAY_STATUS_CHANGED");
  NameEndMessage(MsgTransferred);
}

Reporter::Reporter(Views views)
    : views_(std::move(views)), runLog_(views_.runLog != nullptr ? *views_.runLog : ProgramLog()) {}

void Reporter::Connect(HostLink link, std::wstring_view facts) {
  Connect(
      link, facts.empty() ? std::function<std::wstring()>() : [text = std::wstring(facts)] { return text; });
  runLog_.ReleaseFacts();
}

void Reporter::Connect(HostLink link, std::function<std::wstring()> facts) {
  host_ = link;
  // A new link has an end of its own to send (tests make many in a process).
  ArmEndMessage(link.window, static_cast<WPARAM>(link.patientNumber));
  runLog_.SetPatientNumber(link.patientNumber);
  if (!started_) {
    started_ = true;
    runLog_.Write(L"start " + LogQuoted(GetCommandLineW()), std::move(facts));
  }
  outbox_ = link.window != nullptr ? std::make_unique<HostOutbox>(link.window, runLog_) : nullptr;
}

void Reporter::Note(std::wstring_view event) noexcept {
  runLog_.Write(event);
}

void Reporter::SendToHost(UINT message, WPARAM wParam, LPARAM lParam, std::wstring what) {
  // A null window is no host: there is no one to tell.
  if (outbox_ == nullptr) return;
  outbox_->Send(HostMessage{message, wParam, lParam, std::move(what)});
}

void Reporter::SetStatus(const Status& status) {
  const std::wstring_view text = status.text;
  if (text == lastStatus_) return;
  lastStatus_ = text;
  runLog_.Write(L"status " + LogQuoted(text));
  views_.status.SetColour(status.background);
  views_.status.SetFontColour(status.textColour);
  views_.status.SetText(text);
  if (!text.empty()) LogMessage(text, false);
  if (host_.window != nullptr) {
    // A full atom table gives 0: the message still goes.
    const ATOM atom = GlobalAddAtomW(StatusAtomText(text).c_str());
    SendToHost(MsgStatusChanged, status.background, atom, L"XRAY_STATUS_CHANGED " + LogQuoted(text));
  }
  Application::Instance().ProcessMessages();
}

void Reporter::LogMessage(std::wstring_view text, bool error) {
  if (debugMode_) {
    runLog_.Write(L"debug " + LogQuoted(text));
    views_.log.Select(views_.log.Add(text));
    return;
  }
  if (!error) return;
  if (views_.showWindow) views_.showWindow();
  ShowInfoBox(text);
}

void Reporter::NotifyNewImage(std::wstring_view path) {
  const std::wstring text(path);
  // Called right after every store: the log's record of what was stored.
  runLog_.Write(L"store " + LogQuoted(text));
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
  SendToHost(MsgNewImage, static_cast<WPARAM>(host_.patientNumber), atom, L"XRAY_NEW_IMAGE " + LogQuoted(text));
}

void Reporter::NotifyTransferred() {
  if (outbox_ == nullptr) return;
  QueueEndMessage();
  outbox_->Send(HostMessage{MsgTransferred, static_cast<WPARAM>(host_.patientNumber), 0,
                            L"XRAY_TRANSFERRED " + std::to_wstring(host_.patientNumber), &ClaimEndMessage});
}

}  // namespace cephlink
