// The one way the program starts a thread of its own.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/Handles.h"

namespace cephlink {

// Runs body on a new thread; body must not throw. The thread owns body and
// what it captured, so it may outlive whoever started it (a send stuck in a
// host that never answers, a log written while the process ends): letting the
// handle go leaves the thread running. Null when the system made no thread.
[[nodiscard]] UniqueHandle StartThread(std::function<void()> body) noexcept;

}  // namespace cephlink
