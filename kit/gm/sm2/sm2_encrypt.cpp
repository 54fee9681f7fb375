/*
 * Encrypts a message under an SM2 public key and returns the ciphertext in DER. The exported
 * functions differ only in how they name the key (a KeyRef) and where k comes from (a
 * ScalarSource). They all meet in EncryptInto, which resolves the key, clears the caller's buffer,
 * has Encrypt build the ciphertext in a vector and copies it out if it fits.
 */
#include "gm/sm2/sm2_encrypt.h"

#include <algorithm>
#include <cstring>

#include "gm/base/gm_codes.h"
#include "gm/base/gm_guard.h"
#include "gm/base/gm_secure_bytes.h"
#include "gm/core/gm_core_curve.h"
#include "gm/hash/digester.h"
#include "gm/sm2/get_pub_key.h"
#include "gm/sm2/kdf.h"
#include "gm/sm2/sm2_ciphertext_asn1_def.h"

using namespace gm;
using namespace gm::sm2;

namespace {

// The length of a DER header (tag and length) for contents of the given length.
uint64_t DerHeader(uint64_t length) {
    // One tag byte plus the length bytes: 127 gives 2, 128 gives 3 (tag, 0x81, 0x80), 65536 gives
    // 5. Contents of 2^32 bytes or more would need a longer header than 6, but the length function
    // answers 0 for those anyway.
    return length < 0x80        ? 2
           : length < 0x100     ? 3
           : length < 0x10000   ? 4
           : length < 0x1000000 ? 5
                                : 6;
}

// True for an empty buffer as well, so Encrypt tests for an empty message before it asks.
bool AllZero(const SecureBytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Encrypts to the key and copies the ciphertext out under the exported functions' length rule.
uint32_t EncryptInto(const uint8_t* message, uint32_t messageLen, const KeyRef& recipient,
                     ScalarSource& k, uint8_t* out, uint32_t* outLen) {
    if (out == nullptr || outLen == nullptr) {
        return kErrNullArgument;
    }
    uint8_t key[kPointSize];
    // The key is resolved before out is touched, so a key or certificate error leaves out and
    // *outLen as they were.
    uint32_t rc = recipient.Resolve(key);
    if (rc != kOk) {
        return rc;
    }
    // Clears the whole stated capacity, so *outLen must be set to the real size of out. The
    // message is read only after this and must not overlap out.
    std::memset(out, 0, *outLen);
    std::vector<uint8_t> der;
    rc = Encrypt(message, messageLen, key, k, der);
    if (rc != kOk) {
        return rc;
    }
    // The capacity is saved because *outLen now becomes the ciphertext's length, also when it does
    // not fit. A retry draws another k, and its INTEGERs may be a byte longer or shorter, so the
    // reported length is no sure capacity for it; PTX_ComputeSm2CiphertextEncodeLength gives one.
    const uint32_t capacity = *outLen;
    *outLen = static_cast<uint32_t>(der.size());
    if (der.size() > capacity) {
        return kErrBufferTooSmall;
    }
    std::copy(der.begin(), der.end(), out);
    return kOk;
}

uint32_t EncryptPlain(const uint8_t* message, uint32_t messageLen, const KeyRef& recipient,
                      uint8_t* out, uint32_t* outLen) {
    return Guarded([&] {
        FreshScalars k;
        return EncryptInto(message, messageLen, recipient, k, out, outLen);
    });
}

uint32_t EncryptWithHandle(PtxHandle handle, const uint8_t* callerRandom, size_t callerLen,
                           const uint8_t* message, uint32_t messageLen, const KeyRef& recipient,
                           uint8_t* out, uint32_t* outLen) {
    return Guarded([&] {
        // The source keeps the callerRandom pointer, not a copy, so the bytes must stay valid
        // until the call returns. It overrides only Draw; k G comes from the base class's
        // DrawWithPoint.
        DrbgScalars k(handle, callerRandom, callerLen, ScalarDraw::kReduce);
        return EncryptInto(message, messageLen, recipient, k, out, outLen);
    });
}

}  // namespace

namespace gm::sm2 {

uint32_t Encrypt(const uint8_t* message, size_t messageLen, const uint8_t* publicKey,
                 ScalarSource& source, std::vector<uint8_t>& der) {
    // A null message is accepted when its length is 0.
    if ((message == nullptr && messageLen != 0) || publicKey == nullptr) {
        return kErrNullArgument;
    }
    // Checked before the draw, so a key off the curve costs no scalar and is never multiplied by
    // the secret k.
    if (!core::OnCurve(publicKey)) {
        return kErrEncrypt;
    }
    SecretBytes<kScalarSize> k;
    uint8_t c1[kPointSize];
    SecretBytes<kPointSize> shared;
    SecureBytes stream(messageLen);
    // Skips the format byte of the shared point, leaving x2 and y2 as 64 contiguous bytes. The
    // buffer is refilled in place, so xy stays valid through every round of the loop.
    const uint8_t* xy = shared.data() + 1;
    for (;;) {
        // k and C1 are drawn as a pair in each round: the receiver recomputes the shared point
        // from C1, so a C1 left from an earlier k would make the ciphertext undecryptable.
        const uint32_t rc = source.DrawWithPoint(k.data(), c1, kErrEncrypt);
        if (rc != kOk) {
            return rc;
        }
        if (!core::Mul(k.data(), publicKey, shared.data()) ||
            !Kdf(xy, 2 * kCoordinateSize, stream.data(), messageLen)) {
            return kErrEncrypt;
        }
        // For a one-byte message about one stream in 256 is zero, so a second round is quite
        // ordinary there. An empty message has to leave first, since its empty stream counts as
        // all zero and the loop would never end.
        if (messageLen == 0 || !AllZero(stream)) {
            break;
        }
    }
    Digester sm3("SM3");
    uint8_t c3[kHashSize];
    // C3 is the SM3 hash of x2, the plaintext and y2, in that order, which is why xy is split
    // around the message.
    if (!sm3.Digest(
            {{xy, kCoordinateSize}, {message, messageLen}, {xy + kCoordinateSize, kCoordinateSize}},
            c3)) {
        return kErrEncrypt;
    }
    // The XOR is done in place: from here on stream holds C2, no longer the key stream.
    for (size_t i = 0; i < messageLen; ++i) {
        stream[i] ^= message[i];
    }
    return EncodeCiphertext(c1, c3, stream.data(), messageLen, der) ? kOk : kErrEncrypt;
}

}  // namespace gm::sm2

DRAV_EXPORT uint32_t PTX_ComputeSm2CiphertextEncodeLength(uint32_t messageLen) {
    // Both coordinates as 33-byte INTEGERs, C3, C2 and the headers at their longest.
    const uint64_t content =
        2 * (2 + kCoordinateSize + 1) + (2 + kHashSize) + DerHeader(messageLen) + messageLen;
    // The sums are 64-bit, so they cannot wrap before the final test. For 65,427 bytes the content
    // is 65,535 and its header 4, giving 65,539, the same as messageLen + 112. One byte more makes
    // the content 65,536 and its header 5, so the second term wins with 65,541 against 65,540.
    const uint64_t bound = std::max<uint64_t>(messageLen + 112ULL, DerHeader(content) + content);
    return bound > UINT32_MAX ? 0 : static_cast<uint32_t>(bound);
}

DRAV_EXPORT uint32_t PTX_Sm2EncryptWithPubKey(const uint8_t* message, uint32_t messageLen,
                                              const uint8_t* publicKey, uint32_t, uint8_t* out,
                                              uint32_t* outLen) {
    return EncryptPlain(message, messageLen, KeyRef::Point(publicKey), out, outLen);
}

DRAV_EXPORT uint32_t PTX_Sm2Encrypt(const uint8_t* message, uint32_t messageLen,
                                    const uint8_t* certificateDer, uint32_t certificateLen,
                                    uint8_t* out, uint32_t* outLen) {
    return EncryptPlain(message, messageLen, KeyRef::Certificate(certificateDer, certificateLen),
                        out, outLen);
}

DRAV_EXPORT uint32_t PTX_Sm2EncryptWithCertFile(const uint8_t* message, uint32_t messageLen,
                                                const char* certificatePath, uint8_t* out,
                                                uint32_t* outLen) {
    return EncryptPlain(message, messageLen, KeyRef::CertificateFile(certificatePath), out, outLen);
}

DRAV_EXPORT uint32_t PTX_Sm2EncryptWithPubKeyAndDrbg(PtxHandle handle, const uint8_t* message,
                                                     uint32_t messageLen, const uint8_t* publicKey,
                                                     uint32_t, uint8_t* out, uint32_t* outLen) {
    // Null with length 0 selects the draw without caller bytes.
    return EncryptWithHandle(handle, nullptr, 0, message, messageLen, KeyRef::Point(publicKey), out,
                             outLen);
}

DRAV_EXPORT uint32_t PTX_Sm2EncryptWithDrbg(PtxHandle handle, const uint8_t* message,
                                            uint32_t messageLen, const uint8_t* certificateDer,
                                            uint32_t certificateLen, uint8_t* out,
                                            uint32_t* outLen) {
    return EncryptWithHandle(handle, nullptr, 0, message, messageLen,
                             KeyRef::Certificate(certificateDer, certificateLen), out, outLen);
}

DRAV_EXPORT uint32_t PTX_Sm2EncryptWithCertFileAndDrbg(PtxHandle handle, const uint8_t* message,
                                                       uint32_t messageLen,
                                                       const char* certificatePath, uint8_t* out,
                                                       uint32_t* outLen) {
    // The certificate file is resolved before the first draw, so a bad path is reported ahead of a
    // null handle.
    return EncryptWithHandle(handle, nullptr, 0, message, messageLen,
                             KeyRef::CertificateFile(certificatePath), out, outLen);
}

DRAV_EXPORT uint32_t PTX_Sm2EncryptWithPubKeyAndMixedSource(
    PtxHandle handle, const uint8_t* message, uint32_t messageLen, const uint8_t* publicKey,
    uint32_t, const uint8_t* callerRandom, uint8_t* out, uint32_t* outLen) {
    // No length comes with callerRandom: the caller must supply kCallerRandomSize readable bytes.
    return EncryptWithHandle(handle, callerRandom, kCallerRandomSize, message, messageLen,
                             KeyRef::Point(publicKey), out, outLen);
}

DRAV_EXPORT uint32_t PTX_Sm2EncryptWithMixedSource(
    PtxHandle handle, const uint8_t* message, uint32_t messageLen, const uint8_t* certificateDer,
    uint32_t certificateLen, const uint8_t* callerRandom, uint8_t* out, uint32_t* outLen) {
    return EncryptWithHandle(handle, callerRandom, kCallerRandomSize, message, messageLen,
                             KeyRef::Certificate(certificateDer, certificateLen), out, outLen);
}

DRAV_EXPORT uint32_t PTX_Sm2EncryptWithCertFileAndMixedSource(
    PtxHandle handle, const uint8_t* message, uint32_t messageLen, const char* certificatePath,
    const uint8_t* callerRandom, uint8_t* out, uint32_t* outLen) {
    return EncryptWithHandle(handle, callerRandom, kCallerRandomSize, message, messageLen,
                             KeyRef::CertificateFile(certificatePath), out, outLen);
}
