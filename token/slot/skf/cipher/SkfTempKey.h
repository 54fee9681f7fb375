#pragma once
// A plain session key loaded into the token for the length of one SKF call, and one complete
// cipher operation with it. The key object is destroyed when the scope ends, on every path.

#include <cstdint>

#include "slot/keys/SlotSKeyRecords.h"

class SkfTempKey {
public:
    SkfTempKey() = default;
    SkfTempKey(const SkfTempKey&) = delete;
    SkfTempKey& operator=(const SkfTempKey&) = delete;
    ~SkfTempKey();

    // Loads the key at device level (handle: a bare slot id) or under an application's handle.
    uint32_t Import(uint32_t handle, uint32_t symmAlg, uint32_t mode, const uint8_t* key,
                    uint32_t length);
    // Init, Update and Final: *outLength is the capacity on entry and the total on return.
    uint32_t Run(const SlotCipherParams& params, const uint8_t* input, uint32_t length,
                 uint8_t* output, uint32_t* outLength);

private:
    uint64_t key_ = 0;
};

// Update of a started operation with a run of data: *outLength is the capacity on entry and the
// output's length on return. A long run goes to the token in pieces, each under a device hold
// of its own, so that other processes reach the token between them; that is done only when every
// piece's output is sure to fit, that is when the capacity is at least the run's length and
// `carried` (the most the operation can hold back from earlier updates: 0 right after its start,
// else a block), so that a short buffer is still reported before anything is sent.
constexpr uint32_t KV_SKF_MAX_BLOCK = 16;
uint32_t SkfSKeyFeed(uint64_t key, const uint8_t* input, uint32_t length, uint8_t* output,
                     uint32_t* outLength, uint32_t carried);

// Update then Final of a started operation into one output: *outLength is the capacity on entry
// and the total on return.
uint32_t SkfSKeyWhole(uint64_t key, const uint8_t* input, uint32_t length, uint8_t* output,
                      uint32_t* outLength);

// Cipher parameters without IV.
SlotCipherParams SkfCipherParams(uint32_t symmAlg, uint32_t encrypt, uint32_t mode,
                                 uint32_t padding);
