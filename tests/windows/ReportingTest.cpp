// The status display, the debug log and the host messages, against a host
// window of the test's own in the same process.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WinTestSupport.h"
#include "platform/Widgets.h"
#include "platform/Handles.h"
#include "reporting/Reporting.h"
#include "reporting/RunLog.h"

namespace cephlink {
namespace {

// One registered message the host window received, with the name of the global atom its lParam
// pointed to, read while the message was being handled.
struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::wstring text;  // the atom's text, empty when lParam is 0
};

// Points at the running fixture's vector only between SetUp and TearDown. While it is null,
// HostProc records nothing, so the run-log tests below leave no trace here.
std::vector<Received>* g_received = nullptr;

// Window procedure shared by every host window in these tests. Messages from 0xC000 up are the
// range RegisterWindowMessageW hands out, so only registered messages are recorded. Everything
// else goes to DefWindowProcW.
LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= 0xC000 && g_received != nullptr) {
    wchar_t text[512] = {};
    // Only the low word of lParam is read as the atom. A zero lParam means no atom, and the text
    // stays empty. The 512-character buffer is larger than the 255 characters an atom name can
    // hold.
    if (lParam != 0) GlobalGetAtomNameW(static_cast<ATOM>(LOWORD(lParam)), text, 512);
    // Recording happens inside the handler, so each test can inspect received_ as soon as the
    // reporter call returns.
    g_received->push_back({message, wParam, lParam, text});
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Fixture that connects one reporter to a host window with patient number 4711 and records every
// registered message the host gets.
class ReportingTest : public testing::Test {
 protected:
  void SetUp() override {
    // Top-level, so that a broadcast would reach it too.
    host_ = test::CreateTestWindow(L"ReportingTestHost", &HostProc);
    // The form is never shown and has no parent: it only gives the status panel and the log list a
    // window to live in.
    form_ = CreateWindowW(L"STATIC", L"form", WS_OVERLAPPED, 0, 0, 480, 400, nullptr, nullptr, nullptr, nullptr);
    // Only the host is asserted. ASSERT inside SetUp ends the test before any body runs.
    ASSERT_NE(host_, nullptr);
    status_.Create({.parent = form_, .width = 200, .height = 50}, Bevel::Raised, Bevel::Lowered, PanelRole::Text);
    log_.Create({.parent = form_, .top = 60, .width = 200, .height = 100}, 13);
    // Connect comes before RegisterHostMessages. The run-log test's second row shows that a
    // notification sent without registration goes out with message id 0.
    report_.Connect(HostLink{host_, 4711});
    // Recording starts only here, so nothing the host received before this point ends up in
    // received_.
    g_received = &received_;
    report_.RegisterHostMessages();
  }
  void TearDown() override {
    // Cleared before the windows are destroyed, so the global never points at a vector that no
    // longer exists.
    g_received = nullptr;
    DestroyWindow(form_);
    DestroyWindow(host_);
  }

  HWND host_ = nullptr;
  HWND form_ = nullptr;
  Panel status_;
  ListBox log_;
  int shown_ = 0;
  // Declared after status_ and log_, because members are built in declaration order and the Views
  // refer to both. The callback counts each time the reporter asks for its window to be shown.
  Reporter report_{Reporter::Views{status_, log_, [this] { ++shown_; }}};
  std::vector<Received> received_;
  // Its texts are the messages that went to a box; the log tests compare them.
  test::InfoBoxRecorder boxes_;
};

// A single SetStatus call updates the panel's text and both colours, and sends exactly one
// MsgStatusChanged whose atom holds the text. The last check shows the id is the one registered
// under that name, so any host registering the same string receives it.
TEST_F(ReportingTest, StatusReachesDisplayAndHost) {
  report_.SetStatus({kGreen, kWhite, L"Idle"});
  EXPECT_EQ(status_.Text(), L"Idle");
  EXPECT_EQ(status_.Colour(), kGreen);
  EXPECT_EQ(status_.FontColour(), kWhite);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].message, report_.MsgStatusChanged);
  EXPECT_EQ(received_[0].wParam, WPARAM{0x008000});
  EXPECT_EQ(HIWORD(received_[0].lParam), 0) << "an atom travels in the low 16 bits";
  EXPECT_EQ(received_[0].text, L"Idle");
  EXPECT_EQ(RegisterWindowMessageW(L"XRAY_STATUS_CHANGED"), report_.MsgStatusChanged);
}

// A repeated status is recognised by its text alone. The second call, with new colours but the
// same text, changes nothing and sends nothing.
TEST_F(ReportingTest, SameTextAgainChangesNothing) {
  report_.SetStatus({kRed, kWhite, L"Error"});
  report_.SetStatus({kGreen, kBlack, L"Error"});
  EXPECT_EQ(status_.Colour(), kRed) << "colours stay when the text is the same";
  EXPECT_EQ(status_.FontColour(), kWhite);
  EXPECT_EQ(received_.size(), 1u);
  report_.SetStatus({kRed, kWhite, L"error"});  // letter case counts
  EXPECT_EQ(received_.size(), 2u);
}

