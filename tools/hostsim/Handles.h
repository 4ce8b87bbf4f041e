// Owner types for the handles hostsim holds.
#pragma once

#include <windows.h>

#include <utility>

namespace hostsim {

// A kernel handle (process, thread, event); closed once, when the owner goes.
class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    // Moving leaves the source empty, so only one owner ever closes a given handle.
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        // A self-move changes nothing. Otherwise the handle held before is closed first, and then
        // the moved one is taken.
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    [[nodiscard]] HANDLE get() const noexcept { return handle_; }
    [[nodiscard]] explicit operator bool() const noexcept
    {
        // Null and INVALID_HANDLE_VALUE both count as empty, because Windows calls return one or
        // the other on failure. reset closes only a handle that passes this test.
        return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
    }
    // Gives up ownership without closing the handle, so the caller must close it.
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) noexcept
    {
        if (*this)
            CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// A window of our own; destroyed by the thread that owns the owner.
class UniqueWindow {
public:
    UniqueWindow() noexcept = default;
    explicit UniqueWindow(HWND window) noexcept : window_(window) {}
    UniqueWindow(const UniqueWindow&) = delete;
    UniqueWindow& operator=(const UniqueWindow&) = delete;
    UniqueWindow(UniqueWindow&& other) noexcept : window_(other.release()) {}
    UniqueWindow& operator=(UniqueWindow&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueWindow() { reset(); }

    [[nodiscard]] HWND get() const noexcept { return window_; }
    [[nodiscard]] HWND release() noexcept { return std::exchange(window_, nullptr); }
    // Only null counts as empty here. Any window held before is destroyed before the new one is
    // stored.
    void reset(HWND window = nullptr) noexcept
    {
        if (window_ != nullptr)
            DestroyWindow(window_);
        window_ = window;
    }

private:
    HWND window_ = nullptr;
};

} // namespace hostsim
