#include "FakeSlotClient.h"

#include <unistd.h>

#include "KvSlotServices.h"

FakeSlotClient& Fake() {
    static FakeSlotClient fake;
    return fake;
}

uint32_t SlotClientInit() {
    ++Fake().initCalls;
    ++Fake().references;
    return 0;
}

uint32_t SlotClientFinal() {
    --Fake().references;
    if (Fake().finalFd >= 0) {
        const char byte = 'F';
        (void)!write(Fake().finalFd, &byte, 1);
    }
    return 0;
}

uint32_t SlotCall_RegDevEventCallback(uint32_t index, uint32_t reg, SlotDevEventFn callback) {
    if (index != 5) {
        return 0xE0603004;
    }
    const uint32_t rc = Fake().registerResult.load();
    if (rc == 0) {
        Fake().callback = reg != 0 ? callback : nullptr;
    }
    return rc;
}

uint32_t SlotCall_HashRelease(uint32_t) {
    ++Fake().hashesReleased;
    return 0;
}

uint32_t SlotCall_SKeyDestroy(SlotSKeyHandle) {
    const uint32_t rc = Fake().destroyResult.load();
    if (rc == 0) {
        ++Fake().keysDestroyed;
    }
    return rc;
}

// The base layer's edition code asks the slot layer for token information; no test here
// reaches it.
uint32_t SlotGetTokenInfo(uint32_t, BlkTokenInfoTag*) {
    return 0xE0603001;
}
