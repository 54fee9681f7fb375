/*
 * Signs and verifies with HMAC over MD5 or SHA-1. HmacSetup checks the mechanism and key and
 * places a keyed context and the MAC length in the operation context; the other functions depend
 * on both. Signing and verifying share HmacUpdate and HmacFinish, and differ only in whether the
 * MAC is written out or compared. The one-shot calls are an update followed by a finish.
 */
#include "p11/mechanism/P11HmacOps.h"

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/base/KvWiped.h"
#include "p11/mechanism/P11OpSupport.h"

namespace {

P11Rc HmacSetup(const P11OpCall& call, const CK_MECHANISM& mechanism, P11OpKind) {
    KvHashAlgId id = 0;
    if (mechanism.mechanism == CKM_MD5_HMAC) {
        id = KV_HASH_MD5;
    } else if (mechanism.mechanism == CKM_SHA_1_HMAC) {
        id = KV_HASH_SHA1;
    } else {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    // The mechanisms accepted here take no parameter, so either a pointer or a length is refused.
    if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0) {
        return P11Rc::Ck(CKR_MECHANISM_PARAM_INVALID);
    }
    const P11Attr* value = nullptr;
    P11Rc rv = P11MacKeyValue(call.key, false, &value);
    if (!rv.IsOk()) {
        return rv;
    }
    uint32_t length = 0;
    BlkHmacCtxTag* ctx = nullptr;
    // KvHmacInit takes a signed 32-bit key length, so the size is checked before the cast. The
    // order matters, as || stops at the first failure and no context is requested for a key that
    // is too long.
    if (value->Length() > INT32_MAX || KvHashGetParam(id, nullptr, nullptr, &length) != KV_OK ||
        KvHmacInit(id, nullptr, value->Data(), static_cast<int32_t>(value->Length()), &ctx) !=
            KV_OK) {
        return P11Rc::Ck(CKR_FUNCTION_FAILED);
    }
    // The operation context takes ownership of ctx here, after every step that can fail, so a
    // failed setup leaves its MAC state unchanged.
    call.context->mac.hmac.reset(ctx);
    call.context->mac.length = length;
    return P11Rc::Ok();
}

P11Rc HmacUpdate(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength) {
    BlkHmacCtxTag* ctx = call.context->mac.hmac.get();
    if (ctx == nullptr) {
        return P11Rc::Ck(CKR_OPERATION_NOT_INITIALIZED);
    }
    // The input goes through in pieces because KvHmacUpdate takes a signed 32-bit length, while
    // CK_ULONG can be wider.
    return P11FeedPieces(in, inLength, [ctx](const uint8_t* p, uint32_t n) {
        return KvHmacUpdate(ctx, p, static_cast<int32_t>(n)) == KV_OK;
    });
}

// The MAC of everything fed into `mac`, whose room is the MAC length.
P11Rc HmacFinish(const P11OpCall& call, CK_BYTE* mac) {
    // KvHmacFinal receives a pointer to the length, so it gets a copy and the length in the
    // context stays as set up.
    uint32_t length = call.context->mac.length;
    if (call.context->mac.hmac == nullptr) {
        return P11Rc::Ck(CKR_OPERATION_NOT_INITIALIZED);
    }
    return KvHmacFinal(call.context->mac.hmac.get(), mac, &length) == KV_OK
               ? P11Rc::Ok()
               : P11Rc::Ck(CKR_FUNCTION_FAILED);
}

P11Rc HmacSignFinal(const P11OpCall& call, CK_BYTE* out, CK_ULONG* outLength) {
    bool write = false;
    const P11Rc rv = P11OutputRoom(out, outLength, call.context->mac.length, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    return HmacFinish(call, out);
}

P11Rc HmacSign(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
               CK_ULONG* outLength) {
    // A length query or a short buffer returns before HmacUpdate, so the repeated call does not
    // feed the data a second time.
    bool write = false;
    P11Rc rv = P11OutputRoom(out, outLength, call.context->mac.length, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    rv = HmacUpdate(call, in, inLength);
    return !rv.IsOk() ? rv : HmacFinish(call, out);
}

P11Rc HmacVerifyFinal(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG signatureLength) {
    // Sized for the largest digest, so the MAC of either hash fits; only the first mac.length
    // bytes take part in the comparison.
    KvWipedArray<KV_HASH_MAX_DIGEST> mac;
    const P11Rc rv = HmacFinish(call, mac.data());
    return !rv.IsOk()
               ? rv
               : P11MacCompare(mac.data(), call.context->mac.length, signature, signatureLength);
}

P11Rc HmacVerify(const P11OpCall& call, const CK_BYTE* data, CK_ULONG dataLength,
                 const CK_BYTE* signature, CK_ULONG signatureLength) {
    const P11Rc rv = HmacUpdate(call, data, dataLength);
    return !rv.IsOk() ? rv : HmacVerifyFinal(call, signature, signatureLength);
}

}  // namespace

const P11OpClass kP11HmacClass =
    P11MacClassOf(HmacSetup, HmacSign, HmacUpdate, HmacSignFinal, HmacVerify, HmacVerifyFinal);
