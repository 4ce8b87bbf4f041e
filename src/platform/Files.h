// File-system operations the program relies on, with the guarantees it needs.
#pragma once

#include <windows.h>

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

// Copies source to target without ever replacing an existing file and without
// ever leaving a partial file under the target's name: the data goes to a
// staging file "~cephlink<pid>-<n>.part" beside the target first (a name
// that cannot match "Rtg*.*") and is renamed into place. A staging file that
// is not this call's own (left by an earlier process) is never touched.
// On failure returns the Win32 error code (ERROR_FILE_EXISTS when the target
// exists, as CopyFileW reports it), else ERROR_SUCCESS.
[[nodiscard]] DWORD CopyFileNoReplace(std::wstring_view source, std::wstring_view target);

// Result not used by callers: a missing file is as good as a deleted one.
void DeleteFileQuietly(std::wstring_view path);

// The user's temporary directory with a trailing backslash; Error "Unable to
// generate temporary path" when the system cannot say.
[[nodiscard]] std::wstring GetTempDirectory();

// The program's own folder for its log, kept images and crash dumps:
// %LOCALAPPDATA%\cephlink\, or the subfolder of it named, with a trailing
// backslash and made when missing. Empty when the folder is unknown or
// cannot be made.
[[nodiscard]] std::wstring ProgramDataFolder(std::wstring_view subfolder = {});

// A temporary directory path that does not fit in the system's 260-character
// buffer is refused rather than cut.
inline constexpr DWORD kTempPathBuffer = MAX_PATH;

}  // namespace cephlink
