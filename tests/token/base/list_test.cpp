/*
 * Tests the KvList functions: order, handle ids, copying, replacing, merging, removal, walking and
 * argument checks. The callbacks CopyItem and FreeItem record their calls in the global g_calls,
 * which the fixture resets before each test. FreeItem keeps the memory; TearDown destroys a list
 * that is still there, checks the recorded addresses for duplicates and then releases them. Lists
 * made without a copy callback hold the caller's own pointers, which lets tests compare items by
 * address.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include "base/KvList.h"

namespace {

// An item as the list's users keep them: the handle id in the first word.
struct Item {
    uint32_t id;
    int value;
};

// Counts callback calls so that each test can check that every item is freed exactly once.
struct Calls {
    int copies = 0;
    std::vector<int> freedValues;
    // A multiset, so that a second free of an address shows as a count of 2 instead of
    // disappearing.
    std::multiset<const void*> freed;
    bool failCopy = false;
};
Calls g_calls;

// Null stands for a failed copy, which the list has to report as KV_ERR_NO_MEMORY.
void* CopyItem(const void* item) {
    if (g_calls.failCopy || item == nullptr) {
        return nullptr;
    }
    ++g_calls.copies;
    void* copy = std::malloc(sizeof(Item));
    std::memcpy(copy, item, sizeof(Item));
    return copy;
}

// Freed items are released only when the test ends: an address that malloc handed out again
// would otherwise look like an item freed twice.
void FreeItem(void* item) {
    g_calls.freed.insert(item);
    g_calls.freedValues.push_back(static_cast<Item*>(item)->value);
}

// The key is a whole Item of which just the value counts, so items with different ids can match.
// The sign gives the order for sorted insertion, and the small values used here keep the
// subtraction from overflowing.
int CompareValue(const void* item, const void* key) {
    return static_cast<const Item*>(item)->value - static_cast<const Item*>(key)->value;
}

// The key is a bare id, not an Item. The answer is equal or unequal with no order, which suits
// finding and removing but not sorting.
int CompareId(const void* item, const void* key) {
    return static_cast<const Item*>(item)->id == *static_cast<const uint32_t*>(key) ? 0 : 1;
}

// Null asks for the first item, and each item returned is the position for the next call. The list
// must hold no null item, since the value of each is read.
std::vector<int> Values(const KvList* list) {
    std::vector<int> values;
    void* item = nullptr;
    while (KvListNext(list, item, &item) == KV_OK) {
        values.push_back(static_cast<Item*>(item)->value);
    }
    return values;
}

class ListTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls = Calls(); }
    void TearDown() override {
        // A test that destroys the list itself sets the pointer to null, so that it is not
        // destroyed again here.
        if (list != nullptr) {
            EXPECT_EQ(KV_OK, KvListDestroy(list));
        }
        // No item was freed twice.
        for (const void* p : g_calls.freed) {
            EXPECT_EQ(1u, g_calls.freed.count(p));
        }
        // upper_bound steps past equal entries, so an address recorded twice is still released
        // once and a failed check above does not end in a double free.
        for (auto p = g_calls.freed.begin(); p != g_calls.freed.end();
             p = g_calls.freed.upper_bound(*p)) {
            std::free(const_cast<void*>(*p));
        }
    }
    KvList* list = nullptr;
};

TEST_F(ListTest, HandleIdsAreUniqueAndNeverReserved) {
    ASSERT_EQ(KV_OK, KvListCreate(&list, CopyItem, FreeItem, CompareId));
    std::set<uint32_t> seen;
    const int kItems = 3000;
    for (int i = 0; i < kItems; ++i) {
        Item item{0, i};
        ASSERT_EQ(KV_OK, KvListNewId(list, &item.id));
        EXPECT_NE(0u, item.id);
        EXPECT_NE(KV_LIST_ID_MASK, item.id);
        EXPECT_EQ(0u, item.id & ~KV_LIST_ID_MASK);
        EXPECT_TRUE(seen.insert(item.id).second);
        // Appended before the next id is drawn, so that the list can tell this id is taken.
        ASSERT_EQ(KV_OK, KvListAppend(list, &item));
    }
    EXPECT_EQ(static_cast<uint32_t>(kItems), list->count);
    EXPECT_EQ(kItems, g_calls.copies);

    // Removal by handle drops exactly that item and frees it once.
    uint32_t victim = *std::next(seen.begin(), 100);
    void* found = nullptr;
    ASSERT_EQ(KV_OK, KvListFind(list, &victim, &found));
    // Read before the removal, while `found` still points at an item of the list.
    const int victimValue = static_cast<Item*>(found)->value;
    ASSERT_EQ(KV_OK, KvListRemove(list, &victim));
    EXPECT_EQ(std::vector<int>{victimValue}, g_calls.freedValues);
    EXPECT_EQ(KV_ERR_NOT_FOUND, KvListFind(list, &victim, &found));
    EXPECT_EQ(KV_ERR_NOT_FOUND, KvListRemove(list, &victim));
    EXPECT_EQ(static_cast<uint32_t>(kItems - 1), list->count);

    ASSERT_EQ(KV_OK, KvListDestroy(list));
    list = nullptr;
    // One item was freed by the removal and 2999 by the destruction, 3000 in all.
    EXPECT_EQ(static_cast<size_t>(kItems), g_calls.freed.size());
}

// Hands out scripted 32-bit words; after the script it repeats the last one.
std::vector<uint32_t> g_script;
size_t g_next = 0;
// The script must not be empty, as its last word is what gets repeated. g_next stops at the
// script's size, so it tells how many words were used, not how often the function was called.
void ScriptedRand(void* buffer, uint32_t n) {
    const uint32_t word = g_script[g_next < g_script.size() ? g_next++ : g_script.size() - 1];
    std::memcpy(buffer, &word, n < 4 ? n : 4);
}

TEST_F(ListTest, NewIdRejectsReservedAndTakenIds) {
    ASSERT_EQ(KV_OK, KvListCreate(&list, nullptr, nullptr, nullptr));
    Item items[16];
    for (uint32_t i = 0; i < 16; ++i) {
        // The high byte 0xAB lies outside the 24 bits that count, so these items take the ids 1 to
        // 16.
        items[i] = {0xAB000000u | (i + 1), static_cast<int>(i)};
        ASSERT_EQ(KV_OK, KvListAppend(list, &items[i]));
    }
    // A null item has no id to read; the search for taken ids must pass over it.
    ASSERT_EQ(KV_OK, KvListAppend(list, nullptr));

    // 0, all bits, ids 1 and 16 (only the low 24 bits count) are passed over.
    g_script = {0x00000000, 0x77FFFFFF, 0x00000001, 0xFF000010, 0x12345678};
    g_next = 0;
    uint32_t id = 0;
    // The low 24 bits of the words are 0, 0xFFFFFF, 1, 0x10 and 0x345678. The first two are
    // reserved, the next two belong to the first and the last of the 16 items, and the fifth is
    // free.
    ASSERT_EQ(KV_OK, KvListNewIdFrom(list, ScriptedRand, &id));
    EXPECT_EQ(0x345678u, id);
    EXPECT_EQ(5u, g_next);

    // The low 24 bits are 0 on every draw, so the function has to give up instead of drawing for
    // ever, and must leave the caller's id at 7.
    g_script = {0x01000000};
    g_next = 0;
    id = 7;
    EXPECT_EQ(KV_ERR_LIST_NO_ID, KvListNewIdFrom(list, ScriptedRand, &id));
    EXPECT_EQ(7u, id);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvListNewId(nullptr, &id));
}

TEST_F(ListTest, InsertionOrderAndSorting) {
    Item one{0, 1}, two{0, 2}, three{0, 3}, twoAgain{0, 2};
    ASSERT_EQ(KV_OK, KvListCreate(&list, nullptr, nullptr, CompareValue));
    ASSERT_EQ(KV_OK, KvListAppend(list, &two));
    ASSERT_EQ(KV_OK, KvListPrepend(list, &one));
    ASSERT_EQ(KV_OK, KvListAppend(list, &three));
    ASSERT_EQ(KV_OK, KvListInsertSorted(list, &twoAgain));
    EXPECT_EQ((std::vector<int>{1, 2, 2, 3}), Values(list));
    // The new 2 goes after the old one.
    void* item = nullptr;
    // Both items have the value 2, so Values() cannot tell them apart; their addresses can.
    ASSERT_EQ(KV_OK, KvListNext(list, &two, &item));
    EXPECT_EQ(&twoAgain, item);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvListInsertSorted(list, nullptr));

    // Without a compare callback sorted insertion goes to the front.
    ASSERT_EQ(KV_OK, KvListSetCompareFn(list, nullptr));
    // Its value 9 is the largest in the list, so a place at the front cannot come from sorting.
    Item zero{0, 9};
    ASSERT_EQ(KV_OK, KvListInsertSorted(list, &zero));
    EXPECT_EQ(9, Values(list).front());
}

TEST_F(ListTest, NextWalksAndReportsTheEnd) {
    ASSERT_EQ(KV_OK, KvListCreate(&list, nullptr, nullptr, nullptr));
    // Starts as a non-null pointer, so that the null written at the end of the list can be seen.
    void* item = &item;
    EXPECT_EQ(KV_ERR_LIST_END, KvListNext(list, nullptr, &item));
    EXPECT_EQ(nullptr, item);

    Item only{0, 1}, stranger{0, 2};
    ASSERT_EQ(KV_OK, KvListAppend(list, &only));
    ASSERT_EQ(KV_OK, KvListNext(list, nullptr, &item));
    EXPECT_EQ(&only, item);
    EXPECT_EQ(KV_ERR_LIST_END, KvListNext(list, &only, &item));
    EXPECT_EQ(nullptr, item);
    // An item that is not in the list is told apart from the end of the list.
    EXPECT_EQ(KV_ERR_NOT_FOUND, KvListNext(list, &stranger, &item));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvListNext(list, nullptr, nullptr));
}

TEST_F(ListTest, CopiesAreStoredAndFreedOnce) {
    ASSERT_EQ(KV_OK, KvListCreate(&list, CopyItem, FreeItem, CompareValue));
    Item a{1, 10}, b{2, 20}, c{3, 30};
    ASSERT_EQ(KV_OK, KvListAppend(list, &a));
    ASSERT_EQ(KV_OK, KvListAppend(list, &b));
    ASSERT_EQ(KV_OK, KvListAppend(list, &c));
    void* stored = nullptr;
    // Found by value: `b` itself is not in the list, a copy of it is.
    ASSERT_EQ(KV_OK, KvListFind(list, &b, &stored));
    EXPECT_NE(static_cast<void*>(&b), stored);

    // A failed copy leaves the list as it was.
    g_calls.failCopy = true;
    Item d{4, 40};
    // Both ways of storing an item are tried; neither may change the count or free the item that
    // was to be replaced.
    EXPECT_EQ(KV_ERR_NO_MEMORY, KvListAppend(list, &d));
    EXPECT_EQ(KV_ERR_NO_MEMORY, KvListReplace(list, &b));
    EXPECT_EQ(3u, list->count);
    EXPECT_TRUE(g_calls.freedValues.empty());
    g_calls.failCopy = false;

    // Replacing an item with a copy of itself frees only the old copy.
    ASSERT_EQ(KV_OK, KvListReplace(list, stored));
    // `stored` no longer points into the list from here on: a new copy with the value 20 has taken
    // its place.
    EXPECT_EQ(std::vector<int>{20}, g_calls.freedValues);
    EXPECT_EQ((std::vector<int>{10, 20, 30}), Values(list));

    // Removing every item runs the free callback on each, in order.
    g_calls.freedValues.clear();
    // With neither key nor match routine, everything is removed.
    ASSERT_EQ(KV_OK, KvListRemoveAll(list, nullptr, nullptr));
    EXPECT_EQ((std::vector<int>{10, 20, 30}), g_calls.freedValues);
    EXPECT_EQ(0u, list->count);
    EXPECT_EQ(nullptr, list->first);
}

// There is a free callback but no copy callback, so the list takes over the allocated items
// themselves and frees them.
TEST_F(ListTest, ReplaceAndMerge) {
    ASSERT_EQ(KV_OK, KvListCreate(&list, nullptr, FreeItem, CompareValue));
    auto make = [](uint32_t id, int value) {
        Item* item = static_cast<Item*>(std::malloc(sizeof(Item)));
        *item = {id, value};
        return item;
    };
    Item* old = make(1, 5);
    // Appended in the order 4, 5, 6, so the list is sorted by value from the start.
    ASSERT_EQ(KV_OK, KvListAppend(list, make(2, 4)));
    ASSERT_EQ(KV_OK, KvListAppend(list, old));
    ASSERT_EQ(KV_OK, KvListAppend(list, make(3, 6)));

    Item* fresh = make(9, 5);
    // Matches `old` by the value 5 although the ids differ, and takes its place in the middle of
    // the list.
    ASSERT_EQ(KV_OK, KvListReplace(list, fresh));
    EXPECT_EQ(std::vector<int>{5}, g_calls.freedValues);
    void* item = nullptr;
    ASSERT_EQ(KV_OK, KvListNext(list, nullptr, &item));
    // The same variable is position and result, so the function must use the position before it
    // writes the result.
    ASSERT_EQ(KV_OK, KvListNext(list, item, &item));
    EXPECT_EQ(fresh, item);

    // An item that is already in the list replaces itself without being freed.
    ASSERT_EQ(KV_OK, KvListReplace(list, fresh));
    EXPECT_EQ(1u, g_calls.freedValues.size());

    // No item has the value 7, so this one is added. As it is the largest, the outcome does not
    // tell whether it was appended or sorted in.
    ASSERT_EQ(KV_OK, KvListReplace(list, make(4, 7)));
    EXPECT_EQ((std::vector<int>{4, 5, 6, 7}), Values(list));

    KvList* source = nullptr;
    // Without a free callback, destroying this list later leaves the merged items to the other
    // one.
    ASSERT_EQ(KV_OK, KvListCreate(&source, nullptr, nullptr, nullptr));
    Item* six = make(5, 6);
    Item* eight = make(6, 8);
    ASSERT_EQ(KV_OK, KvListAppend(source, six));
    ASSERT_EQ(KV_OK, KvListAppend(source, eight));
    // Items go from the first list into the second: 6 replaces the item of equal value and 8 is
    // added, so the values end up as 4 to 8 with no second 6.
    ASSERT_EQ(KV_OK, KvListMerge(source, list));
    EXPECT_EQ((std::vector<int>{4, 5, 6, 7, 8}), Values(list));
    // The address shows that the merged item replaced the old 6 and was not dropped in its favour.
    ASSERT_EQ(KV_OK, KvListFind(list, six, &item));
    EXPECT_EQ(six, item);
    ASSERT_EQ(KV_OK, KvListDestroy(source));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvListMerge(nullptr, list));
}

TEST_F(ListTest, RemoveAllWithAMatchRoutine) {
    ASSERT_EQ(KV_OK, KvListCreate(&list, CopyItem, FreeItem, nullptr));
    for (int v : {1, 2, 1, 3, 1}) {
        Item item{static_cast<uint32_t>(v), v};
        ASSERT_EQ(KV_OK, KvListAppend(list, &item));
    }
    Item key{0, 1};
    // The routine passed in decides, as the list has no compare callback; the key's id 0 plays no
    // part.
    ASSERT_EQ(KV_OK, KvListRemoveAll(list, &key, CompareValue));
    EXPECT_EQ((std::vector<int>{2, 3}), Values(list));
    EXPECT_EQ((std::vector<int>{1, 1, 1}), g_calls.freedValues);
    // No match is no error; identity never matches a key outside the list.
    ASSERT_EQ(KV_OK, KvListRemoveAll(list, &key, nullptr));
    EXPECT_EQ(2u, list->count);
}

TEST_F(ListTest, ForEachStopsAtTheFirstAnswer) {
    ASSERT_EQ(KV_OK, KvListCreate(&list, nullptr, nullptr, nullptr));
    Item items[4] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}};
    for (Item& item : items) {
        ASSERT_EQ(KV_OK, KvListAppend(list, &item));
    }
    std::vector<int> visited;
    auto visit = [](void* item, void* user) -> uint32_t {
        auto* seen = static_cast<std::vector<int>*>(user);
        seen->push_back(static_cast<Item*>(item)->value);
        return static_cast<Item*>(item)->value == 3 ? 0x55u : 0u;
    };
    // A result other than 0 ends the walk and is handed back, so the item with the value 4 is not
    // visited.
    EXPECT_EQ(0x55u, KvListForEach(list, visit, &visited));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), visited);

    // The routine may remove the item it is handed.
    auto removeSelf = [](void* item, void* user) -> uint32_t {
        // The walk goes on because a successful removal returns KV_OK; an error would stop it and
        // become its result. The next item must be known before this call, since the current one
        // is gone after it.
        return KvListRemove(static_cast<KvList*>(user), item);
    };
    EXPECT_EQ(KV_OK, KvListForEach(list, removeSelf, list));
    EXPECT_EQ(0u, list->count);
}

TEST_F(ListTest, NullItemsAndArguments) {
    ASSERT_EQ(KV_OK, KvListCreate(&list, nullptr, nullptr, nullptr));
    ASSERT_EQ(KV_OK, KvListAppend(list, nullptr));
    EXPECT_EQ(1u, list->count);
    void* item = &item;
    // The result is null whether or not the item exists, so it is KV_OK that says it was found;
    // the non-null start value shows that null was written.
    ASSERT_EQ(KV_OK, KvListFind(list, nullptr, &item));
    EXPECT_EQ(nullptr, item);

    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvListCreate(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvListAppend(nullptr, nullptr));
    // A null key is allowed, as just shown; what is refused here is the missing place for the
    // result.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvListFind(list, nullptr, nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvListForEach(list, nullptr, nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvListSetFreeFn(nullptr, FreeItem));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvListDestroy(nullptr));
}

}  // namespace
