#include "FakeSlotClient.h"

#include <unistd.h>

#include <cstring>

#include "KvSlotTokenInfo.h"
#include "SlotKeys.h"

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

uint32_t SlotCall_SKeyOperationUpdate(uint64_t, const uint8_t* input, uint32_t inputLength,
                                      uint8_t* output, uint32_t* outputLength) {
    Fake().updateLengths.push_back(inputLength);
    if (output == nullptr || *outputLength < inputLength) {
        *outputLength = inputLength;
        return output == nullptr ? 0 : 0xE0600005;
    }
    std::memcpy(output, input, inputLength);
    *outputLength = inputLength;
    return 0;
}

// What else the SKF layer's session-key runs call; no test here reaches them.
uint32_t SlotCall_SKeyImport(uint32_t, const SlotSKeyImportRecord*, const uint8_t*, uint32_t,
                             uint64_t*) {
    return 0xE0603001;
}
uint32_t SlotCall_SKeyOperationInit(uint64_t, const SlotCipherParams*) {
    return 0xE0603001;
}
uint32_t SlotCall_SKeyOperationFinal(uint64_t, uint8_t*, uint32_t*) {
    return 0xE0603001;
}

// The base layer's edition code asks the slot layer for token information; no test here
// reaches it.
uint32_t SlotGetTokenInfo(uint32_t, BlkTokenInfoTag*) {
    return 0xE0603001;
}
