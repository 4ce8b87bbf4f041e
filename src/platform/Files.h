// File-system operations the program relies on, with the guarantees it needs.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cephlink {

// True when the path names an existing directory (a link to one counts).
[[nodiscard]] bool DirectoryExists(std::wstring_view path);
// True when the path names an existing file that is not a directory.
[[nodiscard]] bool FileExists(std::wstring_view path);

// Creates the directory and every missing parent. True when it exists after.
[[nodiscard]] bool ForceDirectories(std::wstring_view path);

// Names (long form) of the entries the file system matches to the pattern:
// files, directories, hidden and system entries alike; "." and ".." left out.
// Empty when nothing matches or the directory cannot be listed.
[[nodiscard]] std::vector<std::wstring> ListDirectory(std::wstring_view pattern);

// A file that a virus scanner, an indexer or a backup client has just
// opened without sharing refuses every other open, delete and write for a
// moment. Runs step (which answers false and sets the thread's last error
// on failure) again while it fails with a sharing or lock violation, with
// a growing pause, for at most kHoldWaitMs in all. On the user-interface
// thread the pauses handle its messages: input can arrive nested inside the
// caller. Answers ERROR_SUCCESS or the last error.
inline constexpr DWORD kHoldWaitMs = 5000;
[[nodiscard]] DWORD WaitOutHolds(const std::function<bool()>& step);

// Copies source to target, creating the target under its final name and never
// replacing an existing file. The copy is flushed to the disk before it
// counts. After a failure the partial file this copy made is removed; a file
// that was there before is never touched. Holds on either file are waited
// out. Returns the Win32 error code (ERROR_FILE_EXISTS when the target
// exists, as CopyFileW reports it), else ERROR_SUCCESS.
[[nodiscard]] DWORD CopyFileNoReplace(std::wstring_view source, std::wstring_view target);

// Writes what the system still caches of an existing file to the disk.
[[nodiscard]] DWORD FlushFile(std::wstring_view path);

// A small text file as UTF-16 with a byte-order mark, which Notepad reads
// whatever the characters; flushed before it counts. createNew refuses an
// existing file. Returns the Win32 error code, else ERROR_SUCCESS.
[[nodiscard]] DWORD WriteTextFile(std::wstring_view path, std::wstring_view text, bool createNew);
// The same, in place of an existing file at once: the file holds its old or
// its new text, never a part of either, whenever the process ends.
[[nodiscard]] DWORD ReplaceTextFile(std::wstring_view path, std::wstring_view text);
// A new file of these bytes, flushed before it counts; ERROR_FILE_EXISTS for
// an existing one. A failed write leaves no file.
[[nodiscard]] DWORD WriteNewFile(std::wstring_view path, std::string_view bytes);
// The same as WriteTextFile without the flush, replacing an existing file: for a file that
// only saves work after a crash, which may then be missing, empty or cut.
[[nodiscard]] DWORD WriteCachedTextFile(std::wstring_view path, std::wstring_view text);
// What WriteTextFile wrote; none when the file cannot be read.
[[nodiscard]] std::optional<std::wstring> ReadTextFile(std::wstring_view path);

// True when both files can be read and hold the same bytes.
[[nodiscard]] bool SameContents(std::wstring_view first, std::wstring_view second);

// Holds are waited out; the result is not used by callers: a missing file
// is as good as a deleted one.
void DeleteFileQuietly(std::wstring_view path);

// Takes the file's name away at once, as its deletion would, and leaves its
// bytes under `retired` (a new name in the same folder) for a later
// DeleteFileQuietly: deleting a large file that has reached the disk can
// cost more than its copy's other steps (9 ms for 20 MB under Wine on ext4,
// which frees and discards its blocks there and then). False, with nothing
// done, when the name cannot be taken now (a hold, `retired` existing).
[[nodiscard]] bool RetireFile(std::wstring_view path, std::wstring_view retired);

// The steps after which a file is durable or its name gone, for tests that
// check their order; none in the program.
enum class FileStep { Flushed, Deleted };
using FileStepHook = std::function<void(FileStep step, std::wstring_view path)>;
void SetFileStepHook(FileStepHook hook);

// The user's temporary directory with a trailing backslash; Error "Unable to
// generate temporary path" when the system cannot say.
[[nodiscard]] std::wstring GetTempDirectory();

// The name of a session-wide object (a lock, a shared count) that every
// process using the same file or folder must find: "Local\\cephlink-<kind>-"
// and a hash of the path, case folded as the file system folds it.
[[nodiscard]] std::wstring SessionObjectName(std::wstring_view kind, std::wstring_view path);

// The program's own folder for its log, kept images and crash dumps:
// %LOCALAPPDATA%\cephlink\, or the subfolder of it named, with a trailing
// backslash and made when missing. Empty when the folder is unknown or
// cannot be made.
[[nodiscard]] std::wstring ProgramDataFolder(std::wstring_view subfolder = {});

// A temporary directory path that does not fit in the system's 260-character
// buffer is refused rather than cut.
inline constexpr DWORD kTempPathBuffer = MAX_PATH;

}  // namespace cephlink
