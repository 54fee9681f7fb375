// PIN verification through the user: the edition's policy may make it unnecessary or let a
// cached PIN do; otherwise the edition's UI hook asks and verifies, and a wrong PIN brings up a
// prompt whose first choice asks again. Fingerprint types fall back to PINs on tokens without a
// sensor or without enrolled fingers, and on the user's choice.

#include "base/KvHooks.h"
#include "slot/KvSlotTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/devparam/SlotDevWork.h"
#include "slot/dialogs/SlotDialogs.h"
#include "slot/pin/SlotPin.h"
#include "uiclient/UiRequests.h"

using namespace slotdev;

namespace {

constexpr uint32_t kFingerprintDevice = 5;
constexpr uint32_t kPolicyNone = 0;
constexpr uint32_t kPolicyCached = 1;
constexpr uint32_t kPolicyAsk = 2;
constexpr uint32_t kThirdSwitchToPin = 2;
constexpr uint32_t kFingerTriesTag = 0xB0000;

bool IsFinger(uint32_t type) {
    return type == KV_SLOT_PIN_USER_FP || type == KV_SLOT_PIN_ADMIN_FP;
}

uint32_t PinOfFinger(uint32_t type) {
    return type == KV_SLOT_PIN_USER_FP    ? KV_SLOT_PIN_USER
           : type == KV_SLOT_PIN_ADMIN_FP ? KV_SLOT_PIN_ADMIN
                                          : type;
}

bool IsUser(uint32_t type) {
    return type == KV_SLOT_PIN_USER || type == KV_SLOT_PIN_USER_FP;
}

struct Verification {
    uint32_t handle;
    uint32_t type;
    const SlotUiVerifyOptions& options;
    const KvEditionProfile& profile;
    bool finger = false;

    uint32_t Slot() const { return SlotOf(handle); }

    // The PIN type that is asked: fingerprint types only on a sensor with enrolled fingers.
    uint32_t ChooseType(const BlkTokenInfoTag& info) {
        if (!IsFinger(type)) {
            return 0;
        }
        if (info.devValue != kFingerprintDevice) {
            type = PinOfFinger(type);
            return 0;
        }
        uint32_t enrolled = 0;
        const uint32_t rc = SlotFpEnum(handle, type, nullptr, &enrolled);
        if (rc != 0) {
            return rc;
        }
        finger = enrolled != 0;
        if (!finger) {
            type = PinOfFinger(type);
        }
        return 0;
    }

    // The edition's policy: 0 when no dialog is needed, KV_ERR_SLOT_NO_CACHED_PIN to go on asking.
    uint32_t ApplyPolicy(bool* done) const {
        *done = false;
        if (!IsUser(type) || (options.mode != 0 && options.mode != 2)) {
            return 0;
        }
        const auto policyHook = KvSlotHooks.slots.getOpPolicy;
        if (policyHook == nullptr) {
            return KV_ERR_NO_HOOK;
        }
        uint32_t policy = kPolicyAsk;
        uint32_t flag = 0;
        (void)policyHook(Slot(), options.operation, &policy, &flag, nullptr);
        if (policy == kPolicyNone) {
            *done = true;
            return 0;
        }
        if (policy == kPolicyCached) {
            const uint32_t rc = SlotCachePinVerifyEx(handle, finger ? 1 : 0);
            *done = rc != KV_ERR_SLOT_NO_CACHED_PIN;
            return *done ? rc : 0;
        }
        return 0;
    }

    // After a wrong PIN: shows the prompt; true with *rc untouched to ask again.
    bool PromptAgain(uint32_t wrong, uint32_t triesBefore, uint32_t* rc) {
        SlotWrongPinPrompt prompt{};
        prompt.size = sizeof prompt;
        prompt.uiWord = profile.uiAsync;
        prompt.slot = Slot();
        prompt.result = wrong;
        if (IsFinger(type)) {
            const uint32_t left = wrong & 0xF;
            const uint32_t used = triesBefore > left ? triesBefore - left : 0;
            prompt.extra =
                kFingerTriesTag | (used < profile.uiVerifyRepeat ? used : profile.uiVerifyRepeat);
        }
        const uint32_t answer = SlotUiPrompt(KV_SLOT_PROMPT_WRONG_PIN, 0, &prompt, sizeof prompt);
        if (answer == UI_ANSWER_YES) {
            return true;
        }
        if (answer == UI_ANSWER_NO && IsFinger(type)) {
            uint32_t policy = kPolicyAsk;
            uint32_t flag = 0;
            uint32_t third = 0;
            const auto policyHook = KvSlotHooks.slots.getOpPolicy;
            if (policyHook != nullptr) {
                (void)policyHook(Slot(), options.operation, &policy, &flag, &third);
            }
            if (third == kThirdSwitchToPin) {
                type = PinOfFinger(type);
                return true;
            }
        }
        if (answer == UI_ANSWER_NO || answer == UI_ANSWER_THIRD) {
            *rc = KV_ERR_TOK_CANCELLED;
        } else if (answer != UI_ANSWER_STOP) {
            *rc = answer;
        }
        // A prompt left without a choice ends with the wrong-PIN result itself.
        return false;
    }

    uint32_t AskLoop() {
        const auto verifyHook = KvSlotHooks.slots.uiVerifyPin;
        for (;;) {
            uint32_t left = 0;
            uint32_t rc = SlotGetPinInfo(handle, type, nullptr, &left, nullptr);
            if (rc != 0) {
                return rc;
            }
            if (left == 0) {
                return KV_ERR_PIN_WRONG_BASE;  // no tries left: blocked
            }
            if (verifyHook == nullptr) {
                return KV_ERR_NO_HOOK;
            }
            rc = verifyHook(handle, type, options.mode);
            if (rc == KV_ERR_PIN_WRONG_BASE || !IsWrongPin(rc)) {  // blocked, or no wrong PIN
                return rc;
            }
            if (!PromptAgain(rc, left, &rc)) {
                return rc;
            }
        }
    }
};

}  // namespace

uint32_t SlotUiVerifyPin(uint32_t handle, uint32_t type, const SlotUiVerifyOptions* options) {
    if (options == nullptr ||
        (type != KV_SLOT_PIN_USER && type != KV_SLOT_PIN_ADMIN && !IsFinger(type))) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    if (KvProfileHooks.slots.getEditionProfile == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvProfileHooks.slots.getEditionProfile(&profile);
    if (rc != 0) {
        return rc;
    }
    BlkTokenInfoTag info{};
    info.size = KV_TOKEN_INFO_SIZE;
    info.version = KV_TOKEN_INFO_VERSION;
    if ((rc = SlotGetTokenInfo(SlotOf(handle), &info)) != 0) {
        return rc;
    }
    Verification verification{handle, type, *options, *profile};
    if ((rc = verification.ChooseType(info)) != 0) {
        return rc;
    }
    bool done = false;
    rc = verification.ApplyPolicy(&done);
    if (rc != 0 || done) {
        return rc;
    }
    return verification.AskLoop();
}
