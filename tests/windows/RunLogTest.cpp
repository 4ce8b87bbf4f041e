// The run log: its lines, its rotation, two writers at once, and a log that
// cannot be written.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "WinTestSupport.h"
#include "platform/Handles.h"
#include "reporting/RunLog.h"

namespace cephlink {
namespace {

// The first line is written before SetPatientNumber and the second after, so row 1 expects pnr=0
// and row 2 expects 4711; the second event holds a non-ASCII letter, which the expected text
// spells as its two UTF-8 bytes, so the file must be written in UTF-8.
TEST(RunLog, EachLineCarriesTimeProcessAndPatient) {
  test::ScratchDirectory scratch;
  RunLog log(scratch.path() + L"run.log");
  log.Write(L"first");
  log.SetPatientNumber(4711);
  log.Write(L"status \"\u00c5ter\"");
  const std::vector<std::string> lines = test::LogLines(scratch.path() + L"run.log");
  ASSERT_EQ(lines.size(), 2u);
  const std::string pid = std::to_string(GetCurrentProcessId());
  // Groups 1 to 3 capture the process id, the patient number (a minus sign allowed) and everything
  // after it as the event; the date and time must have exactly three fractional digits.
  const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} pid=(\d+) pnr=(-?\d+) (.*))");
  const struct {
    int row;
    std::string pnr;
    std::string event;
  } cases[] = {{1, "0", "first"}, {2, "4711", "status \"\xc3\x85ter\""}};
  for (const auto& c : cases) {
    std::smatch m;
    // Rows are numbered from 1, and lines are indexed from 0.
    const std::string& line = lines[static_cast<size_t>(c.row - 1)];
    // An assertion rather than an expectation, because m holds no groups when the match fails and
    // the checks below would read nothing.
    ASSERT_TRUE(std::regex_match(line, m, shape)) << "row " << c.row << ": " << line;
    EXPECT_EQ(m[1].str(), pid) << "row " << c.row;
    EXPECT_EQ(m[2].str(), c.pnr) << "row " << c.row;
    EXPECT_EQ(m[3].str(), c.event) << "row " << c.row << " (UTF-8)";
  }
}

// The path lambda records the thread that calls it; Flush is expected to return only after all 200
// queued lines are in the file.
TEST(RunLog, TheProgramsLogWritesOnItsOwnThreadInOrderAndFlushes) {
  test::ScratchDirectory scratch;
  const std::wstring path = scratch.path() + L"deferred.log";
  DWORD finder = 0;
  // Never destroyed, like the program's own: its writer thread outlives it.
  auto* log = new BackgroundRunLog([&] {
    finder = GetCurrentThreadId();
    return path;
  });
  // The lines are numbered 1 to 200, so the check below can catch both reordering and loss.
  for (int i = 1; i <= 200; ++i) log->Write(L"line " + std::to_wstring(i));
  log->Flush(10000);
  const std::vector<std::string> lines = test::LogLines(path);
  ASSERT_EQ(lines.size(), 200u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string expected = " line " + std::to_string(i + 1);
    EXPECT_EQ(lines[i].substr(lines[i].size() - expected.size()), expected) << "line " << i + 1;
  }
  EXPECT_NE(finder, GetCurrentThreadId()) << "the folder is looked up away from the user-interface thread";
}

