/*
 * Answers output-size questions, runs host digests and checks MACs and MAC keys for the operation
 * code. A digest goes through P11DigestStart, any number of P11DigestFeed calls and
 * P11DigestFinish, with the hash context kept in the caller's P11DigestState between them. Feeding
 * or finishing without a started hash gives CKR_OPERATION_NOT_INITIALIZED.
 */
#include "p11/mechanism/P11OpSupport.h"

#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"
#include "p11/mechanism/P11KeyAttrs.h"
#include "p11/types/P11VendorIds.h"

P11Rc P11OutputRoom(const CK_BYTE* out, CK_ULONG* outLength, CK_ULONG needed, bool* write) {
    *write = false;
    if (outLength == nullptr) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    // The length is both input and output, so the caller's capacity is saved before the needed
    // size overwrites it. With needed 256 and capacity 100, the caller gets 256 back along with
    // CKR_BUFFER_TOO_SMALL.
    const CK_ULONG capacity = *outLength;
    *outLength = needed;
    if (out == nullptr) {
        return P11Rc::Ok();
    }
    if (capacity < needed) {
        return P11Rc::Ck(CKR_BUFFER_TOO_SMALL);
    }
    *write = true;
    return P11Rc::Ok();
}

P11Rc P11DigestStart(P11DigestState* state, CK_MECHANISM_TYPE mechanism) {
    KvHashAlgId id = 0;
    switch (mechanism) {
        case CKM_MD5:
            id = KV_HASH_MD5;
            break;
        case CKM_SHA_1:
            id = KV_HASH_SHA1;
            break;
        case CKM_SHA256:
            id = KV_HASH_SHA256;
            break;
        case CKM_SHA384:
            id = KV_HASH_SHA384;
            break;
        case CKM_SHA512:
            id = KV_HASH_SHA512;
            break;
        default:
            // The SM3 number comes from P11Vendor and is compared here instead of in a case label.
            // The zero test keeps mechanism 0 out even if that lookup gives 0.
            if (mechanism == 0 || mechanism != P11Vendor(kP11VendorSm3)) {
                return P11Rc::Ck(CKR_MECHANISM_INVALID);
            }
            id = KV_HASH_SM3;
    }
    BlkHashCtxTag* ctx = nullptr;
    if (KvHashInit(&ctx, nullptr, id) != KV_OK) {
        return P11Rc::Ck(CKR_HOST_MEMORY);
    }
    // The state owns the context from here on, so the context is released with it even if the
    // length query below fails.
    state->hash.reset(ctx);
    return KvHashGetInfo(ctx, nullptr, nullptr, &state->length) == KV_OK
               ? P11Rc::Ok()
               : P11Rc::Ck(CKR_FUNCTION_FAILED);
}

P11Rc P11DigestFeed(P11DigestState* state, const void* data, CK_ULONG length) {
    if (state->hash == nullptr) {
        return P11Rc::Ck(CKR_OPERATION_NOT_INITIALIZED);
    }
    return P11FeedPieces(data, length, [state](const uint8_t* p, uint32_t n) {
        return KvHashUpdate(state->hash.get(), p, n) == KV_OK;
    });
}

// No buffer size is passed, so out must have room for the state->length bytes recorded at start.
P11Rc P11DigestFinish(P11DigestState* state, CK_BYTE* out) {
    if (state->hash == nullptr) {
        return P11Rc::Ck(CKR_OPERATION_NOT_INITIALIZED);
    }
    return KvHashFinal(state->hash.get(), out) == KV_OK ? P11Rc::Ok()
                                                        : P11Rc::Ck(CKR_FUNCTION_FAILED);
}

P11Rc P11MacCompare(const CK_BYTE* mac, CK_ULONG macLength, const CK_BYTE* signature,
                    CK_ULONG signatureLength) {
    if (signatureLength != macLength) {
        return P11Rc::Ck(CKR_SIGNATURE_LEN_RANGE);
    }
    if (signature == nullptr && signatureLength != 0) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    return KvMemEqualConst(mac, signature, macLength) ? P11Rc::Ok()
                                                      : P11Rc::Ck(CKR_SIGNATURE_INVALID);
}

// *value is written only after the class and type tests pass, and it is null when the key has no
// CKA_VALUE.
P11Rc P11MacKeyValue(const P11AttrList* key, bool secretClass, const P11Attr** value) {
    if (key == nullptr) {
        return P11Rc::Ck(CKR_KEY_HANDLE_INVALID);
    }
    CK_ULONG number = 0;
    if (secretClass && !(P11KeyUlong(*key, CKA_CLASS, &number) && number == CKO_SECRET_KEY)) {
        return P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
    }
    if (!(P11KeyUlong(*key, CKA_KEY_TYPE, &number) && number == CKK_GENERIC_SECRET)) {
        return P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
    }
    *value = key->Find(CKA_VALUE);
    return *value != nullptr ? P11Rc::Ok() : P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
}
