#include "reporting/RunLog.h"

#include <new>

#include "platform/Files.h"
#include "platform/Thread.h"
#include "reporting/ReportTexts.h"

namespace cephlink {

namespace {

// Another writer holds the log only for one append; one that holds it longer
// is stuck, and the line is not worth more of the run's time.
constexpr DWORD kLockWaitMs = 1000;

std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  }
  return out;
}

UniqueFile OpenForAppend(const std::wstring& path) {
  // Other writers and any reader (a support person's viewer) may hold it
  // open, and it may be renamed under them by the rotation.
  return UniqueFile(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

class HeldLock {
 public:
  explicit HeldLock(HANDLE mutex) noexcept : mutex_(mutex) {
    // An abandoned lock (a writer that died) is ours now, and the file is
    // still whole: each line is one write.
    const DWORD result = mutex_ == nullptr ? WAIT_FAILED : WaitForSingleObject(mutex_, kLockWaitMs);
    held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  }
  ~HeldLock() {
    if (held_) ReleaseMutex(mutex_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  [[nodiscard]] bool held() const noexcept { return held_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

}  // namespace

RunLog::RunLog(std::wstring path, Limits limits) : limits_(limits) {
  Open(std::move(path));
}

void RunLog::Open(std::wstring path) {
  if (path.empty()) return;
  const std::wstring name = SessionObjectName(L"runlog", path);
  mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
  // Zero-filled when new: the first writer of the path starts the count.
  rotationsMapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                             (name + L"-rotations").c_str()));
  if (rotationsMapping_) {
    rotationsView_.reset(MapViewOfFile(rotationsMapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
  }
  // Last: a log whose opening failed part-way writes nothing.
  path_ = std::move(path);
}

LONG RunLog::Rotations() const noexcept {
  // Without the shared count every line opens the file afresh, as if each
  // had followed a rotation.
  if (!rotationsView_) return fileRotations_ + 1;
  return InterlockedCompareExchange(static_cast<volatile LONG*>(rotationsView_.get()), 0, 0);
}

std::wstring RunLog::DefaultPath() {
  const std::wstring folder = ProgramDataFolder();
  return folder.empty() ? folder : folder + L"cephlink.log";
}

namespace {

LogStamp LocalStampNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return LogStamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace

void RunLog::Write(std::wstring_view event) noexcept {
  try {
    Put(ToUtf8(RunLogLine(LocalStampNow(), GetCurrentProcessId(), patientNumber_, event) + L"\r\n"));
  } catch (...) {
    // Out of memory for one line: the run matters more than its log.
  }
}

void RunLog::Write(std::wstring_view event, std::function<std::wstring()> more) noexcept {
  try {
    std::wstring head = RunLogLine(LocalStampNow(), GetCurrentProcessId(), patientNumber_, event);
    PutMade([head = std::move(head), more = std::move(more)](bool withFacts) {
      std::wstring line = head;
      const std::wstring rest = withFacts && more ? more() : std::wstring();
      if (!rest.empty()) line.append(L" ").append(rest);
      return ToUtf8(line + L"\r\n");
    });
  } catch (...) {
  }
}

void RunLog::PutMade(std::function<std::string(bool withFacts)> make) noexcept {
  try {
    Put(make(true));
  } catch (...) {
  }
}

void RunLog::Put(std::string line) noexcept {
  if (path_.empty()) return;
  try {
    Append(line);
  } catch (...) {
  }
}

bool RunLog::Fits(const std::string& line) const {
  LARGE_INTEGER size{};
  return !GetFileSizeEx(file_.get(), &size) || size.QuadPart == 0 ||
         static_cast<uint64_t>(size.QuadPart) + line.size() <= limits_.maxBytes;
}

void RunLog::Append(const std::string& line) {
  const std::lock_guard own(fileLock_);
  // Under the lock no other writer rotates between the check and the write,
  // so every file keeps its bound and every line lands in the current one.
  const HeldLock lock(mutex_.get());
  if (!lock.held()) return;
  const LONG rotations = Rotations();
  if (!file_ || rotations != fileRotations_) {
    // Closed first: a file deleted by the rotation stays in the way while open.
    file_.reset();
    file_ = OpenForAppend(path_);
    fileRotations_ = rotations;
  }
  if (!file_) return;
  if (!Fits(line)) {
    file_.reset();
    Rotate();
    file_ = OpenForAppend(path_);
    fileRotations_ = Rotations();
    if (!file_) return;
  }
  // One write per line: with FILE_APPEND_DATA each lands whole at the end.
  DWORD written = 0;
  WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void RunLog::Rotate() {
  const auto numbered = [this](int n) { return path_ + L"." + std::to_wstring(n); };
  if (limits_.keptFiles < 1) {
    DeleteFileW(path_.c_str());
  } else {
    DeleteFileW(numbered(limits_.keptFiles).c_str());
    for (int n = limits_.keptFiles - 1; n >= 1; --n) {
      MoveFileExW(numbered(n).c_str(), numbered(n + 1).c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    MoveFileExW(path_.c_str(), numbered(1).c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  // Every writer's open file is now the wrong one.
  if (rotationsView_) InterlockedIncrement(static_cast<volatile LONG*>(rotationsView_.get()));
}

BackgroundRunLog::BackgroundRunLog(std::function<std::wstring()> findPath, Limits limits)
    : RunLog(limits), findPath_(std::move(findPath)) {}

void BackgroundRunLog::Put(std::string line) noexcept {
  Queue(std::move(line), nullptr);
}

void BackgroundRunLog::PutMade(std::function<std::string(bool withFacts)> make) noexcept {
  Queue({}, std::move(make));
}

void BackgroundRunLog::Queue(std::string line, std::function<std::string(bool withFacts)> make) noexcept {
  try {
    const std::lock_guard lock(queueLock_);
    queue_.push_back(Queued{std::move(line), std::move(make)});
    // Never joined: the log lives as long as the process.
    if (!writerStarted_) writerStarted_ = static_cast<bool>(StartThread([this] { WriteQueued(); }));
    queueChanged_.notify_all();
  } catch (...) {
  }
}

void BackgroundRunLog::WriteQueued() noexcept {
  try {
    Open(findPath_());
  } catch (...) {
  }
  std::unique_lock lock(queueLock_);
  for (;;) {
    queueChanged_.wait(lock,
                       [this] { return !queue_.empty() && (!queue_.front().make || factsReleased_ || flushed_); });
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    const bool withFacts = factsReleased_;
    lock.unlock();
    if (next.make) {
      try {
        next.line = next.make(withFacts);
      } catch (...) {
        next.line.clear();
      }
    }
    if (!next.line.empty()) RunLog::Put(std::move(next.line));
    lock.lock();
    writing_ = false;
    queueChanged_.notify_all();
  }
}

void BackgroundRunLog::ReleaseFacts() noexcept {
  const std::lock_guard lock(queueLock_);
  factsReleased_ = true;
  queueChanged_.notify_all();
}

void BackgroundRunLog::Flush(DWORD boundMs) noexcept {
  std::unique_lock lock(queueLock_);
  // The end or a crash: the facts may never be released, and gathering them
  // could wait on the loader that a fault left locked.
  flushed_ = true;
  queueChanged_.notify_all();
  queueChanged_.wait_for(lock, std::chrono::milliseconds(boundMs), [this] { return queue_.empty() && !writing_; });
}

RunLog& ProgramLog() {
  static RunLog* const log = new (std::nothrow) BackgroundRunLog(&RunLog::DefaultPath);
  static RunLog none;
  return log != nullptr ? *log : none;
}

}  // namespace cephlink
