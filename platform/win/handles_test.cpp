/*
 * Checks the handle table with a probe that counts its last-close calls: values are distinct and
 * resolve, and an object under two handles gets that call once, when the second handle closes.
 */
#include "platform/win/handles.h"

#include <set>

#include <gtest/gtest.h>

namespace win {
namespace {

struct Probe : KernelObject {
  explicit Probe(int* closed) : closed(closed) {}
  void OnLastHandleClosed() override { ++*closed; }
  int* closed;
};

TEST(HandleTable, ValuesAreDistinctSmallAndResolve) {
  HandleTable t;
  int closed = 0;
  std::set<std::uint32_t> seen;
  std::vector<HANDLE> hs;
  for (int i = 0; i < 100; ++i) {
    HANDLE h = t.Insert(std::make_shared<Probe>(&closed));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(HandleValue(h) % 4, 0u);
    EXPECT_TRUE(seen.insert(HandleValue(h)).second);
    // Goes through the bare 32-bit value, as a handle stored in a record field would.
    EXPECT_NE(t.GetAs<Probe>(HandleFromValue(HandleValue(h))), nullptr);
    hs.push_back(h);
  }
  for (HANDLE h : hs) EXPECT_TRUE(t.Close(h));
  EXPECT_EQ(closed, 100);
  EXPECT_EQ(t.OpenCount(), 0u);
}

TEST(HandleTable, DuplicateKeepsObjectUntilLastClose) {
  HandleTable t;
  int closed = 0;
  HANDLE a = t.Insert(std::make_shared<Probe>(&closed));
  HANDLE b = t.Duplicate(a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(t.Get(a), t.Get(b));
  EXPECT_TRUE(t.Close(a));
  EXPECT_EQ(closed, 0);
  // The closed value is not handed out again here, since the table's counter only moves forward
  // until it wraps.
  EXPECT_FALSE(t.Close(a));
  EXPECT_EQ(t.Get(a), nullptr);
  EXPECT_TRUE(t.Close(b));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(t.Duplicate(a), nullptr);
}

}  // namespace
}  // namespace win
