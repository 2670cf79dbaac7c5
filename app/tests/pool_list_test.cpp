/*
 * Exercises PoolList<int> through the indices its insert calls return, checking that links,
 * capacity and freed slots stay consistent. Two helpers flatten a list into a vector, one through
 * the iterator and one through Tail and Previous, so a broken back link shows even when the
 * forward walk looks right. Each test builds its own list, so no state passes between them.
 */
#include "app/pool_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvn {
namespace {

std::vector<int> Values(const PoolList<int>& list) {
    std::vector<int> out;
    for (int v : list) out.push_back(v);
    return out;
}

std::vector<int> ValuesBackwards(const PoolList<int>& list) {
    std::vector<int> out;
    for (int i = list.Tail(); i != PoolList<int>::kNone; i = list.Previous(i))
        out.push_back(*list.Get(i));
    return out;
}

// Capacity doubles only when an append finds no free slot: 1 to 2 to 4, then 3 + 5 = 8 elements
// fill 8 exactly and the ninth makes it 16. Indices taken before a growth must still reach their
// values after it.
TEST(PoolList, GrowthKeepsHandles) {
    PoolList<int> list(1);
    const int a = list.Append(10);
    const int b = list.Append(20);
    EXPECT_EQ(list.Capacity(), 2);
    const int c = list.Append(30);
    EXPECT_EQ(list.Capacity(), 4);
    EXPECT_EQ(*list.Get(a), 10);
    EXPECT_EQ(*list.Get(b), 20);
    EXPECT_EQ(*list.Get(c), 30);
    for (int i = 0; i < 5; ++i) list.Append(40 + i);
    EXPECT_EQ(list.Capacity(), 8);
    list.Append(99);
    EXPECT_EQ(list.Capacity(), 16);
    EXPECT_EQ(list.Count(), 9);
}

// Doubling alone would leave a capacity of 0 at 0, so growth needs a start of its own.
TEST(PoolList, ZeroCapacityStillGrows) {
    PoolList<int> list(0);
    EXPECT_NE(list.Append(1), PoolList<int>::kNone);
    EXPECT_NE(list.Append(2), PoolList<int>::kNone);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2}));
}

TEST(PoolList, FreedIndicesAreReusedMostRecentFirst) {
    PoolList<int> list(8);
    for (int i = 0; i < 8; ++i) list.Append(i);
    EXPECT_EQ(list.Remove(2), 0);
    EXPECT_EQ(list.Remove(5), 0);
    EXPECT_EQ(list.Append(100), 5);
    EXPECT_EQ(list.Append(200), 2);
    // Reused slots 5 and 2 do not bring back old places: the walk follows the links, so 100 and
    // 200 come last.
    EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 3, 4, 6, 7, 100, 200}));
}

TEST(PoolList, BadIndicesAreRefused) {
    PoolList<int> list(4);
    const int a = list.Append(1);
    list.Append(2);
    EXPECT_EQ(list.Remove(a), 0);
    EXPECT_EQ(list.Remove(a), -1);  // a second remove must not chain the node twice
    // 3 lies within the capacity of 4 but holds no element, while 4 is the first index past it;
    // both must be refused.
    for (int bad : {-1, -7, 3, 4, 1000}) {
        EXPECT_EQ(list.Remove(bad), -1) << bad;
        EXPECT_EQ(list.Get(bad), nullptr) << bad;
        EXPECT_EQ(list.InsertAfter(bad, 5), PoolList<int>::kNone) << bad;
        EXPECT_EQ(list.InsertBefore(bad, 5), PoolList<int>::kNone) << bad;
        EXPECT_EQ(list.Next(bad), PoolList<int>::kNone) << bad;
    }
    // After the refused double remove, two appends get two distinct indices.
    const int x = list.Append(3);
    const int y = list.Append(4);
    EXPECT_NE(x, y);
    EXPECT_EQ(Values(list), (std::vector<int>{2, 3, 4}));
}

TEST(PoolList, InsertionsLinkBothWays) {
    PoolList<int> list;
    const int middle = list.Append(2);
    list.InsertBefore(middle, 1);
    list.InsertAfter(middle, 4);
    // Inserting 3 after the middle puts it ahead of the 4 placed there before, giving 1, 2, 3, 4.
    list.InsertAfter(middle, 3);
    list.Prepend(0);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ValuesBackwards(list), (std::vector<int>{4, 3, 2, 1, 0}));
    list.Remove(list.Head());
    list.Remove(list.Tail());
    list.Remove(middle);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3}));
    EXPECT_EQ(ValuesBackwards(list), (std::vector<int>{3, 1}));
    list.Clear();
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.Head(), PoolList<int>::kNone);
    EXPECT_EQ(list.Tail(), PoolList<int>::kNone);
}

TEST(PoolList, RemovingTheVisitedElementDuringAWalkIsSafe) {
    PoolList<int> list;
    for (int i = 0; i < 6; ++i) list.Append(i);
    // The iterator steps on from a node that has just been removed, so Remove must leave enough
    // behind for ++it to find the successor.
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it % 2 == 0) list.Remove(it.Index());
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 5}));
}

}  // namespace
}  // namespace qvn
