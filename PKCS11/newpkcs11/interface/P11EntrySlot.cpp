// The entries that take a slot id: slot list, slot and token information, relabelling, token
// initialisation and the mechanism list.

#include <cstring>
#include <ctime>
#include <vector>

#include "platform/base/KvMem.h"
#include "p11/P11Entries.h"
#include "p11/P11EntryChecks.h"
#include "p11/core/P11Login.h"
#include "p11/mechanism/P11MechTable.h"
#include "p11/token/P11Profile.h"
#include "base/KvHooks.h"
#include "slot/KvSlotTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/library/SlotLibrary.h"

namespace {

constexpr CK_ULONG kMaxSessions = 0xFFFF;
constexpr CK_ULONG kTokenLabelType = 1;

// The token's serial number as CK_TOKEN_INFO carries it. A serial longer than the field is
// given by its last 16 characters, which tell tokens of one series apart.
void SerialField(CK_UTF8CHAR* field, const BlkTokenInfoTag& info) {
    const size_t width = 16;
    size_t n = info.serialLen < sizeof(info.serial) ? info.serialLen : sizeof(info.serial);
    n = strnlen(reinterpret_cast<const char*>(info.serial), n);
    const char* text = reinterpret_cast<const char*>(info.serial);
    if (n > width) {
        text += n - width;
        n = width;
    }
    P11PadText(field, width, text, n);
}

// The PIN and label of a C_InitToken as the edition's initialisation hook receives them.
struct InitTokenRequest {
    std::vector<uint8_t> pin;
    uint8_t pinLength = 0;
    uint8_t label[32] = {};
    ~InitTokenRequest() {
        if (!pin.empty())
            KvMemSafeClear(pin.data(), static_cast<uint32_t>(pin.size()));
    }
};

// How long C_GetTokenInfo waits for a token that another program is using before it answers
// from what is known: the device lock and a first read of the token together stay within the 2 s
// a listing may wait.
constexpr uint32_t kTokenInfoWaitMs = 1000;

// The slot's device lock for a bounded time, held for a scope.
class BoundedSlotHold {
public:
    BoundedSlotHold(uint32_t slotId, uint32_t milliseconds)
        : slotId_(slotId), result_(P11Rc::Slot(SlotCall_LockTimeout(slotId, milliseconds))) {}
    BoundedSlotHold(const BoundedSlotHold&) = delete;
    BoundedSlotHold& operator=(const BoundedSlotHold&) = delete;
    ~BoundedSlotHold() {
        if (result_.IsOk())
            SlotCall_Unlock(slotId_);
    }
    P11Rc Result() const { return result_; }

private:
    uint32_t slotId_;
    P11Rc result_;
};

// The fields of CK_TOKEN_INFO that change while the token stays: session counts and the time.
void FillLiveFields(const P11Slot& slot, CK_TOKEN_INFO* pInfo) {
    P11SessionCounts(slot, &pInfo->ulSessionCount, &pInfo->ulRwSessionCount);
    // The token has no clock (no CKF_CLOCK_ON_TOKEN); the field carries the host's time of day,
    // blank-padded.
    char now[sizeof(pInfo->utcTime) + 1] = {};
    const time_t t = time(nullptr);
    struct tm local {};
    if (localtime_r(&t, &local) != nullptr)
        strftime(now, sizeof(now), "%X", &local);
    P11PadText(pInfo->utcTime, sizeof(pInfo->utcTime), now);
}

void FillMaker(const KvEditionProfile& profile, CK_TOKEN_INFO* pInfo) {
    P11PadText(pInfo->manufacturerID, sizeof(pInfo->manufacturerID), profile.manufacturer);
    P11PadText(pInfo->model, sizeof(pInfo->model),
               reinterpret_cast<const char*>(pInfo->manufacturerID), sizeof(pInfo->model));
    pInfo->ulMaxSessionCount = kMaxSessions;
    pInfo->ulMaxRwSessionCount = kMaxSessions;
    pInfo->hardwareVersion = {0, 1};
    pInfo->firmwareVersion = {0, 1};
}

// CK_TOKEN_INFO from the token's information record, read under the slot's device lock.
void FillFromToken(CK_SLOT_ID slotID, const KvEditionProfile& profile, const BlkTokenInfoTag& info,
                   CK_TOKEN_INFO* pInfo) {
    memset(pInfo, ' ', sizeof(*pInfo));
    const size_t labelLength = info.labelLen <= sizeof(info.label) ? info.labelLen : 33;
    P11PadText(pInfo->label, sizeof(pInfo->label), info.label, labelLength);
    FillMaker(profile, pInfo);
    SerialField(pInfo->serialNumber, info);
    pInfo->flags = info.flags;
    // The private keys of an initialised token need the user PIN: clients such as OpenSSL's
    // PKCS#11 engine log in only when the token says so.
    if (pInfo->flags & CKF_TOKEN_INITIALIZED)
        pInfo->flags |= CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
    // C_GenerateRandom draws from the token's generator.
    pInfo->flags |= CKF_RNG | P11PinTriesFlags(static_cast<uint32_t>(slotID));
    pInfo->ulMaxPinLen = info.userPinMax;
    pInfo->ulMinPinLen = info.userPinMin;
    pInfo->ulTotalPublicMemory = info.totalSpace;
    pInfo->ulFreePublicMemory = info.freeSpace;
    pInfo->ulTotalPrivateMemory = info.totalSpace2;
    pInfo->ulFreePrivateMemory = info.freeSpace2;
}

// CK_TOKEN_INFO of a token that this process has never read and another program is using now:
// what the edition says of every token it serves, with no label or serial number of its own
// (the token model stands for the label) and its memory unknown.
void FillUnread(const KvEditionProfile& profile, CK_TOKEN_INFO* pInfo) {
    memset(pInfo, ' ', sizeof(*pInfo));
    P11PadText(pInfo->label, sizeof(pInfo->label), profile.tokenModel);
    FillMaker(profile, pInfo);
    pInfo->flags = CKF_RNG | CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
    pInfo->ulMaxPinLen = 0;
    pInfo->ulMinPinLen = 0;
    pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
}

// CK_TOKEN_INFO of the slot's token, read under the slot's device lock when it comes within
// kTokenInfoWaitMs. A token still there that another program keeps longer is described from what
// is known: as this process last read it, else as FillUnread says.
P11Rc ReadTokenInfo(CK_SLOT_ID slotID, P11Slot& slot, CK_TOKEN_INFO* pInfo) {
    const KvEditionProfile* profile = nullptr;
    P11Rc rc = P11GetProfile(&profile);
    if (!rc.IsOk())
        return rc;
    {
        BoundedSlotHold device(static_cast<uint32_t>(slotID), kTokenInfoWaitMs);
        BlkTokenInfoTag info{};
        rc = device.Result();
        if (rc.IsOk())
            rc = P11Rc::Slot(SlotCall_GetTokenInfo(static_cast<uint32_t>(slotID), &info));
        if (rc.IsOk()) {
            FillFromToken(slotID, *profile, info, pInfo);
            slot.knownToken = *pInfo;
            slot.tokenKnown = true;
        }
    }
    if (!rc.IsOk()) {
        if (!P11CheckTokenPresent(slotID).IsOk())
            return rc;
        if (slot.tokenKnown)
            *pInfo = slot.knownToken;
        else
            FillUnread(*profile, pInfo);
    }
    FillLiveFields(slot, pInfo);
    return P11Rc::Ok();
}

// Initialises the slot's token through the edition's hook, under the slot's device lock.
P11Rc InitToken(CK_SLOT_ID slotID, const CK_UTF8CHAR* pPin, CK_ULONG ulPinLen,
                const CK_UTF8CHAR* pLabel) {
    InitTokenRequest request;
    if (pPin != nullptr) {
        request.pin.assign(pPin, pPin + ulPinLen);
        request.pinLength = static_cast<uint8_t>(ulPinLen);
    }
    if (pLabel != nullptr)
        memcpy(request.label, pLabel, sizeof(request.label));
    P11SlotLockGuard device(static_cast<uint32_t>(slotID));
    P11Rc rc = device.Result();
    SlotInitTokenRecord answer{};
    // An edition without an initialisation hook offers no initialisation.
    if (rc.IsOk() && KvP11Hooks.slots.initToken == nullptr)
        rc = P11Rc::Ck(CKR_FUNCTION_NOT_SUPPORTED);
    if (rc.IsOk())
        rc = P11Rc::Layer(
            KvP11Hooks.slots.initToken(static_cast<uint32_t>(slotID), &request, &answer));
    if (rc.IsOk())
        rc = P11Rc::Slot(SlotCall_InitToken(static_cast<uint32_t>(slotID), &answer));
    KvMemSafeClear(&answer, sizeof(answer));
    return rc;
}

}  // namespace

