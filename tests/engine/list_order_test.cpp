// The downloads list's order must be a strict weak order over every mix of
// single downloads and list items: the registry sorts with it and inserts
// with it, and a comparison that contradicts another makes std::sort read
// out of bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/jobs.h"

using namespace dv;

namespace {

struct Item {
    JobInfo info;
    std::uint64_t seq;
};

Item item(std::int64_t created, std::int64_t place, std::uint64_t seq) {
    Item it{{}, seq};
    it.info.created = created;
    it.info.place = place;
    return it;
}

bool before(const Item& a, const Item& b) { return listedBefore(a.info, a.seq, b.info, b.seq); }

}  // namespace

TEST(ListOrder, IsAStrictWeakOrderOverMixedItems) {
    // One second holding two lists and single downloads started between
    // them, plus an older second and jobs of an earlier run (seq 0).
    const std::vector<Item> items = {
        item(100, 2, 3), item(100, 1, 1), item(100, 0, 2), item(100, 0, 5), item(100, 1, 4),
        item(100, 2, 6), item(99, 0, 0),  item(99, 1, 0),  item(101, 3, 7), item(100, 0, 0),
    };
    for (const Item& a : items) {
        EXPECT_FALSE(before(a, a));
        for (const Item& b : items) {
            if (before(a, b)) {
                EXPECT_FALSE(before(b, a));
            }
            for (const Item& c : items) {
                if (before(a, b) && before(b, c)) {
                    EXPECT_TRUE(before(a, c));
                }
            }
        }
    }
}

TEST(ListOrder, NewestFirstAndAListInThePagesOrder) {
    const Item older = item(99, 0, 1), single = item(100, 0, 2), first = item(100, 1, 3), second = item(100, 2, 4);
    EXPECT_TRUE(before(single, older));
    EXPECT_TRUE(before(first, second));
    EXPECT_TRUE(before(single, first));
    EXPECT_TRUE(before(second, older));
}
