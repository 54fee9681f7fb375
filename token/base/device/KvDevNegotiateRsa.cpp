// Secure-channel negotiation by RSA (modes 2 and 3). The token's device modulus comes certified
// by a built-in device-authentication key; the session key comes back encrypted to a fresh
// 1,024-bit host key; the token signs the transcript (SHA-1) with its device key.

#include <cstring>
#include <initializer_list>

#include "crypto/rand/KvPadding.h"
#include "crypto/rand/KvRandom.h"
#include "platform/base/KvResult.h"
#include "crypto/asym/KvRsa.h"
#include "platform/base/KvWiped.h"
#include "base/device/KvDevAuthKeys.h"
#include "base/device/KvDevHostKey.h"
#include "base/device/KvDevSecret.h"
#include "base/device/KvDevSecure.h"

namespace {

constexpr uint32_t kK = KV_DEV_HOST_RSA;  // host and device moduli: 1,024 bits
constexpr uint32_t kSha1 = 20;
constexpr uint32_t kDigestInfo = 35;
constexpr uint8_t kExponent[3] = {0x01, 0x00, 0x01};
constexpr uint32_t kSessionIdAt = 108;
constexpr uint32_t kSessionKeyAt = 112;

uint32_t DigestInfo(CKvHashCtx& h, uint8_t* out) {
    const uint32_t prefix = KvHashGetOid(KV_HASH_SHA1, out);
    if (prefix + kSha1 != kDigestInfo) {
        return KV_ERR_INVALID_DATA;
    }
    return h.Final(out + prefix);
}

// Checks that `sig` under modulus `m` is a PKCS#1 type-1 block around `expected`.
bool SignatureMatches(const uint8_t* m, const uint8_t* sig, const uint8_t* expected) {
    uint8_t block[kK];
    if (KvRsaEnc(kK, m, kExponent, sizeof kExponent, sig, block) != KV_OK) {
        return false;
    }
    const uint32_t o = KvDevCheckPkcs1Padding(block, kK);
    return o != 0 && o + kDigestInfo == kK && std::memcmp(block + o, expected, kDigestInfo) == 0;
}

// Decrypts the session block (PKCS#1 type 2 under the host key) into id and key.
bool TakeSession(const CKvHostRsaKey& host, const uint8_t* cipher, KvDevSession* session,
                 KvWipedArray<kK>& plain) {
    if (host.Private(cipher, plain.data()) != KV_OK || plain.data()[0] != 0x00 ||
        plain.data()[1] != 0x02) {
        return false;
    }
    std::memcpy(session->id, plain.data() + kSessionIdAt, 4);
    std::memcpy(session->key, plain.data() + kSessionKeyAt, 16);
    session->flags |= KV_DEV_SESSION_ESTABLISHED;
    return true;
}

uint32_t Exchange(const KvApduLink* link, const uint8_t* command, uint32_t length,
                  KvWipedArray<KV_DEV_SC_SCRATCH>& answer, uint32_t* answerLength) {
    *answerLength = answer.size();
    return KvApduTransmit(link, command, length, answer.data(), answerLength);
}

// Mode 2, first command: the token's device modulus, certified by a built-in key.
uint32_t FetchDeviceKey(const KvApduLink* link, uint8_t* d1, KvWipedArray<KV_DEV_SC_SCRATCH>& a1,
                        uint32_t* a1Length, uint8_t* deviceModulus) {
    static const uint8_t kHead[9] = {0x80, 0x33, 0x4B, 0x4E, 0x0C, 0x00, 0x00, 0x00, 0x01};
    uint8_t command[17];
    std::memcpy(command, kHead, sizeof kHead);
    command[9] = 0x00;
    command[10] = 0x03;
    command[11] = 0x00;
    command[12] = 0x03;
    KvGetRand(command + 13, 4);
    std::memcpy(d1, command + 5, 12);
    uint32_t rc = Exchange(link, command, sizeof command, a1, a1Length);
    if (rc != KV_OK) {
        return rc;
    }
    if (*a1Length < 12) {
        return KV_ERR_SC_NEGOTIATION;
    }
    const uint32_t k = a1.data()[1] != 0 ? KV_DEV_AUTH_RSA_SMALL : KV_DEV_AUTH_RSA_LARGE;
    uint8_t authKey[KV_DEV_AUTH_RSA_LARGE];
    uint32_t authLength = 0;
    uint8_t block[KV_DEV_AUTH_RSA_LARGE];
    if (*a1Length < 12 + k ||
        KvDevGetAuthPubKey(k == KV_DEV_AUTH_RSA_SMALL, authKey, &authLength) != KV_OK ||
        KvRsaEnc(k, authKey, kExponent, sizeof kExponent, a1.data() + 12, block) != KV_OK) {
        return KV_ERR_SC_NEGOTIATION;
    }
    const uint32_t o = KvDevCheckPkcs1Padding(block, k);
    if (o < 8 || o + kSha1 > k) {
        return KV_ERR_SC_NEGOTIATION;
    }
    // The modulus is what follows the digest, continued from the answer when the block is short.
    const uint32_t inBlock = k - o - kSha1;
    const uint32_t fromAnswer = k - o == 148 ? 0 : 31;
    if (inBlock + fromAnswer != kK || *a1Length < 12 + k + fromAnswer) {
        return KV_ERR_SC_NEGOTIATION;
    }
    std::memcpy(deviceModulus, block + o + kSha1, inBlock);
    std::memcpy(deviceModulus + inBlock, a1.data() + 12 + k, fromAnswer);
    uint8_t digest[kSha1];
    if (KvHashData(KV_HASH_SHA1, deviceModulus, kK, digest) != kSha1 ||
        std::memcmp(digest, block + o, kSha1) != 0) {
        return KV_ERR_SC_NEGOTIATION;
    }
    return KV_OK;
}

uint32_t RsaSignedSteps(const KvApduLink* link, KvDevSession* session) {
    uint8_t d1[12];
    KvWipedArray<KV_DEV_SC_SCRATCH> a1;
    uint32_t a1Length = 0;
    uint8_t m[kK];
    uint32_t rc = FetchDeviceKey(link, d1, a1, &a1Length, m);
    if (rc != KV_OK) {
        return rc;
    }
    CKvHashCtx h1(KV_HASH_SHA1);
    CKvHashCtx h2(KV_HASH_SHA1);
    for (CKvHashCtx* h : {&h1, &h2}) {
        h->Update(d1, sizeof d1);
        h->Update(a1.data(), a1Length);
    }
    CKvHostRsaKey host;
    if (host.Generate() != KV_OK) {
        return KV_ERR_SC_NEGOTIATION;
    }
    // 80 33 4B 4E 00 01 04 | 01 01 00 00 | n | S
    uint8_t command[7 + 4 + kK + kK] = {0x80, 0x33, 0x4B, 0x4E, 0x00, 0x01,
                                        0x04, 0x01, 0x01, 0x00, 0x00};
    std::memcpy(command + 11, host.n, kK);
    for (CKvHashCtx* h : {&h1, &h2}) {
        h->Update(command + 7, 4 + kK);
    }
    uint8_t info[kDigestInfo];
    uint8_t padded[kK];
    int32_t paddedLength = kK;
    if (DigestInfo(h1, info) != KV_OK ||
        KvPadding(info, kDigestInfo, KV_PAD_PKCS1_SIGN, kK, padded, &paddedLength) != KV_OK ||
        host.Private(padded, command + 11 + kK) != KV_OK) {
        return KV_ERR_SC_NEGOTIATION;
    }
    KvWipedArray<KV_DEV_SC_SCRATCH> a2;
    uint32_t a2Length = 0;
    rc = Exchange(link, command, sizeof command, a2, &a2Length);
    if (rc != KV_OK) {
        return rc;
    }
    if (a2Length < 2 * kK) {
        return KV_ERR_SC_NEGOTIATION;
    }
    h2.Update(command + 11 + kK, kK);  // S
    h2.Update(a2.data(), kK);          // V
    KvWipedArray<kK> plain;
    if (DigestInfo(h2, info) != KV_OK || !SignatureMatches(m, a2.data() + kK, info) ||
        !TakeSession(host, a2.data(), session, plain)) {
        return KV_ERR_SC_NEGOTIATION;
    }
    return KV_OK;
}

uint32_t RsaSteps(const KvApduLink* link, KvDevSession* session) {
    CKvHostRsaKey host;
    if (host.Generate() != KV_OK) {
        return KV_ERR_SC_NEGOTIATION;
    }
    // 80 33 4B 4E 00 00 84 | 02 00 00 00 | n
    uint8_t command[7 + 4 + kK] = {0x80, 0x33, 0x4B, 0x4E, 0x00, 0x00,
                                   0x84, 0x02, 0x00, 0x00, 0x00};
    std::memcpy(command + 11, host.n, kK);
    KvWipedArray<KV_DEV_SC_SCRATCH> a;
    uint32_t length = 0;
    const uint32_t rc = Exchange(link, command, sizeof command, a, &length);
    if (rc != KV_OK) {
        return rc;
    }
    if (length < 3 * kK) {
        return KV_ERR_SC_NEGOTIATION;
    }
    CKvHashCtx h(KV_HASH_SHA1);
    h.Update(command + 7, 4 + kK);
    h.Update(a.data(), length - kK);
    // A[0..128): the device modulus's head and its digest, certified by the built-in key.
    uint8_t authKey[KV_DEV_AUTH_RSA_SMALL];
    uint32_t authLength = 0;
    uint8_t block[kK];
    if (KvDevGetAuthPubKey(1, authKey, &authLength) != KV_OK ||
        KvRsaEnc(kK, authKey, kExponent, sizeof kExponent, a.data(), block) != KV_OK) {
        return KV_ERR_SC_NEGOTIATION;
    }
    // Only eight FF bytes (o = 11) make the modulus's two parts join into 128 bytes.
    const uint32_t o = KvDevCheckPkcs1Padding(block, kK);
    if (o != 11) {
        return KV_ERR_SC_NEGOTIATION;
    }
    constexpr uint32_t kHead = kK - 11 - 35;  // 82 bytes of the modulus in the block
    uint8_t m[kK];
    std::memcpy(m, block + o + 35, kHead);
    // A[128..256): the session block, which also carries the modulus's tail.
    KvWipedArray<kK> plain;
    if (!TakeSession(host, a.data() + kK, session, plain)) {
        return KV_ERR_SC_NEGOTIATION;
    }
    std::memcpy(m + kHead, plain.data() + 62, kK - kHead);
    uint8_t digest[kSha1];
    uint8_t info[kDigestInfo];
    if (KvHashData(KV_HASH_SHA1, m, kK, digest) != kSha1 ||
        std::memcmp(digest, block + o + 15, kSha1) != 0 || DigestInfo(h, info) != KV_OK ||
        !SignatureMatches(m, a.data() + 2 * kK, info)) {
        return KV_ERR_SC_NEGOTIATION;
    }
    return KV_OK;
}

}  // namespace

uint32_t KvDevNegotiateRsaSigned(const KvApduLink* link, KvDevSession* session) {
    return RsaSignedSteps(link, session);
}

uint32_t KvDevNegotiateRsa(const KvApduLink* link, KvDevSession* session) {
    return RsaSteps(link, session);
}