// With nothing set yet, an empty text leaves the panel's colour unchanged and sends nothing to the
// host.
TEST_F(ReportingTest, EmptyFirstStatusChangesNothing) {
  const COLORREF before = status_.Colour();
  report_.SetStatus({kRed, kWhite, L""});
  EXPECT_EQ(status_.Colour(), before);
  EXPECT_TRUE(received_.empty());
}

// Reconnecting with a null host still updates the display. The tick-count suffix makes the text
// unique, so a global atom found under it could only come from this call.
TEST_F(ReportingTest, NoHostNoMessageAndNoAtom) {
  report_.Connect(HostLink{nullptr, 4711});
  const std::wstring text = L"cephlink-unique-status-" + std::to_wstring(GetTickCount64());
  report_.SetStatus({kYellow, kBlack, text});
  EXPECT_EQ(status_.Text(), text);
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(GlobalFindAtomW(text.c_str()), 0) << "no atom is added without a host";
}

TEST_F(ReportingTest, HostNumbersThatAreNoWindowReachNobody) {
  // Neither number names a window. Since host_ is top-level, a broadcast would be recorded, so an
  // empty received_ proves that neither the status nor the transfer notice went out.
  for (const int32_t number : {0xFFFF, 0x12345678}) {  // 0xFFFF would be a broadcast
    report_.Connect(HostLink{reinterpret_cast<HWND>(static_cast<LONG_PTR>(number)), 4711});
    report_.SetStatus({kYellow, kBlack, L"Take X-ray now " + std::to_wstring(number)});
    report_.NotifyTransferred();
    EXPECT_TRUE(received_.empty()) << "host " << number;
  }
}

// Example: a 300-character text reaches the host as its first 255 characters, the most an atom
// holds, while the panel shows all 300.
TEST_F(ReportingTest, LongStatusIsCutToWhatAnAtomHolds) {
  const std::wstring text(300, L'x');
  report_.SetStatus({kYellow, kBlack, text});
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].text, std::wstring(255, L'x'));
  EXPECT_EQ(status_.Text(), text) << "the display keeps the whole text";
}

// Without debug mode, a plain line is dropped entirely. An error line triggers the show callback
// and a box, but never touches the list.
TEST_F(ReportingTest, LogWithoutDebugModeShowsErrorsOnly) {
  report_.LogMessage(L"a plain line", false);
  EXPECT_EQ(log_.Count(), 0);
  EXPECT_TRUE(boxes_.texts.empty());
  EXPECT_EQ(shown_, 0);
  report_.LogMessage(L"Error in AcquireImage: broken", true);
  EXPECT_EQ(shown_, 1) << "the window is shown before the box";
  EXPECT_EQ(boxes_.texts, std::vector<std::wstring>{L"Error in AcquireImage: broken"});
  EXPECT_EQ(log_.Count(), 0);
}

// In debug mode the status text, the plain line and the error each become a list line, three in
// all. The error does not open a box or show the window.
TEST_F(ReportingTest, DebugModeLogsEveryLineAndEveryErrorWithoutBoxes) {
  report_.EnableDebugLog();
  report_.SetStatus({kYellow, kBlack, L"Take X-ray now"});
  report_.LogMessage(L"After AcquireImage", false);
  report_.LogMessage(L"Error in ShowSettings: locked", true);
  ASSERT_EQ(log_.Count(), 3);
  EXPECT_EQ(SendMessageW(log_.handle(), LB_GETCURSEL, 0, 0), 2) << "the newest line is selected";
  wchar_t line[64] = {};
  // Index 0 is the oldest line, here the status set first. The 64-character buffer is long enough
  // for it.
  SendMessageW(log_.handle(), LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
  EXPECT_STREQ(line, L"Take X-ray now");
  EXPECT_TRUE(boxes_.texts.empty());
  EXPECT_EQ(shown_, 0);
}

// Both notices carry the patient number 4711, given to Connect in SetUp, in wParam. Only the new
// image carries an atom, holding the path.
TEST_F(ReportingTest, NewImageAndTransferredCarryThePatientNumber) {
  report_.NotifyNewImage(L"C:\\Bilder\\4711\\Rtg4711_1.bmp");
  report_.NotifyTransferred();
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0].message, report_.MsgNewImage);
  EXPECT_EQ(received_[0].wParam, WPARAM{4711});
  EXPECT_EQ(received_[0].text, L"C:\\Bilder\\4711\\Rtg4711_1.bmp");
  EXPECT_EQ(received_[1].message, report_.MsgTransferred);
  EXPECT_EQ(received_[1].wParam, WPARAM{4711});
  EXPECT_EQ(received_[1].lParam, LPARAM{0});
}

