// Operations with keys the caller passes as GM/T 0016 blobs, computed in the library. The
// device handle is only resolved, to prove it valid.

#include <cstring>
#include <vector>

#include "platform/base/KvResult.h"
#include "crypto/asym/KvRsa.h"
#include "crypto/asym/KvSm2.h"
#include "slot/skf/SkfConvert.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"

namespace {

// Signs, verifies, encrypts, decrypts and generates keys in software, with key material taken from
// or written to the caller's blobs. Blob numbers are right-aligned in fields sized for the largest
// key, so the code addresses the end of a field and clears output blobs where leading bytes would
// stay unset. The SM2 exports convert between blob and raw cipher forms themselves. Both RSA
// exports share RsaOperation, which does the checks and then calls RunPublic or RunPrivate.
constexpr ULONG kSm2Bits = 256;
constexpr uint32_t kSm2Len = 32;
constexpr ULONG kSignatureOk = SAR_OK;
// ExtECCVerify reports a signature that does not verify with this vendor code.
constexpr ULONG kSignatureBad = 0x0A100010;
// At 1 MiB, lengths stay far below the 32-bit limits, both when a header is added and when the
// length is cast to int32_t.
constexpr ULONG kMaxSm2Plain = 1 << 20;

// Finds the last n bytes of a field, where a right-aligned number lies: 32 bytes in a 64-byte
// field start at offset 32. n must not exceed fieldSize.
const uint8_t* Tail(const uint8_t* field, size_t fieldSize, size_t n) {
    return field + fieldSize - n;
}

bool RsaBits(ULONG bits) {
    return bits == 1024 || bits == 2048;
}

// The checks both raw RSA operations share: a 1,024- or 2,048-bit blob and an input of the
// modulus length. A null output asks for that length.
ULONG RsaOperation(const char* name, DEVHANDLE hDev, ULONG bits, const BYTE* in, ULONG inLen,
                   BYTE* out, ULONG* outLen,
                   uint32_t (*run)(const void* blob, uint32_t k, const uint8_t* in, uint8_t* out),
                   const void* blob) {
    SkfCall call(name);
    const ULONG k = bits / 8;
    // A null blob arrives as 0 bits and is refused here, so run is never given a null blob.
    if (!RsaBits(bits) || in == nullptr || outLen == nullptr || inLen != k) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // The size query is answered before the handle is resolved, so it succeeds even with an
    // invalid handle.
    if (out == nullptr) {
        *outLen = k;
        return call.Return(SAR_OK);
    }
    // A short buffer is an invalid parameter here, not SAR_BUFFER_TOO_SMALL, and *outLen is left
    // unchanged.
    if (*outLen < k) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    SKF_CHECK(call, run(blob, k, in, out));
    *outLen = k;
    return call.Return(SAR_OK);
}

// An RSA public exponent is odd and above 1: 0 would answer 1 to everything, 1 the input itself.
bool ExponentUsable(const uint8_t* exponent, size_t length) {
    // Reads the exponent big-endian: 00 01 00 01 becomes 65537. Only the last four bytes can
    // remain in value, so the field must not be longer than that.
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        value = value << 8 | exponent[i];
    }
    return value > 1 && (value & 1) != 0;
}

uint32_t RunPublic(const void* blob, uint32_t k, const uint8_t* in, uint8_t* out) {
    const auto* key = static_cast<const RSAPUBLICKEYBLOB*>(blob);
    if (!ExponentUsable(key->PublicExponent, sizeof(key->PublicExponent))) {
        return SAR_INVALIDPARAMERR;
    }
    // A 1024-bit modulus is the last 128 bytes of its field. The exponent is passed as the whole
    // field, leading zeros included.
    return KvRsaEnc(k, Tail(key->Modulus, sizeof(key->Modulus), k), key->PublicExponent,
                    sizeof(key->PublicExponent), in, out);
}

