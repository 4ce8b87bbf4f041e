#include "platform/UniqueAny.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace cephlink {
namespace {

std::vector<int> g_closed;
void CloseOne(int value) noexcept {
  g_closed.push_back(value);
}
int NoValue() noexcept {
  return -1;
}
using Owner = UniqueAny<int, &CloseOne, &NoValue>;

TEST(UniqueAny, ClosesEachValueOnceWhateverTheRouteOut) {
  g_closed.clear();
  {
    Owner a(1);
    Owner b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 1);
    Owner c(2);
    c = std::move(b);  // 2 goes, 1 moves on
    EXPECT_EQ(g_closed, std::vector<int>{2});
    c.reset(3);  // 1 goes
    Owner d(4);
    EXPECT_EQ(d.release(), 4);  // never closed: given away
    *d.put() = 5;               // filled as an out-parameter
    Owner& same = c;            // through a reference, or clang refuses the self-move
    c = std::move(same);        // a self-move keeps the value
    EXPECT_EQ(c.get(), 3);
  }
  EXPECT_EQ(g_closed, (std::vector<int>{2, 1, 5, 3}));
}

TEST(UniqueAny, TheInvalidValueIsNeverClosed) {
  g_closed.clear();
  {
    Owner none;
    Owner invalid(-1);
    EXPECT_FALSE(none);
    EXPECT_FALSE(invalid);
    none.reset();
    (void)none.put();
  }
  EXPECT_TRUE(g_closed.empty());
}

}  // namespace
}  // namespace cephlink
