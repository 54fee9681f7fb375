// Slots and tokens: listing, descriptions, plug and unplug, relabelling, mechanisms.

#include <chrono>
#include <cstring>
#include <future>

#include "KvTestWait.h"
#include "p11/P11Entries.h"
#include "p11_fixture.h"

namespace KvP11Test {
namespace {

// The next slot event, waited for in the blocking form with a generous bound; 0 when none came.
CK_SLOT_ID NextEvent(CK_FUNCTION_LIST* fl) {
    // The blocking call has no timeout of its own, so it runs on another thread and the bound is
    // put on its future. A failed call yields 0, which is no valid slot number.
    auto waiter = std::async(std::launch::async, [fl] {
        CK_SLOT_ID seen = 0;
        return fl->C_WaitForSlotEvent(0, &seen, nullptr) == CKR_OK ? seen : 0;
    });
    if (!kvtest::WaitReady(waiter, "a slot event", 60000)) {
        // Finalising releases the waiter; the test has failed by then.
        ADD_FAILURE() << "no slot event";
        fl->C_Finalize(nullptr);
    }
    return waiter.get();
}

// The text fields of the info structures have a fixed width and no terminator, so the length has
// to be given.
std::string Field(const CK_UTF8CHAR* bytes, size_t n) {
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

// A listed slot without a token.
CK_SLOT_ID EmptySlot(CK_FUNCTION_LIST* fl, CK_SLOT_ID tokenSlot) {
    CK_SLOT_ID slots[32];
    CK_ULONG count = 32;
    EXPECT_EQ(fl->C_GetSlotList(CK_FALSE, slots, &count), CKR_OK);
    // The first slot other than tokenSlot is taken as empty, which holds only while a single token
    // is plugged in; 0 means none was found.
    for (CK_ULONG i = 0; i < count; ++i) {
        if (slots[i] != tokenSlot)
            return slots[i];
    }
    return 0;
}

TEST_F(CP11Test, SlotListWithAndWithoutTokens) {
    ASSERT_EQ(Init(), CKR_OK);
    CK_ULONG all = 0;
    ASSERT_EQ(fl_->C_GetSlotList(CK_FALSE, nullptr, &all), CKR_OK);
    EXPECT_GE(all, 2u) << "empty slots are listed too";
    std::vector<CK_SLOT_ID> slots(all);
    // One entry too few: the call fails and puts the needed count back into shorter, so with 32
    // slots 31 becomes 32.
    CK_ULONG shorter = all - 1;
    EXPECT_EQ(fl_->C_GetSlotList(CK_FALSE, slots.data(), &shorter), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shorter, all);
    CK_ULONG withToken = 0;
    ASSERT_EQ(fl_->C_GetSlotList(CK_TRUE, nullptr, &withToken), CKR_OK);
    EXPECT_EQ(withToken, 1u);
    EXPECT_EQ(fl_->C_GetSlotList(CK_TRUE, slots.data(), nullptr), CKR_ARGUMENTS_BAD);
}

// Tokens with present slots, listed with C_GetSlotList(CK_TRUE).
CK_ULONG TokensListed(CK_FUNCTION_LIST* fl) {
    CK_ULONG count = 0;
    EXPECT_EQ(fl->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    return count;
}

// The listing once it shows `count` tokens, or the last one after a generous bound: a token whose
// open kept failing is tried again only at a later listing.
CK_ULONG TokensListedWithin(CK_FUNCTION_LIST* fl, CK_ULONG count) {
    CK_ULONG listed = 0;
    // The condition stores its count in listed at each try, so after a timeout the caller still
    // gets the last listing and its EXPECT_EQ shows the wrong number.
    kvtest::WaitUntil(
        std::to_string(count) + " tokens listed", 60000,
        [&] { return (listed = TokensListed(fl)) == count; }, 50);
    return listed;
}

// A token that answers wrongly from the start costs only itself: the library starts, the other
// tokens are listed, and the faulty one is listed once it answers as a token should.
TEST_F(CP11Test, FaultyTokensAtTheStartCostOnlyThemselves) {
    // The two counts are the tokens listed before and after the fault is cleared. In the second
    // case the healthy token alone gives 1, and the recovered one makes it 2.
    const struct {
        const char* what;
        const char* port;
        const char* fault;
        CK_ULONG whileFaulty;
        CK_ULONG afterwards;
    } cases[] = {
        // The fault answers one command, in C_Initialize's listing; the next listing opens it.
        {"one bad answer of the only token", KvSlotTest::kPort, "sw 6F00", 1, 1},
        {"a second token that answers nothing sensible", "1-3", "malformed badlen count=0", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's own token is already plugged in; a token on another port is plugged in for
        // its round and removed after it.
        const bool second = std::string(c.port) != KvSlotTest::kPort;
        if (second)
            Ctl(std::string("plug ") + c.port);
        // The fault has to be in place before C_Initialize, so that the library meets it when it
        // first opens the token.
        Ctl(std::string("fault ") + c.port + " " + c.fault);
        // Called directly, not through Init(), so initialised_ stays false: each round finalises
        // for itself and TearDown does not do it again.
        ASSERT_EQ(fl_->C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(TokensListed(fl_), c.whileFaulty);
        Ctl(std::string("fault ") + c.port + " clear");
        EXPECT_EQ(TokensListedWithin(fl_, c.afterwards), c.afterwards);
        EXPECT_EQ(fl_->C_Finalize(nullptr), CKR_OK);
        if (second)
            Ctl(std::string("remove ") + c.port);
    }
}

TEST_F(CP11Test, SlotInformationOfFullAndEmptySlots) {
    ASSERT_EQ(Init(), CKR_OK);
    CK_SLOT_INFO info;
    ASSERT_EQ(fl_->C_GetSlotInfo(slot_, &info), CKR_OK);
    EXPECT_EQ(info.flags, CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    EXPECT_NE(info.manufacturerID[0], ' ');
    EXPECT_EQ(info.manufacturerID[31], ' ') << "blank padded";

    // An empty slot is valid: its slot information can be read and lacks only CKF_TOKEN_PRESENT,
    // while calls that need a token answer CKR_TOKEN_NOT_PRESENT.
    const CK_SLOT_ID empty = EmptySlot(fl_, slot_);
    ASSERT_NE(empty, 0u);
    ASSERT_EQ(fl_->C_GetSlotInfo(empty, &info), CKR_OK);
    EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    CK_TOKEN_INFO token;
    EXPECT_EQ(fl_->C_GetTokenInfo(empty, &token), CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(fl_->C_OpenSession(empty, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
              CKR_TOKEN_NOT_PRESENT);
    CK_ULONG n = 0;
    EXPECT_EQ(fl_->C_GetMechanismList(empty, nullptr, &n), CKR_TOKEN_NOT_PRESENT);

    // Numbers that are no slot at all get CKR_SLOT_ID_INVALID, which keeps them apart from an
    // empty slot.
    for (CK_SLOT_ID bad : {CK_SLOT_ID(0), CK_SLOT_ID(33)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(fl_->C_GetSlotInfo(bad, &info), CKR_SLOT_ID_INVALID);
        EXPECT_EQ(fl_->C_GetTokenInfo(bad, &token), CKR_SLOT_ID_INVALID);
        EXPECT_EQ(fl_->C_CloseAllSessions(bad), CKR_SLOT_ID_INVALID);
    }
    EXPECT_EQ(fl_->C_GetSlotInfo(slot_, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(CP11Test, TokenInformation) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE ro = Open(false);
    // The handle is not needed: the session stays open and is the one still counted after ro is
    // closed.
    Open(true);
    CK_TOKEN_INFO info;
    ASSERT_EQ(fl_->C_GetTokenInfo(slot_, &info), CKR_OK);
    // A serial longer than the field keeps its last 16 characters, which tell tokens apart.
    const std::string serial = serial_.size() > 16 ? serial_.substr(serial_.size() - 16) : serial_;
    // A serial of 20 characters loses its first 4; one of 10 is followed by 6 blanks.
    EXPECT_EQ(Field(info.serialNumber, 16), serial + std::string(16 - serial.size(), ' '));
    EXPECT_EQ(Field(info.model, 16), Field(info.manufacturerID, 16));
    EXPECT_EQ(info.ulSessionCount, 2u);
    EXPECT_EQ(info.ulRwSessionCount, 1u);
    EXPECT_EQ(info.ulMaxSessionCount, 0xFFFFu);
    EXPECT_EQ(info.ulMaxRwSessionCount, 0xFFFFu);
    EXPECT_NE(info.flags & CKF_TOKEN_INITIALIZED, 0u);
    EXPECT_GT(info.ulMaxPinLen, 0u);
    EXPECT_LE(info.ulMinPinLen, info.ulMaxPinLen);
    EXPECT_EQ(info.hardwareVersion.major, 0);
    EXPECT_EQ(info.hardwareVersion.minor, 1);
    EXPECT_EQ(memchr(info.utcTime, '\0', sizeof(info.utcTime)), nullptr) << "blank padded";
    EXPECT_EQ(fl_->C_GetTokenInfo(slot_, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(fl_->C_CloseSession(ro), CKR_OK);
    ASSERT_EQ(fl_->C_GetTokenInfo(slot_, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, 1u);
}

TEST_F(CP11Test, RelabelAndInitialiseToken) {
    ASSERT_EQ(Init(), CKR_OK);
    char label[] = "relabelled";
    // The refused calls come first, so the label read back below can only stem from the one that
    // succeeds.
    EXPECT_EQ(C_SetTokenInfo(slot_, 2, label, sizeof(label)), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_SetTokenInfo(slot_, 1, label, 4), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(C_SetTokenInfo(slot_, 1, nullptr, 4), CKR_ARGUMENTS_BAD);
    // The length passed is 11, counting the terminator; the token's field then holds the 10
    // letters and 22 blanks, without the terminator.
    ASSERT_EQ(C_SetTokenInfo(slot_, 1, label, sizeof(label)), CKR_OK);
    CK_TOKEN_INFO info;
    ASSERT_EQ(fl_->C_GetTokenInfo(slot_, &info), CKR_OK);
    EXPECT_EQ(Field(info.label, 32), std::string(label) + std::string(32 - strlen(label), ' '));
    // This edition initialises no token through PKCS#11, and says so in the standard's words.
    CK_UTF8CHAR tokenLabel[32];
    // C_InitToken takes a label of exactly 32 bytes, blank padded and without a terminator.
    memset(tokenLabel, ' ', sizeof(tokenLabel));
    EXPECT_EQ(fl_->C_InitToken(slot_, Pin(kSoPin), PinLen(kSoPin), tokenLabel),
              CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(CP11Test, MechanismListAndInformation) {
    ASSERT_EQ(Init(), CKR_OK);
    CK_ULONG n = 0;
    ASSERT_EQ(fl_->C_GetMechanismList(slot_, nullptr, &n), CKR_OK);
    ASSERT_GT(n, 0u);
    std::vector<CK_MECHANISM_TYPE> list(n);
    // A separate variable takes the short count, so n still holds the full size for the call that
    // fills the list.
    CK_ULONG shorter = n - 1;
    EXPECT_EQ(fl_->C_GetMechanismList(slot_, list.data(), &shorter), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shorter, n);
    ASSERT_EQ(fl_->C_GetMechanismList(slot_, list.data(), &n), CKR_OK);
    // Whatever the list names must also be described; a type outside it is tried further down.
    for (CK_MECHANISM_TYPE type : list) {
        SCOPED_TRACE(type);
        CK_MECHANISM_INFO info;
        EXPECT_EQ(fl_->C_GetMechanismInfo(slot_, type, &info), CKR_OK);
    }
    CK_MECHANISM_INFO info;
    EXPECT_EQ(fl_->C_GetMechanismInfo(slot_, 0x7FFFFFF0, &info), CKR_MECHANISM_INVALID);
    EXPECT_EQ(fl_->C_GetMechanismInfo(slot_, CKM_SHA256, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(CP11Test, UnplugAndPlugSeenByWaitAndSlotList) {
    ASSERT_EQ(Init(), CKR_OK);
    CK_SLOT_ID seen = 0;
    // The token that was there at the start is no event, so a wait without blocking finds nothing
    // yet.
    EXPECT_EQ(fl_->C_WaitForSlotEvent(CKF_DONT_BLOCK, &seen, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(fl_->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    const CK_SESSION_HANDLE session = Open(true);

    Unplug();
    // Taking the removal event here, before the token is plugged in again, leaves the next wait to
    // report the arrival and not this removal.
    EXPECT_EQ(NextEvent(fl_), slot_);
    CK_ULONG count = 0;
    ASSERT_EQ(fl_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    CK_SESSION_INFO info;
    EXPECT_EQ(fl_->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID)
        << "a removed token takes its sessions along";
    CK_SLOT_INFO slotInfo;
    // The slot outlives its token: it can still be queried, now without CKF_TOKEN_PRESENT.
    ASSERT_EQ(fl_->C_GetSlotInfo(slot_, &slotInfo), CKR_OK);
    EXPECT_EQ(slotInfo.flags & CKF_TOKEN_PRESENT, 0u);

    Plug();
    // The token may come back in another slot.
    seen = NextEvent(fl_);
    ASSERT_NE(seen, 0u);
    CK_SLOT_ID slots[32];
    count = 32;
    ASSERT_EQ(fl_->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(seen, slots[0]);
    // Open() uses slot_, so it has to follow the token to its new place; the session opened next
    // proves that the token works there.
    slot_ = slots[0];
    Open(false);
}

TEST_F(CP11Test, FinaliseReleasesABlockedWaiter) {
    ASSERT_EQ(Init(), CKR_OK);
    // The lambda returns the raw result, unlike NextEvent, because the code a released waiter gets
    // is what this test checks.
    auto waiter = std::async(std::launch::async, [this] {
        CK_SLOT_ID seen = 0;
        return fl_->C_WaitForSlotEvent(0, &seen, nullptr);
    });
    // The waiter polls every 100 ms; give it a round to be inside.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(fl_->C_Finalize(nullptr), CKR_OK);
    // Finalised already; left true, TearDown would call C_Finalize a second time and its check for
    // CKR_OK would fail.
    initialised_ = false;
    // Checked before get(), which has no time limit and would hang on a waiter that was never
    // released.
    ASSERT_TRUE(kvtest::WaitReady(waiter, "the waiter's release", 60000));
    EXPECT_EQ(waiter.get(), CKR_CRYPTOKI_NOT_INITIALIZED);
}

}  // namespace
}  // namespace KvP11Test
