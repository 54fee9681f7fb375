// Start and stop of the provider through its function list.

#include <atomic>

#include "base/device/KvDevice.h"
#include "p11_fixture.h"
#include "slot/library/SlotLibrary.h"

namespace KvP11Test {
namespace {

// Exercises the provider's life cycle and the entries that need little more than a session. A test
// starts with the provider stopped, so one that needs it running calls Init() first, while the
// argument table calls C_Initialize and C_Finalize itself, once for each accepted row. A test that
// finalises directly and goes on sets initialised_ to false, which keeps the fixture's record in
// step with the provider. The last part reads the device layer's hold number around a random run
// to count how often the device was taken.
std::atomic<int> g_callbacks{0};
// Stands in for the create callback, whose argument is a pointer to a pointer. It makes no mutex
// and only counts, so one call from the provider shows in g_callbacks.
CK_RV CountCreate(CK_VOID_PTR_PTR) {
    ++g_callbacks;
    return CKR_OK;
}
// Serves as destroy, lock and unlock alike, since those three callbacks share one signature.
CK_RV CountOther(CK_VOID_PTR) {
    ++g_callbacks;
    return CKR_OK;
}

TEST_F(CP11Test, FunctionListIsVersion220WithEveryEntryBeforeInitialise) {
    CK_FUNCTION_LIST* list = nullptr;
    ASSERT_EQ(C_GetFunctionList(&list), CKR_OK);
    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 20);
    // The 68 entries follow the version; none is missing.
    const auto* entries = reinterpret_cast<void* const*>(&list->C_Initialize);
    // Reads the function pointers as a plain array, which works because they lie one after another
    // in the structure, from index 0, C_Initialize, to index 67. The trace gives the index of an
    // empty entry.
    for (int i = 0; i < 68; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(entries[i], nullptr);
    }
    EXPECT_EQ(C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
}

// Mutex callbacks come as all four or none: zero and four are accepted with or without
// CKF_OS_LOCKING_OK, one and three are refused. For the reserved field a pointer that is not null
// is enough to be refused.
TEST_F(CP11Test, InitialiseArgumentsTable) {
    struct Case {
        const char* name;
        CK_C_INITIALIZE_ARGS args;
        CK_RV expected;
    };
    const Case cases[] = {
        {"no callbacks", {nullptr, nullptr, nullptr, nullptr, 0, nullptr}, CKR_OK},
        {"os locking only",
         {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr},
         CKR_OK},
        {"all four callbacks",
         {CountCreate, CountOther, CountOther, CountOther, 0, nullptr},
         CKR_OK},
        {"all four and os locking",
         {CountCreate, CountOther, CountOther, CountOther, CKF_OS_LOCKING_OK, nullptr},
         CKR_OK},
        {"one callback", {CountCreate, nullptr, nullptr, nullptr, 0, nullptr}, CKR_ARGUMENTS_BAD},
        {"three callbacks",
         {CountCreate, CountOther, CountOther, nullptr, 0, nullptr},
         CKR_ARGUMENTS_BAD},
        {"reserved set", {nullptr, nullptr, nullptr, nullptr, 0, &g_callbacks}, CKR_ARGUMENTS_BAD},
        // The provider starts no thread of its own (GnuTLS, through p11-kit, passes this).
        {"no threads",
         {nullptr, nullptr, nullptr, nullptr, CKF_LIBRARY_CANT_CREATE_OS_THREADS, nullptr},
         CKR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const and C_Initialize takes a pointer to non-const data, so each row is
        // passed as a copy.
        CK_C_INITIALIZE_ARGS args = c.args;
        EXPECT_EQ(fl_->C_Initialize(&args), c.expected);
        if (c.expected == CKR_OK) {
            // Working with the provider never calls the application's mutex callbacks.
            CK_SLOT_ID slots[32];
            CK_ULONG count = 32;
            EXPECT_EQ(fl_->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
            EXPECT_EQ(count, 1u);
            // Stops the provider before the next row, which would otherwise get
            // CKR_CRYPTOKI_ALREADY_INITIALIZED whatever its arguments.
            EXPECT_EQ(fl_->C_Finalize(nullptr), CKR_OK);
        } else {
            // A refused start leaves the provider uninitialised.
            CK_INFO info;
            EXPECT_EQ(fl_->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
        }
    }
    // Read once after the loop, so it covers every row, the refused ones as well.
    EXPECT_EQ(g_callbacks.load(), 0);
}

TEST_F(CP11Test, DoubleInitialiseAndFinaliseArguments) {
    ASSERT_EQ(Init(), CKR_OK);
    EXPECT_EQ(fl_->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    int reserved = 0;
    // The argument of C_Finalize is reserved and must be null; what it points to here does not
    // matter.
    EXPECT_EQ(fl_->C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    CK_INFO info;
    EXPECT_EQ(fl_->C_GetInfo(&info), CKR_OK) << "a refused finalise finalises nothing";
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 20);
    EXPECT_EQ(info.libraryVersion.major, 1);
    EXPECT_EQ(info.libraryVersion.minor, 2);
    EXPECT_EQ(fl_->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(CP11Test, EntriesBeforeInitialiseAnswerNotInitialised) {
    CK_SLOT_ID slots[32];
    CK_ULONG count = 32;
    CK_SESSION_HANDLE session = 0;
    CK_INFO info;
    EXPECT_EQ(fl_->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(fl_->C_GetSlotList(CK_FALSE, slots, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(fl_->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
              CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(fl_->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(fl_->C_CloseSession(1), CKR_CRYPTOKI_NOT_INITIALIZED);
    // Checks that need no state come first in some entries.
    EXPECT_EQ(fl_->C_GetObjectSize(1, 0, nullptr), CKR_ARGUMENTS_BAD);
    // Flags of 0 lack CKF_SERIAL_SESSION, and that is noticed before the missing start. The same
    // call with the flag, above, gets as far as CKR_CRYPTOKI_NOT_INITIALIZED.
    EXPECT_EQ(fl_->C_OpenSession(1, 0, nullptr, nullptr, &session),
              CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(fl_->C_GetFunctionStatus(1), CKR_FUNCTION_NOT_PARALLEL);
}

TEST_F(CP11Test, FinaliseWithOpenSessionsThenStartAfresh) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE ro = Open(false);
    const CK_SESSION_HANDLE rw = Open(true);
    ASSERT_EQ(fl_->C_Login(rw, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    // Leaves a login and an unfinished search behind on purpose, so that finalising has both to
    // clear away.
    ASSERT_EQ(fl_->C_FindObjectsInit(ro, nullptr, 0), CKR_OK);
    EXPECT_EQ(fl_->C_Finalize(nullptr), CKR_OK);
    initialised_ = false;

    ASSERT_EQ(Init(), CKR_OK);
    CK_SESSION_INFO info;
    // Asked before a new session is opened: numbering restarts, so an old handle could later match
    // a new session.
    EXPECT_EQ(fl_->C_GetSessionInfo(rw, &info), CKR_SESSION_HANDLE_INVALID);
    const CK_SESSION_HANDLE fresh = Open(true);
    EXPECT_EQ(fresh, ro) << "numbering starts again";
    EXPECT_EQ(State(fresh), CKS_RW_PUBLIC_SESSION);
    // The new session has the number of the one that was searching. A search left over from before
    // would give CKR_OPERATION_ACTIVE here.
    EXPECT_EQ(fl_->C_FindObjectsInit(fresh, nullptr, 0), CKR_OK);
}

TEST_F(CP11Test, StubsAnswerWithoutWork) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(false);
    CK_ULONG n = 0;
    CK_BYTE buf[8] = {};
    EXPECT_EQ(fl_->C_CancelFunction(s), CKR_FUNCTION_NOT_PARALLEL);
    EXPECT_EQ(fl_->C_GetOperationState(s, nullptr, &n), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(fl_->C_SetOperationState(s, buf, 8, 0, 0), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(fl_->C_DigestEncryptUpdate(s, buf, 8, buf, &n), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(fl_->C_DecryptVerifyUpdate(s, buf, 8, buf, &n), CKR_FUNCTION_NOT_SUPPORTED);
    // Seeding is accepted, unlike the entries above, but the session handle is still checked, as
    // the next call with handle 0 shows.
    EXPECT_EQ(fl_->C_SeedRandom(s, buf, 8), CKR_OK);
    EXPECT_EQ(fl_->C_SeedRandom(0, buf, 8), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(CP11Test, RandomNumbersFromTheToken) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(false);
    std::vector<CK_BYTE> a(64, 0), b(64, 0);
    EXPECT_EQ(fl_->C_GenerateRandom(s, a.data(), a.size()), CKR_OK);
    EXPECT_EQ(fl_->C_GenerateRandom(s, b.data(), b.size()), CKR_OK);
    EXPECT_NE(a, b);
    // The buffer started as zeros, so this catches a call that reports success without writing.
    EXPECT_NE(a, std::vector<CK_BYTE>(64, 0));
    // Zero bytes asked: nothing written, success.
    CK_BYTE untouched = 0xA5;
    EXPECT_EQ(fl_->C_GenerateRandom(s, &untouched, 0), CKR_OK);
    EXPECT_EQ(untouched, 0xA5);
    EXPECT_EQ(fl_->C_GenerateRandom(0, a.data(), 8), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(fl_->C_GenerateRandom(s, nullptr, 8), CKR_ARGUMENTS_BAD);
    // Only one session is open, so s + 7 names none. Handle 0 gets the same answer.
    EXPECT_EQ(fl_->C_GenerateRandom(s + 7, a.data(), 8), CKR_SESSION_HANDLE_INVALID);
}

// The device's hold number: every new hold of the device's lock in this process gets the next.
uint64_t HoldNumber(CK_SLOT_ID slot) {
    uint64_t hold = 0;
    uint64_t transmits = 0;
    const uint32_t id = static_cast<uint32_t>(slot);
    // The number is read while the lock is held, so it belongs to this call's own hold. Each look
    // therefore uses up one number itself.
    EXPECT_EQ(SlotCall_Lock(id), 0u);
    EXPECT_EQ(KvDevHoldSerial(id, &hold, &transmits), 0u);
    // Letting go here makes the next taking of the lock a new hold with a new number.
    SlotCall_Unlock(id);
    return hold;
}

// A long run of random numbers comes in pieces, each in a hold of the device of its own: other
// processes reach the token between the pieces instead of waiting for the whole run.
TEST_F(CP11Test, LongRandomRunsLetTheDeviceGoBetweenPieces) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(false);
    constexpr CK_ULONG kPieces = 16;
    // 16 pieces of 4096 bytes, 65536 bytes in all, asked for in one call.
    std::vector<CK_BYTE> data(kPieces * 4096, 0);
    const uint64_t before = HoldNumber(slot_);
    ASSERT_EQ(fl_->C_GenerateRandom(s, data.data(), data.size()), CKR_OK);
    const uint64_t after = HoldNumber(slot_);
    // If the first look held number N, the pieces take N + 1 to N + 16 and the second look N + 17,
    // a difference of 17. A run made in a single hold would give 2.
    EXPECT_EQ(after - before, kPieces + 1);  // the pieces' and the second look's
    // Looks at the last piece alone, to show that the run was filled to its end.
    EXPECT_NE(std::vector<CK_BYTE>(data.end() - 4096, data.end()), std::vector<CK_BYTE>(4096, 0));
}

}  // namespace
}  // namespace KvP11Test
