/*
 * Replaces the slot client with fakes that need no token, so that the layer above can be tested
 * alone. Callers reach the fakes through the function table, which is built once, while
 * initialisation and finalisation are plain functions. All of them share the one object returned
 * by Fake(): a test sets the results or exceptions it wants there, and reads back the counts,
 * lengths and callback that the calls left.
 */
#include "FakeSlotClient.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "slot/KvSlotTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/keys/SlotKeys.h"

FakeSlotClient& Fake() {
    static FakeSlotClient fake;
    return fake;
}

uint32_t SlotClientInit() {
    ++Fake().initCalls;
    ++Fake().references;
    return 0;
}

// A descriptor of zero or more gets one byte per call, so a finalisation can be noticed through a
// pipe, even from another process.
uint32_t SlotClientFinal() {
    --Fake().references;
    if (Fake().finalFd >= 0) {
        const char byte = 'F';
        (void)!write(Fake().finalFd, &byte, 1);
    }
    return 0;
}

namespace {

// Only index 5 is accepted. A failing result leaves the registered callback as it was; reg 0
// clears it.
uint32_t FakeRegDevEventCallback(uint32_t index, uint32_t reg, SlotDevEventFn callback) {
    if (index != 5) {
        return 0xE0603004;
    }
    const uint32_t rc = Fake().registerResult.load();
    if (rc == 0) {
        Fake().callback = reg != 0 ? callback : nullptr;
    }
    return rc;
}

uint32_t FakeHashRelease(uint32_t) {
    ++Fake().hashesReleased;
    return 0;
}

uint32_t FakeSKeyDestroy(SlotSKeyHandle) {
    // Read once, so the count and the returned code agree even if a test changes the setting
    // meanwhile.
    const uint32_t rc = Fake().destroyResult.load();
    if (rc == 0) {
        ++Fake().keysDestroyed;
    }
    return rc;
}

uint32_t FakeSKeyOperationUpdate(uint64_t, const uint8_t* input, uint32_t inputLength,
                                 uint8_t* output, uint32_t* outputLength) {
    // Recorded before any check, so length queries and refused calls appear in the list too.
    Fake().updateLengths.push_back(inputLength);
    if (output == nullptr || *outputLength < inputLength) {
        *outputLength = inputLength;
        // With 16 bytes of input, a null output or room for 8 both report 16, but only the latter
        // is an error.
        return output == nullptr ? 0 : 0xE0600005;
    }
    std::memcpy(output, input, inputLength);
    *outputLength = inputLength;
    return 0;
}

uint32_t FakeGenRand(uint32_t, uint8_t* out, uint32_t length) {
    switch (Fake().randomThrows.load()) {
        case FakeThrow::kNoMemory:
            throw std::bad_alloc();
        case FakeThrow::kRuntimeError:
            throw std::runtime_error("fake");
        case FakeThrow::kNonStandard:
            // An int is no std::exception, so only a catch-all handler stops it.
            throw 7;
        case FakeThrow::kNothing:
            break;
    }
    std::memset(out, 0x5A, length);
    return 0;
}
static_assert(std::is_same_v<decltype(FakeGenRand), decltype(SlotGenRand)>, "fake GenRand");

// What else the SKF layer's session-key runs call; no test here reaches them.
uint32_t FakeSKeyImport(uint32_t, const SlotSKeyImportRecord*, const uint8_t*, uint32_t,
                        uint64_t*) {
    return 0xE0603001;
}
uint32_t FakeSKeyOperationInit(uint64_t, const SlotCipherParams*) {
    return 0xE0603001;
}
uint32_t FakeSKeyOperationFinal(uint64_t, uint8_t*, uint32_t*) {
    return 0xE0603001;
}

}  // namespace

// The stubs read the client's table: this one holds the fakes above, each of the type of the
// slot function it stands in for.
#define FAKE_ENTRY(name)                                                                      \
    static_assert(std::is_same_v<decltype(Fake##name), decltype(Slot##name)>, "fake " #name); \
    SlotSetEntry<SlotFnId::name, Fake##name>(fakes)
const SlotFunctionList& SlotClientTable() {
    static const SlotFunctionList table = [] {
        // Entries not filled in below stay null.
        SlotFunctionList fakes{};
        fakes.size = KV_SLOT_FN_LIST_SIZE;
        fakes.version = KV_SLOT_FN_LIST_VERSION;
        FAKE_ENTRY(RegDevEventCallback);
        FAKE_ENTRY(HashRelease);
        FAKE_ENTRY(SKeyDestroy);
        FAKE_ENTRY(SKeyOperationUpdate);
        FAKE_ENTRY(SKeyImport);
        FAKE_ENTRY(SKeyOperationInit);
        FAKE_ENTRY(SKeyOperationFinal);
        // Ids count from one, the array from zero. The cast discards the signature, hence the
        // separate type check after FakeGenRand.
        fakes.entries[static_cast<uint32_t>(SlotFnId::GenRand) - 1] =
            reinterpret_cast<SlotFn>(&FakeGenRand);
        return fakes;
    }();
    return table;
}
#undef FAKE_ENTRY

// The base layer's edition code asks the slot layer for token information; no test here
// reaches it.
uint32_t SlotGetTokenInfo(uint32_t, BlkTokenInfoTag*) {
    return 0xE0603001;
}
