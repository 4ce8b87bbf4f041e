// One owner template for every handle kind. Platform-neutral: no <windows.h>.
#pragma once

#include <utility>

namespace cephlink {

// Owns one value of type T and gives it to Close exactly once. Invalid()
// names the value that owns nothing (null for most kinds, INVALID_HANDLE_VALUE
// for files and searches). Move-only; get, reset, release and put as in WIL's
// unique_any.
template <typename T, auto Close, auto Invalid>
class UniqueAny {
 public:
  using pointer = T;

  UniqueAny() noexcept = default;
  explicit UniqueAny(T value) noexcept : value_(value) {}
  UniqueAny(UniqueAny&& other) noexcept : value_(other.release()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  ~UniqueAny() { reset(); }

  [[nodiscard]] T get() const noexcept { return value_; }
  [[nodiscard]] explicit operator bool() const noexcept { return !(value_ == Invalid()); }
  // Gives up ownership without closing.
  [[nodiscard]] T release() noexcept { return std::exchange(value_, Invalid()); }
  void reset(T value = Invalid()) noexcept {
    const T old = std::exchange(value_, value);
    if (!(old == Invalid())) (void)Close(old);
  }
  // For out-parameters: closes what is held first.
  [[nodiscard]] T* put() noexcept {
    reset();
    return &value_;
  }

 private:
  T value_ = Invalid();
};

template <typename T>
constexpr T NullValue() noexcept {
  return T{};
}

}  // namespace cephlink
