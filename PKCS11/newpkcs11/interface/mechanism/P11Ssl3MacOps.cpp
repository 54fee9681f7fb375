#include "p11/mechanism/P11Ssl3MacOps.h"

#include <cstring>

#include "platform/base/KvWiped.h"
#include "p11/mechanism/P11OpSupport.h"

namespace {

constexpr CK_BYTE kPad1 = 0x36;
constexpr CK_BYTE kPad2 = 0x5C;
constexpr size_t kPadMax = 48;

P11Rc Ssl3Init(const P11OpCall& call, const CK_MECHANISM& mechanism, P11OpKind) {
    CK_ULONG most = 0;
    CK_MECHANISM_TYPE hash = 0;
    if (mechanism.mechanism == CKM_SSL3_MD5_MAC) {
        most = 16;
        hash = CKM_MD5;
    } else if (mechanism.mechanism == CKM_SSL3_SHA1_MAC) {
        most = 20;
        hash = CKM_SHA_1;
    } else {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    CK_ULONG length = 0;  // a CK_MAC_GENERAL_PARAMS: the MAC length
    if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != sizeof length) {
        return P11Rc::Ck(CKR_MECHANISM_PARAM_INVALID);
    }
    std::memcpy(&length, mechanism.pParameter, sizeof length);
    if (length < 4 || length > most) {
        return P11Rc::Ck(CKR_MECHANISM_PARAM_INVALID);
    }
    const P11Attr* secret = nullptr;
    const P11Rc rv = P11MacKeyValue(call.key, true, &secret);
    if (!rv.IsOk()) {
        return rv;
    }
    call.context->mac.length = static_cast<uint32_t>(length);
    return P11DigestStart(&call.context->digest, hash);
}

// Feeds secret and one pad (48 bytes after MD5's secret, 40 after SHA-1's).
P11Rc FeedSecretAndPad(const P11OpCall& call, CK_BYTE pad) {
    const P11Attr* secret = nullptr;
    P11Rc rv = P11MacKeyValue(call.key, true, &secret);
    if (!rv.IsOk()) {
        return rv;
    }
    P11DigestState* digest = &call.context->digest;
    CK_BYTE pads[kPadMax];
    std::memset(pads, pad, sizeof pads);
    rv = P11DigestFeed(digest, secret->Data(), secret->Length());
    return !rv.IsOk() ? rv : P11DigestFeed(digest, pads, digest->length == 16 ? 48 : 40);
}

P11Rc FeedData(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength) {
    P11Rc rv = P11Rc::Ok();
    if (!call.context->updateStarted) {
        rv = FeedSecretAndPad(call, kPad1);
        call.context->updateStarted = rv.IsOk();
    }
    return !rv.IsOk() ? rv : P11DigestFeed(&call.context->digest, in, inLength);
}

// Finishes the MAC of what was fed (the secret and first pad included when nothing was) into
// `mac`, which holds a whole digest.
P11Rc Finish(const P11OpCall& call, CK_BYTE* mac) {
    P11DigestState* digest = &call.context->digest;
    KvWipedArray<KV_HASH_MAX_DIGEST> inner;
    P11Rc rv = call.context->updateStarted ? P11Rc::Ok() : FeedSecretAndPad(call, kPad1);
    if (rv.IsOk()) {
        rv = P11DigestFinish(digest, inner.data());
    }
    if (rv.IsOk()) {
        rv = FeedSecretAndPad(call, kPad2);
    }
    if (rv.IsOk()) {
        rv = P11DigestFeed(digest, inner.data(), digest->length);
    }
    if (rv.IsOk()) {
        rv = P11DigestFinish(digest, mac);
    }
    return rv;
}

// Runs one MAC computation to its end: the hash is released whatever the result.
template <class Body>
P11Rc Conclude(const P11OpCall& call, Body body) {
    const P11Rc rv = body();
    call.context->digest.hash.reset();
    return rv;
}

P11Rc Ssl3Update(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength) {
    const P11Rc rv = FeedData(call, in, inLength);
    if (!rv.IsOk()) {
        call.context->digest.hash.reset();
    }
    return rv;
}

P11Rc Ssl3SignFinal(const P11OpCall& call, CK_BYTE* out, CK_ULONG* outLength) {
    bool write = false;
    const P11Rc rv = P11OutputRoom(out, outLength, call.context->mac.length, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    return Conclude(call, [&] {
        KvWipedArray<KV_HASH_MAX_DIGEST> mac;
        const P11Rc done = Finish(call, mac.data());
        if (done.IsOk()) {
            std::memcpy(out, mac.data(), call.context->mac.length);
        }
        return done;
    });
}

P11Rc Ssl3Sign(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
               CK_ULONG* outLength) {
    bool write = false;
    const P11Rc rv = P11OutputRoom(out, outLength, call.context->mac.length, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    const P11Rc fed = FeedData(call, in, inLength);
    if (!fed.IsOk()) {
        call.context->digest.hash.reset();
        return fed;
    }
    return Ssl3SignFinal(call, out, outLength);
}

P11Rc Ssl3VerifyFinal(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG signatureLength) {
    return Conclude(call, [&] {
        KvWipedArray<KV_HASH_MAX_DIGEST> mac;
        const P11Rc rv = Finish(call, mac.data());
        return !rv.IsOk() ? rv
                          : P11MacCompare(mac.data(), call.context->mac.length, signature,
                                          signatureLength);
    });
}

P11Rc Ssl3Verify(const P11OpCall& call, const CK_BYTE* data, CK_ULONG dataLength,
                 const CK_BYTE* signature, CK_ULONG signatureLength) {
    const P11Rc rv = Ssl3Update(call, data, dataLength);
    return !rv.IsOk() ? rv : Ssl3VerifyFinal(call, signature, signatureLength);
}

}  // namespace

const P11OpClass kP11Ssl3MacClass =
    P11MacClassOf(Ssl3Init, Ssl3Sign, Ssl3Update, Ssl3SignFinal, Ssl3Verify, Ssl3VerifyFinal);
