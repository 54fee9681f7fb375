#include "P11Ssl3MacOps.h"

#include <cstring>

#include "platform/base/KvWiped.h"
#include "P11OpSupport.h"

namespace {

constexpr CK_BYTE kPad1 = 0x36;
constexpr CK_BYTE kPad2 = 0x5C;
constexpr size_t kPadMax = 48;

CK_RV Ssl3Init(const P11OpCall& call, const CK_MECHANISM& mechanism, P11OpKind) {
    CK_ULONG most = 0;
    CK_MECHANISM_TYPE hash = 0;
    if (mechanism.mechanism == CKM_SSL3_MD5_MAC) {
        most = 16;
        hash = CKM_MD5;
    } else if (mechanism.mechanism == CKM_SSL3_SHA1_MAC) {
        most = 20;
        hash = CKM_SHA_1;
    } else {
        return CKR_MECHANISM_INVALID;
    }
    CK_ULONG length = 0;  // a CK_MAC_GENERAL_PARAMS: the MAC length
    if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != sizeof length) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    std::memcpy(&length, mechanism.pParameter, sizeof length);
    if (length < 4 || length > most) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    const P11Attr* secret = nullptr;
    const CK_RV rv = P11MacKeyValue(call.key, true, &secret);
    if (rv != CKR_OK) {
        return rv;
    }
    call.context->mac.length = static_cast<uint32_t>(length);
    return P11DigestStart(&call.context->digest, hash);
}

// Feeds secret and one pad (48 bytes after MD5's secret, 40 after SHA-1's).
CK_RV FeedSecretAndPad(const P11OpCall& call, CK_BYTE pad) {
    const P11Attr* secret = nullptr;
    CK_RV rv = P11MacKeyValue(call.key, true, &secret);
    if (rv != CKR_OK) {
        return rv;
    }
    P11DigestState* digest = &call.context->digest;
    CK_BYTE pads[kPadMax];
    std::memset(pads, pad, sizeof pads);
    rv = P11DigestFeed(digest, secret->Data(), secret->Length());
    return rv != CKR_OK ? rv : P11DigestFeed(digest, pads, digest->length == 16 ? 48 : 40);
}

CK_RV FeedData(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength) {
    CK_RV rv = CKR_OK;
    if (!call.context->updateStarted) {
        rv = FeedSecretAndPad(call, kPad1);
        call.context->updateStarted = rv == CKR_OK;
    }
    return rv != CKR_OK ? rv : P11DigestFeed(&call.context->digest, in, inLength);
}

// Finishes the MAC of what was fed (the secret and first pad included when nothing was) into
// `mac`, which holds a whole digest.
CK_RV Finish(const P11OpCall& call, CK_BYTE* mac) {
    P11DigestState* digest = &call.context->digest;
    KvWipedArray<KV_HASH_MAX_DIGEST> inner;
    CK_RV rv = call.context->updateStarted ? CKR_OK : FeedSecretAndPad(call, kPad1);
    if (rv == CKR_OK) {
        rv = P11DigestFinish(digest, inner.data());
    }
    if (rv == CKR_OK) {
        rv = FeedSecretAndPad(call, kPad2);
    }
    if (rv == CKR_OK) {
        rv = P11DigestFeed(digest, inner.data(), digest->length);
    }
    if (rv == CKR_OK) {
        rv = P11DigestFinish(digest, mac);
    }
    return rv;
}

// Runs one MAC computation to its end: the hash is released whatever the result.
template <class Body>
CK_RV Conclude(const P11OpCall& call, Body body) {
    const CK_RV rv = body();
    call.context->digest.hash.reset();
    return rv;
}

CK_RV Ssl3Update(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength) {
    const CK_RV rv = FeedData(call, in, inLength);
    if (rv != CKR_OK) {
        call.context->digest.hash.reset();
    }
    return rv;
}

CK_RV Ssl3SignFinal(const P11OpCall& call, CK_BYTE* out, CK_ULONG* outLength) {
    bool write = false;
    const CK_RV rv = P11OutputRoom(out, outLength, call.context->mac.length, &write);
    if (rv != CKR_OK || !write) {
        return rv;
    }
    return Conclude(call, [&] {
        KvWipedArray<KV_HASH_MAX_DIGEST> mac;
        const CK_RV done = Finish(call, mac.data());
        if (done == CKR_OK) {
            std::memcpy(out, mac.data(), call.context->mac.length);
        }
        return done;
    });
}

CK_RV Ssl3Sign(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
               CK_ULONG* outLength) {
    bool write = false;
    const CK_RV rv = P11OutputRoom(out, outLength, call.context->mac.length, &write);
    if (rv != CKR_OK || !write) {
        return rv;
    }
    const CK_RV fed = FeedData(call, in, inLength);
    if (fed != CKR_OK) {
        call.context->digest.hash.reset();
        return fed;
    }
    return Ssl3SignFinal(call, out, outLength);
}

CK_RV Ssl3VerifyFinal(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG signatureLength) {
    return Conclude(call, [&] {
        KvWipedArray<KV_HASH_MAX_DIGEST> mac;
        const CK_RV rv = Finish(call, mac.data());
        return rv != CKR_OK ? rv
                            : P11MacCompare(mac.data(), call.context->mac.length, signature,
                                            signatureLength);
    });
}

CK_RV Ssl3Verify(const P11OpCall& call, const CK_BYTE* data, CK_ULONG dataLength,
                 const CK_BYTE* signature, CK_ULONG signatureLength) {
    const CK_RV rv = Ssl3Update(call, data, dataLength);
    return rv != CKR_OK ? rv : Ssl3VerifyFinal(call, signature, signatureLength);
}

}  // namespace

const P11OpClass kP11Ssl3MacClass =
    P11MacClassOf(Ssl3Init, Ssl3Sign, Ssl3Update, Ssl3SignFinal, Ssl3Verify, Ssl3VerifyFinal);