// Works from the two primes, their exponents and the coefficient; the blob's Modulus and
// PrivateExponent are not read. Each part is half the modulus length, so for 1024 bits the last 64
// bytes of each field are used.
uint32_t RunPrivate(const void* blob, uint32_t k, const uint8_t* in, uint8_t* out) {
    const auto* key = static_cast<const RSAPRIVATEKEYBLOB*>(blob);
    const size_t half = sizeof(key->Prime1);
    return KvRsaDec(k, Tail(key->Prime1, half, k / 2), Tail(key->Prime2, half, k / 2),
                    Tail(key->Prime1Exponent, half, k / 2), Tail(key->Prime2Exponent, half, k / 2),
                    Tail(key->Coefficient, half, k / 2), in, out);
}

}  // namespace

ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                     ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) try {
    SkfCall call("KvSKF_ExtECCSign");
    // The input must be exactly 32 bytes, the size of an SM3 digest, so a longer message has to be
    // hashed by the caller. These checks precede the handle lookup, whereas SKF_ExtECCVerify does
    // it the other way round, which decides the error when both are wrong.
    if (pECCPriKeyBlob == nullptr || pECCPriKeyBlob->BitLen != kSm2Bits || pbData == nullptr ||
        pSignature == nullptr || ulDataLen != kSm2Len) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    // Only the last 32 bytes of r and s are written below; clearing the blob makes the bytes
    // before them zero. A failed signature therefore does not preserve the old content.
    std::memset(pSignature, 0, sizeof(*pSignature));
    const uint8_t* d =
        Tail(pECCPriKeyBlob->PrivateKey, sizeof(pECCPriKeyBlob->PrivateKey), kSm2Len);
    return call.Return(KvSm2Sign(d, pbData, pSignature->r + sizeof(pSignature->r) - kSm2Len,
                                 pSignature->s + sizeof(pSignature->s) - kSm2Len));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                       ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) try {
    SkfCall call("KvSKF_ExtECCVerify");
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    if (pECCPubKeyBlob == nullptr || pECCPubKeyBlob->BitLen != kSm2Bits || pbData == nullptr ||
        pSignature == nullptr || ulDataLen != kSm2Len) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    const uint32_t rc =
        KvSm2Verify(Tail(pECCPubKeyBlob->XCoordinate, sizeof(pECCPubKeyBlob->XCoordinate), kSm2Len),
                    Tail(pECCPubKeyBlob->YCoordinate, sizeof(pECCPubKeyBlob->YCoordinate), kSm2Len),
                    pbData, Tail(pSignature->r, sizeof(pSignature->r), kSm2Len),
                    Tail(pSignature->s, sizeof(pSignature->s), kSm2Len));
    // A public key off the curve is a wrong argument, not a signature that fails.
    if (rc == KV_ERR_INVALID_PARAM) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // Apart from the parameter error handled above, every failure is reported as a bad signature,
    // whatever its code was.
    return call.Return(rc == KV_OK ? kSignatureOk : kSignatureBad);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                        ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText) try {
    SkfCall call("KvSKF_ExtECCEncrypt");
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    if (pECCPubKeyBlob == nullptr || pECCPubKeyBlob->BitLen != kSm2Bits || pbPlainText == nullptr ||
        pCipherText == nullptr || ulPlainTextLen == 0 || ulPlainTextLen > kMaxSm2Plain) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // SM2 ciphertext is as long as the plaintext, so the raw form is that length plus a fixed
    // header.
    std::vector<uint8_t> raw(ulPlainTextLen + SKF_SM2_RAW_HEADER);
    uint32_t rawLen = static_cast<uint32_t>(raw.size());
    SKF_CHECK(
        call,
        KvSm2Enc(Tail(pECCPubKeyBlob->XCoordinate, sizeof(pECCPubKeyBlob->XCoordinate), kSm2Len),
                 Tail(pECCPubKeyBlob->YCoordinate, sizeof(pECCPubKeyBlob->YCoordinate), kSm2Len),
                 pbPlainText, static_cast<int32_t>(ulPlainTextLen), raw.data(), &rawLen));
    // The blob size given below is computed from the plaintext length, so the raw result must have
    // exactly the expected size.
    if (rawLen != raw.size()) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // The signature has no blob capacity: the caller must provide the cipher header plus
    // ulPlainTextLen bytes, so 16 bytes of plaintext need the header and 16 more.
    return call.Return(SkfRawToEccCipherBlob(raw.data(), rawLen, pCipherText,
                                             SKF_ECC_CIPHER_HEADER + ulPlainTextLen));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                        PECCCIPHERBLOB pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen) try {
    SkfCall call("KvSKF_ExtECCDecrypt");
    if (pECCPriKeyBlob == nullptr || pECCPriKeyBlob->BitLen != kSm2Bits || pCipherText == nullptr ||
        pulPlainTextLen == nullptr || pCipherText->CipherLen > kMaxSm2Plain) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    const ULONG cipherLen = pCipherText->CipherLen;
    // The answer to a size query is CipherLen itself, given before the handle is resolved and
    // without using the key.
    if (pbPlainText == nullptr) {
        *pulPlainTextLen = cipherLen;
        return call.Return(SAR_OK);
    }
    if (*pulPlainTextLen < cipherLen) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    std::vector<uint8_t> raw(cipherLen + SKF_SM2_RAW_HEADER);
    uint32_t rawLen = static_cast<uint32_t>(raw.size());
    SKF_CHECK(call, SkfEccCipherBlobToRaw(pCipherText, SKF_ECC_CIPHER_HEADER + cipherLen,
                                          raw.data(), &rawLen));
    const uint8_t* d =
        Tail(pECCPriKeyBlob->PrivateKey, sizeof(pECCPriKeyBlob->PrivateKey), kSm2Len);
    // A local copy carries the capacity in and the length out, so the caller's length changes only
    // after a successful decryption.
    uint32_t plainLen = *pulPlainTextLen;
    SKF_CHECK(call, KvSm2Dec(d, raw.data(), rawLen, pbPlainText, &plainLen));
    *pulPlainTextLen = plainLen;
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput,
                                ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) try {
    // Reading BitLen through a null blob would crash; 0 instead makes RsaOperation refuse the
    // call.
    const ULONG bits = pRSAPubKeyBlob == nullptr ? 0 : pRSAPubKeyBlob->BitLen;
    return RsaOperation("KvSKF_ExtRSAPubKeyOperation", hDev, bits, pbInput, ulInputLen, pbOutput,
                        pulOutputLen, RunPublic, pRSAPubKeyBlob);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput,
                                ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) try {
    const ULONG bits = pRSAPriKeyBlob == nullptr ? 0 : pRSAPriKeyBlob->BitLen;
    return RsaOperation("KvSKF_ExtRSAPriKeyOperation", hDev, bits, pbInput, ulInputLen, pbOutput,
                        pulOutputLen, RunPrivate, pRSAPriKeyBlob);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) try {
    SkfCall call("KvSKF_GenExtRSAKey");
    if (!RsaBits(ulBitsLen) || pBlob == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    // A 1024-bit key fills only the end of each large field, so the bytes in front must be zeroed
    // first.
    std::memset(pBlob, 0, sizeof(*pBlob));
    pBlob->AlgID = SGD_RSA;
    pBlob->BitLen = ulBitsLen;
    const uint32_t k = ulBitsLen / 8;
    const size_t half = sizeof(pBlob->Prime1);
    // Does what Tail does, but for writable fields, as Tail takes and returns const pointers.
    auto at = [](BYTE* field, size_t size, size_t n) { return field + size - n; };
    // For 1024 bits the modulus and private exponent take the last 128 bytes of their fields and
    // the five prime-related parts the last 64. RunPrivate reads the same positions, so the
    // finished blob can go straight to SKF_ExtRSAPriKeyOperation. On failure AlgID and BitLen are
    // already set, so the blob counts only when SAR_OK is returned.
    SKF_CHECK(call, KvRsaGen(static_cast<int32_t>(ulBitsLen),
                             at(pBlob->Modulus, sizeof(pBlob->Modulus), k), pBlob->PublicExponent,
                             at(pBlob->PrivateExponent, sizeof(pBlob->PrivateExponent), k),
                             at(pBlob->Prime1, half, k / 2), at(pBlob->Prime2, half, k / 2),
                             at(pBlob->Prime1Exponent, half, k / 2),
                             at(pBlob->Prime2Exponent, half, k / 2),
                             at(pBlob->Coefficient, half, k / 2)));
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}
