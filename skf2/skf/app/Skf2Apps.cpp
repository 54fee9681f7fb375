// Applications: the entries of the device record, each with a DF 0xAD01 + its index.
// Creating and deleting them needs device authentication earlier in this process.
#include <cstring>
#include <string>

#include "skf2/card/Skf2BinFile.h"
#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/skf/frame/Skf2DevAuth.h"
#include "skf2/base/Skf2Diag.h"
#include "skf2/card/Skf2FileLayout.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/card/Skf2Pin.h"
#include "skf2/skf/frame/Skf2Rights.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/skf/frame/Skf2Tables.h"
#include "skf2/skf/frame/Skf2Text.h"

namespace {

constexpr size_t kPinMin = 2;
constexpr size_t kPinMax = 16;
constexpr DWORD kRetryMax = 15;

// The scan stops after 17 bytes, so a longer string is not read to its end: 16 characters pass,
// while 17 or more count as 17 and fail. The pointer must not be null.
bool PinLengthOk(const char* pin) {
    const size_t n = strnlen(pin, kPinMax + 1);
    return n >= kPinMin && n <= kPinMax;
}

// Zero is refused, so a PIN cannot be created without a try.
bool RetryOk(DWORD retry) {
    return retry >= 1 && retry <= kRetryMax;
}

ULONG CheckCreate(DEVHANDLE hDev, LPSTR name, LPSTR adminPin, DWORD adminRetry, LPSTR userPin,
                  DWORD userRetry, DWORD rights, HAPPLICATION* out) {
    // The chain stops at the first failure, so both PIN pointers are known to be non-null before
    // their lengths are measured. Whatever fails, including the name check with its own codes, the
    // caller gets SAR_INVALIDPARAMERR.
    const bool ok = hDev != nullptr &&
                    Skf2CheckName(name, SKF2_APP_NAME_MAX, SAR_FAIL, SAR_FAIL) == SAR_OK &&
                    adminPin != nullptr && userPin != nullptr && PinLengthOk(adminPin) &&
                    PinLengthOk(userPin) && RetryOk(adminRetry) && RetryOk(userRetry) &&
                    Skf2RightsValid(rights) && out != nullptr;
    return ok ? SAR_OK : SAR_INVALIDPARAMERR;
}

// An application's handle from its entry in the device record.
ULONG NewAppHandle(const ZQ_SKF_HANDLE& dev, int index, uint32_t rights, bool fresh,
                   HAPPLICATION* out) {
    ZQ_SKF_HANDLE* app = Skf2NewHandle(dev);
    if (app == nullptr) {
        return SAR_MEMORYERR;
    }
    // The handle gets its application id before it is passed on for binding. The flag fresh is
    // true for an application just created and false for one being opened. The caller's out is
    // written only once all this is done.
    app->appId = Skf2AppId(index);
    app->createRights = rights;
    Skf2AppSlotBind(*app, fresh);
    *out = app;
    return SAR_OK;
}

// The device handle's token opened at the MF with its device record read.
ULONG OpenRecord(DEVHANDLE hDev, LPSTR name, ZQ_SKF_HANDLE** h, CSkf2Token* token,
                 CSkf2DeviceRecord* record) {
    if (hDev == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    // Missing and empty names are refused before the token is opened.
    if (name == nullptr || name[0] == '\0') {
        return SAR_INVALIDPARAMERR;
    }
    // The order is fixed: the handle must be resolved before the token can be opened with it, and
    // the token must be at the MF before the record is read. The token stays open for the caller's
    // further work.
    SKF2_TRY(Skf2Live(hDev, h));
    SKF2_TRY(token->OpenAtMf(**h));
    return Skf2ReadDeviceRecord(*token, record);
}

// The same for an application that must exist, and its directory index.
ULONG OpenExisting(DEVHANDLE hDev, LPSTR name, ZQ_SKF_HANDLE** h, CSkf2Token* token,
                   CSkf2DeviceRecord* record, int* i) {
    SKF2_TRY(OpenRecord(hDev, name, h, token, record));
    *i = record->Find(name);
    // A negative index means the name is not in the record; callers leave on the error and do not
    // use it.
    return *i >= 0 ? SAR_OK : SAR_APPLICATION_NOT_EXISTS;
}

// The device record written back after the work in an application DF.
ULONG StoreRecord(CSkf2Token& token, const CSkf2DeviceRecord& record) {
    // The preceding work leaves an application DF selected, so the path to the record starts again
    // from the MF. The record is then written as a whole, not just the changed entry.
    SKF2_TRY(token.SelectMf());
    SKF2_TRY(token.SelectEf(SKF2_RECORD_EF));
    return token.WriteRecord(record.b, sizeof(record.b));
}

}  // namespace

ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                            DWORD dwAdminPinRetryCount, LPSTR szUserPin, DWORD dwUserPinRetryCount,
                            DWORD dwCreateFileRights, HAPPLICATION* phApplication) {
    // The checks run from arguments to record to authentication, and the card is changed only
    // after all of them pass. The DF is built before the record names it, so if building fails the
    // entry on the card is still free and a later call can use it.
    return Skf2Locked([&]() -> ULONG {
        SKF2_TRY(CheckCreate(hDev, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin,
                             dwUserPinRetryCount, dwCreateFileRights, phApplication));
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2DeviceRecord record;
        SKF2_TRY(OpenRecord(hDev, szAppName, &h, &token, &record));
        // Looked up before a free entry is sought, so a duplicate name gives
        // SAR_APPLICATION_EXISTS even when the record is full.
        if (record.Find(szAppName) >= 0) {
            return SAR_APPLICATION_EXISTS;
        }
        const int i = record.FirstFree();
        if (i < 0) {
            return SAR_NO_ROOM;
        }
        if (!Skf2DevAuthenticated(h->serial)) {
            return SAR_USER_NOT_LOGGED_IN;
        }
        // A DF left by an earlier application of this index is cleared and rebuilt.
        if (ZQ_CreateAPP(token.get(), Skf2AppId(i), szAdminPin,
                         static_cast<int>(dwAdminPinRetryCount), szUserPin,
                         static_cast<int>(dwUserPinRetryCount)) != 0) {
            return SAR_FAIL;
        }
        // Until StoreRecord succeeds this changes only the copy in memory.
        record.Set(i, dwCreateFileRights, szAppName);
        SKF2_TRY(StoreRecord(token, record));
        token.Close();
        // The application is already on the card here. If no handle can be allocated, the call
        // returns SAR_MEMORYERR, and SKF_OpenApplication can still find the application by name.
        return NewAppHandle(*h, i, dwCreateFileRights, true, phApplication);
    });
}

ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hDev, &h));
        if (pulSize == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        SKF2_TRY(token.Open(*h));
        if (token.MfStep() != SAR_OK) {
            Skf2Diag("SKF_EnumApplication err01\n");
            return SAR_FAIL;
        }
        if (token.SelectEf(SKF2_RECORD_EF) != SAR_OK) {
            Skf2Diag("SKF_EnumApplication err02\n");
            return SAR_FAIL;
        }
        CSkf2DeviceRecord record;
        // Goes in as the buffer size and comes back as the length read.
        int length = sizeof(record.b);
        // Only a failed read that left the length at full size is reported here; a failure that
        // changed the length is caught by the next check. Both end in SAR_FAIL and differ only in
        // the diagnostic.
        if (ZQ_ReadBinFile(token.get(), record.b, &length) != 0 && length == sizeof(record.b)) {
            Skf2Diag("SKF_EnumApplication err03\n");
            return SAR_FAIL;
        }
        if (length != sizeof(record.b)) {
            Skf2Diag("SKF_EnumApplication err04, len1=%d, len2=%d\n", length,
                     static_cast<int>(sizeof(record.b)));
            return SAR_FAIL;
        }
        // The record is now in memory, so the list is built without the card.
        token.Close();
        std::string list;
        for (int i = 0; i < SKF2_APP_ENTRIES; ++i) {
            if (record.InUse(i)) {
                // The scan is bounded, so a stored name without a terminator does not run on
                // through the record.
                list.append(record.Name(i), strnlen(record.Name(i), SKF2_APP_NAME_MAX + 1));
                list += '\0';
            }
        }
        // An extra zero ends the list: the names AB and C give the six bytes A B 0 C 0 0.
        list += '\0';
        // Only a list without names has size 1 here; it is returned as two zero bytes, so even an
        // empty list ends in a double zero.
        if (list.size() == 1) {
            list += '\0';
        }
        // The size passed on includes all the terminators.
        return Skf2Output(list.data(), list.size(), szAppName, pulSize);
    });
}

ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
    // The record entry is cleared last. If emptying the DF fails, the card still lists the
    // application, so it can be found by name and deleted again.
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2DeviceRecord record;
        int i = -1;
        SKF2_TRY(OpenExisting(hDev, szAppName, &h, &token, &record, &i));
        if (!Skf2DevAuthenticated(h->serial)) {
            return SAR_USER_NOT_LOGGED_IN;
        }
        // Keys, certificates and files go with the application: its DF is emptied first.
        SKF2_TRY(token.SelectDf(Skf2AppId(i)));
        // The directory authentication must succeed before clearing starts; the short circuit
        // skips Skf2ClearDf otherwise.
        if (ZQ_AuthDir(token.get()) != 0 || !Skf2ClearDf(token.get())) {
            return SAR_FAIL;
        }
        // State kept for this application in the process is dropped too, so it does not carry over
        // to a later application that gets the same index and id.
        Skf2ForgetApp(*h, Skf2AppId(i));
        record.Clear(i);
        return StoreRecord(token, record);
    });
}

ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
    return Skf2Locked([&]() -> ULONG {
        // Tested before any card access, as the handle could not be returned.
        if (phApplication == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2DeviceRecord record;
        int i = -1;
        SKF2_TRY(OpenExisting(hDev, szAppName, &h, &token, &record, &i));
        token.Close();
        // Opening does not ask for device authentication. The creation rights come from the stored
        // record, so the handle carries the same rights as the one returned at creation.
        return NewAppHandle(*h, i, record.Rights(i), false, phApplication);
    });
}

ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        // The handle is resolved before it is closed; an error here leaves it as it was.
        SKF2_TRY(Skf2LiveOnToken(hApplication, &h));
        // Only the handle goes: the device record is not written, so the application can be opened
        // again by name.
        Skf2CloseAnyHandle(h);
        return SAR_OK;
    });
}
