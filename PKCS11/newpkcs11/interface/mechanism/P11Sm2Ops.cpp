#include "p11/mechanism/P11Sm2Ops.h"

#include <cstring>

#include "crypto/asym/KvAsym.h"
#include "crypto/encoding/KvDerKey.h"
#include "crypto/asym/KvSm2.h"
#include "p11/mechanism/P11KeyAttrs.h"
#include "p11/mechanism/P11OpSupport.h"
#include "p11/mechanism/P11SignHash.h"
#include "p11/token/P11TokenServices.h"
#include "p11/types/P11VendorIds.h"

namespace {

constexpr CK_ULONG kSignatureDerMax = 72;
constexpr CK_ULONG kSignatureRaw = 64;  // r || s
constexpr uint32_t kSm2Form = 1;        // the token's mode word: a whole C1 C3 C2 cipher text

bool IsSignMechanism(CK_MECHANISM_TYPE mechanism) {
    return mechanism != 0 && mechanism == P11Vendor(kP11VendorSm3Sm2);
}

bool IsCipherMechanism(CK_MECHANISM_TYPE mechanism) {
    return mechanism != 0 && (mechanism == P11Vendor(kP11VendorSm2Cipher) ||
                              mechanism == P11Vendor(kP11VendorSm2Cipher2));
}

uint32_t Slot(const P11OpCall& call) {
    return static_cast<uint32_t>(call.session->slotId);
}

// ---- encryption and decryption ----

// A whole message encrypted on the host with the key object's public point, as the token's
// driver would do it with the container's.
P11Rc HostEncrypt(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
                  CK_ULONG* outLength) {
    BlkAsymKeyTag key;
    if (!P11Sm2PublicRecord(*call.key, &key) || inLength == 0 || inLength > INT32_MAX / 2) {
        return inLength == 0 ? P11Rc::Ck(CKR_DATA_LEN_RANGE) : P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
    }
    const CK_ULONG needed = inLength + KV_SM2_CIPHER_OVERHEAD;
    bool write = false;
    P11Rc rv = P11OutputRoom(out, outLength, needed, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    uint32_t length = static_cast<uint32_t>(needed);
    const uint32_t encrypted =
        KvSm2EncWithMode(key.sm2.x, key.sm2.y, in, static_cast<uint32_t>(inLength), out, &length,
                         KV_SM2_ORDER_C1C3C2);
    *outLength = length;
    return encrypted == KV_OK ? P11Rc::Ok() : P11Rc::Ck(CKR_FUNCTION_FAILED);
}

P11Rc Encrypt(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
              CK_ULONG* outLength) {
    if (outLength == nullptr || (in == nullptr && inLength != 0)) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    return HostEncrypt(call, in, inLength, out, outLength);
}

P11Rc Decrypt(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
              CK_ULONG* outLength) {
    if (!P11IsTokenKey(call)) {
        return P11Rc::Ck(CKR_GENERAL_ERROR);
    }
    if (outLength == nullptr || (in == nullptr && inLength != 0)) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    if (out == nullptr) {
        *outLength = inLength;  // the plain text is shorter than the cipher text
        return P11Rc::Ok();
    }
    return P11TokenDecrypt(Slot(call), call.context->key, call.context->keyIdentity, out, outLength,
                           in, inLength, kSm2Form);
}

// Updates collect the message; the final call encrypts or decrypts it in one piece, so the
// result is one SM2 cipher text (or its plain text) whatever the parts were. A length query
// collects nothing.
P11Rc Update(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
             CK_ULONG* outLength) {
    if (outLength == nullptr || (in == nullptr && inLength != 0)) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    if (out != nullptr) {
        call.context->pending.insert(call.context->pending.end(), in, in + inLength);
    }
    *outLength = 0;
    return P11Rc::Ok();
}

P11Rc Final(const P11OpCall& call, bool encrypt, CK_BYTE* out, CK_ULONG* outLength) {
    if (outLength == nullptr) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    P11Bytes& pending = call.context->pending;
    if (pending.empty()) {
        if (encrypt || call.context->mechanism == P11Vendor(kP11VendorSm2Cipher)) {
            return encrypt ? P11Rc::Ck(CKR_DATA_LEN_RANGE)
                           : P11Rc::Ck(CKR_ENCRYPTED_DATA_LEN_RANGE);
        }
        *outLength = 0;  // CKM_SM2_CIPHER2: an empty final part
        return P11Rc::Ok();
    }
    const P11Rc rv = encrypt ? HostEncrypt(call, pending.data(), pending.size(), out, outLength)
                             : Decrypt(call, pending.data(), pending.size(), out, outLength);
    if ((rv.IsOk() && out != nullptr) || (!rv.IsOk() && rv != P11Rc::Ck(CKR_BUFFER_TOO_SMALL))) {
        pending.clear();
    }
    return rv;
}

P11Rc EncryptFinal(const P11OpCall& call, CK_BYTE* out, CK_ULONG* outLength) {
    return Final(call, true, out, outLength);
}
P11Rc DecryptFinal(const P11OpCall& call, CK_BYTE* out, CK_ULONG* outLength) {
    return Final(call, false, out, outLength);
}

// ---- signatures ----

// Host verification of a public key that is not on the token: SM3 over Z and the data.
P11Rc HostDigestStart(const P11OpCall& call) {
    P11DigestState& state = call.context->digest;
    if (state.hash != nullptr) {
        return P11Rc::Ok();
    }
    BlkAsymKeyTag key;
    if (!P11Sm2PublicRecord(*call.key, &key)) {
        return P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
    }
    uint8_t z[32];
    P11Rc rv = P11DigestStart(&state, P11Vendor(kP11VendorSm3));
    if (rv.IsOk()) {
        rv = KvSm2GetZa(nullptr, key.sm2.x, key.sm2.y, z) == KV_OK ? P11Rc::Ok()
                                                                   : P11Rc::Ck(CKR_FUNCTION_FAILED);
    }
    return !rv.IsOk() ? rv : P11DigestFeed(&state, z, sizeof z);
}

P11Rc Update(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength) {
    if (!IsSignMechanism(call.context->mechanism)) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    if (P11IsTokenKey(call)) {
        return P11SignHashFeed(call, P11Vendor(kP11VendorSm3), in, inLength);
    }
    const P11Rc rv = HostDigestStart(call);
    return !rv.IsOk() ? rv : P11DigestFeed(&call.context->digest, in, inLength);
}

P11Rc SignBody(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
               CK_ULONG* outLength, bool final) {
    if (!IsSignMechanism(call.context->mechanism)) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    bool write = false;
    P11Rc rv = P11OutputRoom(out, outLength, kSignatureDerMax, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    if (!P11IsTokenKey(call)) {
        return P11Rc::Ck(CKR_GENERAL_ERROR);
    }
    const CK_MECHANISM_TYPE sm3 = P11Vendor(kP11VendorSm3);
    if (!final) {
        call.context->slotHash.Reset();
        rv = P11SignHashFeed(call, sm3, in, inLength);
    }
    if (!rv.IsOk() || (rv = P11SignHashFinish(call, sm3)) != P11Rc::Ok()) {
        return rv;
    }
    uint8_t raw[128];
    CK_ULONG rawLength = sizeof raw;
    rv = P11TokenSignHash(sm3, Slot(call), call.context->key, call.context->keyIdentity,
                          call.context->slotHash.Get(), raw, &rawLength);
    if (!rv.IsOk()) {
        return rv;
    }
    if (rawLength != kSignatureRaw) {
        return P11Rc::Ck(CKR_FUNCTION_FAILED);
    }
    uint32_t length = static_cast<uint32_t>(*outLength);
    if (KvDerEncodeSm2Signature(raw, kSignatureRaw, out, &length) != KV_OK) {
        return P11Rc::Ck(CKR_FUNCTION_FAILED);
    }
    *outLength = length;
    return P11Rc::Ok();
}

P11Rc Sign(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
           CK_ULONG* outLength) {
    return SignBody(call, in, inLength, out, outLength, false);
}
P11Rc SignFinal(const P11OpCall& call, CK_BYTE* out, CK_ULONG* outLength) {
    return SignBody(call, nullptr, 0, out, outLength, true);
}

P11Rc VerifyBody(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength,
                 const CK_BYTE* signature, CK_ULONG signatureLength, bool final) {
    if (!IsSignMechanism(call.context->mechanism)) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    if (signature == nullptr || signatureLength > kSignatureDerMax) {
        return signature == nullptr ? P11Rc::Ck(CKR_ARGUMENTS_BAD)
                                    : P11Rc::Ck(CKR_SIGNATURE_LEN_RANGE);
    }
    uint8_t rs[kSignatureRaw];
    uint32_t rsLength = sizeof rs;
    if (KvDerDecodeSm2Signature(signature, static_cast<int32_t>(signatureLength), rs, &rsLength) !=
            KV_OK ||
        rsLength != kSignatureRaw) {
        return P11Rc::Ck(
            CKR_DATA_INVALID);  // not a DER SEQUENCE of two INTEGERs of the curve's size
    }
    P11Rc rv = P11Rc::Ok();
    if (!P11IsTokenKey(call)) {
        if (!final) {
            rv = Update(call, in, inLength);
        } else {
            rv = HostDigestStart(call);
        }
        BlkAsymKeyTag key;
        uint8_t digest[32];
        if (!rv.IsOk() || (rv = P11DigestFinish(&call.context->digest, digest)) != P11Rc::Ok() ||
            !P11Sm2PublicRecord(*call.key, &key)) {
            return !rv.IsOk() ? rv : P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
        }
        return KvAsymVerifySignature(&key, KV_HASH_SM3, digest, rs, sizeof rs) == KV_OK
                   ? P11Rc::Ok()
                   : P11Rc::Ck(CKR_SIGNATURE_INVALID);
    }
    uint8_t x[32];
    uint8_t y[32];
    CK_ULONG xLength = sizeof x;
    CK_ULONG yLength = sizeof y;
    rv = P11ReadEccPubKey(Slot(call), call.context->key, call.context->keyIdentity, x, &xLength, y,
                          &yLength);
    const CK_MECHANISM_TYPE sm3 = P11Vendor(kP11VendorSm3);
    if (rv.IsOk() && !final) {
        call.context->slotHash.Reset();
        rv = P11SignHashFeed(call, sm3, in, inLength);
    }
    if (!rv.IsOk() || (rv = P11SignHashFinish(call, sm3)) != P11Rc::Ok()) {
        return rv;
    }
    return P11SignHashVerify(call, rs, sizeof rs);
}

P11Rc Verify(const P11OpCall& call, const CK_BYTE* data, CK_ULONG dataLength,
             const CK_BYTE* signature, CK_ULONG signatureLength) {
    return VerifyBody(call, data, dataLength, signature, signatureLength, false);
}
P11Rc VerifyFinal(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG signatureLength) {
    return VerifyBody(call, nullptr, 0, signature, signatureLength, true);
}

// Init: an SM2 key; signatures take a public or private one and keep a parameter unused,
// ciphers take no parameter.
P11Rc Sm2Init(const P11OpCall& call, const CK_MECHANISM& mechanism, P11OpKind kind) {
    const bool signing = kind == kP11OpSign || kind == kP11OpVerify;
    if (signing != IsSignMechanism(mechanism.mechanism) ||
        (!signing && !IsCipherMechanism(mechanism.mechanism))) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    if (!signing && (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0)) {
        return P11Rc::Ck(CKR_MECHANISM_PARAM_INVALID);
    }
    if (signing && !P11KeyIsAsymmetric(*call.key)) {
        return P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
    }
    return P11KeyTypeIs(*call.key, P11Vendor(kP11VendorKeySm2))
               ? P11Rc::Ok()
               : P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
}

}  // namespace

const P11OpClass kP11Sm2Class = {
    kP11CapEncrypt | kP11CapDecrypt | kP11CapSign | kP11CapVerify | kP11CapSignMulti |
        kP11CapVerifyMulti | kP11CapSignRecover | kP11CapVerifyRecover,
    Sm2Init,
    Encrypt,
    Update,
    EncryptFinal,
    Decrypt,
    Update,
    DecryptFinal,
    Sign,
    Update,
    SignFinal,
    Verify,
    Update,
    VerifyFinal,
    nullptr,
    nullptr,
};