TEST(RunLog, RotatesAtItsBoundAndKeepsAFewFiles) {
  test::ScratchDirectory scratch;
  const std::wstring path = scratch.path() + L"run.log";
  // The limits are 400 bytes per file and two older files, the same order as the writer's
  // arguments.
  RunLog log(path, RunLogLimits{400, 2});
  // Each line is about 60 bytes: 30 lines make several files' worth.
  std::vector<std::string> written;
  for (int i = 0; i < 30; ++i) {
    log.Write(L"line " + std::to_wstring(i));
    written.push_back("line " + std::to_string(i));
  }
  std::vector<std::string> kept;
  // The files are read from oldest to newest (.2, .1, then the current one), so kept holds the
  // surviving lines in the order they were written.
  for (const std::wstring& name : {path + L".2", path + L".1", path}) {
    const std::string bytes = test::ReadBytes(name).value_or("");
    // Every file must stay within the bound and must hold something: an empty file would mean a
    // rotation with nothing to rotate.
    EXPECT_LE(bytes.size(), 400u) << test::Show(name);
    EXPECT_FALSE(bytes.empty()) << test::Show(name);
    // Cutting at the last "line " drops the timestamp, pid and pnr prefix, leaving the event as
    // written.
    for (const std::string& line : test::LogLines(name)) kept.push_back(line.substr(line.rfind("line ")));
  }
  // ReadBytes gives nullopt when the file cannot be opened, so any value here means a third older
  // file exists.
  EXPECT_FALSE(test::ReadBytes(path + L".3")) << "only two older files are kept";
  ASSERT_FALSE(kept.empty());
  // The newest lines, without a gap, ending with the last one written.
  const std::vector<std::string> newest(written.end() - static_cast<std::ptrdiff_t>(kept.size()), written.end());
  EXPECT_EQ(kept, newest);
}

// Each long line is about 390 bytes with its prefix, so with "early 1" already in the 400-byte
// file, one write rotates once and two writes rotate twice, moving early's file to .1 or .2.
TEST(RunLog, AWriterWhoseOpenFileWasRotatedAwayWritesToTheNewOne) {
  // Two logs of one path stand for two processes: each keeps its file open
  // between lines. The other one's long lines rotate the early one's file
  // away while it still has room, so a stale handle would write there.
  const struct {
    int row;
    int rotations;
  } cases[] = {{1, 1}, {2, 2}};
  for (const auto& c : cases) {
    test::ScratchDirectory scratch;
    const std::wstring path = scratch.path() + L"run.log";
    const RunLogLimits limits{400, 3};
    // Both logs stay alive through the case, so early's open handle outlasts the rotations that
    // other causes.
    RunLog early(path, limits), other(path, limits);
    early.Write(L"early 1");
    for (int i = 0; i < c.rotations; ++i) other.Write(L"other " + std::wstring(340, L'x'));
    early.Write(L"early 2");
    // "early 2" must be the last line of the current file and must appear in none of .1 to .3, and
    // the bound must hold in each of them.
    const std::vector<std::string> current = test::LogLines(path);
    ASSERT_FALSE(current.empty()) << "row " << c.row;
    EXPECT_NE(current.back().find("early 2"), std::string::npos) << "row " << c.row << ": " << current.back();
    for (int n = 1; n <= limits.keptFiles; ++n) {
      const std::wstring moved = path + L"." + std::to_wstring(n);
      const std::string bytes = test::ReadBytes(moved).value_or("");
      EXPECT_LE(bytes.size(), 400u) << "row " << c.row << ": " << test::Show(moved);
      EXPECT_EQ(bytes.find("early 2"), std::string::npos) << "row " << c.row << ": " << test::Show(moved);
    }
  }
}

