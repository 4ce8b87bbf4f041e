// The file operations on real directories under Wine.
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "WinTestSupport.h"
#include "acquisition/ImageStore.h"
#include "platform/Handles.h"

namespace cephlink {
namespace {

using test::EntriesOf;
using test::ReadBytes;
using test::ScratchDirectory;
using test::Show;
using test::ShowNames;
using test::WriteBytes;

// Table-driven tests run the platform file functions against real files and directories. Each test
// builds them inside a ScratchDirectory, and each table row carries an id that failure messages
// print. Create makes a file or directory with given attributes, and the test then compares what
// the functions report or leave on disk with the row. The copy tests add a second writer or a
// Hold, which opens a file without sharing and closes it after a delay on its own thread. These
// check that CopyFileNoReplace never overwrites, lets one of two racing writers through, and waits
// out brief holds only up to kHoldWaitMs.
struct Entry {
  const wchar_t* name;
  DWORD attributes;  // FILE_ATTRIBUTE_DIRECTORY makes a directory
};

// The name is appended to the directory as is, so the directory must end in a separator, as
// scratch.path() and the "existing\\" path passed in the ForceDirectories test do.
void Create(const std::wstring& directory, const Entry& entry) {
  const std::wstring path = directory + entry.name;
  if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << Show(path);
    // Extra attributes are applied only when more than the directory bit was asked for; for
    // example DIRECTORY|HIDDEN yields a hidden directory. The result of SetFileAttributesW is not
    // checked.
    if (entry.attributes != FILE_ATTRIBUTE_DIRECTORY) SetFileAttributesW(path.c_str(), entry.attributes);
  } else {
    // A file gets the single byte "x", and WriteBytes receives the attributes.
    ASSERT_TRUE(WriteBytes(path, "x", entry.attributes)) << Show(path);
  }
}

// ---- DirectoryExists, FileExists ----

TEST(FileTests, ExistenceOfDirectoriesAndFiles) {
  ScratchDirectory scratch;
  Create(scratch.path(), {L"file.bmp", FILE_ATTRIBUTE_NORMAL});
  Create(scratch.path(), {L"dir", FILE_ATTRIBUTE_DIRECTORY});
  Create(scratch.path(), {L"hidden", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN});
  struct Row {
    int id;
    std::wstring path;
    bool directory;
    bool file;
  };
  // Rows 2 and 3 show that a trailing separator of either kind still names the directory. Row 7
  // shows that a path continuing through a file is neither a file nor a directory.
  const Row rows[] = {
      {1, scratch.path() + L"dir", true, false},
      {2, scratch.path() + L"dir\\", true, false},
      {3, scratch.path() + L"dir/", true, false},
      {4, scratch.path() + L"hidden", true, false},
      {5, scratch.path() + L"file.bmp", false, true},
      {6, scratch.path() + L"missing", false, false},
      {7, scratch.path() + L"file.bmp\\below", false, false},
      {8, L"", false, false},
      // Devices answer the attribute query as files do; none of them is one.
      {9, L"NUL", false, false},
      {10, L"CON", false, false},
      {11, L"COM1", false, false},
      {12, scratch.path() + L"nul.bmp", false, false},
      {13, scratch.path() + L"NUL", false, false},
      {14, L"\\\\.\\PIPE\\x", false, false},
      {15, L"\\\\.\\PIPE\\", false, false},
      // A drive reached through the long-path or the device namespace is a path.
      {16, L"\\\\?\\" + scratch.path() + L"file.bmp", false, true},
      {17, L"\\\\.\\" + scratch.path() + L"file.bmp", false, true},
  };
  // Each path is checked by both functions, so no row may count as both a directory and a file.
  for (const Row& row : rows) {
    EXPECT_EQ(DirectoryExists(row.path), row.directory) << "row " << row.id << " " << Show(row.path);
    EXPECT_EQ(FileExists(row.path), row.file) << "row " << row.id << " " << Show(row.path);
  }
}

// ---- ForceDirectories ----

TEST(FileTests, ForceDirectoriesCreatesEveryMissingParent) {
  struct Row {
    int id;
    std::wstring path;  // below the scratch directory; "file" is a file there
    bool result;
    std::wstring made;  // a directory that must exist afterwards, if any
  };
  // Row 6 appends nothing, so it forces the scratch directory itself, which already exists. Rows 8
  // to 12 run into a file somewhere along the path and must fail.
  const Row rows[] = {
      {1, L"a\\b\\c\\", true, L"a\\b\\c"},
      {2, L"a\\b\\c", true, L"a\\b\\c"},
      {3, L"a/b/c/", true, L"a\\b\\c"},
      {4, L"mixed\\sep/and\\", true, L"mixed\\sep\\and"},
      {5, L"with blanks\\ leading and inner \\", true, L"with blanks\\ leading and inner "},
      {6, L"", true, L""},  // the existing scratch directory itself
      {7, L"existing\\", true, L"existing"},
      {8, L"file", false, L""},
      {9, L"file\\", false, L""},
      {10, L"file\\sub\\", false, L""},
      {11, L"file\\sub\\deeper\\", false, L""},
      {12, L"existing\\file\\sub", false, L""},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh scratch directory, so a tree made by one row cannot satisfy a later
    // one; for example, row 1's a\b\c would make row 2 trivially true.
    ScratchDirectory scratch;
    Create(scratch.path(), {L"file", FILE_ATTRIBUTE_NORMAL});
    Create(scratch.path(), {L"existing", FILE_ATTRIBUTE_DIRECTORY});
    Create(scratch.path() + L"existing\\", {L"file", FILE_ATTRIBUTE_NORMAL});
    // This snapshot lets a failing row prove it created nothing at the top level.
    const auto before = EntriesOf(scratch.path());
    const std::wstring path = scratch.path() + row.path;
    EXPECT_EQ(ForceDirectories(path), row.result) << "row " << row.id << " " << Show(path);
    if (row.result) {
      // For row 6, made is empty, so this checks the scratch directory itself.
      EXPECT_TRUE(DirectoryExists(scratch.path() + row.made)) << "row " << row.id << " " << Show(row.made);
    } else {
      EXPECT_EQ(EntriesOf(scratch.path()), before) << "row " << row.id << ": nothing may be created";
      // On failure, the blocking file must still be a file and must not have been replaced by a
      // directory, and "existing" must still hold only its file.
      EXPECT_TRUE(FileExists(scratch.path() + L"file")) << "row " << row.id;
      EXPECT_EQ(EntriesOf(scratch.path() + L"existing\\"), std::set<std::wstring>{L"file"}) << "row " << row.id;
    }
  }
  // An empty path on its own fails, unlike row 6, where the empty suffix still names the scratch
  // directory.
  EXPECT_FALSE(ForceDirectories(L""));
}

// ---- ListDirectory ----

TEST(FileTests, ListDirectoryMatchesAsTheFileSystemDoes) {
  ScratchDirectory scratch;
  const Entry entries[] = {
      {L"Rtg123_1.bmp", FILE_ATTRIBUTE_NORMAL},
      {L"rtg123_2.BMP", FILE_ATTRIBUTE_NORMAL},
      {L"RTG5", FILE_ATTRIBUTE_NORMAL},
      {L"Rtg123_9", FILE_ATTRIBUTE_NORMAL},
      {L"Rtg123_12.d", FILE_ATTRIBUTE_DIRECTORY},
      {L"Rtg123_13", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
      {L"Rtg123_20.bmp", FILE_ATTRIBUTE_HIDDEN},
      {L"Rtg123_30.bmp", FILE_ATTRIBUTE_SYSTEM},
      {L"Rtg123_40.bmp", FILE_ATTRIBUTE_READONLY},
      {L"Rtg", FILE_ATTRIBUTE_NORMAL},
      {L"xRtg123_50.bmp", FILE_ATTRIBUTE_NORMAL},
      {L"Rt.g", FILE_ATTRIBUTE_NORMAL},
      {L"~cephlink1-0.part", FILE_ATTRIBUTE_NORMAL},
      {L"d.txt", FILE_ATTRIBUTE_NORMAL},
      {L"d.txtx", FILE_ATTRIBUTE_NORMAL},
      {L"a b.c d", FILE_ATTRIBUTE_NORMAL},
  };
  // Not in the table: a name like "R tg_60.bmp", whose Windows short name
  // "RTG_60~1.BMP" matches "Rtg*.*" where 8.3 names are on. Wine makes it
  // "R_TG~XXX.BMP" (measured), which does not: a Wine difference, and one
  // that only ever adds a name to the numbering.
  for (const Entry& entry : entries) Create(scratch.path(), entry);
  // Row 2 ("*") and row 3 ("*.*") expect exactly the created names, including names without a dot
  // such as "RTG5" and "Rtg".
  std::set<std::wstring> all;
  for (const Entry& entry : entries) all.insert(entry.name);

  // The file system also matches through 8.3 short names: "d.txtx" has one
  // ending in ".TXT" where 8.3 names are on (Wine always makes them), and
  // then "*.txt" matches it. The program takes whatever the system matches.
  wchar_t shortName[MAX_PATH] = L"";
  // The return value is not checked; if the call fails, shortName stays empty and shortMatch below
  // is false.
  GetShortPathNameW((scratch.path() + L"d.txtx").c_str(), shortName, MAX_PATH);
  const std::wstring_view shortView = shortName;
  // The size check keeps the pointer to the last four characters inside the string; the comparison
  // ignores case, so a short name ending in ".TXT" counts.
  const bool shortMatch = shortView.size() > 4 && _wcsicmp(shortName + shortView.size() - 4, L".txt") == 0;
  std::set<std::wstring> txt = {L"d.txt"};
  // Row 5 expects whatever the file system matches, so its expected set depends on the short name
  // read above.
  if (shortMatch) txt.insert(L"d.txtx");

  struct Row {
    int id;
    std::wstring pattern;
    std::set<std::wstring> expected;
  };
  // Row 7 names a missing directory and expects an empty list rather than a failure. Row 8 is a
  // pattern without wildcards and matches just its own name.
  const Row rows[] = {
      // Letter case ignored, names without a dot included, directories,
      // hidden, system and read-only entries alike.
      {1,
       scratch.path() + L"Rtg*.*",
       {L"Rtg123_1.bmp", L"rtg123_2.BMP", L"RTG5", L"Rtg123_9", L"Rtg123_12.d", L"Rtg123_13", L"Rtg123_20.bmp",
        L"Rtg123_30.bmp", L"Rtg123_40.bmp", L"Rtg"}},
      {2, scratch.path() + L"*", all},
      {3, scratch.path() + L"*.*", all},
      {4, scratch.path() + L"rTG123_?.bmp", {L"Rtg123_1.bmp", L"rtg123_2.BMP"}},
      {5, scratch.path() + L"*.txt", txt},
      {6, scratch.path() + L"Nothing*.*", {}},
      {7, scratch.path() + L"missing\\Rtg*.*", {}},
      {8, scratch.path() + L"Rtg123_1.bmp", {L"Rtg123_1.bmp"}},
  };
  for (const Row& row : rows) {
    const std::vector<std::wstring> listed = ListDirectory(row.pattern);
    const std::set<std::wstring> names(listed.begin(), listed.end());
    // The set comparison alone would hide a duplicate; comparing the sizes catches it.
    EXPECT_EQ(names.size(), listed.size()) << "row " << row.id << ": a name came twice";
    EXPECT_EQ(names, row.expected) << "row " << row.id << " " << Show(row.pattern) << " short name of d.txtx "
                                   << Show(shortName) << "\n  expected " << ShowNames(row.expected) << "\n  actual   "
                                   << ShowNames(names);
  }
}

TEST(FileTests, ListDirectoryLeavesOutDotEntries) {
  ScratchDirectory scratch;
  Create(scratch.path(), {L"sub", FILE_ATTRIBUTE_DIRECTORY});
  // "*" in a subdirectory matches "." and ".." at the file-system level.
  const auto listed = ListDirectory(scratch.path() + L"sub\\*");
  EXPECT_TRUE(listed.empty()) << listed.size() << " entries, first " << Show(listed.empty() ? L"" : listed[0]);
  // In a subdirectory, ".*" matches only the dot entries, which must also be dropped.
  const auto dots = ListDirectory(scratch.path() + L"sub\\.*");
  EXPECT_TRUE(dots.empty()) << dots.size() << " entries";
}

// ---- CopyFileNoReplace ----

TEST(FileTests, CopyFileNoReplaceNeverReplaces) {
  // The two contents differ in length, so a read-back tells the source's bytes from the
  // pre-existing target's.
  const std::string content = test::Pattern(70000, 1);
  const std::string other = test::Pattern(1000, 2);
  struct Row {
    int id;
    const wchar_t* source;  // below the scratch directory
    const wchar_t* target;
    DWORD error;
    const char* targetAfter;  // "source", "other" (unchanged) or "none"
  };
  // Row 4 shows that a target differing only in case exists. Rows 5 and 6 show that hidden and
  // read-only targets are not overwritten. Row 7 aims at a directory and reports ERROR_FILE_EXISTS
  // without creating a file. Row 10 shows that a read-only source still copies.
  const Row rows[] = {
      {1, L"source.bmp", L"out\\Rtg1_1.bmp", ERROR_SUCCESS, "source"},
      {2, L"source.bmp", L"out/Rtg1_1.bmp", ERROR_SUCCESS, "source"},
      {3, L"source.bmp", L"out\\existing.bmp", ERROR_FILE_EXISTS, "other"},
      {4, L"source.bmp", L"out\\EXISTING.BMP", ERROR_FILE_EXISTS, "other"},
      {5, L"source.bmp", L"out\\hidden.bmp", ERROR_FILE_EXISTS, "other"},
      {6, L"source.bmp", L"out\\readonly.bmp", ERROR_FILE_EXISTS, "other"},
      {7, L"source.bmp", L"out\\subdir", ERROR_FILE_EXISTS, "none"},
      {8, L"missing.bmp", L"out\\Rtg1_1.bmp", ERROR_FILE_NOT_FOUND, "none"},
      {9, L"source.bmp", L"out\\missing\\Rtg1_1.bmp", ERROR_PATH_NOT_FOUND, "none"},
      {10, L"readonly-source.bmp", L"out\\Rtg1_1.bmp", ERROR_SUCCESS, "source"},
      {11, L"source.bmp", L"out\\dir with blanks\\Rtg 1_1.bmp", ERROR_SUCCESS, "source"},
  };
  for (const Row& row : rows) {
    // A fresh scratch directory per row keeps a file copied by one row from turning a later row's
    // target into an existing file.
    ScratchDirectory scratch;
    const std::wstring out = scratch.path() + L"out\\";
    ASSERT_TRUE(CreateDirectoryW(out.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((out + L"subdir").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((out + L"dir with blanks").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(scratch.path() + L"source.bmp", content));
    ASSERT_TRUE(WriteBytes(scratch.path() + L"readonly-source.bmp", content, FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(WriteBytes(out + L"existing.bmp", other));
    ASSERT_TRUE(WriteBytes(out + L"hidden.bmp", other, FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(WriteBytes(out + L"readonly.bmp", other, FILE_ATTRIBUTE_READONLY));

    const std::wstring target = scratch.path() + row.target;
    const DWORD error = CopyFileNoReplace(scratch.path() + row.source, target);
    EXPECT_EQ(error, row.error) << "row " << row.id << " " << Show(row.target);
    const auto after = ReadBytes(target);
    const std::string expected = row.targetAfter;
    if (expected == "source") {
      EXPECT_TRUE(after && *after == content) << "row " << row.id << ": the target must hold the source";
    } else if (expected == "other") {
      EXPECT_TRUE(after && *after == other) << "row " << row.id << ": the existing file must stay as it was";
    } else {
      // In row 7 the target is the directory "subdir", for which FileExists is false, so this
      // holds there too.
      EXPECT_FALSE(FileExists(target)) << "row " << row.id << ": no file may appear under the target's name";
    }
    // Nothing but the new file appears, partial or whole, anywhere.
    std::set<std::wstring> expectedOut = {L"subdir", L"dir with blanks", L"existing.bmp", L"hidden.bmp",
                                          L"readonly.bmp"};
    std::set<std::wstring> expectedBlanks;
    // rfind with position 0 tests for a prefix: a successful copy into "dir with blanks" is
    // expected in that directory's listing instead of out's.
    if (row.error == ERROR_SUCCESS && target.rfind(out + L"dir with blanks\\", 0) == 0) {
      // 16 is the length of "dir with blanks\\"; for row 11 the substring left is "Rtg 1_1.bmp".
      expectedBlanks.insert(target.substr(out.size() + 16));
    } else if (row.error == ERROR_SUCCESS) {
      // Row 2's target "out/Rtg1_1.bmp" has the same length up to the name as out, so the
      // substring is "Rtg1_1.bmp", the name the listing shows.
      expectedOut.insert(target.substr(out.size()));
    }
    EXPECT_EQ(EntriesOf(out), expectedOut) << "row " << row.id << ": " << ShowNames(EntriesOf(out));
    EXPECT_EQ(EntriesOf(out + L"dir with blanks\\"), expectedBlanks) << "row " << row.id;
    // Every row except the one with the missing source checks that the copy left its source's
    // bytes unchanged.
    if (std::wstring_view(row.source) != L"missing.bmp") {
      EXPECT_TRUE(ReadBytes(scratch.path() + row.source) == content) << "row " << row.id << ": the source must stay";
    }
  }
}

// An unstored image is kept by a move that never replaces: the platform
// must refuse a rename onto an existing file and keep both files.
TEST(FileTests, RenameWithoutReplaceRefusesAnExistingTarget) {
  ScratchDirectory scratch;
  const std::wstring staged = scratch.path() + L"RTG_PX_tmp.bmp", target = scratch.path() + L"123_20261217-141503.bmp";
  ASSERT_TRUE(WriteBytes(staged, "new"));
  ASSERT_TRUE(WriteBytes(target, "old"));
  // A sentinel error is set first, so the check below sees a code set by MoveFileExW itself.
  SetLastError(0xdeadbeef);
  // With flags 0, MOVEFILE_REPLACE_EXISTING is not given, so the rename must fail while both files
  // remain.
  EXPECT_FALSE(MoveFileExW(staged.c_str(), target.c_str(), 0));
  // The rename reports ERROR_ALREADY_EXISTS, while CopyFileNoReplace reports ERROR_FILE_EXISTS for
  // the same situation.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadBytes(target).value_or(""), "old");
  EXPECT_EQ(ReadBytes(staged).value_or(""), "new");
}

// Two writers copy onto the same name at the same moment, as two programs
// storing into one patient directory may: both pass the existence check,
// and creating the file lets exactly one of them through.
TEST(FileTests, CopyFileNoReplaceLetsOneOfTwoConcurrentWritersThrough) {
  struct Row {
    int id;
    DWORD sourceAttributes;
  };
  const Row rows[] = {{1, FILE_ATTRIBUTE_NORMAL}, {2, FILE_ATTRIBUTE_READONLY}, {3, FILE_ATTRIBUTE_HIDDEN}};
  constexpr int kRounds = 8;
  for (const Row& row : rows) {
    ScratchDirectory scratch;
    const std::wstring out = scratch.path() + L"out\\";
    ASSERT_TRUE(CreateDirectoryW(out.c_str(), nullptr));
    // 3 << 20 is 3 MiB per source, large enough for the two copies to overlap in time; the
    // distinct patterns show whose data landed.
    const std::string contents[2] = {test::Pattern(3 << 20, 11), test::Pattern(3 << 20, 12)};
    const std::wstring sources[2] = {scratch.path() + L"a.bmp", scratch.path() + L"b.bmp"};
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(WriteBytes(sources[i], contents[i], row.sourceAttributes));

    for (int round = 0; round < kRounds; ++round) {
      // Each round copies onto a new name; round 0 targets "Rtg1_1.bmp".
      const std::wstring target = out + L"Rtg1_" + std::to_wstring(round + 1) + L".bmp";
      std::atomic<int> ready{0};
      // The sentinel makes a writer that never stored its result show up as a non-success.
      DWORD results[2] = {0xdeadbeef, 0xdeadbeef};
      // Each thread counts itself in, then spins until both have, so the two copies start as close
      // together as possible.
      auto writer = [&](int i) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        results[i] = CopyFileNoReplace(sources[i], target);
      };
      std::thread first(writer, 0), second(writer, 1);
      first.join();
      second.join();
      const int winners = (results[0] == ERROR_SUCCESS) + (results[1] == ERROR_SUCCESS);
      EXPECT_EQ(winners, 1) << "row " << row.id << " round " << round << ": results " << results[0] << ", "
                            << results[1];
      // When the number of winners is not exactly one, the lookup below would pick the wrong
      // index, so the round is skipped after the failure above.
      if (winners != 1) continue;
      const int winner = results[0] == ERROR_SUCCESS ? 0 : 1;
      EXPECT_EQ(results[1 - winner], static_cast<DWORD>(ERROR_FILE_EXISTS)) << "row " << row.id << " round " << round;
      // The target must hold the winner's data whole and not a mix of both sources.
      EXPECT_TRUE(ReadBytes(target) == contents[winner])
          << "row " << row.id << " round " << round << ": the target must hold the winner's data whole";
    }
    // One file per round and nothing else may be left in out, so no partial or temporary file
    // survives.
    EXPECT_EQ(EntriesOf(out).size(), static_cast<std::size_t>(kRounds))
        << "row " << row.id << " " << ShowNames(EntriesOf(out));
  }
}

// ---- holds by another program ----

// What a virus scanner does right after a file is written: an open without
// sharing, let go after a while.
class Hold {
 public:
  Hold(const std::wstring& path, DWORD ms)
      : file_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    // A failed open is reported, but the object is still built and its thread still runs.
    EXPECT_TRUE(file_) << "cannot hold " << Show(path) << ": " << GetLastError();
    // The thread captures this and releases the handle after ms milliseconds, so the Hold must
    // outlive the thread; the destructor's join ensures that.
    thread_ = std::thread([this, ms] {
      Sleep(ms);
      file_.reset();
    });
  }
  // The join makes the end of the scope wait until the hold is released and keeps the thread from
  // outliving this object.
  ~Hold() { thread_.join(); }
  // Copying is deleted because the thread holds a pointer to this object.
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  UniqueFile file_;
  std::thread thread_;
};

TEST(FileTests, BriefHoldsAreWaitedOut) {
  struct Row {
    int id;
    const char* what;
    // step returns the operation's error code, and done then checks the operation's effect on
    // disk.
    std::function<DWORD(const std::wstring& held, const std::wstring& other)> step;
    std::function<bool(const std::wstring& held, const std::wstring& other)> done;
  };
  const Row rows[] = {
      {1, "copy from a held source", [](auto& held, auto& other) { return CopyFileNoReplace(held, other); },
       [](auto& held, auto& other) { return ReadBytes(other) == ReadBytes(held); }},
      {2, "delete of a held file",
       [](auto& held, auto&) {
         // DeleteFileQuietly's result is not used, so the row reports success and relies on done
         // to verify the deletion.
         DeleteFileQuietly(held);
         return static_cast<DWORD>(ERROR_SUCCESS);
       },
       [](auto& held, auto&) { return !FileExists(held); }},
      {3, "a key into a held sidecar",
       [](auto& held, auto&) {
         WriteIniValue(held, L"ImageInformation", L"Zoom", L"1");
         return static_cast<DWORD>(ERROR_SUCCESS);
       },
       [](auto& held, auto&) { return ReadBytes(held).value_or("").find("Zoom=1\r\n") != std::string::npos; }},
      {4, "a flush of a held file", [](auto& held, auto&) { return FlushFile(held); },
       [](auto&, auto&) { return true; }},
      {5, "a note over a held file", [](auto& held, auto&) { return WriteTextFile(held, L"PNR=1", false); },
       [](auto& held, auto&) { return ReadTextFile(held) == std::optional<std::wstring>(L"PNR=1"); }},
  };
  for (const Row& row : rows) {
    ScratchDirectory scratch;
    const std::wstring held = scratch.path() + L"held.bmp", other = scratch.path() + L"other.bmp";
    ASSERT_TRUE(WriteBytes(held, test::Pattern(5000, row.id))) << "row " << row.id;
    DWORD error = 0xdeadbeef;
    {
      // The file is held for 300 ms from before the step starts; leaving the block joins the
      // releasing thread before the checks run.
      const Hold hold(held, 300);
      error = row.step(held, other);
    }
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS)) << "row " << row.id << ": " << row.what;
    EXPECT_TRUE(row.done(held, other)) << "row " << row.id << ": " << row.what;
  }
}

// A program still writing the source, open to every other reader and
// writer as such programs leave it: the copy takes the file once the writer
// is done, never the part written so far.
TEST(FileTests, CopyFileNoReplaceWaitsForAWriterToFinish) {
  ScratchDirectory scratch;
  const std::wstring source = scratch.path() + L"growing.bmp", target = scratch.path() + L"Rtg1_1.bmp";
  // Sharing for read, write and delete lets the copy open the source while the writer still has it
  // open. CREATE_NEW means the file starts empty.
  UniqueFile writer(CreateFileW(source.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(writer) << GetLastError();
  const std::string chunk = test::Pattern(4096, 3);
  std::thread writing([&] {
    // Eight chunks of 4096 bytes with 50 ms pauses keep the writer busy for about 400 ms.
    for (int i = 0; i < 8; ++i) {
      DWORD written = 0;
      EXPECT_TRUE(WriteFile(writer.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr));
      Sleep(50);
    }
    // Closing the handle marks the writer as done; only then may the copy take the file.
    writer.reset();
  });
  // After 60 ms, at least the first chunk is written but not the rest.
  Sleep(60);  // the copy begins while the writer writes
  const DWORD error = CopyFileNoReplace(source, target);
  writing.join();
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  const auto copied = ReadBytes(target);
  ASSERT_TRUE(copied.has_value());
  // 8 × 4096 = 32768 bytes; fewer would mean the copy took a prefix.
  EXPECT_EQ(copied->size(), 8 * chunk.size()) << "the copy took the part written so far";
  EXPECT_TRUE(copied == ReadBytes(source));
}

// A hold that outlasts the bound is a failure like any other, with the
// system's code for it, and leaves nothing under the target's name.
TEST(FileTests, AHoldLongerThanItsBoundFailsTheCopy) {
  ScratchDirectory scratch;
  const std::wstring source = scratch.path() + L"RTG_PX_tmp.bmp", target = scratch.path() + L"Rtg1_1.bmp";
  ASSERT_TRUE(WriteBytes(source, test::Pattern(5000, 7)));
  DWORD error = 0xdeadbeef;
  {
    // The hold lasts 1500 ms past kHoldWaitMs, so the copy must give up while the file is still
    // held.
    const Hold hold(source, kHoldWaitMs + 1500);
    error = CopyFileNoReplace(source, target);
  }
  // The sharing violation is passed through as the copy's result.
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(FileExists(target));
}

// ---- GetTempDirectory ----

TEST(FileTests, GetTempDirectoryEndsInABackslash) {
  const std::wstring temp = GetTempDirectory();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), L'\\') << Show(temp);
  EXPECT_TRUE(DirectoryExists(temp)) << Show(temp);
  // The buffer has one slot more than the size passed to GetTempPathW.
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  // The returned length excludes the terminating null, so the string holds just the path.
  std::wstring expected(buffer, length);
  // A backslash is appended when missing, so the comparison checks that GetTempDirectory returns
  // the system temp path ending in exactly one backslash.
  if (expected.back() != L'\\') expected += L'\\';
  EXPECT_EQ(temp, expected);
}

}  // namespace
}  // namespace cephlink
