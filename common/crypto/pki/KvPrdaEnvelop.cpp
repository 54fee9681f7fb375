/*
 * Writes and splits the envelopes that carry a private key to the holder of another key. For an
 * RSA recipient, BuildForRsa makes a random session key, seals it under the recipient's key and
 * enciphers the private key with it; for SM2, BuildForSm2 encrypts the key directly.
 * KvPrdaEnvelopData picks the form by the recipient's algorithm and flattens the tree.
 * KvPrdaEnvelopDataDecode tells the forms apart by their outer element and copies the parts out
 * still encrypted. Trees are plain pointers here, so Adopt and the exit paths do the freeing.
 */
#include <cstring>

#include "crypto/asym/KvAsym.h"
#include "crypto/encoding/KvAlgOid.h"
#include "crypto/encoding/KvAlgOid.h"
#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/pki/KvPrda.h"
#include "crypto/rand/KvRandom.h"
#include "crypto/symm/KvSymm.h"

namespace {

constexpr char kRsaOid[] = "1.2.840.113549.1.1.1";

// Session-key ciphers and the identifiers the envelope names them by.
struct BlkEnvCipherTag {
    uint32_t id;  // KvSymmAlgId
    const char* oid;
};
// A cipher added here must also keep within kMaxCipherBlock and kMaxSessionKey, or BuildForRsa
// refuses it.
constexpr BlkEnvCipherTag kCiphers[] = {
    {KV_SYMM_3DES_3KEY, "1.3.6.1.4.1.4929.1.7"},
    {KV_SYMM_SM4, "1.2.156.10197.1.301.3"},
};

// Room for the DER private key of the largest RSA key, and for its padding.
constexpr uint32_t kPriKeyWork = 4096;
// Also the room kept for padding, since PKCS#5 adds between 1 byte and one whole block.
constexpr uint32_t kMaxCipherBlock = 16;
constexpr uint32_t kMaxSessionKey = 32;

// Null for a cipher that the envelope has no identifier for.
const char* CipherOid(uint32_t id) {
    for (const BlkEnvCipherTag& c : kCiphers) {
        if (c.id == id) {
            return c.oid;
        }
    }
    return nullptr;
}

// Adds the node that a builder just made (its result is made) to the parent, or frees it when
// it was not made or cannot be added.
uint32_t Adopt(BlkBerTreeTag* parent, uint32_t made, BlkBerTreeTag** child) {
    // On success the parent owns the child. The caller's pointer is cleared either way, so one
    // node variable serves a whole run of appends.
    const uint32_t rc = made == KV_OK ? KvBerTreeAddChild(parent, *child) : made;
    if (rc != KV_OK) {
        KvDerTreeFree(child);
    }
    *child = nullptr;
    return rc;
}

uint32_t AddOctets(BlkBerTreeTag* parent, const uint8_t* bytes, uint32_t n) {
    BlkBerTreeTag* node = nullptr;
    return Adopt(parent, KvDerTreeNewOctString(bytes, static_cast<int32_t>(n), &node), &node);
}

// The session key in a PKCS#1 v1.5 type-2 block under the recipient's RSA key.
uint32_t AddSealedSessionKey(BlkBerTreeTag* seq, const BlkAsymKeyTag* recipient,
                             const uint8_t* sessionKey, uint32_t keyLen) {
    // The padded block is as long as the modulus, so this bound keeps it within the buffers below.
    if (recipient->keyLen == 0 || recipient->keyLen > KV_RSA_MAX_MOD_LEN) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t block[KV_RSA_MAX_MOD_LEN];
    int32_t blockLen = 0;
    // With a 256-byte modulus and a 16-byte session key, the block is 00 02, 237 bytes of padding,
    // 00 and the key.
    uint32_t rc =
        KvPadding(sessionKey, keyLen, KV_PAD_PKCS1_ENC, recipient->keyLen, block, &blockLen);
    uint8_t sealed[KV_RSA_MAX_MOD_LEN];
    uint32_t sealedLen = sizeof sealed;
    if (rc == KV_OK) {
        rc = KvAsymEnc(recipient, block, blockLen, sealed, &sealedLen);
    }
    // The block holds the session key in the clear, so it is wiped before the result is looked at.
    KvMemSafeClear(block, sizeof block);
    return rc == KV_OK ? AddOctets(seq, sealed, sealedLen) : rc;
}

// The DER private key, padded to the cipher's block and enciphered in ECB.
uint32_t AddSealedPrivateKey(BlkBerTreeTag* seq, const BlkAsymKeyTag* key, uint32_t cipher,
                             uint32_t block, const uint8_t* sessionKey) {
    // Encoding, padding and encryption all happen in place in this one buffer.
    uint8_t work[kPriKeyWork + kMaxCipherBlock];
    // The encoder is offered kPriKeyWork bytes, not the whole buffer, so that the padding still
    // fits behind the longest key.
    uint32_t n = kPriKeyWork;
    uint32_t rc = KvDerEncodePriKey(key, work, &n);
    int32_t padded = 0;
    if (rc == KV_OK) {
        // A key of 1190 bytes is padded to 1192 for a block of 8 and to 1200 for a block of 16.
        rc = KvPadding(work, n, KV_PAD_PKCS5, block, work, &padded);
    }
    uint32_t sealedLen = sizeof work;
    if (rc == KV_OK) {
        rc =
            KvSymmEncEcb(cipher, sessionKey, work, static_cast<uint32_t>(padded), work, &sealedLen);
    }
    if (rc == KV_OK) {
        rc = AddOctets(seq, work, sealedLen);
    }
    // Wiped on failure too, when the plain private key may still be in it.
    KvMemSafeClear(work, sizeof work);
    return rc;
}

uint32_t BuildForRsa(const BlkAsymKeyTag* recipient, uint32_t cipher, const BlkAsymKeyTag* key,
                     BlkBerTreeTag** out) {
    const char* cipherOid = CipherOid(cipher);
    uint32_t block = 0;
    uint32_t keyLen = 0;
    // The limits are checked before the fixed buffers for the session key and the padding are
    // used. The key to be wrapped may be RSA or SM2.
    if (cipherOid == nullptr || KvSymmGetInfo(cipher, &block, &keyLen) != KV_OK ||
        block > kMaxCipherBlock || keyLen > kMaxSessionKey ||
        (key->algorithm != KV_ASYM_RSA && key->algorithm != KV_ASYM_SM2)) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTreeTag* seq = nullptr;
    BlkBerTreeTag* node = nullptr;
    uint32_t rc = KvDerTreeNewSequence(&seq);
    if (rc == KV_OK) {
        rc = Adopt(seq, KvDerTreeNewInteger(1, &node), &node);
    }
    if (rc == KV_OK) {
        rc = Adopt(seq, KvDerTreeNewOid(kRsaOid, &node), &node);
    }
    if (rc == KV_OK) {
        rc = Adopt(seq, KvDerTreeNewOid(cipherOid, &node), &node);
    }
    // Must start as zeros: the test after KvGetRand recognises a missing random value by the bytes
    // still being zero.
    uint8_t sessionKey[kMaxSessionKey] = {};
    if (rc == KV_OK) {
        KvGetRand(sessionKey, keyLen);
        // The pool leaves the bytes zero when it has no entropy: never seal under such a key.
        if (KvMemCmpValue(sessionKey, 0, keyLen) == 0) {
            rc = KV_ERR_RANDOM;
        }
    }
    if (rc == KV_OK) {
        rc = AddSealedSessionKey(seq, recipient, sessionKey, keyLen);
    }
    if (rc == KV_OK) {
        rc = AddSealedPrivateKey(seq, key, cipher, block, sessionKey);
    }
    // Both seals are done by now, so the session key is wiped whether they succeeded or not.
    KvMemSafeClear(sessionKey, sizeof sessionKey);
    if (rc == KV_OK) {
        *out = seq;
    } else {
        // Frees the unfinished sequence along with the elements already adopted by it.
        KvDerTreeFree(&seq);
    }
    return rc;
}

// x || y || d of the SM2 key, SM2-encrypted to the recipient as one OCTET STRING.
uint32_t BuildForSm2(const BlkAsymKeyTag* recipient, const BlkAsymKeyTag* key,
                     BlkBerTreeTag** out) {
    if (!KvAsymIsSm2(key)) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t plain[3 * KV_SM2_KEY_LEN];
    std::memcpy(plain, key->sm2.x, KV_SM2_KEY_LEN);
    std::memcpy(plain + KV_SM2_KEY_LEN, key->sm2.y, KV_SM2_KEY_LEN);
    std::memcpy(plain + 2 * KV_SM2_KEY_LEN, key->sm2.d, KV_SM2_KEY_LEN);
    // Room for C1 (two coordinates), C3 (a 32-byte hash) and C2 (as long as the plain text): 64 +
    // 32 + 96 = 192 bytes for 32-byte numbers.
    uint8_t sealed[sizeof plain + 3 * KV_SM2_KEY_LEN];
    uint32_t sealedLen = sizeof sealed;
    uint32_t rc = KvAsymEnc(recipient, plain, sizeof plain, sealed, &sealedLen);
    // Wiped before the result is checked, so a failed encryption leaves no copy of d here.
    KvMemSafeClear(plain, sizeof plain);
    if (rc == KV_OK) {
        rc = KvDerTreeNewOctString(sealed, static_cast<int32_t>(sealedLen), out);
    }
    return rc;
}

uint32_t FlatToBlock(const BlkBerTreeTag* tree, uint8_t** out, int32_t* length) {
    // The first pass without a buffer finds the size and the second writes. The outputs are set
    // only after both succeed.
    uint32_t n = 0;
    uint32_t rc = KvBerTreeFlat(tree, nullptr, &n);
    void* block = nullptr;
    if (rc == KV_OK) {
        rc = KvMemAlloc(&block, nullptr, n);
    }
    if (rc == KV_OK) {
        rc = KvBerTreeFlat(tree, static_cast<uint8_t*>(block), &n);
    }
    if (rc != KV_OK) {
        KvMemFree(&block);
        return rc;
    }
    *out = static_cast<uint8_t*>(block);
    *length = static_cast<int32_t>(n);
    return KV_OK;
}

// The parts of an envelope; the blocks belong to it until handed out.
struct BlkEnvPartsTag {
    int32_t keyAlg;
    int32_t cipher;
    void* sessionKey;
    uint32_t sessionKeyLen;
    void* priKey;
    uint32_t priKeyLen;
};

// A copy of an element's content; an empty part is a structure error.
uint32_t CopyContent(const BlkBerTag* e, void** out, uint32_t* length) {
    // The decoder uses this for both encrypted parts, so neither is ever handed out with length 0.
    if (e->length == 0 || e->content == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t rc = KvMemAlloc(out, e->content, e->length);
    if (rc == KV_OK) {
        *length = e->length;
    }
    return rc;
}

// SEQUENCE { version, key algorithm, cipher, encrypted session key, encrypted private key }.
uint32_t SplitSequence(const BlkBerTreeTag* root, BlkEnvPartsTag* parts) {
    // Elements are taken by position. The version must be present but its value is not looked at,
    // and elements after the fifth are ignored.
    const BlkBerTreeTag* items[5];
    const BlkBerTreeTag* e = root->child;
    // The loop variable is a reference, so the assignment fills the array slot itself.
    for (const BlkBerTreeTag*& item : items) {
        if (e == nullptr) {
            return KV_ERR_INVALID_PARAM;
        }
        item = e;
        e = e->next;
    }
    if (items[1]->tag != KV_DER_OID || items[2]->tag != KV_DER_OID ||
        items[3]->tag != KV_DER_OCTET_STRING || items[4]->tag != KV_DER_OCTET_STRING) {
        return KV_ERR_INVALID_PARAM;
    }
    // Filled because the lookup asks for a second output; its value is not used.
    int32_t second = 0;
    uint32_t rc = KvDerOid2KvAlgId(items[1], &parts->keyAlg, &second);
    // The general elliptic-curve identifier is reported as SM2, the one curve algorithm that this
    // envelope knows.
    if (rc == KV_OK && parts->keyAlg == KV_ASYM_EC) {
        parts->keyAlg = KV_ASYM_SM2;
    }
    if (rc == KV_OK) {
        rc = KvDerOid2KvAlgId(items[2], &parts->cipher, &second);
    }
    if (rc == KV_OK) {
        rc = CopyContent(items[3], &parts->sessionKey, &parts->sessionKeyLen);
    }
    if (rc == KV_OK) {
        // If this copy fails, the session key already copied stays in parts for the caller to
        // free.
        rc = CopyContent(items[4], &parts->priKey, &parts->priKeyLen);
    }
    return rc;
}

}  // namespace

uint32_t KvPrdaEnvelopData(const BlkAsymKeyTag* recipient, uint32_t cipher,
                           const BlkAsymKeyTag* key, uint8_t** out, int32_t* length) {
    if (recipient == nullptr || key == nullptr || out == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    BlkBerTreeTag* tree = nullptr;
    // Stays in force when the recipient is neither RSA nor SM2.
    uint32_t rc = KV_ERR_INVALID_PARAM;
    if (recipient->algorithm == KV_ASYM_RSA) {
        rc = BuildForRsa(recipient, cipher, key, &tree);
    } else if (recipient->algorithm == KV_ASYM_SM2) {
        rc = BuildForSm2(recipient, key, &tree);
    }
    if (rc == KV_OK) {
        rc = FlatToBlock(tree, out, length);
    }
    // The flattened block is separate from the tree, so the tree goes on success and failure
    // alike.
    KvDerTreeFree(&tree);
    return rc;
}

uint32_t KvPrdaEnvelopDataDecode(const uint8_t* der, int32_t length, int32_t* keyAlg,
                                 int32_t* cipher, uint8_t** sessionKey, int32_t* sessionKeyLen,
                                 uint8_t** priKey, int32_t* priKeyLen) {
    if (der == nullptr || length <= 0 || keyAlg == nullptr || cipher == nullptr ||
        sessionKey == nullptr || sessionKeyLen == nullptr || priKey == nullptr ||
        priKeyLen == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTreeTag* root = nullptr;
    uint32_t rc = KvBerTreeDeflat(der, length, &root);
    if (rc != KV_OK) {
        return rc;
    }
    // Zeroed so that the failure path can free both blocks whichever of them was made, and so that
    // the SM2 form reports cipher 0 and a null session key.
    BlkEnvPartsTag parts{};
    // A SEQUENCE is constructed and an OCTET STRING is primitive, which separates the RSA form
    // from the SM2 form.
    if (root->constructed != 0) {
        rc = SplitSequence(root, &parts);
    } else {
        parts.keyAlg = KV_ASYM_SM2;
        rc = CopyContent(root, &parts.priKey, &parts.priKeyLen);
    }
    // The parts are copies, so the tree can go before they are handed out.
    KvDerTreeFree(&root);
    if (rc != KV_OK) {
        KvMemFree(&parts.sessionKey);
        KvMemFree(&parts.priKey);
        return rc;
    }
    *keyAlg = parts.keyAlg;
    *cipher = parts.cipher;
    *sessionKey = static_cast<uint8_t*>(parts.sessionKey);
    *sessionKeyLen = static_cast<int32_t>(parts.sessionKeyLen);
    *priKey = static_cast<uint8_t*>(parts.priKey);
    *priKeyLen = static_cast<int32_t>(parts.priKeyLen);
    return KV_OK;
}