// The return value of GetShortPathNameW becomes the length. A failure returns 0 and leaves an
// empty string.
std::wstring ShortForm(const std::wstring& path) {
  std::wstring result(1024, L'\0');
  result.resize(GetShortPathNameW(path.c_str(), result.data(), static_cast<DWORD>(result.size())));
  return result;
}

// Too long for an atom, a path goes as its short form when that fits, and
// else without an atom: never cut. Each row's folders put it on one side.
TEST_F(ReportingTest, PathLongerThanAnAtomIsNeverCut) {
  struct Row {
    int id;
    const wchar_t* folder;  // nested until the path is too long, long and short
    bool shortFormFits;
  };
  // Row 1's 41-character folder names shrink to 8.3 names, so its short form fits. Row 2's folder
  // name is already short, so its short form is as long as the path.
  const Row rows[] = {
      {1, L"a-rather-long-directory-name-for-the-test", true},
      {2, L"short8", false},  // already a short name: the short form is as long
  };
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    received_.clear();
    test::ScratchDirectory scratch;
    std::wstring dir = scratch.path();
    // Folders are nested until the long path reaches 270 characters, and for row 2 until the short
    // form does as well. In row 1, each level adds 42 characters to the long path but at most 9 to
    // the short form.
    while (dir.size() < 270 || (!row.shortFormFits && ShortForm(dir).size() < 270)) {
      dir += row.folder + std::wstring(L"\\");
      // A folder that already exists is accepted, so the loop carries on.
      ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << at;
    }
    const std::wstring file = dir + L"Rtg4711_1.bmp";
    ASSERT_TRUE(test::WriteBytes(file, "BM")) << at;
    // Wine always makes 8.3 names; a Windows volume may be set not to.
    ASSERT_EQ(ShortForm(file).size() <= 255u, row.shortFormFits) << at << ": " << test::Show(ShortForm(file));
    report_.NotifyNewImage(file);
    ASSERT_EQ(received_.size(), 1u) << at;
    EXPECT_EQ(received_[0].message, report_.MsgNewImage) << at;
    EXPECT_EQ(received_[0].wParam, WPARAM{4711}) << at;
    const std::wstring sent = received_[0].text;
    if (!row.shortFormFits) {
      EXPECT_EQ(received_[0].lParam, LPARAM{0}) << at << ": no short form fits, so no atom at all";
      // Besides carrying no atom, no global atom may hold the path's first 255 characters, so no
      // cut path was ever registered.
      EXPECT_EQ(GlobalFindAtomW(file.substr(0, 255).c_str()), 0) << at << ": a cut path names another file";
      continue;
    }
    ASSERT_NE(received_[0].lParam, LPARAM{0}) << at << ": the short form fits";
    EXPECT_LE(sent.size(), 255u) << at;
    // The sent text is not a prefix of the long path, so it is not the long path cut short.
    EXPECT_NE(sent, file.substr(0, sent.size())) << at << ": a cut path names another file";
    wchar_t full[1024] = {};
    // Expanding the sent short form succeeds only if it names an existing file. The ordinal,
    // case-insensitive comparison then proves it is this very file.
    ASSERT_NE(GetLongPathNameW(sent.c_str(), full, 1024), 0u) << at << ": " << test::Show(sent) << " names no file";
    EXPECT_EQ(CompareStringOrdinal(full, -1, file.c_str(), -1, TRUE), CSTR_EQUAL) << at << ": " << test::Show(full);
  }
}

// A reporter with views of its own that writes a run log of its own, and a
// host window of the test's.
struct LoggingReporter {
  // Runs after every member is built in declaration order, so the form already exists to hold the
  // panel and the list.
  LoggingReporter() {
    status.Create({.parent = form.get(), .width = 200, .height = 50}, Bevel::Raised, Bevel::Lowered, PanelRole::Text);
    list.Create({.parent = form.get(), .top = 60, .width = 200, .height = 100}, 13);
  }
  test::ScratchDirectory scratch;
  // Declared after scratch so that the scratch path is available when the log is built.
  RunLog log{scratch.path() + L"run.log"};
  // Uses HostProc, but g_received is null in these tests, so the run log is the only record of
  // what was sent.
  UniqueWindow host{test::CreateTestWindow(L"ReportingRunLogHost", &HostProc)};
  UniqueWindow form{
      CreateWindowW(L"STATIC", L"form", WS_OVERLAPPED, 0, 0, 480, 400, nullptr, nullptr, nullptr, nullptr)};
  Panel status;
  ListBox list;
  // No-op show callback; the pointer to log makes the reporter write its run-log events.
  Reporter report{Reporter::Views{status, list, [] {}, &log}};
};

