#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/pki/KvPbe.h"
#include "crypto/pki/KvPkiTree.h"
#include "crypto/symm/KvSymm.h"

namespace {

// A derived key and IV, cleared when they go.
struct BlkPbeKeyTag {
    uint8_t key[KV_PBE_MAX_KEY];
    uint8_t iv[KV_PBE_MAX_KEY];
    uint32_t keyLen;
    uint32_t ivLen;
    int32_t cipher;
    uint32_t mode;

    ~BlkPbeKeyTag() {
        KvMemSafeClear(key, sizeof key);
        KvMemSafeClear(iv, sizeof iv);
    }
};

// Key, IV, cipher and mode by whichever scheme the identifier names: PKCS#12 first, then
// PBES2; when both refuse, the second one's answer.
uint32_t Derive(const BlkBerTreeTag* algId, const char* password, BlkPbeKeyTag* k) {
    k->keyLen = sizeof k->key;
    k->ivLen = sizeof k->iv;
    uint32_t rc = KvPKCS12_PBE_keyivgen(algId, password, &k->cipher, &k->mode, k->key, &k->keyLen,
                                        k->iv, &k->ivLen);
    if (rc != KV_OK) {
        k->keyLen = sizeof k->key;
        k->ivLen = sizeof k->iv;
        rc = KvPKCS5_v2_PBE_keyivgen(algId, password, &k->cipher, &k->mode, k->key, &k->keyLen,
                                     k->iv, &k->ivLen);
    }
    if (rc == KV_ERR_BUFFER_TOO_SMALL) {
        // A key or IV beyond the room: 0xE0FFFFFF, the code its callers know for it.
        return KV_ERR_THREAD_START;
    }
    if (rc == KV_OK && k->mode != KV_PBE_MODE_CBC && k->mode != KV_PBE_MODE_ECB) {
        rc = KV_ERR_NOT_SUPPORTED;
    }
    return rc;
}

}  // namespace

uint32_t innerP7DecryptData(const BlkBerTreeTag* algId, const char* password, uint8_t** out,
                            int32_t* length) {
    if (out == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkPbeKeyTag k;
    uint32_t rc = Derive(algId, password, &k);
    if (rc != KV_OK) {
        return rc;
    }
    const BlkBerTreeTag* content = algId->next;
    if (!KvTreeHasContent(content)) {
        return KV_ERR_INVALID_DATA;
    }
    uint32_t block = 0;
    rc = KvSymmGetInfo(static_cast<uint32_t>(k.cipher), &block, nullptr);
    KvBlock plain(true);
    if (rc == KV_OK) {
        rc = plain.Alloc(nullptr, content->length);
    }
    uint32_t n = content->length;
    const auto cipher = static_cast<uint32_t>(k.cipher);
    // A stream cipher has neither IV nor padding.
    const bool stream = block <= 1;
    if (rc == KV_OK) {
        rc = k.mode == KV_PBE_MODE_CBC && !stream
                 ? KvSymmDecCbc(cipher, k.key, k.iv, content->content, n, plain.data(), &n)
                 : KvSymmDecEcb(cipher, k.key, content->content, n, plain.data(), &n);
    }
    if (rc == KV_OK && !stream) {
        // The plaintext is the front of the block: only its length is asked for.
        rc = KvPaddingRemove(plain.data(), n, KV_PAD_PKCS5, block, nullptr, &n);
    }
    if (rc != KV_OK) {
        return rc;
    }
    *length = static_cast<int32_t>(n);
    *out = plain.release();
    return KV_OK;
}
