// The guard every callback runs in: a result passes through, anything thrown
// becomes the neutral result and never reaches the caller.
#include "platform/Callback.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

std::vector<std::wstring>* g_reported = nullptr;

void Collect(std::wstring_view text) noexcept {
  if (g_reported != nullptr) g_reported->emplace_back(text);
}

// What a guard stops is reported once, with the text of what was thrown (the
// system's words for running out of memory);
// what it passes through is not reported at all.
TEST(CallbackTest, AFailureReachesTheSinkOnce) {
  struct Row {
    int id;
    std::function<HRESULT()> body;
    std::vector<std::wstring> reported;
  };
  const Row rows[] = {
      {1, [] { return S_OK; }, {}},
      {2, [] { return E_FAIL; }, {}},
      {3, []() -> HRESULT { throw Error(L"ours \u00e4"); }, {L"ours \u00e4"}},
      {4, []() -> HRESULT { throw std::runtime_error("a library's"); }, {L"a library's"}},
      {5, []() -> HRESULT { throw std::bad_alloc(); }, {SystemErrorText(static_cast<DWORD>(E_OUTOFMEMORY))}},
      {6, []() -> HRESULT { throw 42; }, {L"Unknown error"}},
  };
  std::vector<std::wstring> reported;
  g_reported = &reported;
  SetCallbackFailureSink(&Collect);
  for (const Row& row : rows) {
    reported.clear();
    (void)GuardCom(row.body);
    EXPECT_EQ(reported, row.reported) << "row " << row.id << ", a COM method";
    reported.clear();
    (void)Guarded<LRESULT>(0, [&] { return row.body() == S_OK ? 1 : 2; });
    EXPECT_EQ(reported, row.reported) << "row " << row.id << ", a window procedure";
    reported.clear();
    Guarded([&] { (void)row.body(); });
    EXPECT_EQ(reported, row.reported) << "row " << row.id << ", a step without a result";
  }
  SetCallbackFailureSink(nullptr);
  g_reported = nullptr;
}

static_assert(noexcept(GuardCom([] { return S_OK; })), "the guard itself never throws");

}  // namespace
}  // namespace cephlink
