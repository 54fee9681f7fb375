// The device layer end to end on the virtual token: slots shared by processes, attributes,
// plain exchanges with the token's chaining and status words, removal, and the cross-process
// slot locks, also when their holder is killed.

#include <signal.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "DeviceFixture.h"
#include "platform/ipc/KvCommon.h"
#include "platform/base/KvResult.h"
#include "platform/ipc/KvShareMem.h"
#include "base/device/KvDevTable.h"

namespace KvDevTest {
namespace {

using Bytes = std::vector<uint8_t>;
// Length of the token's whole answer to kDevInfo; the chained case further down gathers the same
// 288 bytes as 100 + 100 + 88.
constexpr uint32_t kDevInfoLength = 288;

// In a child: initialise, refresh and report "slot attachment name" for every added slot.
int ReportSlots(CChild& child, const KvDevConfig& config) {
    // Each step that can fail returns a code of its own, 1 to 4, so the code alone tells which one
    // went wrong. Final is called only on the path where nothing failed.
    if (KvDevInit(&config) != 0) {
        return 1;
    }
    std::vector<uint32_t> added;
    if (Refresh(&added) != 0) {
        return 2;
    }
    for (uint32_t slot : added) {
        char name[KV_DEV_PATH_MAX];
        // The size goes in as the room in `name` and is passed by pointer, so it is set afresh for
        // each slot rather than carried over from the one before.
        uint32_t size = sizeof name;
        uint32_t attachment = 0;
        if (KvDevGetAttr(slot, KV_DEV_ATTR_NAME, name, &size) != 0 ||
            KvDevAttachment(slot, &attachment) != 0) {
            return 3;
        }
        // ByName splits this line again at whitespace, so the order of the three fields is fixed
        // and the name, which comes last, must not hold a blank.
        child.Say(std::to_string(slot) + " " + std::to_string(attachment) + " " + name);
    }
    return KvDevFinal() == 0 ? 0 : 4;
}

// Name to slot (field 0) or to attachment (field 1) of the lines ReportSlots says.
std::map<std::string, std::string> ByName(const std::vector<std::string>& lines, int field = 0) {
    // Keyed by device name, because that is what can be compared between processes. Two lines with
    // the same name would leave just the later one, and a `field` other than 0 picks the
    // attachment.
    std::map<std::string, std::string> m;
    for (const std::string& l : lines) {
        std::istringstream words(l);
        std::string slot;
        std::string attachment;
        std::string name;
        words >> slot >> attachment >> name;
        m[name] = field == 0 ? slot : attachment;
    }
    return m;
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class DeviceLayerTest : public CDeviceTest {};

// In a child: holds the shared device table open (it lives while someone holds it) and, with
// `lock`, its lock; says "ready" and waits to be killed.
int HoldTable(CChild& child, const KvDevConfig& config, bool lock) {
    char name[64];
    KvDevTableName(config.productId, name, sizeof name);
    BlkUnixShmTag* table = nullptr;
    // The order counts: the library is initialised before the table is opened, and the lock is
    // tried only on a table that did open. With `lock` false the table stays open but unlocked, so
    // other processes can work on it.
    if (KvCommonLibInit() != 0 || KvShareMemOpen(name, KV_DEV_SHM_SIZE, &table) != 0 ||
        (lock && KvShareMemLock(table) != 0)) {
        return 1;
    }
    // Said only once the table is open and, if asked for, locked; a parent that has read this line
    // can rely on both.
    child.Say("ready");
    // pause() returns when a signal handler has run, hence the loop. The function does not return
    // after "ready", so the table and its lock are given up by the death of the process and by no
    // call made here.
    for (;;) {
        pause();
    }
}

TEST_F(DeviceLayerTest, ProcessesSeeOneDeviceUnderOneSlotNumber) {
    Ctl("plug 1-2");
    Ctl("plug 1-3.1");
    Ctl("plug 2-1");
    const KvDevConfig config = Config();
    // The reporting children run one after the other and each shuts its layer down. Without this
    // process holding the table in between, it would go with the last user, and the slot numbers
    // with it. Waiting for "ready" makes sure it is held before the first child starts.
    CChild anchor([&](CChild& c) { return HoldTable(c, config, false); });
    std::string ready;
    ASSERT_TRUE(anchor.ReadLine(&ready));
    std::vector<std::string> first;
    std::vector<std::string> second;
    {
        // The block ends this child before the device is unplugged, so the first report describes
        // all three devices and the second only the two that are left.
        CChild a([&](CChild& c) { return ReportSlots(c, config); });
        ASSERT_TRUE(a.Wait(&first));
    }
    // A device unplugged meanwhile keeps its slot for when it returns.
    Ctl("unplug 1-2");
    {
        CChild b([&](CChild& c) { return ReportSlots(c, config); });
        ASSERT_TRUE(b.Wait(&second));
    }
    Ctl("plug 1-2");
    std::vector<std::string> third;
    {
        CChild c([&](CChild& c) { return ReportSlots(c, config); });
        ASSERT_TRUE(c.Wait(&third));
    }
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(second.size(), 2u);
    const auto a = ByName(first);
    // The second report may only hold names the first one had: at() throws on an unknown name,
    // which fails the test as well.
    for (const auto& [name, slot] : ByName(second)) {
        EXPECT_EQ(a.at(name), slot) << name;
    }
    EXPECT_EQ(ByName(third), a);
    // Every process tells the same attachment of a device that stayed; the one that came back
    // is another plugging-in.
    const auto before = ByName(first, 1);
    const auto during = ByName(second, 1);
    const auto after = ByName(third, 1);
    for (const auto& [name, attachment] : before) {
        SCOPED_TRACE(name);
        // Both sides are true for the device that was away and false for the two that stayed. For
        // 1-2, missing from `during`, the attachment must have changed; for 1-3.1, present in it,
        // the attachment must be the old one.
        EXPECT_EQ(during.count(name) == 0, after.at(name) != attachment);
        if (during.count(name) != 0) {
            EXPECT_EQ(during.at(name), attachment);
        }
    }
}

TEST_F(DeviceLayerTest, AttributesAndState) {
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    const uint32_t slot = slots[0];

    char name[KV_DEV_PATH_MAX];
    uint32_t size = sizeof name;
    ASSERT_EQ(KvDevGetAttr(slot, KV_DEV_ATTR_NAME, name, &size), 0u);
    EXPECT_NE(std::string(name).find("#Class=03,Interface=00"), std::string::npos) << name;
    uint32_t value = 0;
    size = 4;
    ASSERT_EQ(KvDevGetAttr(slot, KV_DEV_ATTR_FLAGS, &value, &size), 0u);
    // Compared as a whole and not by mask: a freshly opened slot has these two flags and no other,
    // so the split flag starts out clear.
    EXPECT_EQ(value, KV_DEV_SLOT_IN_USE | KV_DEV_SLOT_PRESENT);
    ASSERT_EQ(KvDevGetAttr(slot, KV_DEV_ATTR_VARIANT, &value, &size), 0u);
    EXPECT_EQ(value, 2u);  // the maker's token speaks 64-byte packets
    // The split setting can be written as an attribute but not read back as one; it shows up in
    // the flags, which is where the check below looks for it.
    EXPECT_EQ(KvDevGetAttr(slot, KV_DEV_ATTR_SPLIT, &value, &size), KV_ERR_DEV_BAD_ARG);

    const uint32_t on = 1;
    const uint32_t off = 0;
    ASSERT_EQ(KvDevSetAttr(slot, KV_DEV_ATTR_SPLIT, &on, 4), 0u);
    ASSERT_EQ(KvDevSetAttr(slot, KV_DEV_ATTR_SPLIT, &off, 4), 0u);
    ASSERT_EQ(KvDevGetAttr(slot, KV_DEV_ATTR_FLAGS, &value, &size), 0u);
    EXPECT_NE(value & KV_DEV_SLOT_SPLIT, 0u) << "zero never clears the split flag";

    // A smaller blob reuses the larger allocation and keeps its size.
    const Bytes big(20, 0x5A);
    const Bytes small(10, 0x3C);
    ASSERT_EQ(KvDevSetAttr(slot, KV_DEV_ATTR_BLOB + 3, big.data(), 20), 0u);
    ASSERT_EQ(KvDevSetAttr(slot, KV_DEV_ATTR_BLOB + 3, small.data(), 10), 0u);
    void* blob = nullptr;
    // The call hands out a pointer to the stored blob, so the size going in is that of the
    // pointer. What comes back is the size of the allocation, 20, and not the 10 bytes set last;
    // that is why only the first ten bytes are compared.
    size = sizeof blob;
    ASSERT_EQ(KvDevGetAttr(slot, KV_DEV_ATTR_BLOB + 3, &blob, &size), 0u);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + 10), small);
    // Setting a null blob of length 0 removes it: reading it afterwards is an argument error and
    // the size comes back as 0.
    ASSERT_EQ(KvDevSetAttr(slot, KV_DEV_ATTR_BLOB + 3, nullptr, 0), 0u);
    EXPECT_EQ(KvDevGetAttr(slot, KV_DEV_ATTR_BLOB + 3, &blob, &size), KV_ERR_DEV_BAD_ARG);
    EXPECT_EQ(size, 0u);

