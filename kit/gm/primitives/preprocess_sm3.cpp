/*
 * Computes the SM2 message digest e = SM3(Z, message), where Z binds the user's identity, the
 * curve and the public key. UserIdDigest makes Z for both the one-shot and the streaming form. The
 * streaming form hashes Z into a new SM3 context, to which update adds the message before final
 * gives e and frees the context.
 */
#include "gm/primitives/preprocess_sm3.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "gm/base/gm_codes.h"
#include "gm/hash/digester.h"
#include "gm/primitives/sm2_curve.h"

using namespace gm;
using namespace gm::sm2;

namespace {

// Z through the given SM3 digester; z is cleared first.
uint32_t UserIdDigest(Digester& sm3, const char* userId, const uint8_t* publicKey, uint8_t* z) {
    if (userId == nullptr || publicKey == nullptr || z == nullptr) {
        return kErrNullArgument;
    }
    // Past the null checks, a failure leaves z all zero instead of holding an older value.
    std::memset(z, 0, kCoordinateSize);
    // Looking one byte past the limit tells an identity of exactly the longest length from one
    // that is too long, without reading further.
    const size_t idLength = strnlen(userId, kMaxUserIdLength + 1);
    if (idLength > kMaxUserIdLength) {
        return kErrDigest;
    }
    // The identity's length in bits, high byte first: 16 bytes are 128 bits, 00 80, and 40 bytes
    // are 320 bits, 01 40.
    const uint8_t entl[2] = {static_cast<uint8_t>((idLength * 8) >> 8),
                             static_cast<uint8_t>(idLength * 8)};
    uint8_t value[kCoordinateSize];
    // The order of the pieces is fixed by the SM2 standard, and a change would give digests that
    // other implementations do not match. The key's first byte, the point format, is left out, so
    // only the two coordinates are hashed.
    if (!sm3.Digest({{entl, sizeof entl},
                     {reinterpret_cast<const uint8_t*>(userId), idLength},
                     {kCurveA.data(), kCurveA.size()},
                     {kCurveB.data(), kCurveB.size()},
                     {kCurveGx.data(), kCurveGx.size()},
                     {kCurveGy.data(), kCurveGy.size()},
                     {publicKey + 1, kPointSize - 1}},
                    value)) {
        return kErrDigest;
    }
    std::copy(value, value + kCoordinateSize, z);
    return kOk;
}

}  // namespace

// The key length is not used: publicKey must hold kPointSize bytes.
DRAV_EXPORT uint32_t ComputeUserIdSm3Digest(const char* userId, const uint8_t* publicKey, uint32_t,
                                            uint8_t* z) {
    Digester sm3("SM3");
    return UserIdDigest(sm3, userId, publicKey, z);
}

DRAV_EXPORT uint32_t PTX_ComputePreprocessSm3Digest(const char* userId, const uint8_t* publicKey,
                                                    uint32_t, const uint8_t* message,
                                                    uint32_t messageLen, uint8_t* e) {
    if (e == nullptr || (message == nullptr && messageLen != 0)) {
        return kErrNullArgument;
    }
    Digester sm3("SM3");
    if (!sm3.ok()) {
        return kErrNoMemory;
    }
    uint8_t z[kCoordinateSize];
    const uint32_t rc = UserIdDigest(sm3, userId, publicKey, z);
    if (rc != kOk) {
        return rc;
    }
    uint8_t value[kCoordinateSize];
    // Digest begins a new message, so the digester that made Z can be used again. The result goes
    // through value, so e is written only on success.
    if (!sm3.Digest({{z, sizeof z}, {message, messageLen}}, value)) {
        return kErrDigest;
    }
    std::copy(value, value + kCoordinateSize, e);
    return kOk;
}

// Same computation and codes as the function without the suffix.
DRAV_EXPORT uint32_t ComputeUserIdSm3Digest_EVP(const char* userId, const uint8_t* publicKey,
                                                uint32_t publicKeyLen, uint8_t* z) {
    return ComputeUserIdSm3Digest(userId, publicKey, publicKeyLen, z);
}

DRAV_EXPORT uint32_t PTX_ComputePreprocessSm3Digest_EVP(const char* userId,
                                                        const uint8_t* publicKey,
                                                        uint32_t publicKeyLen,
                                                        const uint8_t* message, uint32_t messageLen,
                                                        uint8_t* e) {
    return PTX_ComputePreprocessSm3Digest(userId, publicKey, publicKeyLen, message, messageLen, e);
}

DRAV_EXPORT uint32_t PTX_ComputePreprocessSm3Digest_init(const char* userId,
                                                         const uint8_t* publicKey, uint32_t,
                                                         PTX_SM3_CTX** context) {
    if (context == nullptr) {
        return kErrNullArgument;
    }
    Digester sm3("SM3");
    uint8_t z[kCoordinateSize];
    uint32_t rc = UserIdDigest(sm3, userId, publicKey, z);
    if (rc != kOk) {
        return rc;
    }
    // Made only after Z has succeeded, so the earlier returns have no context to free; the
    // caller's pointer is set at the very end.
    PTX_SM3_CTX* made = nullptr;
    rc = PTX_sm3_digest_init(&made);
    if (rc != kOk) {
        return rc;
    }
    rc = PTX_sm3_digest_update(made, z, sizeof z);
    if (rc != kOk) {
        PTX_sm3_digest_final(made, z);  // the way a context is freed
        return kErrDigest;
    }
    *context = made;
    return kOk;
}

DRAV_EXPORT uint32_t PTX_ComputePreprocessSm3Digest_update(PTX_SM3_CTX* context,
                                                           const uint8_t* data, uint32_t dataLen) {
    const uint32_t rc = PTX_sm3_digest_update(context, data, dataLen);
    // A digest failure is reported as kErrDigest, as in the one-shot form, while a null argument
    // keeps its own code.
    return rc == kErrNoMemory ? kErrDigest : rc;
}

DRAV_EXPORT uint32_t PTX_ComputePreprocessSm3Digest_final(PTX_SM3_CTX* context, uint8_t* e) {
    // The context is gone after this call even when e is null, so the caller must not call again
    // with it.
    const uint32_t rc = PTX_sm3_digest_final(context, e);
    return rc == kErrNoMemory ? kErrDigest : rc;
}
