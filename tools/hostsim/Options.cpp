/*
 * Turns hostsim's command line into an Options value. ParseOptions walks argv once: it sets flags,
 * takes the next argument as the value of each valued option, and hands each --do value to
 * ParseAction, which uses ParseGesture, ParseKeys and ParseCount for verbs with structured
 * arguments. Any malformed piece throws UsageError naming the option or action and the text it
 * got, so parsing stops at the first problem. PATH:MS, DIR:MS and TEXT:MS values are split at
 * their last colon, so drive letters and colons inside the text survive.
 */
#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <string_view>

namespace hostsim {

const wchar_t* const UsageText =
    L"usage: hostsim.exe [options] [-- program-args...]\n"
    L"  --exe PATH        the program to start (default: cephlink.exe beside hostsim.exe)\n"
    L"  --no-hwnd         do not pass HWND=<host window>\n"
    L"  --raw TEXT        append TEXT to the program's command line exactly as given\n"
    L"  --timeout SEC     overall limit (default 60): TIMEOUT, program terminated, exit 3\n"
    L"  --do ACTION       an action, repeatable, run in order once the main window is visible\n"
    L"  --slow MS         the host handles each message for MS milliseconds\n"
    L"  --hang-after N    after N messages the host's window thread stops handling messages\n"
    L"  --box-delay MS    wait before dismissing a message box (default 200)\n"
    L"  --box-answer yes|no  press Yes or No in a box that has them\n"
    L"  --env NAME=VALUE  set in the program's environment (TMP, say)\n"
    L"  --hold PATH:MS    hold the file open without sharing from before the program starts, for MS ms\n"
    L"  --hang-at TEXT:MS the host's handler of that status text or message name stops MS ms\n"
    L"  --modal-at TEXT:MS the handler runs a modal box for MS ms\n"
    L"  --close-on TEXT   the handler of that status posts WM_CLOSE to the program's main window\n"
    L"  --winevents       trace the program's EVENT_OBJECT_NAMECHANGE WinEvents\n"
    L"  --scanner DIR:MS  hold each new file in DIR without sharing for MS ms, as a scanner\n"
    L"  --fill-to N       lengthen the last program argument until the command line is N long\n"
    L"  --button-host     pass HWND= of a plain button of hostsim's instead of the host window\n"
    L"actions: click:CAPTION close syscmd-close alt-s wait:STATUS waitmsg:NAME waitbox\n"
    L"         sleep:MS ping:MS dump log status screenshot-wait:MS waitpanel:STATUS waitgone windows\n"
    L"         waitfile:PATH kill write:PATH:MS\n"
    L"         destroyhost acc key:[MODS+]NAME focus:CAPTION appclose appsyscmd-close\n"
    L"         mouse:MODS:BUTTONS:CAPTION[:pen|:touch]\n"
    L"           MODS ctrl, alt, shift joined by + or none; BUTTONS left, right, middle,\n"
    L"           dblleft, dblright, dblmiddle joined by +; CAPTION #status or #log for those\n";

namespace {

// Pen and touch input carry this signature in the mouse message's extra information.
constexpr ULONG_PTR PenSignature = 0xFF515700;
constexpr ULONG_PTR TouchFlag = 0x80;

// Parses a decimal count in 0..0x7FFFFFFF, or throws naming what: "250" gives 250, while "12ms",
// "-1" and "" are rejected.
DWORD ParseCount(std::wstring_view what, const std::wstring& text) {
  wchar_t* end = nullptr;
  // wcstoull sets errno only on overflow, so a value left over from an earlier call would
  // otherwise reject good input.
  errno = 0;
  const unsigned long long value = std::wcstoull(text.c_str(), &end, 10);
  // The empty check is needed because an empty text leaves end on the terminator; the leading '-'
  // check is needed because wcstoull negates instead of failing. The cap lets --hang-after cast
  // the result to long without a sign change.
  if (text.empty() || text[0] == L'-' || *end != L'\0' || errno != 0 || value > 0x7FFFFFFF)
    throw UsageError(std::wstring(what) + L" wants a whole number, not \"" + text + L"\"");
  return static_cast<DWORD>(value);
}

// Splits at each '+', keeping empty parts: "ctrl+alt" gives {"ctrl","alt"}, "" gives {""} and
// "a++b" gives {"a","","b"}. Callers reject the empty parts as unknown names.
std::vector<std::wstring> SplitPlus(std::wstring_view text) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find(L'+', start);
    parts.emplace_back(text.substr(start, plus - start));
    // Checked after the emplace so the last part is kept; with plus at npos, the substr count is
    // huge and takes the rest.
    if (plus == std::wstring_view::npos) return parts;
    start = plus + 1;
  }
}