    uint32_t state = 0;
    EXPECT_EQ(KvDevGetState(slot, &state), 0u);
    EXPECT_EQ(state, KV_DEV_STATE_PRESENT);
    // Slots count from 1, so 0 and 33 both lie outside the range. Asking for the state of such a
    // slot succeeds and says "absent", while asking for an attribute is refused.
    for (uint32_t bad : {0u, 33u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(KvDevGetState(bad, &state), 0u);
        EXPECT_EQ(state, KV_DEV_STATE_ABSENT);
        EXPECT_EQ(KvDevGetAttr(bad, KV_DEV_ATTR_FLAGS, &value, &size), KV_ERR_DEV_BAD_SLOT);
        // Both the slot and the attribute are bad here, and the answer names the attribute: its
        // number is judged before the slot's.
        EXPECT_EQ(KvDevGetAttr(bad, 9, &value, &size), KV_ERR_DEV_BAD_ARG);
    }
    uint32_t list[KV_DEV_SLOTS];
    uint32_t count = 0;
    // With 1 only slots with a device are listed, with 0 all slot numbers are, so an array of
    // KV_DEV_SLOTS entries has room for either.
    ASSERT_EQ(KvDevList(1, list, &count), 0u);
    EXPECT_EQ(std::vector<uint32_t>(list, list + count), slots);
    ASSERT_EQ(KvDevList(0, list, &count), 0u);
    EXPECT_EQ(count, KV_DEV_SLOTS);

    EXPECT_EQ(KvDevClose(slot), 0u);
    // The first close emptied the slot. Its number is still valid, so the second one answers "no
    // device" and not "bad slot".
    EXPECT_EQ(KvDevClose(slot), KV_ERR_DEV_NO_DEVICE);
    ASSERT_EQ(KvDevList(1, list, &count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(DeviceLayerTest, TransmitArgumentErrors) {
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    // A valid slot number that is not the token's: 2 when the token got slot 1, otherwise 1. An
    // out-of-range number would give the other error and miss the case.
    const uint32_t unused = slots[0] == 1 ? 2 : 1;
    struct Case {
        const char* name;
        uint32_t slot;
        uint32_t mode;
        uint32_t rc;
    };
    const Case cases[] = {
        {"slot 0", 0, 0, KV_ERR_DEV_BAD_SLOT},
        {"slot 33", 33, 0, KV_ERR_DEV_BAD_SLOT},
        {"slot not open here", unused, 0, KV_ERR_DEV_NO_DEVICE},
        {"unknown mode", slots[0], 5, KV_ERR_DEV_BAD_ARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t answer[16];
        uint32_t length = sizeof answer;
        EXPECT_EQ(KvDevTransmit(c.slot, c.mode, kDevInfo.data(), 5, answer, &length), c.rc);
    }
    uint8_t answer[16];
    uint32_t length = sizeof answer;
    // Slot and mode are good here, so the null command is the one thing left to refuse.
    EXPECT_EQ(KvDevTransmit(slots[0], 0, nullptr, 5, answer, &length), KV_ERR_DEV_BAD_ARG);
    // An answer longer than the caller's room is refused, not cut.
    EXPECT_EQ(KvDevTransmit(slots[0], 0, kDevInfo.data(), 5, answer, &length),
              KV_ERR_LINK_MALFORMED);
    // The 288-byte answer does not fit the 16 bytes offered, and the length is set to 0 so that a
    // caller cannot take part of it for an answer.
    EXPECT_EQ(length, 0u);
}

TEST_F(DeviceLayerTest, LifecycleErrors) {
    EXPECT_EQ(KvDevFinal(), KV_ERR_DEV_NOT_READY);
    uint32_t list[KV_DEV_SLOTS];
    uint32_t count = 0;
    EXPECT_EQ(KvDevList(1, list, &count), KV_ERR_DEV_NOT_READY);
    uint32_t n = KV_DEV_SLOTS;
    // One array and one count stand in for both results, which works only because the call has to
    // be refused before it fills either.
    EXPECT_EQ(KvDevRefresh(list, &n, list, &n), KV_ERR_DEV_NOT_READY);
    // The bits give 0x80 and 0x100, one on each side of a byte's edge, so a check that looked at
    // the low byte alone would let the second pass. The configuration is built anew each round to
    // keep the first bit out of the second try.
    for (uint32_t bit : {7u, 8u}) {
        KvDevConfig config = Config();
        config.transports |= 1u << bit;
        EXPECT_EQ(KvDevInit(&config), KV_ERR_DEV_BAD_ARG);
        EXPECT_EQ(KvDevList(1, list, &count), KV_ERR_DEV_NOT_READY)
            << "a failed init leaves nothing";
    }
}

TEST_F(DeviceLayerTest, RefreshReportsRemovalAndReturnUnderTheSameSlot) {
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    uint32_t first = 0;
    ASSERT_EQ(KvDevAttachment(slots[0], &first), 0u);
    Ctl("replug 1-2");
    uint32_t removed[KV_DEV_SLOTS];
    uint32_t added[KV_DEV_SLOTS];
    uint32_t removedCount = 0;  // too small: nothing is enumerated
    uint32_t addedCount = KV_DEV_SLOTS;
    EXPECT_EQ(KvDevRefresh(removed, &removedCount, added, &addedCount), KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(removedCount, 1u);
    // The failed call told the room needed, 1, and took the removal as reported. Only this count
    // is set again; `addedCount` goes into the second call as the first one left it.
    removedCount = KV_DEV_SLOTS;
    ASSERT_EQ(KvDevRefresh(removed, &removedCount, added, &addedCount), 0u);
    EXPECT_EQ(removedCount, 0u) << "already reported";
    EXPECT_EQ(std::vector<uint32_t>(added, added + addedCount), slots);
    Bytes answer;
    EXPECT_EQ(Transmit(slots[0], 0, kDevInfo, &answer), 0u);
    uint32_t second = 0;
    EXPECT_EQ(KvDevAttachment(slots[0], &second), 0u);
    EXPECT_NE(second, first) << "the token came back: another attachment";
    EXPECT_EQ(KvDevAttachment(33, &second), KV_ERR_DEV_BAD_SLOT);
    // The next slot number, wrapping at the end: slot 1 gives 2 and the last slot gives 1. The
    // result stays in range and differs from the token's slot, so the error must be "no device".
    EXPECT_EQ(KvDevAttachment(slots[0] % KV_DEV_SLOTS + 1, &second), KV_ERR_DEV_NO_DEVICE);
}

TEST_F(DeviceLayerTest, PlainExchangeWithChainingAndStatusWords) {
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    const uint32_t slot = slots[0];
    // The answer with no fault set; cases that succeed in spite of a fault must give exactly these
    // bytes.
    Bytes reference;
    ASSERT_EQ(Transmit(slot, 0, kDevInfo, &reference), 0u);
    ASSERT_EQ(reference.size(), kDevInfoLength);

    struct Case {
        const char* fault;
        uint32_t rc;
        uint32_t commands;  // exchanges the token saw
    };
    // With count=1 the single retry meets a healthy token and succeeds, which makes two commands.
    // With count=2 the retry fails too, and its status word is returned, or'ed onto
    // KV_ERR_CARD_BASE. 6A82 is not a status that is retried, so the token sees one command.
    const Case cases[] = {
        {"chain 100", 0, 3},                                // 100 + 100 + 88 bytes by GET RESPONSE
        {"sw 6FFA count=1", 0, 2},                          // retried once
        {"sw 6FFA count=2", KV_ERR_CARD_BASE | 0x6FFA, 2},  // and no more
        {"sw 6FFB count=1", 0, 2},
        {"sw 6FFF count=2", KV_ERR_CARD_BASE | 0x6FFF, 2},
        {"sw 6A82 count=1", KV_ERR_CARD_BASE | 0x6A82, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Emptied for each case, so that the lines counted below belong to this one exchange and
        // not to the reference or an earlier case.
        Ctl("log 1-2 clear");
        Ctl(std::string("fault 1-2 ") + c.fault);
        Bytes answer;
        EXPECT_EQ(Transmit(slot, 0, kDevInfo, &answer), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(answer, reference);
        }
        std::istringstream log(Ctl("log 1-2"));
        uint32_t lines = 0;
        for (std::string l; std::getline(log, l);) {
            lines += l.empty() ? 0 : 1;
        }
        EXPECT_EQ(lines, c.commands);
        // A fault still in force would change the number of commands in the next case.
        Ctl("fault 1-2 clear");
    }

    // 6FF2: the token gave the slot up.
    Ctl("fault 1-2 sw 6FF2");
    Bytes answer;
    EXPECT_EQ(Transmit(slot, 0, kDevInfo, &answer), KV_ERR_SW_DEVICE_GONE);
    uint32_t flags = 0;
    uint32_t size = 4;
    ASSERT_EQ(KvDevGetAttr(slot, KV_DEV_ATTR_FLAGS, &flags, &size), 0u);
    // The mask leaves other flags out of the comparison: the slot stays in use by this process,
    // but its device no longer counts as present.
    EXPECT_EQ(flags & (KV_DEV_SLOT_IN_USE | KV_DEV_SLOT_PRESENT), KV_DEV_SLOT_IN_USE);
}

TEST_F(DeviceLayerTest, ExtendedApduGoesOutInEnvelopesWhenTheSlotAsks) {
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    Bytes reference;
    ASSERT_EQ(Transmit(slots[0], 0, kDevInfo, &reference), 0u);
    // An extended APDU without data: the four header bytes, then a three-byte length field of
    // zeros asking for the longest answer. It must bring the same answer as the short command.
    const Bytes extended = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The order 0, 1 matters: writing zero does not clear the split flag, so a round with 1 first
    // would leave the slot splitting in the round meant to go without.
    for (uint32_t split : {0u, 1u}) {
        SCOPED_TRACE(split);
        ASSERT_EQ(KvDevSetAttr(slots[0], KV_DEV_ATTR_SPLIT, &split, 4), 0u);
        Ctl("log 1-2 clear");
        Bytes answer;
        EXPECT_EQ(Transmit(slots[0], 0, extended, &answer), 0u);
        EXPECT_EQ(answer, reference);
        const std::string log = Ctl("log 1-2");
        // C2 is the ENVELOPE instruction. Its header must be in the token's log when splitting is
        // on and must be missing when it is off; the equal answers alone could not tell the two
        // ways apart.
        EXPECT_EQ(log.find("00C20000") != std::string::npos, split == 1) << log;
    }
}

// Every transport and framing through the layer's glue: CCID, both mass-storage command sets,
// HID sized reports in plain and with the link encrypted (mode 1), and 64-byte packets.
TEST_F(DeviceLayerTest, EveryTransportCarriesTheExchange) {
    struct Case {
        const char* plug;
        uint32_t mode;
        uint32_t variant;
    };
    const Case cases[] = {
        {"class=0B", 0, 2},          {"class=08", 0, 2},          {"class=08 pid=1234", 0, 1},
        {"class=03 pid=1234", 0, 1}, {"class=03 pid=1234", 1, 1}, {"class=03", 1, 2},
    };
    KvDevConfig config = Config();
    config.transports = 0x7;
    // The upper half of an id is the vendor and the lower half the product. Setting the lower half
    // to 0xFFFF, as in 0x12340001 becoming 0x1234FFFF, admits the plugs with pid=1234 as well as
    // those with the default product.
    const uint32_t anyMakerPid = (config.allow[0].id[0] & 0xFFFF0000u) | 0xFFFF;
    for (KvVidPidList& list : config.allow) {
        list.count = 1;
        list.id[0] = anyMakerPid;
    }
    config_ = config;
    ASSERT_EQ(KvDevInit(&config), 0u);
    // This test calls KvDevInit itself, so it also keeps the fixture's record of it. The assertion
    // above returns on failure, so the flag is set only after a start that worked.
    initialised_ = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.plug << ", mode " << c.mode);
        Ctl(std::string("plug 1-5 ") + c.plug);
        std::vector<uint32_t> added;
        std::vector<uint32_t> removed;
        ASSERT_EQ(Refresh(&added), 0u);
        ASSERT_EQ(added.size(), 1u);
        uint32_t variant = 0;
        uint32_t size = 4;
        ASSERT_EQ(KvDevGetAttr(added[0], KV_DEV_ATTR_VARIANT, &variant, &size), 0u);
        EXPECT_EQ(variant, c.variant);
        for (int round = 0; round < 2; ++round) {  // the second on an established link key
            Bytes answer;
            EXPECT_EQ(Transmit(added[0], c.mode, kDevInfo, &answer), 0u);
            EXPECT_EQ(answer.size(), kDevInfoLength);
        }
        // The token's status word has to come through unchanged on each transport, also out of an
        // encrypted frame in mode 1.
        Ctl("fault 1-5 sw 6A82");
        Bytes answer;
        EXPECT_EQ(Transmit(added[0], c.mode, kDevInfo, &answer), KV_ERR_CARD_BASE | 0x6A82);
        // All cases use the same port, so the device is taken away and its removal collected
        // before the next plug; otherwise the next refresh would not see exactly one new slot.
        Ctl("remove 1-5");
        ASSERT_EQ(Refresh(&added, &removed), 0u);
        EXPECT_EQ(removed.size(), 1u);
    }
}

// Bytes the host has written to the token so far.
uint64_t BytesOut(const std::string& stats) {
    // The 10 is the length of "bytes-out=", and stoull stops at the first character after the
    // digits. If the field is missing the result is 0 before and after, and the difference of 0
    // fails every step below, as none expects it.
    const size_t at = stats.find("bytes-out=");
    return at == std::string::npos ? 0 : std::stoull(stats.substr(at + 10));
}

// On sized reports, mode 1 offers a link key once (a 136-byte key frame) and then sends every
// command in an encrypted frame: 5 + 8 payload bytes make a 16-byte frame where the plain
// frame of the same command is 8 bytes.
TEST_F(DeviceLayerTest, LinkEncryptionOnSizedReports) {
    Ctl("plug 1-2 pid=1234");
    KvDevConfig config = Config();
    config.allow[0].count = 1;
    config.allow[0].id[0] = (config.allow[0].id[0] & 0xFFFF0000u) | 0x1234;
    config_ = config;
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    struct Step {
        const char* fault;
        uint32_t mode;
        uint64_t bytesOut;
    };
    // The steps build on each other and must stay in this order. The second agrees the key (152
    // bytes in all), the third uses it, and the plain fourth leaves it in place: the fifth starts
    // with a 16-byte frame and not with a key frame, and comes to 168.
    const Step steps[] = {
        {"", 0, 8},
        {"", 1, 136 + 16},
        {"", 1, 16},
        {"", 0, 8},
        // The token lost the key: 6FFB drops it, and the one retry agrees a new one.
        {"sw 6FFB", 1, 16 + 136 + 16},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "mode " << step.mode << " " << step.fault);
        // No count is given, so the step relies on the fault striking once: the retry under the
        // new key has to succeed.
        if (*step.fault != '\0') {
            Ctl(std::string("fault 1-2 ") + step.fault);
        }
        // The token's counter runs on across the steps, so each is measured as the difference
        // between two readings.
        const uint64_t before = BytesOut(Ctl("stats 1-2"));
        Bytes answer;
        ASSERT_EQ(Transmit(slots[0], step.mode, kDevInfo, &answer), 0u);
        EXPECT_EQ(answer.size(), kDevInfoLength);
        EXPECT_EQ(BytesOut(Ctl("stats 1-2")) - before, step.bytesOut);
    }
}

TEST_F(DeviceLayerTest, ReceiveFetchesTheAnswerToReset) {
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    Bytes atr(64);
    uint32_t length = 64;
    ASSERT_EQ(KvDevReceive(slots[0], atr.data(), &length), 0u);
    // Cut to the length received before comparing, so that extra or missing bytes fail the test
    // too. The 6 in 0x86 is the number of letters that end the answer.
    atr.resize(length);
    EXPECT_EQ(atr, (Bytes{0x3B, 0x86, 0x80, 0x01, 'V', 'T', 'O', 'K', 'E', 'N'}));
    EXPECT_EQ(KvDevReceive(5, atr.data(), &length), KV_ERR_DEV_NO_DEVICE);
}

TEST_F(DeviceLayerTest, ConcurrentProcessesAreSerialisedPerDevice) {
    Ctl("plug 1-2");
    const KvDevConfig config = Config();
    constexpr int kProcesses = 4;
    constexpr int kRounds = 25;
    std::vector<std::unique_ptr<CChild>> children;
    for (int p = 0; p < kProcesses; ++p) {
        // All children are started before any is waited for, so that they compete for the token.
        // The vector holds pointers, so its growth does not move a CChild.
        children.push_back(std::make_unique<CChild>([&](CChild&) {
            const uint32_t slot = InitOneSlot(config);
            if (slot == 0) {
                return 1;
            }
            for (int i = 0; i < kRounds; ++i) {
                uint8_t answer[4096];
                uint32_t length = sizeof answer;
                // A long answer (several packets each way) gives interleaving its chance.
                if (KvDevLock(slot, -1) != 0) {
                    return 3;
                }
                const uint32_t rc = KvDevTransmit(slot, 0, kDevInfo.data(), 5, answer, &length);
                // Unlocked before the result is looked at, so that a failed exchange does not
                // return with the lock held and stall the other children.
                KvDevUnlock(slot);
                if (rc != 0 || length != kDevInfoLength) {
                    return 4;
                }
            }
            return KvDevFinal() == 0 ? 0 : 5;
        }));
    }
    for (auto& child : children) {
        std::vector<std::string> lines;
        EXPECT_TRUE(child->Wait(&lines));
    }
    // Comes to "commands=100 interleaved=0 " for 4 processes of 25 rounds. The closing blank makes
    // the 0 a whole number, and the fields after it are not compared. The count is exact because
    // this process sends nothing itself.
    const std::string expected =
        "commands=" + std::to_string(kProcesses * kRounds) + " interleaved=0 ";
    EXPECT_EQ(Ctl("stats 1-2").substr(0, expected.size()), expected);
}

// A child forked from a process that has the layer running, and holds a slot's lock, starts
// the layer afresh: the parent's slots mean nothing to it until it starts, it finds the token
// under the same slot number with a USB context of its own, and the lock stays the parent's.
TEST_F(DeviceLayerTest, ForkedChildStartsAfreshAndLeavesTheParentsLockAlone) {
    Ctl("plug 1-2");
    const KvDevConfig config = Config();
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    const uint32_t slot = slots[0];
    // Taken before the fork, so the child starts with a copy of a process that holds the lock.
    ASSERT_EQ(KvDevLock(slot, -1), 0u);
    CChild child([&](CChild& c) {
        uint32_t state = 0;
        // Both calls must be refused before the child's own init; a lock granted here would come
        // from the state inherited from the parent.
        if (KvDevLock(slot, 0) != KV_ERR_DEV_NOT_READY ||
            KvDevGetState(slot, &state) != KV_ERR_DEV_NOT_READY) {
            return 1;
        }
        if (InitOneSlot(config) != slot) {
            return 2;
        }
        // A wait of 0 tries once and gives up, so "busy" shows that the parent's lock counts
        // against the child like any other process's.
        c.Say(KvDevLock(slot, 0) == KV_ERR_TIMEOUT ? "busy" : "not busy");
        return KvDevFinal() == 0 ? 0 : 3;
    });
    std::vector<std::string> lines;
    EXPECT_TRUE(child.Wait(&lines));
    EXPECT_EQ(lines, std::vector<std::string>{"busy"});
    // Comes after the child's Final, which must not have released the lock on the parent's behalf.
    EXPECT_EQ(KvDevUnlock(slot), 0u);

    Bytes answer;
    EXPECT_EQ(Transmit(slot, 0, kDevInfo, &answer), 0u);
    EXPECT_EQ(answer.size(), kDevInfoLength);
    uint32_t state = 0;
    EXPECT_EQ(KvDevGetState(slot, &state), 0u);
    EXPECT_EQ(state, KV_DEV_STATE_PRESENT);
}

TEST_F(DeviceLayerTest, KilledHolderOfASlotLockFreesItAtOnce) {
    Ctl("plug 1-2");
    const KvDevConfig config = Config();
    CChild holder([&](CChild& c) {
        const uint32_t slot = InitOneSlot(config);
        if (slot == 0 || KvDevLock(slot, -1) != 0) {
            return 1;
        }
        // Sent after the lock is taken: once the parent has read the slot number, the lock is
        // known to be held.
        c.Say(std::to_string(slot));
        for (;;) {
            pause();
        }
    });
    std::string line;
    ASSERT_TRUE(holder.ReadLine(&line));
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(std::to_string(slots[0]), line);
    // Shows that the lock really is held while the holder lives; without this, getting it after
    // the kill would prove nothing.
    EXPECT_EQ(KvDevLock(slots[0], 0), KV_ERR_TIMEOUT);
    holder.Kill();
    // A generous bound: the lock is free the moment the holder is gone.
    EXPECT_EQ(KvDevLock(slots[0], 30000), 0u);
    EXPECT_EQ(KvDevUnlock(slots[0]), 0u);
}

TEST_F(DeviceLayerTest, KilledHolderOfTheTableLockBlocksNobody) {
    Ctl("plug 1-2");
    const KvDevConfig config = Config();
    CChild holder([&](CChild& c) { return HoldTable(c, config, true); });
    std::string line;
    ASSERT_TRUE(holder.ReadLine(&line));
    holder.Kill();
    // Starting and refreshing go through the shared table, so a lock left behind by the dead
    // process would show here as a hang or a missing slot.
    EXPECT_EQ(InitAndRefresh().size(), 1u);
}

}  // namespace
}  // namespace KvDevTest
