// Secure-channel negotiation by SM2 (mode 4): the token answers with its device key certified
// by the built-in SM2 key, the session id and SM4 key encrypted to a fresh host key, and its
// signature over the whole exchange. Digests are SM3 over the bytes alone (no Z value).

#include <cstring>

#include "platform/base/KvResult.h"
#include "crypto/asym/KvSm2.h"
#include "platform/base/KvWiped.h"
#include "base/device/KvDevAuthKeys.h"
#include "base/device/KvDevSecret.h"
#include "base/device/KvDevSecure.h"

namespace {

constexpr uint32_t kAnswer = 312;
constexpr uint32_t kDeviceKeyAt = 4;
constexpr uint32_t kCertSigAt = 68;
constexpr uint32_t kCipherAt = 132;
constexpr uint32_t kCipher = 64 + 32 + 20;  // C1, C3, C2
constexpr uint32_t kSigAt = 248;
constexpr uint32_t kData = 68;  // 02 00 00 08 | X | Y

bool Verify(const uint8_t* xy, const uint8_t* signature, const uint8_t* first, uint32_t firstLen,
            const uint8_t* second, uint32_t secondLen) {
    CKvHashCtx h(KV_HASH_SM3);
    h.Update(first, firstLen);
    h.Update(second, secondLen);
    uint8_t e[32];
    return h.Final(e) == KV_OK && KvSm2Verify(xy, xy + 32, e, signature, signature + 32) == KV_OK;
}

uint32_t Sm2Steps(const KvApduLink* link, KvDevSession* session) {
    KvWipedArray<32> d;
    uint8_t command[5 + kData] = {0x80, 0x33, 0x4B, 0x4E, kData, 0x02, 0x00, 0x00, 0x08};
    if (KvSm2GenKey(d.data(), command + 9, command + 41) != KV_OK) {
        return KV_ERR_SC_NEGOTIATION;
    }
    KvWipedArray<KV_DEV_SC_SCRATCH> a;
    uint32_t length = a.size();
    const uint32_t rc = KvApduTransmit(link, command, sizeof command, a.data(), &length);
    if (rc != KV_OK) {
        return rc;
    }
    uint8_t authKey[KV_DEV_AUTH_SM2];
    if (length != kAnswer || KvDevGetAuthSm2Key(authKey) != KV_OK ||
        !Verify(authKey, a.data() + kCertSigAt, a.data(), kCertSigAt, nullptr, 0) ||
        !Verify(a.data() + kDeviceKeyAt, a.data() + kSigAt, command + 5, kData, a.data(), kSigAt)) {
        return KV_ERR_SC_NEGOTIATION;
    }
    KvWipedArray<32> plain;
    uint32_t plainLength = plain.size();
    if (KvSm2DecWithMode(d.data(), a.data() + kCipherAt, kCipher, plain.data(), &plainLength,
                         KV_SM2_ORDER_C1C3C2) != KV_OK ||
        plainLength != 20) {
        return KV_ERR_SC_NEGOTIATION;
    }
    std::memcpy(session->id, plain.data(), 4);
    std::memcpy(session->key, plain.data() + 4, 16);
    session->flags |= KV_DEV_SESSION_ESTABLISHED;
    return KV_OK;
}

}  // namespace

uint32_t KvDevNegotiateSm2(const KvApduLink* link, KvDevSession* session) {
    return Sm2Steps(link, session);
}