// gestureText is what follows "mouse:". For example, "ctrl+shift:dblleft+right:OK:pen" gives
// modifiers Ctrl then Shift, presses {Left, double} then {Right}, the pen signature and target
// "OK".
MouseGesture ParseGesture(const std::wstring& action, std::wstring_view gestureText) {
  const auto bad = [&](std::wstring_view why) {
    return UsageError(L"bad action \"" + action + L"\": " + std::wstring(why));
  };
  const size_t first = gestureText.find(L':');
  // When the first colon is missing, second stays npos, so one check covers both.
  const size_t second = first == std::wstring_view::npos ? first : gestureText.find(L':', first + 1);
  if (second == std::wstring_view::npos) throw bad(L"want mouse:MODS:BUTTONS:CAPTION");

  MouseGesture gesture;
  const std::wstring_view mods = gestureText.substr(0, first);
  // "none" is the only way to give no modifiers; an empty MODS splits into one empty part and is
  // rejected.
  if (mods != L"none") {
    for (const std::wstring& mod : SplitPlus(mods)) {
      if (mod == L"ctrl")
        gesture.modifiers.push_back(VK_CONTROL);
      else if (mod == L"alt")
        gesture.modifiers.push_back(VK_MENU);
      else if (mod == L"shift")
        gesture.modifiers.push_back(VK_SHIFT);
      else
        throw bad(L"unknown modifier \"" + mod + L"\"");
    }
  }
  // BUTTONS is the text between the two colons.
  for (const std::wstring& name : SplitPlus(gestureText.substr(first + 1, second - first - 1))) {
    const bool dbl = name.starts_with(L"dbl");
    // "dbl" alone leaves an empty name and is rejected below.
    const std::wstring_view button = std::wstring_view(name).substr(dbl ? 3 : 0);
    if (button == L"left")
      gesture.presses.push_back({MouseButton::Left, dbl});
    else if (button == L"right")
      gesture.presses.push_back({MouseButton::Right, dbl});
    else if (button == L"middle")
      gesture.presses.push_back({MouseButton::Middle, dbl});
    else
      throw bad(L"unknown button \"" + name + L"\"");
  }
  // The caption is everything after the second colon and may hold colons itself. A caption that
  // really ends in ":pen" or ":touch" is taken as that suffix.
  std::wstring_view target = gestureText.substr(second + 1);
  if (target.ends_with(L":pen")) {
    gesture.extraInfo = PenSignature;
    target.remove_suffix(4);
  } else if (target.ends_with(L":touch")) {
    // Touch is the pen signature with TouchFlag OR'ed onto it.
    gesture.extraInfo = PenSignature | TouchFlag;
    target.remove_suffix(6);
  }
  // Catches both "mouse:none:left:" and a caption of only ":pen".
  if (target.empty()) throw bad(L"no caption");
  gesture.target = target;
  return gesture;
}

// key:enter, key:shift+tab, key:alt+s ...
std::vector<WORD> ParseKeys(const std::wstring& action, std::wstring_view text) {
  static constexpr struct {
    const wchar_t* name;
    WORD vk;
  } named[] = {
      {L"enter", VK_RETURN}, {L"space", VK_SPACE},  {L"escape", VK_ESCAPE}, {L"tab", VK_TAB},
      {L"left", VK_LEFT},    {L"right", VK_RIGHT},  {L"up", VK_UP},         {L"down", VK_DOWN},
      {L"f4", VK_F4},        {L"ctrl", VK_CONTROL}, {L"alt", VK_MENU},      {L"shift", VK_SHIFT},
  };
  std::vector<WORD> keys;
  for (const std::wstring& part : SplitPlus(text)) {
    WORD vk = 0;
    // There is no break, but the names are distinct, so at most one entry matches.
    for (const auto& n : named)
      if (part == n.name) vk = n.vk;
    // A single letter or digit is its own virtual-key code once upper-cased: "s" gives 'S' and "5"
    // stays '5'.
    if (vk == 0 && part.size() == 1 && std::iswalnum(part[0])) vk = static_cast<WORD>(std::towupper(part[0]));
    // An empty part, as from "ctrl++a", ends up here too.
    if (vk == 0) throw UsageError(L"bad action \"" + action + L"\": unknown key \"" + part + L"\"");
    keys.push_back(vk);
  }
  return keys;
}