// None of the three paths can be opened as a file: a missing parent folder, an existing folder,
// and an empty path.
TEST(RunLog, ALogThatCannotBeWrittenChangesNothing) {
  test::ScratchDirectory scratch;
  const struct {
    int row;
    std::wstring path;
  } cases[] = {
      {1, scratch.path() + L"missing\\run.log"},  // no such folder
      {2, scratch.path()},                        // a folder
      {3, L""},                                   // no log folder known
  };
  // This counts what is in the scratch folder besides "." and ".."; zero means that no file and no
  // folder, such as "missing", was created.
  const auto entries = [&] {
    int count = 0;
    WIN32_FIND_DATAW found{};
    UniqueFind find(FindFirstFileW((scratch.path() + L"*").c_str(), &found));
    if (find) {
      do {
        if (found.cFileName != std::wstring(L".") && found.cFileName != std::wstring(L"..")) ++count;
      } while (FindNextFileW(find.get(), &found));
    }
    return count;
  };
  for (const auto& c : cases) {
    // Each case gets a fresh log, so nothing carries over from the row before.
    RunLog log(c.path);
    log.Write(L"lost");  // noexcept: nothing to catch, nothing shown
    EXPECT_EQ(entries(), 0) << "row " << c.row << ": something was written";
  }
  // A log built with no path at all must also take a Write without effect.
  RunLog none;
  none.Write(L"nowhere");

  // A file that another program holds without sharing: the line is lost,
  // the file is left as it was.
  const std::wstring held = scratch.path() + L"held.log";
  ASSERT_TRUE(test::WriteBytes(held, "theirs\r\n"));
  {
    // A share mode of 0 denies every other open while lock exists; the block closes it before the
    // file is read back.
    const UniqueFile lock(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    RunLog log(held);
    log.Write(L"lost");
  }
  // The comparison is made against an optional, so a file that was deleted fails as well as one
  // that was changed.
  EXPECT_EQ(test::ReadBytes(held), std::optional<std::string>("theirs\r\n"));
}

TEST(RunLog, TwoProcessesAtOnceLoseAndBreakNoLine) {
  test::ScratchDirectory scratch;
  const std::wstring path = scratch.path() + L"run.log";
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring writer(self);
  // The writer program is expected beside the test program; everything after the last separator is
  // replaced.
  writer = writer.substr(0, writer.find_last_of(L"\\/") + 1) + L"cephlink_runlog_writer.exe";
  constexpr int kLines = 400;
  std::vector<UniqueHandle> processes;
  for (const wchar_t* name : {L"A", L"B"}) {
    // Small files and enough of them that nothing is rotated away.
    std::wstring command =
        L"\"" + writer + L"\" \"" + path + L"\" " + name + L" " + std::to_wstring(kLines) + L" 2000 100";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into its command-line buffer, so it gets the string's mutable data,
    // not a literal.
    ASSERT_TRUE(
        CreateProcessW(writer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        << test::Show(writer);
    // The thread handle is only wrapped so that it gets closed.
    UniqueHandle thread(info.hThread);
    processes.emplace_back(info.hProcess);
  }
  // The wait is 60 seconds per process; a timeout fails the test before any file is read.
  for (const UniqueHandle& process : processes) ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);

  std::map<std::string, int> seen;
  std::vector<std::string> broken;
  // The writer never sets a patient number, so every line must show pnr=0; group 1 captures the
  // event, for example "B 17".
  const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} pid=\d+ pnr=0 ([AB] \d+))");
  // The loop reads from .100 down to the current file; files that do not exist yield no lines and
  // a size of 0.
  for (int n = 100; n >= 0; --n) {
    const std::wstring name = n == 0 ? path : path + L"." + std::to_wstring(n);
    for (const std::string& line : test::LogLines(name)) {
      std::smatch m;
      if (std::regex_match(line, m, shape)) {
        ++seen[m[1].str()];
      } else {
        broken.push_back(line);
      }
    }
    EXPECT_LE(test::ReadBytes(name).value_or("").size(), 2000u) << test::Show(name);
  }
  // Any line torn or interleaved by the other process fails the pattern and is listed here.
  EXPECT_EQ(broken, std::vector<std::string>{});
  const struct {
    int row;
    std::string writer;
  } cases[] = {{1, "A"}, {2, "B"}};
  for (const auto& c : cases) {
    for (int i = 0; i < kLines; ++i) {
      const std::string key = c.writer + " " + std::to_string(i);
      // Each event must be seen exactly once: 0 means the line was lost and 2 means it was
      // duplicated; operator[] inserts 0 for a missing key.
      EXPECT_EQ(seen[key], 1) << "row " << c.row << ": line " << key;
    }
  }
}

}  // namespace
}  // namespace cephlink
