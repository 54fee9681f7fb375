// Files of an application through the stubs: created by name, found, described, written and
// read at offsets (across the token's transfer size), named, enumerated and deleted; the
// token-wide file functions by id answer "not supported" after their argument checks.

#include <numeric>
#include <string>
#include <vector>

#include "StoreFixture.h"

namespace KvSlotTest {
namespace {

// Drives the file calls of an application, addressing a file by name to create or find it and by
// the returned id, together with app_, for the rest. Create and Names wrap the common calls and
// record failures without stopping the test, so callers check that the id is not 0. Data tests
// keep a copy in memory, apply the same writes to it and compare it with what the token returns.
// The last test passes slot_ instead of app_, since those functions belong to the token as a
// whole.
constexpr uint32_t kRightsAny = 0xFF;
// Differs from the read rights so that swapped fields would show when the attributes are read
// back.
constexpr uint32_t kRightsUser = 0x11;

class SlotFilesTest : public CStoreAppTest {
protected:
    uint32_t Create(const std::string& name, uint32_t size) {
        uint32_t id = 0;
        EXPECT_EQ(
            SlotCall_FileCreateViaNameEx(app_, name.c_str(), size, kRightsAny, kRightsUser, &id),
            0u)
            << name;
        return id;
    }
    std::vector<std::string> Names() {
        uint32_t length = 0;
        EXPECT_EQ(SlotCall_FileEnumName(app_, nullptr, &length), 0u);
        // One byte more than reported, so the buffer pointer is not null even for an empty list
        // and the second call is not taken for a length query.
        std::vector<char> list(length + 1);
        EXPECT_EQ(SlotCall_FileEnumName(app_, list.data(), &length), 0u);
        return SplitNames(list.data(), length);
    }
};

TEST_F(SlotFilesTest, FileIsFoundDescribedAndNamed) {
    const uint32_t id = Create("config", 300);
    ASSERT_NE(id, 0u);
    uint32_t found = 0;
    ASSERT_EQ(SlotCall_FileFindEx(app_, "config", &found), 0u);
    EXPECT_EQ(found, id);

    SlotFileAttr attr{};
    ASSERT_EQ(SlotCall_FileGetAttrEx(app_, id, &attr), 0u);
    EXPECT_STREQ(attr.name, "config");
    EXPECT_EQ(attr.size, 300u);
    EXPECT_EQ(attr.readRights, kRightsAny);
    EXPECT_EQ(attr.writeRights, kRightsUser);

    uint32_t length = 0;
    ASSERT_EQ(SlotCall_FileGetName(app_, id, nullptr, &length), 0u);
    EXPECT_EQ(length, 6u) << "the name's bytes, no NUL";
    std::string name(length, '\0');
    // A separate variable takes the short attempt: 5 goes in and 6 comes back, while length keeps
    // its 6 for the call that must succeed.
    uint32_t shortLength = length - 1;
    EXPECT_EQ(SlotCall_FileGetName(app_, id, &name[0], &shortLength), KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLength, 6u);
    ASSERT_EQ(SlotCall_FileGetName(app_, id, &name[0], &length), 0u);
    EXPECT_EQ(name, "config");
}

TEST_F(SlotFilesTest, DataWrittenAtOffsetsReadsBack) {
    constexpr uint32_t kSize = 5000;  // more than one transfer in each direction
    const uint32_t id = Create("big", kSize);
    ASSERT_NE(id, 0u);
    std::vector<uint8_t> data(kSize);
    // The counter is a byte and wraps, so position i holds (7 + i) mod 256: position 248 is 255
    // and position 249 is 0.
    std::iota(data.begin(), data.end(), uint8_t{7});
    ASSERT_EQ(SlotCall_FileWrite(app_, id, data.data(), 0, kSize), 0u);

    const std::vector<uint8_t> patch = {0xDE, 0xAD, 0xBE, 0xEF};
    // Positions 4097 to 4100 held 8, 9, 10 and 11 before, so the four patch bytes all change
    // something. The write starts just past 4096, away from a round offset.
    ASSERT_EQ(SlotCall_FileWrite(app_, id, patch.data(), 4097, uint32_t(patch.size())), 0u);
    // The same patch goes into the local copy, which then also proves that the bytes around the
    // patch were left alone.
    std::copy(patch.begin(), patch.end(), data.begin() + 4097);

    std::vector<uint8_t> whole(kSize);
    ASSERT_EQ(SlotCall_FileRead(app_, id, whole.data(), 0, kSize), 0u);
    EXPECT_EQ(whole, data);

    struct Slice {
        uint32_t offset;
        uint32_t length;
    };
    // The slices take the first byte, a range from 4095 to 4104 that crosses 4096 and contains the
    // whole patch, a block from 2048 to 4095 that stops right before 4096, and the last byte at
    // 4999.
    for (const Slice& s : {Slice{0, 1}, Slice{4095, 10}, Slice{2048, 2048}, Slice{4999, 1}}) {
        SCOPED_TRACE(testing::Message() << s.offset << "+" << s.length);
        std::vector<uint8_t> part(s.length);
        ASSERT_EQ(SlotCall_FileRead(app_, id, part.data(), s.offset, s.length), 0u);
        EXPECT_EQ(part, std::vector<uint8_t>(data.begin() + s.offset,
                                             data.begin() + s.offset + s.length));
    }
}

TEST_F(SlotFilesTest, FilesAreEnumeratedAndDeleted) {
    const uint32_t a = Create("one", 16);
    const uint32_t b = Create("two", 16);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // Compared without sorting, so the list must come back in this order, which is both the order
    // of creation and the alphabetical one.
    EXPECT_EQ(Names(), (std::vector<std::string>{"one", "two"}));

    uint32_t length = 3;
    char shortList[3];
    EXPECT_EQ(SlotCall_FileEnumName(app_, shortList, &length), KV_ERR_BUFFER_TOO_SMALL);
    // Two names of three letters with one byte after each take 2 * (3 + 1) = 8. The check is a
    // lower bound, so a list with further closing bytes passes too.
    EXPECT_GE(length, 8u);

    ASSERT_EQ(SlotCall_FileDelete(app_, a), 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"two"}));
    uint32_t found = 0;
    EXPECT_NE(SlotCall_FileFindEx(app_, "one", &found), 0u);
    SlotFileAttr attr{};
    // Uses the id saved from creation, so this checks that an id held by a caller stops working,
    // not merely that the name is gone.
    EXPECT_NE(SlotCall_FileGetAttrEx(app_, a, &attr), 0u) << "a deleted file's id is gone";
}