constexpr P11Check kGetSlotListChecks[] = {kP11Initialised, kP11Lock, kP11Argument};

extern "C" KV_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                                         CK_ULONG_PTR pulCount) {
    return P11RunEntry("C_GetSlotList", kGetSlotListChecks, P11OnLibrary(),
                       {P11Arg(pulCount == nullptr, CKR_ARGUMENTS_BAD)}, [&](P11EntryOpening&) {
                           CK_SLOT_ID ids[kP11SlotCount];
                           CK_ULONG count = kP11SlotCount;
                           P11Rc rc = P11ListSlots(tokenPresent ? 1 : 0, ids, &count);
                           if (!rc.IsOk())
                               return rc;
                           if (pSlotList != nullptr && *pulCount < count)
                               rc = P11Rc::Ck(CKR_BUFFER_TOO_SMALL);
                           else if (pSlotList != nullptr)
                               memcpy(pSlotList, ids, count * sizeof(CK_SLOT_ID));
                           *pulCount = count;
                           return rc;
                       });
}

constexpr P11Check kGetSlotInfoChecks[] = {kP11Initialised, kP11Argument, kP11Lock, kP11Slot};

extern "C" KV_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return P11RunEntry(
        "C_GetSlotInfo", kGetSlotInfoChecks, P11OnSlot(slotID),
        {P11Arg(pInfo == nullptr, CKR_ARGUMENTS_BAD)}, [&](P11EntryOpening&) {
            const KvEditionProfile* profile = nullptr;
            const P11Rc rc = P11GetProfile(&profile);
            if (!rc.IsOk())
                return rc;
            // An empty slot is still a slot: it is described, without a token.
            uint32_t flags = 0;
            P11ReadSlotFlags(static_cast<uint32_t>(slotID), &flags);
            memset(pInfo, 0, sizeof(*pInfo));
            P11PadText(pInfo->slotDescription, sizeof(pInfo->slotDescription), profile->tokenModel);
            P11PadText(pInfo->manufacturerID, sizeof(pInfo->manufacturerID), profile->manufacturer);
            pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
            if (flags & 1)
                pInfo->flags |= CKF_TOKEN_PRESENT;
            return rc;
        });
}

