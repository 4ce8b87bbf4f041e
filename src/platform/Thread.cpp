/*
 * Runs a callable on a new thread. StartThread moves the body to the heap and passes its pointer
 * to CreateThread, and RunBody takes ownership and deletes it once the body returns.
 */
#include "platform/Thread.h"

#include <memory>
#include <new>

namespace cephlink {

namespace {

DWORD WINAPI RunBody(void* parameter) noexcept {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  (*body)();
  return 0;
}

}  // namespace

UniqueHandle StartThread(std::function<void()> body) noexcept {
  auto* owned = new (std::nothrow) std::function<void()>(std::move(body));
  if (owned == nullptr) return UniqueHandle();
  UniqueHandle thread(CreateThread(nullptr, 0, &RunBody, owned, 0, nullptr));
  // No thread exists to free the body, so it is freed here.
  if (!thread) delete owned;
  return thread;
}

}  // namespace cephlink
