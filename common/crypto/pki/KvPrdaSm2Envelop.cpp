// The fields of a GM/T 0009 SM2EnvelopedKey, read as a run of complete elements:
// OID (symmetric algorithm), INTEGER x and INTEGER y of C1, OCTET STRING C3, OCTET or BIT
// STRING C2, BIT STRING public key, BIT STRING encrypted private key.

#include <cstring>

#include "platform/encoding/KvBer.h"
#include "crypto/encoding/KvAlgOid.h"
#include "crypto/encoding/KvAlgOid.h"
#include "platform/encoding/KvDer.h"
#include "platform/base/KvMem.h"
#include "crypto/pki/KvPrda.h"
#include "crypto/asym/KvSm2.h"

namespace {

constexpr uint32_t kCoord = KV_SM2_KEY_LEN;
// x, y, C3 and C2 are gathered in a work area of this size.
constexpr uint32_t kGather = 512;
constexpr uint32_t kMaxC2 = kGather - KV_SM2_CIPHER_OVERHEAD;
// BIT STRING content of the public key: unused-bits byte, 0x04, x, y.
constexpr uint32_t kPubKeyContent = 2 + 2 * kCoord;

// The next element, of one of two tags, and the cursor moved behind it.
uint32_t NextElement(const uint8_t** cursor, uint32_t* remaining, uint16_t tag, uint16_t altTag,
                     BlkBerTag** out) {
    if (*remaining == 0) {
        return KV_ERR_INVALID_DATA;
    }
    uint32_t rc = KvBerNew(*cursor, static_cast<int32_t>(*remaining), out);
    if (rc != KV_OK) {
        return rc;
    }
    if ((*out)->tag != tag && (*out)->tag != altTag) {
        KvBerFree(*out);
        *out = nullptr;
        return KV_ERR_INVALID_DATA;
    }
    const uint32_t size = (*out)->headerSize + (*out)->length;
    *cursor += size;
    *remaining -= size;
    return KV_OK;
}

// Reads the next element and hands it to use.
template <typename Use>
uint32_t ReadElement(const uint8_t** cursor, uint32_t* remaining, uint16_t tag, uint16_t altTag,
                     Use use) {
    BlkBerTag* e = nullptr;
    uint32_t rc = NextElement(cursor, remaining, tag, altTag, &e);
    if (rc == KV_OK) {
        rc = use(*e);
    }
    KvBerFree(e);
    return rc;
}

// A 32-byte value, or 33 bytes whose first (an unused-bits byte) is dropped.
uint32_t TakeCoord(const BlkBerTag& e, uint8_t* dst) {
    if (e.length != kCoord && e.length != kCoord + 1) {
        return KV_ERR_INVALID_DATA;
    }
    std::memcpy(dst, e.content + (e.length - kCoord), kCoord);
    return KV_OK;
}

// A coordinate INTEGER. DER writes it without its leading zero bytes, so 1 to 32 bytes are
// right-aligned; 33 carry a sign byte in front, which is dropped.
uint32_t TakeInteger(const BlkBerTag& e, uint8_t* dst) {
    if (e.length == 0 || e.length > kCoord + 1) {
        return KV_ERR_INVALID_DATA;
    }
    const uint32_t n = e.length > kCoord ? kCoord : e.length;
    std::memset(dst, 0, kCoord - n);
    std::memcpy(dst + (kCoord - n), e.content + (e.length - n), n);
    return KV_OK;
}

uint32_t NewBlock(const uint8_t* bytes, uint32_t n, uint8_t** out) {
    void* block = nullptr;
    const uint32_t rc = KvMemAlloc(&block, bytes, n);
    *out = static_cast<uint8_t*>(block);
    return rc;
}

void FreeBlock(uint8_t** block) {
    void* p = *block;
    KvMemFree(&p);
    *block = nullptr;
}

}  // namespace

