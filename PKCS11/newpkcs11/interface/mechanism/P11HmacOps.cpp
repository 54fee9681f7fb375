#include "P11HmacOps.h"

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/base/KvWiped.h"
#include "P11OpSupport.h"

namespace {

CK_RV HmacSetup(const P11OpCall& call, const CK_MECHANISM& mechanism, P11OpKind) {
    KvHashAlgId id = 0;
    if (mechanism.mechanism == CKM_MD5_HMAC) {
        id = KV_HASH_MD5;
    } else if (mechanism.mechanism == CKM_SHA_1_HMAC) {
        id = KV_HASH_SHA1;
    } else {
        return CKR_MECHANISM_INVALID;
    }
    if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    const P11Attr* value = nullptr;
    CK_RV rv = P11MacKeyValue(call.key, false, &value);
    if (rv != CKR_OK) {
        return rv;
    }
    uint32_t length = 0;
    BlkHmacCtxTag* ctx = nullptr;
    if (value->Length() > INT32_MAX || KvHashGetParam(id, nullptr, nullptr, &length) != KV_OK ||
        KvHmacInit(id, nullptr, value->Data(), static_cast<int32_t>(value->Length()), &ctx) !=
            KV_OK) {
        return CKR_FUNCTION_FAILED;
    }
    call.context->mac.hmac.reset(ctx);
    call.context->mac.length = length;
    return CKR_OK;
}

CK_RV HmacUpdate(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength) {
    BlkHmacCtxTag* ctx = call.context->mac.hmac.get();
    if (ctx == nullptr) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    return P11FeedPieces(in, inLength, [ctx](const uint8_t* p, uint32_t n) {
        return KvHmacUpdate(ctx, p, static_cast<int32_t>(n)) == KV_OK;
    });
}

// The MAC of everything fed into `mac`, whose room is the MAC length.
CK_RV HmacFinish(const P11OpCall& call, CK_BYTE* mac) {
    uint32_t length = call.context->mac.length;
    if (call.context->mac.hmac == nullptr) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    return KvHmacFinal(call.context->mac.hmac.get(), mac, &length) == KV_OK ? CKR_OK
                                                                            : CKR_FUNCTION_FAILED;
}

CK_RV HmacSignFinal(const P11OpCall& call, CK_BYTE* out, CK_ULONG* outLength) {
    bool write = false;
    const CK_RV rv = P11OutputRoom(out, outLength, call.context->mac.length, &write);
    if (rv != CKR_OK || !write) {
        return rv;
    }
    return HmacFinish(call, out);
}

CK_RV HmacSign(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
               CK_ULONG* outLength) {
    bool write = false;
    CK_RV rv = P11OutputRoom(out, outLength, call.context->mac.length, &write);
    if (rv != CKR_OK || !write) {
        return rv;
    }
    rv = HmacUpdate(call, in, inLength);
    return rv != CKR_OK ? rv : HmacFinish(call, out);
}

CK_RV HmacVerifyFinal(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG signatureLength) {
    KvWipedArray<KV_HASH_MAX_DIGEST> mac;
    const CK_RV rv = HmacFinish(call, mac.data());
    return rv != CKR_OK
               ? rv
               : P11MacCompare(mac.data(), call.context->mac.length, signature, signatureLength);
}

CK_RV HmacVerify(const P11OpCall& call, const CK_BYTE* data, CK_ULONG dataLength,
                 const CK_BYTE* signature, CK_ULONG signatureLength) {
    const CK_RV rv = HmacUpdate(call, data, dataLength);
    return rv != CKR_OK ? rv : HmacVerifyFinal(call, signature, signatureLength);
}

}  // namespace

const P11OpClass kP11HmacClass =
    P11MacClassOf(HmacSetup, HmacSign, HmacUpdate, HmacSignFinal, HmacVerify, HmacVerifyFinal);
