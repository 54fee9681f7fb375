#include "ptx/party/sm2_decrypt.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "gm/base/gm_codes.h"
#include "gm/base/gm_guard.h"
#include "gm/base/gm_secure_bytes.h"
#include "gm/hash/digester.h"
#include "gm/core/gm_core_curve.h"
#include "gm/sm2/kdf.h"

using namespace gm;
using namespace gm::sm2;

namespace {

constexpr uint32_t kSmallestCiphertext = 107;

// scalar x the point: the one operation of both share steps.
uint32_t MultiplyShare(const uint8_t* scalar, const uint8_t* point, uint8_t* out) {
    SecretBytes<kPointSize> product;
    if (!core::InRange(scalar) || !core::OnCurve(point) ||
        !core::Mul(scalar, point, product.data())) {
        return kErrPlaintextShare;
    }
    std::copy(product.data(), product.data() + kPointSize, out);
    return kOk;
}

// The client's C1 in the ciphertext's coordinates, 0 and 0, names the point at infinity.
bool IsInfinity(const uint8_t* c1) {
    return std::all_of(c1 + 1, c1 + kPointSize, [](uint8_t b) { return b == 0; });
}

// M = C2 xor KDF(x2 || y2) with (x2, y2) = T2 - C1, into message when SM3(x2 || M || y2) = C3.
uint32_t Combine(const uint8_t* c1, const uint8_t* c2, size_t c2Len, const uint8_t* c3,
                 const uint8_t* t2, uint8_t* message) {
    SecretBytes<kPointSize> shared;
    uint8_t minusC1[kPointSize];
    Digester sm3("SM3");
    SecureBytes plain(c2Len);
    uint8_t u[kCoordinateSize];
    bool ok = core::OnCurve(c1) && core::OnCurve(t2);
    if (ok) {
        core::Negate(c1, minusC1);
        ok = core::Add(t2, minusC1, shared.data());
    }
    const uint8_t* xy = shared.data() + 1;
    if (!ok || !Kdf(xy, 2 * kCoordinateSize, plain.data(), c2Len)) {
        return kErrPlaintextCombine;
    }
    for (size_t i = 0; i < c2Len; ++i) {
        plain[i] ^= c2[i];
    }
    if (!sm3.Digest(
            {{xy, kCoordinateSize}, {plain.data(), c2Len}, {xy + kCoordinateSize, kCoordinateSize}},
            u) ||
        CRYPTO_memcmp(u, c3, sizeof u) != 0) {
        return kErrPlaintextCombine;
    }
    std::copy(plain.begin(), plain.end(), message);
    return kOk;
}

}  // namespace

namespace ptx::party {

uint32_t ClientPlaintextShare(const uint8_t* ciphertextDer, size_t ciphertextLen,
                              const uint8_t* scalar, PlaintextShare& out) {
    if (ciphertextDer == nullptr || scalar == nullptr) {
        return kErrNullArgument;
    }
    const uint32_t rc = DecodeCiphertext(ciphertextDer, ciphertextLen, out.ciphertext);
    if (rc != kOk) {
        return rc;
    }
    if (IsInfinity(out.ciphertext.c1)) {
        return kErrCiphertextInfinity;
    }
    return MultiplyShare(scalar, out.ciphertext.c1, out.t1);
}

}  // namespace ptx::party

DRAV_EXPORT uint32_t PTX_ComputeSm2PlaintextLength(uint32_t ciphertextLen) {
    return ciphertextLen < kSmallestCiphertext ? 0 : ciphertextLen - (kSmallestCiphertext - 1);
}

DRAV_EXPORT uint32_t PTX_Client_CreatePlaintextShare(const uint8_t* ciphertextDer,
                                                     uint32_t ciphertextLen, const uint8_t* scalar,
                                                     uint8_t* t1Out, uint8_t* c1Out, uint8_t* c2Out,
                                                     uint32_t* c2Len, uint8_t* c3Out) {
    if (t1Out == nullptr || c1Out == nullptr || c2Len == nullptr || c3Out == nullptr) {
        return kErrNullArgument;
    }
    return Guarded([&] {
        ptx::party::PlaintextShare share;
        const uint32_t rc =
            ptx::party::ClientPlaintextShare(ciphertextDer, ciphertextLen, scalar, share);
        if (rc != kOk) {
            return rc;
        }
        const std::vector<uint8_t>& c2 = share.ciphertext.c2;
        const uint32_t capacity = *c2Len;
        *c2Len = static_cast<uint32_t>(c2.size());
        if (capacity < c2.size() || (c2Out == nullptr && !c2.empty())) {
            return c2Out == nullptr ? kErrNullArgument : kErrBufferTooSmall;
        }
        std::copy(share.t1, share.t1 + kPointSize, t1Out);
        std::copy(share.ciphertext.c1, share.ciphertext.c1 + kPointSize, c1Out);
        std::copy(c2.begin(), c2.end(), c2Out);
        std::copy(share.ciphertext.c3, share.ciphertext.c3 + kHashSize, c3Out);
        return kOk;
    });
}

DRAV_EXPORT uint32_t PTX_Server_CreatePlaintextShare(const uint8_t* t1, const uint8_t* scalar,
                                                     uint8_t* t2Out) {
    if (t1 == nullptr || scalar == nullptr || t2Out == nullptr) {
        return kErrNullArgument;
    }
    return MultiplyShare(scalar, t1, t2Out);
}

DRAV_EXPORT uint32_t PTX_Client_CombinePlaintextShares(const uint8_t* c1, const uint8_t* c2,
                                                       uint32_t c2Len, const uint8_t* c3,
                                                       const uint8_t* t2, uint8_t* messageOut) {
    if (c1 == nullptr || c3 == nullptr || t2 == nullptr ||
        ((c2 == nullptr || messageOut == nullptr) && c2Len != 0)) {
        return kErrNullArgument;
    }
    return Guarded([&] { return Combine(c1, c2, c2Len, c3, t2, messageOut); });
}
