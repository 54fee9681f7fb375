// C_Initialize, C_Finalize, C_GetInfo, C_GetFunctionList and C_WaitForSlotEvent.

#include <cstring>

#include "p11/P11Entries.h"
#include "p11/P11EntryChecks.h"
#include "p11/token/P11Profile.h"

namespace {

// The application's initialisation arguments, kept as given; the provider always locks with
// its own mutex, so nothing reads them. CKF_LIBRARY_CANT_CREATE_OS_THREADS is accepted: the
// library starts no thread of its own (libusb's event thread is libusb's).
CK_C_INITIALIZE_ARGS g_initArgs;

// `args` must not be null; C_Initialize skips this call for a null pointer, which counts as no
// arguments.
CK_RV CheckInitArgs(const CK_C_INITIALIZE_ARGS* args) {
    if (args->pReserved != nullptr)
        return CKR_ARGUMENTS_BAD;
    // Counts the callbacks given, as the four must come together or not at all: CreateMutex and
    // LockMutex alone make 2, which is refused.
    const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                      (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
    if (given != 0 && given != 4)
        return CKR_ARGUMENTS_BAD;
    // Cleared first, so nothing from an earlier initialisation stays when this one gives no
    // callbacks or allows OS locking.
    memset(&g_initArgs, 0, sizeof(g_initArgs));
    if (given == 4 && (args->flags & CKF_OS_LOCKING_OK) == 0)
        g_initArgs = *args;
    return CKR_OK;
}

}  // namespace

// Does not go through P11RunEntry: its lock steps need the global mutex, which exists only once
// this entry has created it.
extern "C" KV_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    return P11Barrier([&]() -> CK_RV {
        if (P11IsInitialised())
            return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        if (P11InheritedFromParent()) {
            // A child after fork starts afresh: the parent's mutex, sessions and slot-client
            // reference are the parent's and are left as they are.
            P11GlobalMutexAbandon();
            P11SetInitialised(false);
        }
        if (!P11GlobalMutexCreate())
            return CKR_MUTEX_BAD;
        P11EntryLock lock;
        lock.Acquire(false);
        CK_RV rv = CKR_OK;
        if (pInitArgs != nullptr)
            rv = CheckInitArgs(static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs));
        // Skipped when the arguments were refused. Whatever code P11Init fails with, the
        // application sees the one for CKR_FUNCTION_FAILED.
        if (rv == CKR_OK && P11Init() != CKR_OK)
            rv = CKR_FUNCTION_FAILED;
        if (rv == CKR_OK) {
            // Only reached after P11Init succeeded, so a failed call leaves the library
            // uninitialised and C_Initialize can be called again.
            P11RegisterDeviceEvents();
            P11SetInitialised(true);
        }
        lock.Release();
        return P11MapReturnCode("C_Initialize", rv);
    });
}

// No lock step here: the work destroys the global mutex, and a lock held by the opening would be
// released only after that, in Close.
constexpr P11Check kFinalizeChecks[] = {kP11Initialised, kP11Argument};

extern "C" KV_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return P11RunEntry("C_Finalize", kFinalizeChecks, P11OnLibrary(),
                       {P11Arg(pReserved != nullptr, CKR_ARGUMENTS_BAD)}, [](P11EntryOpening&) {
                           // Under the mutex, so that no entry of another thread is half-way
                           // through the tables.
                           P11GlobalLock();
                           P11Final();
                           P11SetInitialised(false);
                           P11GlobalUnlock();
                           // Stands after the unlock, so a waiter that needs the mutex in order to
                           // leave is not held up, and before the destruction, so the mutex
                           // outlives the waiter.
                           P11WaitForWaiterToLeave();
                           P11GlobalMutexDestroy();
                           return CKR_OK;
                       });
}

// The argument comes first: a null pInfo gives CKR_ARGUMENTS_BAD even before C_Initialize, whereas
// C_Finalize reports the missing initialisation first.
constexpr P11Check kGetInfoChecks[] = {kP11Argument, kP11Initialised, kP11Lock};

extern "C" KV_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    return P11RunEntry("C_GetInfo", kGetInfoChecks, P11OnLibrary(),
                       {P11Arg(pInfo == nullptr, CKR_ARGUMENTS_BAD)}, [&](P11EntryOpening&) {
                           const KvEditionProfile* profile = nullptr;
                           const P11Rc rc = P11GetProfile(&profile);
                           // Leaves before the memset, so a failed call does not touch the
                           // caller's structure.
                           if (!rc.IsOk())
                               return rc;
                           // Also sets the flags field to 0, which nothing below fills in.
                           memset(pInfo, 0, sizeof(*pInfo));
                           pInfo->cryptokiVersion = {2, 20};
                           pInfo->libraryVersion = {1, 2};
                           P11PadText(pInfo->manufacturerID, sizeof(pInfo->manufacturerID),
                                      profile->manufacturer);
                           P11PadText(pInfo->libraryDescription, sizeof(pInfo->libraryDescription),
                                      profile->libraryDescription);
                           // Returns rc, which is OK here, rather than CKR_OK, because both
                           // returns of the lambda must have the same type.
                           return rc;
                       });
}

extern "C" KV_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    // Neither the initialised check nor a lock: an application calls this before C_Initialize, to
    // get the pointer to it.
    return P11Barrier([&]() -> CK_RV {
        if (ppFunctionList == nullptr)
            return P11MapReturnCode("C_GetFunctionList", CKR_ARGUMENTS_BAD);
        *ppFunctionList = P11FunctionList();
        return P11MapReturnCode("C_GetFunctionList", CKR_OK);
    });
}

// Without a lock step, because a wait that held the global mutex would stop the other entries
// until an event came.
constexpr P11Check kWaitForSlotEventChecks[] = {kP11Initialised, kP11Argument};

extern "C" KV_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR) {
    return P11RunEntry("C_WaitForSlotEvent", kWaitForSlotEventChecks, P11OnLibrary(),
                       {P11Arg(pSlot == nullptr, CKR_ARGUMENTS_BAD)}, [&](P11EntryOpening&) {
                           // The whole value is compared: CKF_DONT_BLOCK alone passes false, and
                           // flags of 0 pass true.
                           return P11WaitSlotEvent(pSlot, flags != CKF_DONT_BLOCK);
                       });
}