TEST_F(SlotFilesTest, NamesReservedForObjectsAreRefused) {
    uint32_t id = 0;
    // The name has 17 characters, well short of the 33 refused in ArgumentChecks, and the other
    // arguments are usable, so its form is what gets it refused. The test asks for some error and
    // does not fix the code.
    EXPECT_NE(
        SlotCall_FileCreateViaNameEx(app_, "KVOBJ000000040001", 16, kRightsAny, kRightsAny, &id),
        0u);
    EXPECT_NE(SlotCall_FileFindEx(app_, "KVOBJ000000040001", &id), 0u);
}

TEST_F(SlotFilesTest, ArgumentChecks) {
    const uint32_t id = Create("args", 8);
    ASSERT_NE(id, 0u);
    const std::string name33(33, 'F');
    uint8_t byte = 1;
    uint32_t out = 0;
    SlotFileAttr attr{};
    struct Case {
        const char* what;
        KvSlotRc rc;
    };
    // The calls run as the array is initialised, before the loop looks at a result. Read and write
    // cases use the id of a real file, so the missing buffer or zero length is what they are
    // refused for.
    const Case cases[] = {
        {"create, 33-character name",
         SlotCall_FileCreateViaNameEx(app_, name33.c_str(), 8, kRightsAny, kRightsAny, &out)},
        {"create, empty name", SlotCall_FileCreateViaNameEx(app_, "", 8, 0xFF, 0xFF, &out)},
        {"create, size 0", SlotCall_FileCreateViaNameEx(app_, "x", 0, 0xFF, 0xFF, &out)},
        {"create, no id", SlotCall_FileCreateViaNameEx(app_, "x", 8, 0xFF, 0xFF, nullptr)},
        {"find, null name", SlotCall_FileFindEx(app_, nullptr, &out)},
        {"find, no id", SlotCall_FileFindEx(app_, "args", nullptr)},
        {"attributes, no record", SlotCall_FileGetAttrEx(app_, id, nullptr)},
        {"read, no buffer", SlotCall_FileRead(app_, id, nullptr, 0, 1)},
        {"read, length 0", SlotCall_FileRead(app_, id, &byte, 0, 0)},
        {"write, no data", SlotCall_FileWrite(app_, id, nullptr, 0, 1)},
        {"write, length 0", SlotCall_FileWrite(app_, id, &byte, 0, 0)},
        {"name, no length", SlotCall_FileGetName(app_, id, nullptr, nullptr)},
        {"enumerate, no length", SlotCall_FileEnumName(app_, nullptr, nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, KV_ERR_SLOT_BAD_ARG);
    }
    // An unknown id is a failed lookup with its own code, unlike the malformed arguments above.
    EXPECT_EQ(SlotCall_FileGetAttrEx(app_, 0x12345, &attr), KV_ERR_NOT_FOUND)
        << "an id the token driver never handed out";
}

TEST_F(SlotFilesTest, TokenWideFileFunctionsAreNotSupported) {
    const uint32_t attributes[4] = {1, 0, 0, 0};
    uint8_t data[16] = {};
    uint32_t id = 0;
    uint32_t count = 0;
    struct Case {
        const char* what;
        KvSlotRc rc;
        uint32_t expected;
    };
    // Most functions appear twice, once with usable arguments and once with one broken, which
    // shows the order of the checks: size 8 gives "not supported", size 0 gives "bad argument".
    // For enumerate a null list is acceptable, but a null count is not.
    const Case cases[] = {
        {"create", SlotCall_FileCreate(slot_, attributes, data), KV_ERR_SLOT_NOT_SUPPORTED},
        {"create, no data", SlotCall_FileCreate(slot_, attributes, nullptr), KV_ERR_SLOT_BAD_ARG},
        {"find", SlotCall_FileFind(slot_, 0x1001, data), KV_ERR_SLOT_NOT_SUPPORTED},
        {"find, no output", SlotCall_FileFind(slot_, 0x1001, nullptr), KV_ERR_SLOT_BAD_ARG},
        {"attributes", SlotCall_FileGetAttr(slot_, 0x1001, data), KV_ERR_SLOT_NOT_SUPPORTED},
        {"attributes, no output", SlotCall_FileGetAttr(slot_, 1, nullptr), KV_ERR_SLOT_BAD_ARG},
        {"create by name", SlotCall_FileCreateViaName(slot_, "f", 8, 1, &id),
         KV_ERR_SLOT_NOT_SUPPORTED},
        {"create by name, size 0", SlotCall_FileCreateViaName(slot_, "f", 0, 1, &id),
         KV_ERR_SLOT_BAD_ARG},
        {"enumerate", SlotCall_FileEnum(slot_, 1, nullptr, &count), KV_ERR_SLOT_NOT_SUPPORTED},
        {"enumerate, no count", SlotCall_FileEnum(slot_, 1, nullptr, nullptr), KV_ERR_SLOT_BAD_ARG},
        {"select", SlotCall_SelectFile(slot_, 0x3F00), KV_ERR_SLOT_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, c.expected);
    }
}

}  // namespace
}  // namespace KvSlotTest
