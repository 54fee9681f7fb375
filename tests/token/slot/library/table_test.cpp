// The slot function table as it crosses the export: layout, the fill rule for callers' buffers
// of every size, and the name table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "slot/library/SlotLibrary.h"
#include "slot/table/SlotFunctionList.h"
#include "slot/table/SlotFunctionNames.h"

namespace {

// Entry n sits at byte 8n, whatever the entry.
#define KV_SLOT_ENTRY(number, name, params)                                                     \
    static_assert(offsetof(SlotFunctionList,                                                    \
                           entries[static_cast<uint32_t>(SlotFnId::name) - 1]) == 8 * (number), \
                  "slot table offset of " #name);
#include "slot/table/SlotEntries.def"
#undef KV_SLOT_ENTRY

struct Entry {
    uint32_t number;
    std::string name;
};
// In table order.
const std::vector<Entry>& Entries() {
    // Built once, on the first call, and shared by the tests; callers get a const reference, so
    // the order set here stays as it is.
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> listed = {
#define KV_SLOT_ENTRY(number, name, params) {number, "Slot" #name},
#include "slot/table/SlotEntries.def"
#undef KV_SLOT_ENTRY
        };
        // Nothing here relies on the order of lines in the .def file. Sorted by number, index i
        // holds entry i + 1, which the order comparison in the name table test needs.
        std::sort(listed.begin(), listed.end(),
                  [](const Entry& a, const Entry& b) { return a.number < b.number; });
        return listed;
    }();
    return entries;
}

// The size goes in before the call, because the fill treats it as the room the caller has. The
// rest starts as zero. EXPECT is used since gtest's ASSERT macros cannot return from a function
// with a result.
SlotFunctionList FullTable() {
    SlotFunctionList table{};
    table.size = KV_SLOT_FN_LIST_SIZE;
    EXPECT_EQ(SlotGetFunctionList(&table), 0u);
    return table;
}

TEST(SlotTable, EveryEntryByItsNameAtItsOffset) {
    const SlotFunctionList table = FullTable();
    // 8 header bytes, then 142 entries and 3 spare places of 8 bytes each: 8 + 145 * 8 = 1168.
    EXPECT_EQ(table.size, 1168u);
    EXPECT_EQ(table.version, 0x60300u);
    ASSERT_EQ(Entries().size(), 142u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&table);
    for (const Entry& entry : Entries()) {
        SCOPED_TRACE(entry.name);
        SlotFn atOffset = nullptr;
        // Read by raw byte offset rather than through entries[], as a caller with its own
        // declaration of the table would: entry 1 at byte 8, entry 142 at byte 1136.
        std::memcpy(&atOffset, bytes + 8 * entry.number, sizeof(atOffset));
        EXPECT_EQ(SlotFindFunctionByName(entry.name.c_str()), atOffset);
    }
    // Indexes 142 to 144, the last 24 bytes of the table, hold no function and must read as null.
    for (uint32_t spare = KV_SLOT_FN_COUNT; spare < KV_SLOT_FN_COUNT + 3; ++spare) {
        EXPECT_EQ(table.entries[spare], nullptr);
    }
    // This library's own entries are in place.
    EXPECT_EQ(table.entries[0], SlotEntryOf<SlotLibInit>());
    EXPECT_EQ(table.entries[141], SlotEntryOf<SlotGetEvent>());
    EXPECT_EQ(SlotFindFunctionByName("SlotLockTimeout"), SlotEntryOf<SlotLockTimeout>());
}

TEST(SlotTable, NameTableHoldsEachFunctionOnceInTopicOrder) {
    const SlotFunctionName* records = SlotFunctionNames();
    std::set<std::string> names;
    // Turns false at the first record whose name differs from the table entry at the same index,
    // and stays false.
    bool tableOrder = true;
    for (uint32_t i = 0; i < KV_SLOT_FN_COUNT; ++i) {
        names.insert(records[i].name);
        tableOrder = tableOrder && Entries()[i].name == records[i].name;
    }
    // The set drops duplicates, so 142 names left from 142 records means that none occurs twice.
    EXPECT_EQ(names.size(), 142u);
    for (const Entry& entry : Entries()) {
        EXPECT_EQ(names.count(entry.name), 1u) << entry.name;
    }
    // The two orders must differ, so an index into the name table is not an entry number.
    EXPECT_FALSE(tableOrder);
    // One record past the last function ends the list, with a null function and an empty name.
    EXPECT_EQ(records[KV_SLOT_FN_COUNT].function, nullptr);
    EXPECT_EQ(records[KV_SLOT_FN_COUNT].name[0], '\0');
}

TEST(SlotTable, NameLookupRefusesWhatCannotBeAName) {
    // Lengths on both sides of 64 characters. Neither is a function's name, so both must give
    // null, as must a wrong case, a trailing blank or a missing prefix.
    const std::string longest(64, 'S');
    const std::string tooLong(65, 'S');
    const struct {
        const char* name;
        bool found;
    } cases[] = {
        {nullptr, false},         {"", false},           {"slotlibinit", false},
        {"SlotLibInit ", false},  {"LibInit", false},    {longest.c_str(), false},
        {tooLong.c_str(), false}, {"SlotLibInit", true}, {"SlotGetEvent", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
        EXPECT_EQ(SlotFindFunctionByName(c.name) != nullptr, c.found);
    }
}

TEST(SlotTable, CallersBufferIsFilledOverItsDeclaredSize) {
    EXPECT_EQ(SlotGetFunctionList(nullptr), 0xE0603004u);
    const SlotFunctionList full = FullTable();

    // A caller that knows only the header and entry 1.
    struct {
        SlotFunctionList table;
        uint8_t guard[8];
    } small;
    // The pattern makes any stray write visible. It has to come before size and version are set,
    // as it covers them too.
    std::memset(&small, 0xAB, sizeof(small));
    // 16 bytes are the 8-byte header and one pointer, so only entries[0] may be filled.
    small.table.size = 16;
    small.table.version = 0x12345;
    ASSERT_EQ(SlotGetFunctionList(&small.table), 0u);
    EXPECT_EQ(small.table.size, 16u);
    // With a smaller table the caller's own size and version stay; the larger one below has both
    // replaced.
    EXPECT_EQ(small.table.version, 0x12345u);
    EXPECT_EQ(small.table.entries[0], full.entries[0]);
    const uint8_t* beyond = reinterpret_cast<const uint8_t*>(&small.table) + 16;
    // Runs from byte 16 through the rest of the table and the guard after it.
    for (size_t i = 0; i < sizeof(small) - 16; ++i) {
        ASSERT_EQ(beyond[i], 0xAB) << "byte " << 16 + i << " written";
    }

    // A caller with a larger table of its own: all of it cleared, the header says 1,168.
    std::vector<uint8_t> large(2000 + 8, 0xCD);
    const uint32_t declared = 2000;
    // Only the size is written. The version bytes stay 0xCD, so the comparison with the full table
    // also shows that the call sets the version.
    std::memcpy(large.data(), &declared, 4);
    ASSERT_EQ(SlotGetFunctionList(reinterpret_cast<SlotFunctionList*>(large.data())), 0u);
    EXPECT_EQ(std::memcmp(large.data(), &full, sizeof(full)), 0);
    for (size_t i = sizeof(full); i < 2000; ++i) {
        ASSERT_EQ(large[i], 0) << "byte " << i;
    }
    // The 8 bytes past the declared 2000 must keep their pattern.
    for (size_t i = 2000; i < large.size(); ++i) {
        ASSERT_EQ(large[i], 0xCD) << "byte " << i << " written";
    }
}

// Bodies standing in for slot functions: each throws what its handle asks for.
uint32_t ThrowingBody(uint32_t handle, uint32_t* out) {
    *out = handle;
    if (handle == 1)
        throw std::runtime_error("slot body failed");
    if (handle == 2)
        throw std::bad_alloc();
    if (handle == 3)
        throw 42;
    return handle + 100;
}

TEST(SlotTable, AnExceptionInAnEntryReturnsTheFailureCodeThroughTheTable) {
    SlotFunctionList table{};
    // The body is installed through the same template that gives a table entry its exception
    // handling; the number of the entry it borrows does not matter here.
    SlotSetEntry<SlotFnId::HashRelease, ThrowingBody>(table);
    // Entries are stored under one common function type, so the pointer is cast back to the body's
    // own signature before the call.
    auto* entry = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t*)>(
        table.entries[static_cast<uint32_t>(SlotFnId::HashRelease) - 1]);
    ASSERT_NE(entry, nullptr);
    const struct {
        uint32_t handle;
        uint32_t rc;
    } cases[] = {
        {0, 100},        {7, 107},  // no exception: the body's own result
        {1, 0xE0600003},            // any exception: the failure code
        {2, 0xE0603002},            // memory exhaustion: the slot layer's no-memory code
        {3, 0xE0600003},            // not even a std::exception
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        // No case uses this value as its handle, so an out left unwritten would show.
        uint32_t out = 0xFFFFFFFF;
        EXPECT_EQ(entry(c.handle, &out), c.rc);
        EXPECT_EQ(out, c.handle);  // the arguments reached the body
    }
}

}  // namespace