// Splits at the last colon, so the text may hold colons: "Ready: 3:500" gives "Ready: 3" and 500.
// A colon at position 0 would leave the text empty and is refused.
AtMessage ParseAtMessage(const std::wstring& option, const std::wstring& value) {
  const size_t colon = value.rfind(L':');
  if (colon == std::wstring::npos || colon == 0) throw UsageError(option + L" wants TEXT:MS, not \"" + value + L"\"");
  return {value.substr(0, colon), ParseCount(option, value.substr(colon + 1))};
}

}  // namespace

// The verb is everything before the first colon and the argument everything after it. "sleep:"
// counts as having an argument, an empty one, which ParseCount then rejects.
Action ParseAction(const std::wstring& text) {
  const size_t colon = text.find(L':');
  const std::wstring verb = text.substr(0, colon);
  const std::wstring argument = colon == std::wstring::npos ? L"" : text.substr(colon + 1);
  const bool hasArgument = colon != std::wstring::npos;

  struct Verb {
    const wchar_t* name;
    ActionKind kind;
    bool takesArgument;
  };
  // Scanned in order; a verb matches only when it is spelled exactly, and its takesArgument must
  // agree with whether a colon was given.
  static constexpr Verb verbs[] = {
      {L"click", ActionKind::Click, true},
      {L"close", ActionKind::Close, false},
      {L"syscmd-close", ActionKind::SysCommandClose, false},
      {L"alt-s", ActionKind::AltS, false},
      {L"wait", ActionKind::Wait, true},
      {L"waitmsg", ActionKind::WaitMessage, true},
      {L"waitbox", ActionKind::WaitBox, false},
      {L"sleep", ActionKind::Sleep, true},
      {L"dump", ActionKind::Dump, false},
      {L"log", ActionKind::Log, false},
      {L"status", ActionKind::Status, false},
      {L"mouse", ActionKind::Mouse, true},
      {L"screenshot-wait", ActionKind::ScreenshotWait, true},
      {L"waitpanel", ActionKind::WaitPanel, true},
      {L"waitgone", ActionKind::WaitGone, false},
      {L"waitfile", ActionKind::WaitFile, true},
      {L"kill", ActionKind::Kill, false},
      {L"windows", ActionKind::Windows, false},
      {L"destroyhost", ActionKind::DestroyHost, false},
      {L"acc", ActionKind::Acc, false},
      {L"key", ActionKind::Key, true},
      {L"focus", ActionKind::Focus, true},
      {L"appclose", ActionKind::AppClose, false},
      {L"appsyscmd-close", ActionKind::AppSysCommandClose, false},
      {L"write", ActionKind::Write, true},
      {L"ping", ActionKind::Ping, true},
  };
  for (const Verb& v : verbs) {
    if (verb != v.name) continue;
    if (hasArgument != v.takesArgument)
      throw UsageError(L"bad action \"" + text + L"\": " + (v.takesArgument ? L"wants " : L"takes no ") +
                       L"\":\" and an argument");
    // milliseconds, gesture and keys start empty; only the branches below fill them.
    Action action{v.kind, text, argument, 0, {}, {}};
    if (v.kind == ActionKind::Sleep || v.kind == ActionKind::ScreenshotWait || v.kind == ActionKind::Ping)
      action.milliseconds = ParseCount(text, argument);
    else if (v.kind == ActionKind::Mouse)
      action.gesture = ParseGesture(text, argument);
    else if (v.kind == ActionKind::Key)
      action.keys = ParseKeys(text, argument);
    else if (v.kind == ActionKind::Write) {
      // The path may hold colons itself (Z:\...): the time is after the last.
      const size_t last = argument.rfind(L':');
      if (last == std::wstring::npos || last == 0)
        throw UsageError(L"bad action \"" + text + L"\": wants write:PATH:MS");
      action.milliseconds = ParseCount(text, argument.substr(last + 1));
      action.argument = argument.substr(0, last);
    } else if (v.kind == ActionKind::WaitMessage && argument != L"XRAY_STATUS_CHANGED" &&
               argument != L"XRAY_NEW_IMAGE" && argument != L"XRAY_TRANSFERRED")
      throw UsageError(L"bad action \"" + text + L"\": no such message");
    return action;
  }
  throw UsageError(L"unknown action \"" + text + L"\"");
}

