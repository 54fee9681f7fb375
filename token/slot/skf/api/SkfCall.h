#pragma once
// One SKF call: counted as in progress while it lives (SkfInit.h), its hold on the handle mutex
// (taken by the first handle lookup), its exit through SkfReturn under the call's own name, the
// release of the mutex when the call leaves in any other way, and one bound on its waits for the
// token (the device lock and the claim, however many times it takes the token). Also the small
// helpers every SKF operation shares.

#include <cstdint>

#include "platform/base/KvNoThrow.h"
#include "slot/KvSlotTokenInfo.h"
#include "slot/library/SlotDevice.h"
#include "slot/skf/SkfHandles.h"
#include "slot/skf/SkfInit.h"
#include "slot/skf/SkfResult.h"

class SkfCall {
public:
    explicit SkfCall(const char* name) : name_(name) { SkfCallEnter(); }
    SkfCall(const SkfCall&) = delete;
    SkfCall& operator=(const SkfCall&) = delete;
    ~SkfCall() {
        SkfHandleUnlock(&state_);
        SkfCallLeave();
    }

    ULONG Return(uint32_t code) { return SkfReturn(name_, code, &state_); }
    ULONG Return(KvSlotRc rc) { return SkfReturn(name_, rc, &state_); }
    SkfLockState* State() { return &state_; }

    uint32_t Dev(const void* h, SkfDevRecord** out) { return SkfGetDev(Id(h), out, &state_); }
    uint32_t App(const void* h, SkfAppRecord** out) { return SkfGetApp(Id(h), out, &state_); }
    uint32_t Container(const void* h, SkfContainerRecord** out) {
        return SkfGetContainer(Id(h), out, &state_);
    }
    uint32_t Hash(const void* h, SkfHashRecord** out) { return SkfGetHash(Id(h), out, &state_); }
    uint32_t Key(const void* h, SkfKeyRecord** out) { return SkfGetKey(Id(h), out, &state_); }
    uint32_t Mac(const void* h, SkfMacRecord** out) { return SkfGetMac(Id(h), out, &state_); }
    uint32_t Agreement(const void* h, SkfAgreementRecord** out) {
        return SkfGetAgreement(Id(h), out, &state_);
    }

private:
    static SkfHandle Id(const void* h) { return reinterpret_cast<SkfHandle>(h); }

    SlotCallWaits waits_;
    const char* name_;
    SkfLockState state_ = 0;
};

// Leaves the call with the code (the face's own or a slot result) when it is not 0.
#define SKF_CHECK(call, expr)             \
    do {                                  \
        const auto skfRc_ = (expr);       \
        if (skfRc_ != 0) {                \
            return (call).Return(skfRc_); \
        }                                 \
    } while (0)

inline void* SkfHandleOut(SkfHandle h) {
    return reinterpret_cast<void*>(h);
}

// The token information record of a slot.
uint32_t SkfTokenInfo(uint32_t slot, BlkTokenInfoTag* info);
// The token type the record's last word gives (1 or 2: the two token generations).
uint32_t SkfTokenType(uint32_t slot, uint32_t* type);
// The login check before a private-key or container operation (KvSkfHooks slot 3): reasons
// 1 key generation, 2 key use, 3 signing, 5 container deletion, 6 creation, 8 key import.
uint32_t SkfVerifyCachedPin(uint32_t slot, uint32_t slotApp, uint32_t reason);

// The result of an exception caught at an export: every export's body is a function-try-block
// ending with `catch (...) { return SkfCaught(); }`, so no C++ exception leaves the library. Only
// valid inside a catch block.
inline ULONG SkfCaught() noexcept {
    return KvCaughtResult<ULONG>(SAR_FAIL, SAR_FAIL);
}