TEST(ReportingRunLog, StatusStoreAndEachDeliveryInTheOrderTheyHappened) {
  LoggingReporter logging;
  const test::ScratchDirectory& scratch = logging.scratch;
  const UniqueWindow& host = logging.host;
  Reporter& report = logging.report;
  report.Connect(HostLink{host.get(), 12});
  report.RegisterHostMessages();
  report.SetStatus({kGreen, kWhite, L"Image saved"});
  report.NotifyNewImage(L"C:\\B\\Rtg12_1.bmp");
  report.EnableDebugLog();
  report.LogMessage(L"After AcquireImage", false);
  report.NotifyTransferred();

  std::vector<std::string> events;
  for (const std::string& line : test::LogLines(scratch.path() + L"run.log")) {
    // Every event line carries the patient number given to Connect.
    EXPECT_NE(line.find(" pnr=12 "), std::string::npos) << line;
    std::string event = test::LogEvent(line);
    // The delivery's time varies: keep its words only.
    if (const size_t in = event.rfind(" in "); event.starts_with("delivered") && in != std::string::npos) {
      event.resize(in);
    }
    events.push_back(event);
  }
  // The status set before debug mode is still logged as a status, and the debug line has no
  // delivery of its own. Backslashes in paths appear doubled inside the quotes.
  const std::vector<std::string> expected = {
      "start " + std::string(1, '"'),
      "status \"Image saved\"",
      "delivered XRAY_STATUS_CHANGED \"Image saved\"",
      "store \"C:\\\\B\\\\Rtg12_1.bmp\"",
      "delivered XRAY_NEW_IMAGE \"C:\\\\B\\\\Rtg12_1.bmp\"",
      "debug \"After AcquireImage\"",
      "delivered XRAY_TRANSFERRED 12",
  };
  ASSERT_EQ(events.size(), expected.size()) << testing::PrintToString(events);
  // Only the prefix of the start line is compared, because the quoted command line varies from run
  // to run.
  EXPECT_TRUE(events[0].starts_with(expected[0])) << events[0];
  for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(events[i], expected[i]) << "line " << i;
}

TEST(ReportingRunLog, TheStartCarriesItsFactsAndAMessageNeverRegisteredIsNotLoggedAsDelivered) {
  const struct {
    int row;
    bool registered;
    std::wstring facts;
    std::vector<std::string> expected;  // after the command line; deliveries without their time
  } cases[] = {
      {1, true, L"version=1.11.1 width=64", {" version=1.11.1 width=64", "delivered XRAY_TRANSFERRED 12"}},
      // An invalid patient number ends start-up before the registration: the
      // send carries id 0, WM_NULL, which tells the host nothing.
      {2,
       false,
       L"",
       {"",
        "undelivered XRAY_TRANSFERRED 12: not registered (start-up stops before the registration at an invalid "
        "patient number): the host got WM_NULL, which tells it nothing"}},
  };
  for (const auto& c : cases) {
    LoggingReporter logging;
    const test::ScratchDirectory& scratch = logging.scratch;
    const UniqueWindow& host = logging.host;
    Reporter& report = logging.report;
    // The facts string is written into the start event after the quoted command line.
    report.Connect(HostLink{host.get(), 12}, c.facts);
    if (c.registered) report.RegisterHostMessages();
    report.NotifyTransferred();

    std::vector<std::string> events;
    for (const std::string& line : test::LogLines(scratch.path() + L"run.log")) {
      std::string event = test::LogEvent(line);
      if (const size_t in = event.rfind(" in "); event.starts_with("delivered") && in != std::string::npos) {
        event.resize(in);
      }
      events.push_back(event);
    }
    ASSERT_EQ(events.size(), 2u) << "row " << c.row << ": " << testing::PrintToString(events);
    // The command line, quoted, then the facts (these hold no quote).
    const std::string start = events[0];
    ASSERT_TRUE(start.starts_with("start \"")) << "row " << c.row << ": " << start;
    // The last quote closes the command line, which is only reliable because facts hold no quote.
    // The opening quote sits at index 6 of "start \"", so any index greater than 6 means a closing
    // quote was found.
    const size_t quoteEnd = start.rfind('"');
    ASSERT_GT(quoteEnd, 6u) << "row " << c.row << ": " << start;
    // Row 1 expects the facts with a leading space; row 2, with empty facts, expects nothing after
    // the quote.
    EXPECT_EQ(start.substr(quoteEnd + 1), c.expected[0]) << "row " << c.row;
    EXPECT_EQ(events[1], c.expected[1]) << "row " << c.row;
  }
}

}  // namespace
}  // namespace cephlink
