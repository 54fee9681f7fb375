/*
 * Puts a C interface over the Hash_DRBG core: the functions refuse bad pointers and short entropy
 * with a code, pair pointers with their lengths, and leave the hashing to gm::drbg. A state is
 * made by new, instantiated, then used for requests with reseeds between them, and at last freed.
 * Requests move its V and counter on, so the order of calls on one state decides the bytes they
 * give. Request length and reseed interval are checked in the core.
 */
#include "gm/drbg/gm_sm3_hash_drbg.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <new>

#include "gm/base/file_operation.h"
#include "gm/base/gm_codes.h"
#include "gm/drbg/gm_sm3_hash_drbg_state.h"

using namespace gm;

namespace gm {

// Splits the length into requests of at most kMaxRequest: 150,000 bytes become 65,536, 65,536 and
// 18,928. Each piece is a full request, so it moves V on and adds 1 to the reseed counter.
uint32_t GenerateArbitraryBytes(PTX_SM3_HASH_DRBG& drbg, uint8_t* out, uint64_t length) {
    uint64_t done = 0;
    // The test comes last so that length 0 still makes one request, which the core refuses; tested
    // first, it would count as success.
    do {
        const size_t piece =
            static_cast<size_t>(std::min<uint64_t>(drbg::kMaxRequest, length - done));
        const uint32_t rc = drbg::Generate(drbg.sm3, drbg.state, {}, out + done, piece);
        if (rc != kOk) {
            // The failing request leaves no output of its own; the pieces finished before it are
            // wiped so that no partial result stays with the caller.
            OPENSSL_cleanse(out, static_cast<size_t>(done));
            return rc;
        }
        done += piece;
    } while (done < length);
    return kOk;
}

void Wipe(PTX_SM3_HASH_DRBG& drbg) {
    drbg::Uninstantiate(drbg.state);
    drbg.sm3.Reset();
}

}  // namespace gm

namespace {

// Null pointers are tested first, then length 0, which has its own code, then the minimum: 255
// bytes give kErrEntropyTooShort, 256 pass.
uint32_t CheckEntropy(const PTX_SM3_HASH_DRBG* state, const uint8_t* entropy, uint32_t length) {
    if (state == nullptr || entropy == nullptr) {
        return kErrNullArgument;
    }
    if (length == 0) {
        return kErrInvalidParameter;
    }
    return length < PTX_DRBG_MIN_ENTROPY ? kErrEntropyTooShort : kOk;
}

// A null pointer with length 0 stands for an empty input; the digester skips empty pieces, so such
// a pointer is not read.
bool NullWithLength(const void* p, uint32_t length) {
    return p == nullptr && length != 0;
}

}  // namespace

DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_new(PTX_SM3_HASH_DRBG** state) {
    if (state == nullptr) {
        return kErrNullArgument;
    }
    // Owned here until the checks pass, so an early return frees the object and leaves *state as
    // the caller had it.
    std::unique_ptr<PtxSm3HashDrbg> made(new (std::nothrow) PtxSm3HashDrbg);
    if (made == nullptr || !made->sm3.ok()) {
        return kErrNoMemory;
    }
    *state = made.release();
    return kOk;
}

DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_free(PTX_SM3_HASH_DRBG* state) {
    if (state == nullptr) {
        return kErrNullArgument;
    }
    // The state has no destructor that clears V and C, so they must be wiped before the memory is
    // given back.
    Wipe(*state);
    delete state;
    return kOk;
}

DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_instantiate(PTX_SM3_HASH_DRBG* state, const uint8_t* entropy,
                                                   uint32_t entropyLen, const uint8_t* nonce,
                                                   uint32_t nonceLen,
                                                   const uint8_t* personalisation,
                                                   uint32_t personalisationLen) {
    // Arguments refused here leave a running state as it was, while a digest failure inside the
    // core uninstantiates it.
    uint32_t rc = CheckEntropy(state, entropy, entropyLen);
    if (rc == kOk &&
        (NullWithLength(nonce, nonceLen) || NullWithLength(personalisation, personalisationLen))) {
        rc = kErrNullArgument;
    }
    if (rc != kOk) {
        return rc;
    }
    return drbg::Instantiate(state->sm3, state->state, {entropy, entropyLen}, {nonce, nonceLen},
                             {personalisation, personalisationLen});
}

DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_reseed(PTX_SM3_HASH_DRBG* state, const uint8_t* entropy,
                                              uint32_t entropyLen, const uint8_t* additional,
                                              uint32_t additionalLen) {
    uint32_t rc = CheckEntropy(state, entropy, entropyLen);
    if (rc == kOk && NullWithLength(additional, additionalLen)) {
        rc = kErrNullArgument;
    }
    if (rc != kOk) {
        return rc;
    }
    return drbg::Reseed(state->sm3, state->state, {entropy, entropyLen},
                        {additional, additionalLen});
}

DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_generate(PTX_SM3_HASH_DRBG* state, const uint8_t* additional,
                                                uint32_t additionalLen, uint32_t length,
                                                uint8_t* out) {
    // A null output with length 0 passes this test; the core then refuses the empty request.
    if (state == nullptr || NullWithLength(additional, additionalLen) ||
        NullWithLength(out, length)) {
        return kErrNullArgument;
    }
    return drbg::Generate(state->sm3, state->state, {additional, additionalLen}, out, length);
}

DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_generate_arbitrary_bytes(PTX_SM3_HASH_DRBG* state,
                                                                uint32_t length, uint8_t* out) {
    if (state == nullptr || NullWithLength(out, length)) {
        return kErrNullArgument;
    }
    return GenerateArbitraryBytes(*state, out, length);
}

DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_generate_file_of_arbitrary_bytes(PTX_SM3_HASH_DRBG* state,
                                                                        uint32_t length,
                                                                        const char* path) {
    if (state == nullptr || path == nullptr) {
        return kErrNullArgument;
    }
    SecureBytes bytes;
    // The resize can throw, and running out of memory has to reach a C caller as a code.
    try {
        bytes.resize(length);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    const uint32_t rc = GenerateArbitraryBytes(*state, bytes.data(), length);
    return rc != kOk ? rc : WriteWholeFile(path, bytes.data(), bytes.size(), 0600);
}

DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_uninstantiate(PTX_SM3_HASH_DRBG* state) {
    if (state == nullptr) {
        return kErrNullArgument;
    }
    // The object itself stays allocated and can be instantiated again.
    Wipe(*state);
    return kOk;
}

DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_get_reseed_counter(PTX_SM3_HASH_DRBG* state,
                                                          uint64_t* counter) {
    if (state == nullptr || counter == nullptr) {
        return kErrNullArgument;
    }
    *counter = state->state.reseed_counter;
    return kOk;
}

DRAV_EXPORT uint32_t PTX_sm3_hash_drbg_set_reseed_counter(PTX_SM3_HASH_DRBG* state,
                                                          uint32_t counter) {
    if (state == nullptr) {
        return kErrNullArgument;
    }
    // The counter is also added into V at the end of a request, so setting it changes the output
    // from the second request on, not only when a reseed falls due.
    state->state.reseed_counter = counter;
    return kOk;
}

DRAV_EXPORT uint32_t ComputeSm3HashDerivationFunction(const uint8_t* input, uint32_t inputLen,
                                                      uint32_t outLen, uint8_t* out) {
    if (input == nullptr || out == nullptr) {
        return kErrNullArgument;
    }
    if (inputLen == 0) {
        return kErrDataLength;
    }
    Digester sm3("SM3");
    return drbg::HashDf(sm3, {{input, inputLen}}, out, outLen);
}

DRAV_EXPORT uint32_t IterationSm3HashGen(PTX_SM3_HASH_DRBG* state, uint32_t length, uint8_t* out) {
    if (state == nullptr || out == nullptr) {
        return kErrNullArgument;
    }
    // HashGen counts on a copy of V, so two calls in a row give the same bytes.
    return drbg::HashGen(state->sm3, state->state.V, out, length);
}

DRAV_EXPORT uint32_t PTX_cleanse_memory(void* buffer, uint64_t length) {
    if (buffer == nullptr) {
        return length == 0 ? kOk : kErrNullArgument;
    }
    OPENSSL_cleanse(buffer, static_cast<size_t>(length));
    return kOk;
}