uint32_t KvPrdaSm2EnvelopDataDecode(const uint8_t* data, int32_t length, int32_t* cipher,
                                    uint8_t** sessionKey, uint32_t* sessionKeyLen, uint8_t** pubKey,
                                    int32_t* pubKeyLen, uint8_t** priKey, int32_t* priKeyLen) {
    if (data == nullptr || length <= 0 || cipher == nullptr || sessionKey == nullptr ||
        sessionKeyLen == nullptr || pubKey == nullptr || pubKeyLen == nullptr ||
        priKey == nullptr || priKeyLen == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint8_t* p = data;
    auto left = static_cast<uint32_t>(length);
    int32_t alg = 0;
    // C1 || C2 || C3; C3 waits in c3 until C2's length is known.
    uint8_t cipherText[kGather];
    uint8_t c3[kCoord];
    uint32_t c2Len = 0;
    uint8_t pub[2 * kCoord];
    uint8_t pri[kCoord];

    uint32_t rc = ReadElement(&p, &left, KV_DER_OID, KV_DER_OID, [&alg](const BlkBerTag& e) {
        int32_t second = 0;
        return KvDerOid2KvAlgId(&e, &alg, &second);
    });
    if (rc == KV_OK) {
        rc = ReadElement(&p, &left, KV_DER_INTEGER, KV_DER_INTEGER,
                         [&](const BlkBerTag& e) { return TakeInteger(e, cipherText); });
    }
    if (rc == KV_OK) {
        rc = ReadElement(&p, &left, KV_DER_INTEGER, KV_DER_INTEGER,
                         [&](const BlkBerTag& e) { return TakeInteger(e, cipherText + kCoord); });
    }
    if (rc == KV_OK) {
        rc = ReadElement(&p, &left, KV_DER_OCTET_STRING, KV_DER_OCTET_STRING,
                         [&](const BlkBerTag& e) { return TakeCoord(e, c3); });
    }
    if (rc == KV_OK) {
        rc =
            ReadElement(&p, &left, KV_DER_OCTET_STRING, KV_DER_BIT_STRING, [&](const BlkBerTag& e) {
                // An odd length carries an unused-bits byte in front.
                const uint32_t skip = e.length % 2;
                c2Len = e.length - skip;
                if (c2Len == 0) {
                    return KV_ERR_INVALID_DATA;
                }
                if (c2Len > kMaxC2) {
                    return KV_ERR_BUFFER_TOO_SMALL;
                }
                std::memcpy(cipherText + 2 * kCoord, e.content + skip, c2Len);
                return KV_OK;
            });
    }
    if (rc == KV_OK) {
        rc = ReadElement(&p, &left, KV_DER_BIT_STRING, KV_DER_BIT_STRING, [&](const BlkBerTag& e) {
            if (e.length != kPubKeyContent) {
                return KV_ERR_INVALID_DATA;
            }
            std::memcpy(pub, e.content + 2, sizeof pub);
            return KV_OK;
        });
    }
    if (rc == KV_OK) {
        rc = ReadElement(&p, &left, KV_DER_BIT_STRING, KV_DER_BIT_STRING,
                         [&](const BlkBerTag& e) { return TakeCoord(e, pri); });
    }
    const uint32_t total = KV_SM2_CIPHER_OVERHEAD + c2Len;
    uint8_t* blocks[3] = {};
    if (rc == KV_OK) {
        std::memcpy(cipherText + 2 * kCoord + c2Len, c3, kCoord);
        rc = NewBlock(cipherText, total, &blocks[0]);
    }
    if (rc == KV_OK) {
        rc = NewBlock(pub, sizeof pub, &blocks[1]);
    }
    if (rc == KV_OK) {
        rc = NewBlock(pri, sizeof pri, &blocks[2]);
    }
    // The wrapped keys leave no copy behind on the stack.
    KvMemSafeClear(cipherText, sizeof cipherText);
    KvMemSafeClear(c3, sizeof c3);
    KvMemSafeClear(pri, sizeof pri);
    if (rc != KV_OK) {
        for (uint8_t*& b : blocks) {
            FreeBlock(&b);
        }
        return rc;
    }
    *cipher = alg;
    *sessionKey = blocks[0];
    *sessionKeyLen = total;
    *pubKey = blocks[1];
    *pubKeyLen = static_cast<int32_t>(sizeof pub);
    *priKey = blocks[2];
    *priKeyLen = static_cast<int32_t>(sizeof pri);
    return KV_OK;
}
