/*
 * Turns entropy into the secret values V and C, and V into output. Instantiate and Reseed derive
 * both values with HashDf and store them through Commit; Generate hashes V, V + 1 and so on with
 * HashGen, then moves V on so that the next request starts elsewhere. The work is done on a
 * Scratch copy, and the state takes the new values only once the hashing has succeeded. Generate
 * refuses to run until Commit has marked the state instantiated.
 */
#include "gm/drbg/hash_drbg.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "gm/base/gm_codes.h"

namespace gm::drbg {
namespace {

constexpr size_t kMaxDigest = EVP_MAX_MD_SIZE;

// V = (V + x) mod 2^440, x big-endian and at most kSeedLen bytes long.
void AddInto(uint8_t (&V)[kSeedLen], const uint8_t* x, size_t xLen) {
    // Adds from the last byte backwards, taking a shorter x as padded with zeros on the left. V
    // ending in 00 FF plus x = 01 gives 0x100: 00 is stored and the carry makes the next byte 01.
    // A carry out of V[0] is dropped, which is the mod 2^440.
    unsigned carry = 0;
    for (size_t i = 0; i < kSeedLen; ++i) {
        const size_t v = kSeedLen - 1 - i;
        unsigned sum = V[v] + carry;
        if (i < xLen) {
            sum += x[xLen - 1 - i];
        }
        V[v] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
}

// Goes on to the next higher byte only while a byte wraps to 0: 01 FF becomes 02 00, and all FF
// becomes all 0.
void Increment(uint8_t (&V)[kSeedLen]) {
    for (size_t i = kSeedLen; i-- > 0;) {
        if (++V[i] != 0) {
            break;
        }
    }
}

// Working copies of V and C and a digest, wiped whichever way a function returns.
struct Scratch {
    uint8_t V[kSeedLen] = {};
    uint8_t C[kSeedLen] = {};
    uint8_t digest[kMaxDigest] = {};
    ~Scratch() {
        OPENSSL_cleanse(V, sizeof V);
        OPENSSL_cleanse(C, sizeof C);
        OPENSSL_cleanse(digest, sizeof digest);
    }
};

// V and C from the seed material, into scratch; the state is changed by the caller only.
uint32_t DeriveVC(Digester& hash, std::initializer_list<ByteSpan> seedMaterial, Scratch& scratch) {
    const uint32_t rc = HashDf(hash, seedMaterial, scratch.V, kSeedLen);
    if (rc != kOk) {
        return rc;
    }
    // C is derived from V behind a 0x00 byte. Reseed, additional input and the final step of
    // Generate use 0x01, 0x02 and 0x03, which keeps the hashes over V apart.
    static const uint8_t kZero = 0x00;
    return HashDf(hash, {{&kZero, 1}, {scratch.V, kSeedLen}}, scratch.C, kSeedLen);
}

// Shared end of Instantiate and Reseed: a failed derivation destroys the old state too, so a
// failed reseed needs a new instantiation.
uint32_t Commit(State& state, const Scratch& scratch, uint32_t rc) {
    if (rc != kOk) {
        Uninstantiate(state);
        return rc;
    }
    memcpy(state.V, scratch.V, kSeedLen);
    memcpy(state.C, scratch.C, kSeedLen);
    state.reseed_counter = 1;
    state.instantiated = true;
    return kOk;
}

}  // namespace

// Joins digests of (block number, output bits, input) and cuts the last one. The input is read
// again for each block, so out must not overlap it.
uint32_t HashDf(Digester& hash, std::initializer_list<ByteSpan> input, uint8_t* out,
                size_t outLen) {
    if (outLen == 0 || outLen > kMaxHashDfBytes) {
        return kErrDataLength;
    }
    const uint32_t bits = static_cast<uint32_t>(outLen * 8);
    // For 55 bytes, 440 bits or 0x1B8, the header is 01 00 00 01 B8, and the second block starts
    // with 02. With a 32-byte digest the longest output takes 255 blocks, so the one-byte number
    // does not repeat.
    uint8_t header[5] = {1, static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                         static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    Scratch scratch;
    for (size_t done = 0; done < outLen; ++header[0]) {
        bool ok = hash.Begin() && hash.Update({header, sizeof header});
        for (const ByteSpan& piece : input) {
            ok = ok && hash.Update(piece);
        }
        if (!ok || !hash.Final(scratch.digest)) {
            OPENSSL_cleanse(out, outLen);
            return kErrNoMemory;
        }
        const size_t take = std::min(hash.size(), outLen - done);
        memcpy(out + done, scratch.digest, take);
        done += take;
    }
    return kOk;
}

uint32_t Instantiate(Digester& hash, State& state, ByteSpan entropy, ByteSpan nonce,
                     ByteSpan personalisation) {
    Scratch scratch;
    // Commit gets scratch by reference, so it sees what DeriveVC put there.
    return Commit(state, scratch, DeriveVC(hash, {entropy, nonce, personalisation}, scratch));
}

uint32_t Reseed(Digester& hash, State& state, ByteSpan entropy, ByteSpan additional) {
    static const uint8_t kOne = 0x01;
    Scratch scratch;
    const uint32_t rc =
        DeriveVC(hash, {{&kOne, 1}, {state.V, kSeedLen}, entropy, additional}, scratch);
    return Commit(state, scratch, rc);
}

uint32_t HashGen(Digester& hash, const uint8_t (&V)[kSeedLen], uint8_t* out, size_t length) {
    if (length == 0 || length > kMaxRequest) {
        return kErrDataLength;
    }
    Scratch scratch;
    memcpy(scratch.V, V, kSeedLen);
    // Blocks are the digests of V, V + 1, V + 2 and so on. With a 32-byte digest, 70 bytes take
    // two whole blocks and 6 bytes of a third.
    for (size_t done = 0;;) {
        const size_t take = std::min(hash.size(), length - done);
        // Whole blocks go straight to the output; only the last, cut one passes through scratch.
        uint8_t* block = take == hash.size() ? out + done : scratch.digest;
        if (!hash.Digest({{scratch.V, kSeedLen}}, block)) {
            OPENSSL_cleanse(out, length);
            return kErrHashGeneration;
        }
        if (block != out + done) {
            memcpy(out + done, block, take);
        }
        done += take;
        if (done == length) {
            return kOk;
        }
        Increment(scratch.V);
    }
}

uint32_t Generate(Digester& hash, State& state, ByteSpan additional, uint8_t* out, size_t length) {
    // These four refusals leave the state unchanged; their order decides the code when several
    // apply.
    if (state.reseed_counter > kReseedInterval) {
        return kErrReseedRequired;
    }
    if (length > kMaxRequest) {
        return kErrRequestTooLong;
    }
    if (length == 0) {
        return kErrHashGeneration;
    }
    if (!state.instantiated) {
        return kErrGeneration;
    }
    static const uint8_t kTwo = 0x02;
    static const uint8_t kThree = 0x03;
    Scratch scratch;
    memcpy(scratch.V, state.V, kSeedLen);
    if (additional.size != 0) {
        if (!hash.Digest({{&kTwo, 1}, {scratch.V, kSeedLen}, additional}, scratch.digest)) {
            Uninstantiate(state);
            return kErrGeneration;
        }
        // The additional input alters V before output is made, so it affects this request and the
        // later ones.
        AddInto(scratch.V, scratch.digest, hash.size());
    }
    if (HashGen(hash, scratch.V, out, length) != kOk) {
        Uninstantiate(state);
        return kErrHashGeneration;
    }
    // Must hash V as it was used for the output, before the additions below: the new V is V +
    // digest + C + counter, with the counter's value from before its increment.
    if (!hash.Digest({{&kThree, 1}, {scratch.V, kSeedLen}}, scratch.digest)) {
        // HashGen has already filled the output, so it is wiped along with the state.
        OPENSSL_cleanse(out, length);
        Uninstantiate(state);
        return kErrGeneration;
    }
    AddInto(scratch.V, scratch.digest, hash.size());
    AddInto(scratch.V, state.C, kSeedLen);
    uint8_t counter[8];
    for (int i = 0; i < 8; ++i) {
        counter[i] = static_cast<uint8_t>(state.reseed_counter >> (56 - 8 * i));
    }
    AddInto(scratch.V, counter, sizeof counter);
    memcpy(state.V, scratch.V, kSeedLen);
    ++state.reseed_counter;
    return kOk;
}

void Uninstantiate(State& state) {
    OPENSSL_cleanse(state.V, kSeedLen);
    OPENSSL_cleanse(state.C, kSeedLen);
    state.reseed_counter = 1;
    // This flag is what stops Generate, since a counter of 1 passes the interval check.
    state.instantiated = false;
}

}  // namespace gm::drbg
