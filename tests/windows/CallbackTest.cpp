// The guard every callback runs in: a result passes through, anything thrown
// becomes the neutral result and never reaches the caller.
#include "platform/Callback.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace cephlink {
namespace {

TEST(CallbackTest, GuardedGivesTheResultOrTheNeutralOne) {
  struct Row {
    int id;
    std::function<HRESULT()> body;
    HRESULT expected;
  };
  const Row rows[] = {
      {1, [] { return S_OK; }, S_OK},
      {2, [] { return DISP_E_MEMBERNOTFOUND; }, DISP_E_MEMBERNOTFOUND},
      {3, []() -> HRESULT { throw Error(L"ours \u00e4"); }, E_UNEXPECTED},
      {4, []() -> HRESULT { throw std::bad_alloc(); }, E_UNEXPECTED},
      {5, []() -> HRESULT { throw std::runtime_error("a library's"); }, E_UNEXPECTED},
      {6, []() -> HRESULT { throw 42; }, E_UNEXPECTED},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(GuardCom(row.body), row.expected) << "row " << row.id;
    // A window procedure's neutral result is 0.
    const LRESULT neutral = Guarded<LRESULT>(0, [&] { return row.body() == S_OK ? 7 : 8; });
    EXPECT_EQ(neutral, row.expected == E_UNEXPECTED ? 0 : row.expected == S_OK ? 7 : 8) << "row " << row.id;
  }
}

TEST(CallbackTest, AVoidBodyStopsAtTheGuard) {
  int reached = 0;
  Guarded([&] {
    reached = 1;
    throw Error(L"stopped");
  });
  Guarded([&] { reached += 2; });
  EXPECT_EQ(reached, 3);
}

static_assert(noexcept(GuardCom([] { return S_OK; })), "the guard itself never throws");

}  // namespace
}  // namespace cephlink
