// Small helpers shared by the native tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace cephlink::test {

// A wide text as GoogleTest shows it (quoted, with escapes), for row messages.
inline std::string Show(std::wstring_view text) {
  return testing::PrintToString(std::wstring(text));
}

}  // namespace cephlink::test
