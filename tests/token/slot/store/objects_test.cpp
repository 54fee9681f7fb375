// The object store through the stubs: data objects (public and private) created, written, read,
// listed, filtered and deleted; the key objects of a container side by their handles; and the
// packing of object handles and slot handles.

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "StoreFixture.h"

namespace KvSlotTest {
namespace {

// Drives the object calls, in which one 32-bit handle says what an object is and where it belongs.
// The top four bits hold the class, bits 20 to 27 the application number taken from bits 8 to 15
// of app_, and the lower bits tell objects apart. CreateData, Read and List carry a value into the
// store and back, and the remaining tests build handles from container and file ids and take them
// apart again. Which list an object appears in depends on whether its kind is private.
constexpr uint32_t kListPublic = 0;
constexpr uint32_t kListPrivate = 1;

class SlotObjectsTest : public CStoreAppTest {
protected:
    // Storing takes two steps: create fixes the size and yields the handle, then write fills in
    // the value. The value must not be empty, since a write of length 0 is refused.
    uint32_t CreateData(uint32_t kind, const std::vector<uint8_t>& value) {
        uint32_t handle = 0;
        EXPECT_EQ(SlotCall_ObjectCreate(app_, kind, uint32_t(value.size()), &handle), 0u) << kind;
        EXPECT_EQ(SlotCall_ObjectWrite(app_, handle, value.data(), uint32_t(value.size())), 0u);
        return handle;
    }
    std::vector<uint8_t> Read(uint32_t handle) {
        uint32_t length = 0;
        EXPECT_EQ(SlotCall_ObjectRead(app_, handle, nullptr, &length), 0u);
        std::vector<uint8_t> value(length);
        EXPECT_EQ(SlotCall_ObjectRead(app_, handle, value.data(), &length), 0u);
        value.resize(length);
        return value;
    }
    std::vector<uint32_t> List(uint32_t which) {
        uint32_t count = 0;
        EXPECT_EQ(SlotCall_ObjectList(app_, which, nullptr, &count), 0u);
        // Sized from the first call, then cut to the count the second call reports, so no unused
        // zero entries are mistaken for handles.
        std::vector<uint32_t> handles(count);
        EXPECT_EQ(SlotCall_ObjectList(app_, which, handles.data(), &count), 0u);
        handles.resize(count);
        return handles;
    }
    static bool Has(const std::vector<uint32_t>& handles, uint32_t handle) {
        return std::find(handles.begin(), handles.end(), handle) != handles.end();
    }
};

TEST_F(SlotObjectsTest, DataObjectsAreStoredListedAndFiltered) {
    std::vector<uint8_t> publicValue(40);
    std::iota(publicValue.begin(), publicValue.end(), uint8_t{1});
    const std::vector<uint8_t> privateValue = {0x50, 0x52, 0x49, 0x56};
    const uint32_t pub = CreateData(0, publicValue);
    const uint32_t priv = CreateData(KV_SLOT_OBJ_PRIVATE | 4, privateValue);
    ASSERT_NE(pub, 0u);
    ASSERT_NE(priv, 0u);
    EXPECT_EQ(pub >> 28, 0u);
    EXPECT_EQ(pub & 0x10000, 0u);
    // The class bits hold just the 4; the private flag of the kind is carried separately, in bit
    // 16.
    EXPECT_EQ(priv >> 28, 4u);
    EXPECT_EQ(priv & 0x10000, 0x10000u) << "private data objects carry bit 16";
    EXPECT_EQ((pub >> 20) & 0xFF, (app_ >> 8) & 0xFF);

    EXPECT_EQ(Read(pub), publicValue);
    EXPECT_EQ(Read(priv), privateValue);

    EXPECT_TRUE(Has(List(kListPublic), pub));
    EXPECT_FALSE(Has(List(kListPublic), priv));
    EXPECT_TRUE(Has(List(kListPrivate), priv));

    struct Filter {
        uint32_t kind;
        std::vector<uint32_t> kept;
    };
    // The kind must match exactly. From {pub, priv}, kind 0 keeps pub, private 4 keeps priv, and
    // plain 4 or private 0 keeps nothing, because neither the class nor the private flag is enough
    // alone.
    for (const Filter& f :
         {Filter{0, {pub}}, Filter{4, {}}, Filter{KV_SLOT_OBJ_PRIVATE | 4, {priv}},
          Filter{KV_SLOT_OBJ_PRIVATE, {}}}) {
        SCOPED_TRACE(f.kind);
        // Filtering happens in place: the kept handles move to the front and count drops to their
        // number, so the array and count are set up afresh on each pass.
        uint32_t handles[2] = {pub, priv};
        uint32_t count = 2;
        ASSERT_EQ(SlotCall_ObjectFilter(app_, f.kind, handles, &count), 0u);
        EXPECT_EQ(std::vector<uint32_t>(handles, handles + count), f.kept);
    }

    uint32_t kind = 0;
    uint32_t id = 0;
    uint32_t owner = 0;
    ASSERT_EQ(SlotCall_ObjectParseHandle(slot_, priv, &kind, &id, &owner), 0u);
    EXPECT_EQ(kind, KV_SLOT_OBJ_PRIVATE | 4);
    // For a data object the id is the complete handle, unlike a file, where the class bits are
    // taken off.
    EXPECT_EQ(id, priv);
    EXPECT_EQ(owner, app_);

    ASSERT_EQ(SlotCall_ObjectDelete(app_, pub), 0u);
    EXPECT_FALSE(Has(List(kListPublic), pub));
    EXPECT_TRUE(Has(List(kListPrivate), priv));
}

TEST_F(SlotObjectsTest, KeyObjectsOfAContainerSide) {
    uint32_t cnt = 0;
    ASSERT_EQ(SlotCall_CntCreate(app_, "keys", &cnt), 0u);
    uint32_t pub = 0;
    uint32_t priv = 0;
    uint32_t cert = 0;
    // No key pair was generated in this test, so the three handles follow from the container
    // handle and the key spec and do not show that a key exists.
    ASSERT_EQ(SlotCall_ObjectGetKeyPairId(cnt, kSigning, &pub, &priv, &cert), 0u);
    // Shifts bind tighter than the bitwise or. With application number 3, key spec 2 and container
    // id 0x8001 the fields are 0x00328001, and class 2 on top gives the public key handle
    // 0x20328001.
    const uint32_t fields = ((app_ >> 8) & 0xFF) << 20 | kSigning << 16 | (cnt >> 16);
    EXPECT_EQ(pub, 2u << 28 | fields);
    EXPECT_EQ(priv, 3u << 28 | fields);
    EXPECT_EQ(cert, 1u << 28 | fields);
    uint32_t only = 0;
    // Outputs may be left out one by one; here the certificate handle alone is asked for.
    EXPECT_EQ(SlotCall_ObjectGetKeyPairId(cnt, kSigning, nullptr, nullptr, &only), 0u);
    EXPECT_EQ(only, cert);
    EXPECT_EQ(SlotCall_ObjectGetKeyPairId(cnt, 3, &pub, nullptr, nullptr), KV_ERR_SLOT_BAD_ARG);

    uint32_t owner = 0;
    uint32_t keySpec = 0;
    // The way back: the private key handle alone is enough to recover the full container handle
    // and the side.
    ASSERT_EQ(SlotCall_ObjectGetCntHandle(app_, priv, &owner, &keySpec), 0u);
    EXPECT_EQ(owner, cnt);
    EXPECT_EQ(keySpec, kSigning);

    const std::vector<uint8_t> value = {0x30, 0x03, 0x02, 0x01, 0x05};
    // The variable goes in holding the handle of the public key, since a key object's place is set
    // by its container side. The write and read below then use pub itself.
    uint32_t handle = pub;
    ASSERT_EQ(SlotCall_ObjectCreate(app_, 2, uint32_t(value.size()), &handle), 0u);
    ASSERT_EQ(SlotCall_ObjectWrite(app_, pub, value.data(), uint32_t(value.size())), 0u);
    EXPECT_EQ(Read(pub), value);
    EXPECT_TRUE(Has(List(kListPublic), pub));
    ASSERT_EQ(SlotCall_ObjectDelete(app_, pub), 0u);
    EXPECT_FALSE(Has(List(kListPublic), pub));
}

TEST_F(SlotObjectsTest, FileHandlesRoundTrip) {
    uint32_t file = 0;
    ASSERT_EQ(SlotCall_FileCreateViaNameEx(app_, "asfile", 8, 0xFF, 0xFF, &file), 0u);
    uint32_t handle = 0;
    ASSERT_EQ(SlotCall_ObjectGetHandle(app_, KV_SLOT_OBJ_FILE, file, &handle), 0u);
    EXPECT_EQ(handle >> 28, 9u);
    uint32_t kind = 0;
    uint32_t id = 0;
    uint32_t owner = 0;
    ASSERT_EQ(SlotCall_ObjectParseHandle(slot_, handle, &kind, &id, &owner), 0u);
    EXPECT_EQ(kind, KV_SLOT_OBJ_FILE);
    EXPECT_EQ(id, file);
    EXPECT_EQ(owner, app_);
    SlotFileAttr attr{};
    // The owner and id from the parsed handle go straight into a file call, which shows that they
    // are usable and not just equal numbers.
    EXPECT_EQ(SlotCall_FileGetAttrEx(owner, id, &attr), 0u);
    EXPECT_STREQ(attr.name, "asfile");

    EXPECT_EQ(SlotCall_ObjectGetHandle(app_, 0, file, &handle), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_ObjectGetHandle(app_, KV_SLOT_OBJ_FILE, file, nullptr), KV_ERR_SLOT_BAD_ARG);
    // 0x10000000 is bit 28, the lowest class bit. Accepting it would let the id alter the class,
    // so a file id must stay below that value.
    EXPECT_EQ(SlotCall_ObjectGetHandle(app_, KV_SLOT_OBJ_FILE, 0x10000000, &handle),
              KV_ERR_SLOT_BAD_ARG)
        << "an id reaching into the class bits";
}

TEST_F(SlotObjectsTest, ObjectHandlesParse) {
    struct Case {
        uint32_t objHandle;
        uint32_t rc;
        uint32_t kind;
        uint32_t id;
        uint32_t app;
    };
    // In 0x00210005 the class is 0, the application number 2, and bit 16 makes it private. In
    // 0x1FF18002 bit 16 is set as well, but the class is 1, where those bits hold the key spec, so
    // the kind stays plain 1. Classes 0xA and 0xF are refused.
    const Case cases[] = {
        {0x9012ABCD, 0, KV_SLOT_OBJ_FILE, 0x012ABCD, 0x01},
        {0x00210005, 0, KV_SLOT_OBJ_PRIVATE, 0x00210005, 0x02},
        {0x40300007, 0, 4, 0x40300007, 0x03},
        {0x40310007, 0, KV_SLOT_OBJ_PRIVATE | 4, 0x40310007, 0x03},
        {0x20328001, 0, 2, 0x20328001, 0x03},
        {0x1FF18002, 0, 1, 0x1FF18002, 0xFF},
        {0xA0000001, KV_ERR_SLOT_BAD_ARG, 0, 0, 0},
        {0xF0000000, KV_ERR_SLOT_BAD_ARG, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.objHandle);
        uint32_t kind = 0;
        uint32_t id = 0;
        uint32_t owner = 0;
        ASSERT_EQ(SlotCall_ObjectParseHandle(slot_, c.objHandle, &kind, &id, &owner), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(id, c.id);
            // Rebuilds an application handle from its parts: number 2 gives slot_ | 0x200.
            EXPECT_EQ(owner, slot_ | c.app << 8);
        }
    }
    EXPECT_EQ(SlotCall_ObjectParseHandle(slot_, 0x9012ABCD, nullptr, nullptr, nullptr), 0u)
        << "every output is optional";
}

TEST_F(SlotObjectsTest, IdsBehindSlotHandles) {
    uint32_t cnt = 0;
    ASSERT_EQ(SlotCall_CntCreate(app_, "ids", &cnt), 0u);
    uint32_t id = 0;
    // The mode says what the handle is, 0 for an application and 1 for a container; the next
    // argument picks the id wanted, 0 for the slot, 1 for the application and 2 for the container.
    ASSERT_EQ(SlotCall_GetIdViaHandle(app_, 0, 0, &id), 0u);
    EXPECT_EQ(id, slot_);
    ASSERT_EQ(SlotCall_GetIdViaHandle(app_, 0, 1, &id), 0u);
    const uint32_t appId = id;
    EXPECT_NE(appId, 0u);
    EXPECT_LE(appId, 0xFFFFu);
    ASSERT_EQ(SlotCall_GetIdViaHandle(cnt, 1, 1, &id), 0u);
    EXPECT_EQ(id, appId);
    ASSERT_EQ(SlotCall_GetIdViaHandle(cnt, 1, 2, &id), 0u);
    EXPECT_LE(id, 0xFFFFu);

    struct Case {
        uint32_t mode;
        uint32_t what;
        bool out;
    };
    // Mode 0 with 2 asks an application handle for a container id, which it does not carry; the
    // others are an unknown mode, an unknown id choice and a missing output. These report a
    // different code from the object calls.
    for (const Case& c :
         {Case{0, 2, true}, Case{2, 0, true}, Case{1, 3, true}, Case{0, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.mode << "/" << c.what);
        EXPECT_EQ(SlotCall_GetIdViaHandle(cnt, c.mode, c.what, c.out ? &id : nullptr),
                  KV_ERR_INVALID_PARAM);
    }
}

TEST_F(SlotObjectsTest, ArgumentChecks) {
    uint32_t handle = 0;
    uint32_t count = 0;
    uint8_t byte = 0;
    struct Case {
        const char* what;
        KvSlotRc rc;
    };
    // The test creates no object, so the read and write cases show that arguments are checked
    // before the object is looked up.
    const Case cases[] = {
        {"create, kind 5", SlotCall_ObjectCreate(app_, 5, 8, &handle)},
        {"create, kind 0x8001", SlotCall_ObjectCreate(app_, 0x8001, 8, &handle)},
        {"create, no handle", SlotCall_ObjectCreate(app_, 0, 8, nullptr)},
        {"list, no count", SlotCall_ObjectList(app_, 0, nullptr, nullptr)},
        {"filter, no handles", SlotCall_ObjectFilter(app_, 0, nullptr, &count)},
        {"read, no length", SlotCall_ObjectRead(app_, 0x00010001, nullptr, nullptr)},
        {"write, no data", SlotCall_ObjectWrite(app_, 0x00010001, nullptr, 1)},
        {"write, length 0", SlotCall_ObjectWrite(app_, 0x00010001, &byte, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, KV_ERR_SLOT_BAD_ARG);
    }
}

}  // namespace
}  // namespace KvSlotTest
