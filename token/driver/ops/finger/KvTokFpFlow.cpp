// Enrolment and verification with the user at the sensor: the device operation, the confirm
// dialog, the polling, and the cached credential's proof.

#include <chrono>
#include <ctime>
#include <memory>
#include <cstring>
#include <thread>

#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "base/KvEditionProfile.h"
#include "base/KvHooks.h"
#include "driver/ctx/context/KvTokCardState.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/finger/KvApduFinger.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "driver/ops/open/KvTokOpen.h"
#include "driver/ops/open/KvTokTokenInfo.h"
#include "driver/ops/pin/KvTokPin.h"
#include "uiclient/UiRequests.h"

namespace {

// Each flow opens a dialog, starts the device operation and, if the device answers that it is
// running, hands KvTokFpWaitStep to UiReqWait, where the step's again flag asks for another turn.
// The step polls through KvTokFpPoll, which turns card codes into states, and makes of them
// progress, a mismatch or an end. The payload carries figures to the dialog, and the answer buffer
// brings the verdict, the tries left and the credential back to KvTokFpVerify. KvTokFpCacheVerify
// needs no finger: it proves a credential released earlier. Results also correct the fingerprint
// figures and lists cached in the context.
constexpr uint32_t kPayload = 3104;
constexpr uint32_t kAnswer = 4096;
// Half of kAnswer, so a whole poll answer fits the buffer that VerifyFlow passes to Wait.
constexpr uint32_t kPollAnswer = 2048;
// Byte 0 of the answer is the verdict and bytes 1 and 2 are the tries left, high byte first, so
// the 24 credential bytes lie at 3 to 26.
constexpr uint32_t kCredentialAt = 3;
constexpr uint32_t kUiConfirmKind = 4;
constexpr uint32_t kSubEnrol = 15;
constexpr uint32_t kSubVerify = 16;
constexpr uint32_t kUiConfirmCode = 0x10004;
constexpr uint32_t kUiUpdateCode = 1;
constexpr uint32_t kMismatchPauseMs = 300;
constexpr uint32_t kCardRunning = KV_ERR_CARD_BASE | 0x90E0;
constexpr uint32_t kCardWaiting = KV_ERR_CARD_BASE | 0x90F0;

// Payload words.
enum : uint32_t {
    kPaySub = 0,
    kPayFlag = 4,
    kPayDeadline = 8,
    kPayProgress = 12,
    kPayRemaining = 16,
    kPayAttempt = 20,
    kPayDevFlag = 3096,
    // This last word ends at 3100 + 4 = 3104, which is kPayload; a field placed behind it needs a
    // larger payload.
    kPayTimeout = 3100,
};

void Put(uint8_t* payload, uint32_t at, uint32_t value) {
    memcpy(payload + at, &value, 4);
}

// The sum is multiplied in 64 bits and then cut to the low 32, so the millisecond value wraps
// about every 49.7 days and has meaning only modulo 2^32.
uint32_t Deadline(uint32_t timeoutSeconds) {
    const uint64_t now = static_cast<uint64_t>(time(nullptr));
    return static_cast<uint32_t>((now + timeoutSeconds) * 1000);
}

// The range starts at 90E0 and its end depends on the operation: 90EA still counts as running for
// enrolment, which passes 0x90EA, but not for verification, which passes 0x90E9.
bool Running(uint32_t rc, uint32_t lastCode) {
    return rc >= kCardRunning && rc <= (KV_ERR_CARD_BASE | lastCode);
}

// Matches 63C0 to 63CF, whose low four bits are a count: 63C3 is masked to 63C0 here and leaves 3
// tries for the caller to read.
bool WrongFinger(uint32_t rc) {
    return (rc & 0xFFFFFFF0) == (KV_ERR_CARD_BASE | 0x63C0);
}

// The confirm dialog a flow owns from its opening to its closing.
class CKvFpDialog {
public:
    // Closes the dialog on every return of a flow, and at the end of each turn of VerifyFlow's
    // loop, before the next attempt opens its own.
    ~CKvFpDialog() { Close(); }
    uint32_t Open(uint32_t device, uint32_t session, const uint8_t* payload) {
        BlkUiContextTag context = {};
        const uint32_t rc = KvTokUiPrepare(device, session, kUiConfirmKind, &context);
        if (rc != 0) {
            return rc;
        }
        // A failure of the preparation keeps its own code, while any failure to open is reported
        // as KV_ERR_TOK_NO_DIALOG.
        return UiReqOpenConfirm(&context, payload, &record_) == 0 ? 0 : KV_ERR_TOK_NO_DIALOG;
    }
    tagBlkUiParam* Record() { return record_; }
    void Close() {
        if (record_ != nullptr) {
            UiReqCloseConfirm(&record_);
            // With the record cleared, the destructor has nothing left to do after an explicit
            // Close.
            record_ = nullptr;
        }
    }

private:
    tagBlkUiParam* record_ = nullptr;
};

// The figures come through the hook table, so a flow uses whatever function the slot holds; an
// empty slot ends the flow before a dialog opens or the device starts.
uint32_t ProfilePair(uint32_t device, uint32_t kind, uint32_t* timeout, uint32_t* flag) {
    if (KvTokenHooks.slots.getProfilePair == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    return KvTokenHooks.slots.getProfilePair(device, kind, timeout, flag);
}

// The wait for a running device operation, with the dialog fed first.
uint32_t Wait(uint32_t device, CKvFpDialog* dialog, uint8_t* payload, uint8_t* answer,
              uint32_t* answerLen) {
    // The dialog was opened before the device started, so the deadline and progress written since
    // then reach it only with this update.
    UiReqUpdatePayload(dialog->Record(), payload);
    return UiReqWait(device, dialog->Record(), KvTokFpWaitStep, KvTokFpCancelCb, answer, answerLen);
}

// What KvTokFpVerify and VerifyFlow share. It starts zeroed, so answerLen stays 0 when the
// operation ends without a wait, and no credential is then taken from the answer.
struct BlkTokFpVerifyTag {
    bool user;
    uint32_t attempts;
    bool wantCredential;
    uint8_t answer[kAnswer];
    uint32_t answerLen;
};

// Runs up to v->attempts rounds, each with a new dialog and a new device operation. Only
// KV_FP_WRONG_FINGER leads to another round; success, a time-out, a cancel or any other code ends
// the loop at once.
uint32_t VerifyFlow(BlkTokenCtxTag* ctx, uint32_t session, BlkTokFpVerifyTag* v) {
    const uint32_t device = ctx->deviceId;
    BlkTokenAppRecTag* app = nullptr;
    BlkTokenDevRecTag* record = nullptr;
    uint32_t timeout = 0, flag = 0;
    uint32_t rc = KvTokOpsApp(ctx, session, &app);
    if (rc != 0 || (rc = KvTokGetDevRecord(device, &record)) != 0 ||
        (rc = ProfilePair(device, kSubVerify, &timeout, &flag)) != 0) {
        return rc;
    }
    uint8_t payload[kPayload];
    for (uint32_t attempt = 0;; ++attempt) {
        uint32_t maximum = 0, remaining = 0, deflt = 0;
        // The figures are fetched anew for each attempt, because a mismatch in the round before
        // has changed the tries left that the dialog shows.
        if ((rc = KvTokFpFigures(ctx, app, v->user, &maximum, &remaining, &deflt)) != 0) {
            return rc;
        }
        memset(payload, 0, sizeof(payload));
        v->answer[0] = 0;  // no verdict of this attempt yet
        Put(payload, kPaySub, kSubVerify);
        Put(payload, kPayFlag, flag);
        Put(payload, kPayDevFlag, record->ready);
        CKvFpDialog dialog;
        // The dialog must be open before the device starts, so a dialog that cannot be shown
        // leaves no operation running on the token.
        if ((rc = dialog.Open(device, session, payload)) != 0) {
            return rc;
        }
        rc = KvApduFpVerify(device, app->appId, v->user ? 1 : 0, v->wantCredential);
        // A timeout of 0 leaves both words zero, so the payload then carries no deadline.
        if (timeout != 0) {
            Put(payload, kPayTimeout, timeout);
            Put(payload, kPayDeadline, Deadline(timeout));
        }
        // Any other code is already the final result, and the wait is skipped.
        if (Running(rc, 0x90E9)) {
            Put(payload, kPayProgress, rc & 0xFFFF);
            Put(payload, kPayRemaining, remaining);
            Put(payload, kPayAttempt, attempt);
            v->answerLen = sizeof(v->answer);
            rc = Wait(device, &dialog, payload, v->answer, &v->answerLen);
        }
        if (rc == KV_FP_WRONG_FINGER && v->user) {
            // A verdict answer (its first byte set) carries the tries left; the bare status
            // 63CF says 15.
            app->fpRemaining = v->answer[0] != 0
                                   ? static_cast<uint32_t>(v->answer[1]) << 8 | v->answer[2]
                                   : rc & 0x0F;
        }
        // The attempt counter starts at 0, so with 3 attempts allowed the third mismatch meets 2 +
        // 1 >= 3 and is returned to the caller.
        if (rc != KV_FP_WRONG_FINGER || attempt + 1 >= v->attempts) {
            break;
        }
    }
    if (v->user) {
        // A match restores the full count of tries in the cached record.
        if (rc == 0) {
            app->fpRemaining = app->fpMax;
        } else if (rc == (KV_ERR_CARD_BASE | 0x63C0) || rc == (KV_ERR_CARD_BASE | 0x6983)) {
            app->fpRemaining = 0;
        } else if (WrongFinger(rc) && rc != KV_FP_WRONG_FINGER) {
            app->fpRemaining = rc & 0x0F;  // the token's own count of the tries left
        }
    }
    return rc;
}

// The entry opening of the flows: a fingerprint type, the profile and the context.
uint32_t OpenFlow(KvTokCtxGuard* entry, uint32_t device, uint32_t type,
                  KvEditionProfile** profile) {
    // The type is checked before the context is acquired, so a PIN type that is not a fingerprint
    // one never takes the guard.
    if (type != KV_PIN_USER_FP && type != KV_PIN_ADMIN_FP) {
        return KV_ERR_TOK_BAD_ARG;
    }
    const uint32_t rc = KvTokGetProfile(profile);
    return rc != 0 ? rc : entry->Acquire(device);
}

}  // namespace

// Serves the ProfilePair hook. A kind that is neither enrolment nor verification gets the pair 0,
// 0 and still succeeds.
uint32_t KvEdGetProfilePair(uint32_t, uint32_t kind, uint32_t* first, uint32_t* second) {
    if (first == nullptr || second == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvEditionProfile* profile = nullptr;
    const uint32_t rc = KvTokGetProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    const KvUiPair none = {0, 0};
    const KvUiPair& pair = kind == kSubEnrol    ? profile->fpEnrolUi
                           : kind == kSubVerify ? profile->fpVerifyUi
                                                : none;
    *first = pair.value;
    *second = pair.flag;
    return 0;
}

// Called by the wait step through the hook table. It acts on a confirm record, or on an update
// whose first payload word is one of the two finger operations; other records are left alone and 0
// is returned.
uint32_t KvEdUiCountdown(uint32_t, uint32_t value, tagBlkUiParam* record) {
    if (record == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    tagBlkUiParam copy;
    memcpy(&copy, record, sizeof(copy));
    uint32_t first = 0;
    memcpy(&first, copy.payload, 4);
    const bool confirm = copy.code == kUiConfirmCode;
    const bool fingerUpdate =
        copy.code == kUiUpdateCode && (first == kSubEnrol || first == kSubVerify);
    if (confirm || fingerUpdate) {
        uint32_t timeout = 0;
        memcpy(&timeout, reinterpret_cast<const uint8_t*>(&copy) + 3412, 4);
        Put(copy.payload, kPayProgress, value);
        // Each report starts the time allowance again: with a timeout of 30 the new deadline is 30
        // seconds from this call, not from the start of the operation.
        Put(copy.payload, kPayDeadline, Deadline(timeout));
        UiReqUpdate(&copy);
    }
    return 0;
}

// Separates the end of an operation from its result. Waiting, a time-out and a cancel are states
// with result 0, while a mismatch is DONE and keeps its code. Other codes, among them the 90Ex
// progress codes, come back unchanged with state NONE.
uint32_t KvTokFpPoll(uint32_t device, uint32_t* state, uint8_t* answer, uint32_t* answerLen) {
    uint8_t got[kPollAnswer];
    uint32_t gotLen = sizeof(got);
    const uint32_t rc = KvApduFpPoll(device, got, &gotLen);
    *state = KV_FP_STATE_NONE;
    uint32_t result = rc;
    if (rc == kCardWaiting) {
        *state = KV_FP_STATE_WAITING;
        result = 0;
    } else if (rc == (KV_ERR_CARD_BASE | 0x6FF9)) {
        *state = KV_FP_STATE_TIMEOUT;
        result = 0;
    } else if (rc == 0) {
        *state = KV_FP_STATE_DONE;
    } else if (rc == (KV_ERR_CARD_BASE | 0x6FF8)) {
        *state = KV_FP_STATE_CANCELLED;
        result = 0;
    } else if (WrongFinger(rc)) {
        *state = KV_FP_STATE_DONE;
    }
    // Only a finished operation has an answer, so the other states that return 0 set the length to
    // 0. An answer longer than the buffer is not copied, but its length is still reported; on an
    // error the length is untouched.
    if (result == 0 && answerLen != nullptr) {
        const uint32_t n = rc == 0 ? gotLen : 0;
        if (answer != nullptr && n <= *answerLen) {
            memcpy(answer, got, n);
        }
        *answerLen = n;
    }
    // The answer of a verified finger can hold the credential, so the local copy is wiped.
    KvMemSafeClear(got, sizeof(got));
    return result;
}

uint32_t KvTokFpWaitStep(uint32_t device, tagBlkUiParam* record, void* answer, uint32_t* answerLen,
                         uint32_t* again) {
    *again = 0;
    // A bare mismatch status makes KvTokFpPoll return without touching this buffer or gotLen. The
    // zeros are then copied out as the answer, and their zero first byte tells VerifyFlow that
    // there is no verdict to read.
    uint8_t got[kPollAnswer] = {};
    uint32_t gotLen = sizeof(got);
    uint32_t state = 0;
    uint32_t rc = KvTokFpPoll(device, &state, got, &gotLen);
    // A successful poll can still carry a mismatch. The answer 01 00 02 becomes KV_FP_WRONG_FINGER
    // with 2 tries left, and 01 00 00 becomes 63C0, which ends the attempts.
    if (rc == 0 && gotLen > 0 && got[0] != 0) {
        rc = got[1] == 0 && got[2] == 0 ? KV_ERR_CARD_BASE | 0x63C0 : KV_FP_WRONG_FINGER;
    }
    const bool progress = (rc & 0xFFFFFF00) == (KV_ERR_CARD_BASE | 0x9000) && rc != kCardWaiting;
    // Progress must be handled before the switch: its state is NONE, which the default case would
    // turn into a cancel. A code of 90E3 hands 0xE3 to the hook and asks for another turn.
    if (progress) {
        *again = 1;
        if (KvTokenHooks.slots.uiCountdown != nullptr) {
            KvTokenHooks.slots.uiCountdown(device, rc & 0xFF, record);
        }
        return 0;
    }
    if (rc == KV_FP_WRONG_FINGER) {
        if (KvTokenHooks.slots.uiCountdown != nullptr) {
            KvTokenHooks.slots.uiCountdown(device, rc, record);
        }
        // The pause comes after the dialog is told of the mismatch and before the caller can close
        // it, so the message stays on screen for at least 300 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(kMismatchPauseMs));
        // The answer is handed back with the error too, because VerifyFlow reads the tries left
        // from it. Enrolment passes null pointers and gets only the code.
        if (answer != nullptr && answerLen != nullptr && gotLen <= *answerLen) {
            memcpy(answer, got, gotLen);
            *answerLen = gotLen;
        }
        return rc;
    }
    switch (state) {
        case KV_FP_STATE_WAITING:
            *again = 1;
            return 0;
        case KV_FP_STATE_TIMEOUT:
            return KV_ERR_TOK_DEVICE_TIMEOUT;
        case KV_FP_STATE_DONE:
            if (rc == 0 && answer != nullptr && answerLen != nullptr && gotLen <= *answerLen) {
                memcpy(answer, got, gotLen);
                *answerLen = gotLen;
            }
            return rc;
        default:
            return KV_ERR_TOK_CANCELLED;
    }
}

void KvTokFpCancelCb(uint32_t device) {
    // 6FF8 and 6FFA mean the device has ended the operation already.
    KvApduFpCancel(device);
}

uint32_t KvTokFpVerify(uint32_t device, uint32_t session, uint32_t type, uint32_t attempts,
                       uint8_t* credential, uint32_t* length) try {
    KvTokCtxGuard entry;
    KvEditionProfile* profile = nullptr;
    if (const uint32_t rc = OpenFlow(&entry, device, type, &profile); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    auto v = std::make_unique<BlkTokFpVerifyTag>();
    v->user = type == KV_PIN_USER_FP;
    // Zero attempts means one, so the finger is asked for at least once.
    v->attempts = attempts == 0 ? 1 : attempts;
    // The device is asked for a credential only if the caller can receive it and the profile lets
    // PIN proofs be cached.
    v->wantCredential = length != nullptr && profile->pinCacheMode != 0;
    uint32_t r = VerifyFlow(ctx, session, v.get());
    // The proof is noted before the credential is returned, so a buffer that is too small does not
    // undo a verification the token has accepted.
    KvTokNoteProof(ctx, session, KvTokPinRights(type), r);
    if (r == 0 && length != nullptr) {
        // With a 24-byte credential this needs at least 3 + 24 = 27 bytes. A shorter answer still
        // counts as a successful verification, with length 0.
        const bool released =
            v->wantCredential && v->answerLen > kCredentialAt + KV_FP_CREDENTIAL_LEN - 1;
        if (!released) {
            *length = 0;
        } else {
            // A buffer too short loses the credential: reported, with the size it needs.
            r = KvGetReturnData(v->answer + kCredentialAt, KV_FP_CREDENTIAL_LEN, credential,
                                length);
        }
    }
    KvMemSafeClear(v->answer, sizeof(v->answer));
    return r;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokFpRegister(uint32_t device, uint32_t session, uint32_t type, uint32_t index,
                         uint32_t enrolValue, const char* alias) try {
    KvTokCtxGuard entry;
    KvEditionProfile* profile = nullptr;
    if (const uint32_t rc = OpenFlow(&entry, device, type, &profile); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    BlkTokenAppRecTag* app = nullptr;
    uint32_t timeout = 0, flag = 0;
    uint32_t r = KvTokOpsApp(ctx, session, &app);
    if (r != 0 || (r = ProfilePair(device, kSubEnrol, &timeout, &flag)) != 0) {
        return r;
    }
    uint8_t payload[kPayload] = {};
    Put(payload, kPaySub, kSubEnrol);
    Put(payload, kPayFlag, flag);
    CKvFpDialog dialog;
    if ((r = dialog.Open(device, session, payload)) != 0) {
        return r;
    }
    BlkTokFpEnrolTag enrol = {};
    if (alias != nullptr) {
        // At most KV_FP_ALIAS_LEN bytes are taken, and a shorter alias is followed by the zeros
        // set above.
        memcpy(enrol.alias, alias, strnlen(alias, KV_FP_ALIAS_LEN));
    }
    enrol.value1 = static_cast<uint16_t>(profile->fpEnrolPairA[0]);
    enrol.value2 = static_cast<uint16_t>(timeout);
    enrol.withValue3 = enrolValue;
    enrol.value3 = profile->fpEnrolPairA[1];
    r = KvApduFpRegister(device, app->appId, type == KV_PIN_USER_FP ? 1 : 0, index, &enrol);
    if (Running(r, 0x90EA)) {
        Put(payload, kPayDeadline, Deadline(timeout));
        Put(payload, kPayTimeout, timeout);
        r = Wait(device, &dialog, payload, nullptr, nullptr);
    }
    if (r == 0 && type == KV_PIN_USER_FP) {
        // A new user finger makes the cached figures and list stale; dropping both forces the next
        // reader to load them again.
        app->state &= ~KV_TOK_APP_FP_FIGURES;
        KvTokFpListForget(ctx, app);
    }
    return r;
} catch (...) {
    return KvTokCaught();
}

// Proves a cached credential without the sensor. The credential is the HMAC key and the token's
// fresh challenge is the message, so a proof is good for one challenge only.
uint32_t KvTokFpCacheVerify(uint32_t device, uint32_t session, uint32_t type,
                            const uint8_t* credential, uint32_t length) try {
    if (credential == nullptr || length != KV_FP_CREDENTIAL_LEN ||
        (type != KV_PIN_USER_FP && type != KV_PIN_ADMIN_FP)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.AcquireApp(device, session); rc != 0) {
        return rc;
    }
    BlkTokenAppRecTag* app = entry.app();
    uint8_t challenge[16] = {};
    uint32_t rc = KvTokGenRand(device, challenge, sizeof(challenge));
    if (rc != 0) {
        return rc;
    }
    uint8_t mac[KV_HASH_MAX_DIGEST] = {};
    uint32_t macLen = sizeof(mac);
    rc = KvHmac(static_cast<int32_t>(KV_HASH_SHA256), credential, static_cast<int32_t>(length),
                challenge, sizeof(challenge), mac, &macLen);
    if (rc != 0) {
        return rc;
    }
    if (macLen < 16) {
        return KV_ERR_NO_HOOK;
    }
    uint8_t proof[KV_FP_CREDENTIAL_LEN];
    // The proof is the first 8 bytes of the credential followed by the first 16 bytes of the MAC,
    // 24 in all, so most of the credential itself is never sent.
    memcpy(proof, credential, 8);
    memcpy(proof + 8, mac, 16);
    rc = KvApduFpCacheVerify(device, app->appId, type == KV_PIN_USER_FP ? 1 : 0, KV_HASH_SHA256,
                             proof, sizeof(proof));
    KvMemSafeClear(proof, sizeof(proof));
    KvMemSafeClear(mac, sizeof(mac));
    KvTokNoteProof(entry.ctx(), session, KvTokPinRights(type), rc);
    // A refused user credential is dropped from the cache so that it is not tried again; the
    // refusal is still what the caller gets.
    if (rc == KV_ERR_TOK_FP_CACHE_REFUSED && type == KV_PIN_USER_FP) {
        KvTokCachePinClr(device, session, KV_TOK_ITEM_USER_FP);
    }
    return rc;
} catch (...) {
    return KvTokCaught();
}