constexpr P11Check kGetTokenInfoChecks[] = {kP11Argument, kP11Initialised, kP11Lock, kP11Slot,
                                            kP11TokenPresent};

extern "C" KV_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return P11RunEntry("C_GetTokenInfo", kGetTokenInfoChecks, P11OnSlot(slotID),
                       {P11Arg(pInfo == nullptr, CKR_ARGUMENTS_BAD)}, [&](P11EntryOpening& open) {
                           return ReadTokenInfo(slotID, *open.Slot(), pInfo);
                       });
}

// The label's checks come after the slot's, and the token's presence after them.
constexpr P11Check kSetTokenInfoChecks[] = {kP11Initialised, kP11Lock,     kP11Slot,
                                            kP11Argument,    kP11Argument, kP11TokenPresent};

extern "C" KV_EXPORT CK_RV C_SetTokenInfo(CK_SLOT_ID slotID, CK_ULONG type, CK_VOID_PTR pData,
                                          CK_ULONG ulLen) {
    const char* label = static_cast<const char*>(pData);
    return P11RunEntry(
        "C_SetTokenInfo", kSetTokenInfoChecks, P11OnSlot(slotID),
        {P11Arg(type != kTokenLabelType || label == nullptr, CKR_ARGUMENTS_BAD),
         [&] { return strnlen(label, ulLen + 1) > ulLen ? CKR_DATA_LEN_RANGE : CKR_OK; }},
        [&](P11EntryOpening&) {
            P11SlotLockGuard device(static_cast<uint32_t>(slotID));
            P11Rc rc = device.Result();
            if (rc.IsOk())
                rc = P11Rc::Slot(SlotCall_ChangeLabel(static_cast<uint32_t>(slotID), label));
            return rc;
        });
}

// The PIN's length is checked once the token is known to be there.
constexpr P11Check kInitTokenChecks[] = {kP11Initialised, kP11Lock, kP11Slot, kP11TokenPresent,
                                         kP11Argument};

extern "C" KV_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                                       CK_UTF8CHAR_PTR pLabel) {
    return P11RunEntry("C_InitToken", kInitTokenChecks, P11OnSlot(slotID),
                       {P11Arg(pPin != nullptr && ulPinLen > 0xFF, CKR_PIN_LEN_RANGE)},
                       [&](P11EntryOpening&) { return InitToken(slotID, pPin, ulPinLen, pLabel); });
}

constexpr P11Check kGetMechanismListChecks[] = {kP11Initialised, kP11Argument, kP11Lock, kP11Slot,
                                                kP11TokenPresent};

extern "C" KV_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID,
                                              CK_MECHANISM_TYPE_PTR pMechanismList,
                                              CK_ULONG_PTR pulCount) {
    return P11RunEntry("C_GetMechanismList", kGetMechanismListChecks, P11OnSlot(slotID),
                       {P11Arg(pulCount == nullptr, CKR_ARGUMENTS_BAD)},
                       [&](P11EntryOpening&) { return P11MechList(pMechanismList, pulCount); });
}

constexpr P11Check kGetMechanismInfoChecks[] = {kP11Argument, kP11Initialised, kP11Lock, kP11Slot,
                                                kP11TokenPresent};

extern "C" KV_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                              CK_MECHANISM_INFO_PTR pInfo) {
    return P11RunEntry("C_GetMechanismInfo", kGetMechanismInfoChecks, P11OnSlot(slotID),
                       {P11Arg(pInfo == nullptr, CKR_ARGUMENTS_BAD)},
                       [&](P11EntryOpening&) { return P11MechInfo(type, pInfo); });
}
