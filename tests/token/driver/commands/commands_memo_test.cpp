// Listings asked again while the device stays held are answered without the token; anything
// that may change the token, another path to it, or a new hold asks the token again.

#include <cstring>
#include <functional>

#include "DriverSimFixture.h"
#include "platform/base/KvResult.h"
#include "driver/device/KvApduApp.h"
#include "driver/file/KvApduFile.h"

namespace KvDrvSim {
namespace {

constexpr uint32_t kNotFound = KV_ERR_CARD_BASE | 0x6A82;

const uint8_t* U(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

struct BlkListingTag {
    const char* name;
    std::function<uint32_t(Bytes*)> call;  // the answer in *out
};

// A listing builder's answer as bytes (none when it fails).
std::function<uint32_t(Bytes*)> Listed(std::function<uint32_t(uint8_t*, uint32_t*)> list) {
    return [list](Bytes* out) {
        out->assign(4096, 0);
        uint32_t n = static_cast<uint32_t>(out->size());
        const uint32_t rc = list(out->data(), &n);
        out->resize(rc == 0 ? n : 0);
        return rc;
    };
}

// Positions in Listings().
constexpr size_t kApps = 0;
constexpr size_t kFiles = 1;
constexpr size_t kContainers = 2;

class DriverListingMemo : public CDriverSimTest {
protected:
    std::vector<BlkListingTag> Listings() {
        return {
            {"applications",
             Listed([this](uint8_t* out, uint32_t* n) { return KvApduAppEnum(slot_, out, n); })},
            {"files", Listed([this](uint8_t* out, uint32_t* n) {
                 return KvApduFileList(slot_, app_, out, n);
             })},
            {"containers", Listed([this](uint8_t* out, uint32_t* n) {
                 return KvApduCntEnum(slot_, app_, out, n);
             })},
            {"a missing file's information", [this](Bytes* out) { return FileInfo("F9", out); }},
        };
    }

    uint32_t FileInfo(const char* name, Bytes* out) {
        BlkTokenFileAttrTag info = {};
        const uint32_t rc = KvApduFileGetInfo(slot_, app_, U(name),
                                              static_cast<uint32_t>(std::strlen(name)), &info);
        out->assign(reinterpret_cast<const uint8_t*>(&info),
                    reinterpret_cast<const uint8_t*>(&info) + sizeof info);
        return rc;
    }

    uint32_t CreateFile(const char* name) {
        BlkTokenFileAttrTag attr = {};
        std::strcpy(attr.name, name);
        attr.size = 8;
        attr.readRights = 0xFF;
        attr.writeRights = 0xFF;
        return KvApduFileCreate(slot_, app_, KV_FILE_FORM_SHORT, &attr);
    }

    // Every listing twice: the same result and answer both times; the commands the token got.
    size_t ListTwice() {
        Ctl("log 1-2 clear");
        for (const BlkListingTag& listing : Listings()) {
            SCOPED_TRACE(listing.name);
            Bytes first;
            Bytes second;
            const uint32_t rc = listing.call(&first);
            EXPECT_EQ(listing.call(&second), rc);
            EXPECT_EQ(first, second);
        }
        return LoggedCommands().size();
    }
};

TEST_F(DriverListingMemo, EachListingReachesTheTokenOncePerHold) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    EXPECT_EQ(ListTwice(), Listings().size());
    // Commands that only read leave the kept answers in place.
    Ctl("log 1-2 clear");
    BlkTokenCntInfoTag info = {};
    ASSERT_EQ(KvApduCntGetInfo(slot_, app_, U("C1"), 2, &info), 0u);
    Bytes ignored;
    for (const BlkListingTag& listing : Listings()) listing.call(&ignored);
    EXPECT_EQ(LoggedCommands().size(), 1u);
}

TEST_F(DriverListingMemo, AChangeOnTheTokenIsSeenAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    Bytes answer;
    ASSERT_EQ(FileInfo("F9", &answer), kNotFound);
    Bytes files;
    ASSERT_EQ(Listings()[kFiles].call(&files), 0u);
    ASSERT_EQ(CreateFile("F9"), 0u);
    EXPECT_EQ(FileInfo("F9", &answer), 0u);
    ASSERT_EQ(Listings()[kFiles].call(&files), 0u);
    EXPECT_EQ(files, Cat({Text("F9"), Bytes(2, 0)}));

    // A command that reached the token by another path counts as a change too.
    Bytes containers;
    ASSERT_EQ(Listings()[kContainers].call(&containers), 0u);
    const Bytes create = Cat({Bytes{0x80, 0x40, 0, 0, 0, 0, 4}, Be16(app_), Text("C2")});
    Bytes created(64, 0);
    uint32_t createdLen = static_cast<uint32_t>(created.size());
    ASSERT_EQ(KvDevTransmit(slot_, 0, create.data(), static_cast<uint32_t>(create.size()),
                            created.data(), &createdLen),
              0u);
    ASSERT_EQ(Listings()[kContainers].call(&containers), 0u);
    EXPECT_EQ(containers, Cat({Text("C1"), Bytes(1, 0), Text("C2"), Bytes(2, 0)}));
}

TEST_F(DriverListingMemo, ANewHoldAsksTheTokenAgain) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    Bytes apps;
    ASSERT_EQ(Listings()[kApps].call(&apps), 0u);
    // Between two holds another user of the token adds an application.
    ASSERT_EQ(KvDevUnlock(slot_), 0u);
    Ctl("provision 1-2 app=OTHER");
    ASSERT_EQ(KvDevLock(slot_, -1), 0u);
    ASSERT_EQ(Listings()[kApps].call(&apps), 0u);
    EXPECT_EQ(apps, Cat({Text("APP"), Bytes(1, 0), Text("OTHER"), Bytes(2, 0)}));
    EXPECT_EQ(ListTwice(), Listings().size() - 1);  // the applications were listed just now

    // Without the hold nothing is kept: every listing goes to the token.
    ASSERT_EQ(KvDevUnlock(slot_), 0u);
    EXPECT_EQ(ListTwice(), 2 * Listings().size());
    ASSERT_EQ(KvDevLock(slot_, -1), 0u);
}

}  // namespace
}  // namespace KvDrvSim
