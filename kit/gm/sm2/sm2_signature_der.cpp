/*
 * Converts a signature between two 32-byte big-endian numbers and its DER form with OpenSSL's
 * ECDSA_SIG. Encoding bounds the size before it writes; decoding accepts only input that encodes
 * back to the same bytes. Whether r and s lie in the signature range is left to the verifier.
 */
#include "gm/sm2/sm2_signature_der.h"

#include <climits>
#include <cstring>

#include "gm/base/gm_openssl.h"
#include "gm/primitives/sm2_curve.h"

namespace gm::sm2 {
namespace {

// A number as 32 bytes; one that is negative or does not fit comes out as 0, which no
// signature has either.
void PutNumber(const BIGNUM* value, uint8_t* out) {
    if (BN_is_negative(value) ||
        BN_bn2binpad(value, out, kScalarSize) != static_cast<int>(kScalarSize)) {
        std::memset(out, 0, kScalarSize);
    }
}

}  // namespace

bool EncodeSignature(const uint8_t* r, const uint8_t* s, uint8_t* der, uint32_t* derLen) {
    const EcdsaSig sig(ECDSA_SIG_new());
    BIGNUM* rValue = BN_bin2bn(r, kScalarSize, nullptr);
    BIGNUM* sValue = BN_bin2bn(s, kScalarSize, nullptr);
    // ECDSA_SIG_set0 takes ownership of both numbers only when it succeeds, so on any failure they
    // are freed here; BN_free accepts null.
    if (!sig || rValue == nullptr || sValue == nullptr ||
        ECDSA_SIG_set0(sig.get(), rValue, sValue) != 1) {
        BN_free(rValue);
        BN_free(sValue);
        return false;
    }
    // Measured first because der holds only kMaxSignatureDer bytes: 2 + 2 * (2 + 33) = 72 at most
    // for 32-byte numbers.
    if (i2d_ECDSA_SIG(sig.get(), nullptr) > static_cast<int>(kMaxSignatureDer)) {
        return false;
    }
    uint8_t* p = der;
    const int length = i2d_ECDSA_SIG(sig.get(), &p);
    if (length <= 0) {
        return false;
    }
    *derLen = static_cast<uint32_t>(length);
    return true;
}

bool DecodeSignature(const uint8_t* der, size_t length, uint8_t* r, uint8_t* s) {
    if (der == nullptr || length == 0 || length > LONG_MAX) {
        return false;
    }
    const uint8_t* p = der;
    const EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
    // Bytes left after the SEQUENCE are refused.
    if (!sig || p != der + length) {
        return false;
    }
    // DER only: the signature encoded again must be the bytes given.
    uint8_t* again = nullptr;
    const int encoded = i2d_ECDSA_SIG(sig.get(), &again);
    const DravOpenSslBytes owned(again);
    if (encoded <= 0 || static_cast<size_t>(encoded) != length ||
        std::memcmp(again, der, length) != 0) {
        return false;
    }
    PutNumber(ECDSA_SIG_get0_r(sig.get()), r);
    PutNumber(ECDSA_SIG_get0_s(sig.get()), s);
    return true;
}

}  // namespace gm::sm2