// Repeating a scalar option keeps the last value, while --do, --hang-at, --modal-at, --close-on,
// --scanner, --hold and --env accumulate. Flags are checked before the valued list, so they never
// consume a value.
Options ParseOptions(int argc, wchar_t** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--") {
      // Everything after "--" goes to the program unchanged, even text that looks like hostsim's
      // own options.
      options.programArgs.assign(argv + i + 1, argv + argc);
      break;
    }
    // Parsing goes on after --help, so a later bad option still throws.
    if (option == L"--help" || option == L"-h" || option == L"/?") {
      options.help = true;
      continue;
    }
    if (option == L"--no-hwnd") {
      options.passHwnd = false;
      continue;
    }
    if (option == L"--winevents") {
      options.winEvents = true;
      continue;
    }
    if (option == L"--button-host") {
      options.buttonHost = true;
      continue;
    }
    static constexpr const wchar_t* valued[] = {L"--exe",        L"--raw",        L"--timeout",   L"--do",
                                                L"--slow",       L"--hang-after", L"--box-delay", L"--hang-at",
                                                L"--modal-at",   L"--close-on",   L"--scanner",   L"--fill-to",
                                                L"--box-answer", L"--hold",       L"--env"};
    // Rejecting unknown names here means every later branch is sure to have a value.
    if (std::ranges::find(valued, option) == std::end(valued)) throw UsageError(L"unknown option \"" + option + L"\"");
    if (i + 1 >= argc) throw UsageError(option + L" wants a value");
    const std::wstring value = argv[++i];
    if (option == L"--exe")
      options.exe = value;
    else if (option == L"--raw")
      options.rawTail = value;
    else if (option == L"--timeout") {
      wchar_t* end = nullptr;
      // wcstod accepts fractions: "1.5" gives 1500 ms.
      const double seconds = std::wcstod(value.c_str(), &end);
      // !(seconds > 0) also rejects NaN, and the upper bound rejects infinity and keeps the
      // milliseconds within a DWORD.
      if (value.empty() || *end != L'\0' || !(seconds > 0) || seconds > 86400)
        throw UsageError(L"--timeout wants seconds, not \"" + value + L"\"");
      options.timeoutMs = static_cast<DWORD>(seconds * 1000);
    } else if (option == L"--do")
      options.actions.push_back(ParseAction(value));
    else if (option == L"--slow")
      options.slowMs = ParseCount(option, value);
    else if (option == L"--hang-after")
      options.hangAfter = static_cast<long>(ParseCount(option, value));
    else if (option == L"--hang-at")
      options.hangAt.push_back(ParseAtMessage(option, value));
    else if (option == L"--modal-at")
      options.modalAt.push_back(ParseAtMessage(option, value));
    else if (option == L"--close-on")
      options.closeOn.push_back(value);
    else if (option == L"--scanner") {
      // The directory may hold colons itself (Z:\...): the time is after the last.
      const std::size_t colon = value.rfind(L':');
      if (colon == std::wstring::npos || colon == 0)
        throw UsageError(L"--scanner wants DIR:MS, not \"" + value + L"\"");
      // Like --hold, the time follows the last colon, so "Z:\in:300" gives directory "Z:\in" and
      // 300 ms.
      options.scanners.push_back({value.substr(0, colon), ParseCount(option, value.substr(colon + 1))});
    } else if (option == L"--fill-to")
      options.fillTo = ParseCount(option, value);
    else if (option == L"--env") {
      // The split is at the first '=', so the value may hold '=' itself. An empty name is refused,
      // while "NAME=" gives an empty value.
      const std::size_t equals = value.find(L'=');
      if (equals == std::wstring::npos || equals == 0)
        throw UsageError(L"--env wants NAME=VALUE, not \"" + value + L"\"");
      options.environment.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (option == L"--hold") {
      const std::size_t colon = value.rfind(L':');
      if (colon == std::wstring::npos || colon == 0) throw UsageError(L"--hold wants PATH:MS, not \"" + value + L"\"");
      options.holds.push_back({value.substr(0, colon), ParseCount(option, value.substr(colon + 1))});
    } else if (option == L"--box-answer") {
      if (value != L"yes" && value != L"no") throw UsageError(L"--box-answer wants yes or no, not \"" + value + L"\"");
      // The only valued option left for the final else is --box-delay.
      options.boxAnswer = value == L"yes" ? IDYES : IDNO;
    } else
      options.boxDelayMs = ParseCount(option, value);
  }
  // Checked after the loop because "--" and its arguments may come after --fill-to. The last
  // argument must be non-empty because its own last character is what lengthens it.
  if (options.fillTo > 0 && (options.programArgs.empty() || options.programArgs.back().empty()))
    throw UsageError(L"--fill-to wants a last program argument to lengthen");
  return options;
}

}  // namespace hostsim
