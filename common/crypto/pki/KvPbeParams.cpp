/*
 * Turns a password-based-encryption AlgorithmIdentifier and a password into key, IV, cipher and
 * mode. Both public functions take the same path: check the output pointers, read the scheme and
 * its parameters from the tree, let BothFit answer size queries and short buffers, and only then
 * derive and hand out the choice. They differ over the IV, which the PKCS#12 and PBES1 side
 * derives and the PBES2 side copies from the parameters. The key lands in the caller's buffer, so
 * a failed derivation wipes it there.
 */
#include <cstring>

#include "crypto/encoding/KvAlgOid.h"
#include "platform/encoding/KvDer.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"
#include "crypto/pki/KvPbe.h"
#include "crypto/pki/KvPkiTree.h"
#include "crypto/symm/KvSymm.h"

namespace {

constexpr char kPbes2Oid[] = "1.2.840.113549.1.5.13";
constexpr char kPbkdf2Oid[] = "1.2.840.113549.1.5.12";

// The PBES1 identifiers: key and IV from PBKDF1, RC2 with 64 effective key bits.
constexpr const char* kPbes1Oids[] = {"1.2.840.113549.1.5.3", "1.2.840.113549.1.5.6",
                                      "1.2.840.113549.1.5.10", "1.2.840.113549.1.5.11"};
// Key and IV together take 16 bytes, exactly one MD5 digest, so a single PBKDF1 output covers
// both.
constexpr uint32_t kPbes1KeyLen = 8;

bool IsPbes1(const BlkBerTreeTag* oid) {
    for (const char* text : kPbes1Oids) {
        if (KvTreeOidIs(oid, text)) {
            return true;
        }
    }
    return false;
}

// The pseudo-random functions of PBKDF2.
struct PrfRow {
    const char* oid;
    uint32_t hash;
};
// ReadPbkdf2 searches this table, and an identifier without a row here is refused as invalid data.
constexpr PrfRow kPrfs[] = {
    {"1.2.840.113549.2.6", KV_HASH_MD5},     {"1.2.840.113549.2.7", KV_HASH_SHA1},
    {"1.2.840.113549.2.9", KV_HASH_SHA256},  {"1.2.840.113549.2.10", KV_HASH_SHA384},
    {"1.2.840.113549.2.11", KV_HASH_SHA512},
};

// What a scheme derived: the cipher with its mode, and how long key and IV are.
struct BlkPbeOutTag {
    int32_t cipher;
    uint32_t mode;
    uint32_t keyLen;
    uint32_t ivLen;
};

// Whether both key and IV may be written; otherwise *rc answers the call (a size query, or a
// short output with the needed lengths).
bool BothFit(const BlkPbeOutTag& made, uint8_t* key, uint32_t* keyLength, uint8_t* iv,
             uint32_t* ivLength, uint32_t* rc) {
    uint32_t keyRc = KV_OK;
    uint32_t ivRc = KV_OK;
    // Both checks run before either result is looked at, so one call can report both needed
    // lengths.
    const bool keyFits = KvOutputRoom(key, made.keyLen, keyLength, &keyRc);
    const bool ivFits = KvOutputRoom(iv, made.ivLen, ivLength, &ivRc);
    if (keyFits && ivFits) {
        return true;
    }
    *rc = keyRc != KV_OK ? keyRc : (ivRc != KV_OK ? ivRc : KV_OK);
    // The part that fits gets its length reported too. When both answers are KV_OK, as for a size
    // query, the caller returns KV_OK with no key derived and with cipher and mode unset.
    if (keyFits) {
        *keyLength = made.keyLen;
    }
    if (ivFits) {
        *ivLength = made.ivLen;
    }
    return false;
}

// A stream cipher has no IV.
uint32_t IvLength(uint32_t block) {
    // A block size of 16 gives a 16-byte IV; block sizes 0 and 1 give none.
    return block > 1 ? block : 0;
}

// A node that is no INTEGER leaves the count at 1 and still succeeds, which makes the element
// optional for the PKCS#12 and PBES1 path. Zero and negative counts become 1 as well; only an
// INTEGER that cannot be read is an error.
uint32_t Iterations(const BlkBerTreeTag* node, int32_t* count) {
    *count = 1;
    int32_t value = 0;
    if (KvTreeIs(node, KV_DER_INTEGER)) {
        const uint32_t rc = KvBerGetInteger(node, &value);
        if (rc != KV_OK) {
            return KV_ERR_INVALID_DATA;
        }
        *count = value > 0 ? value : 1;
    }
    return KV_OK;
}

// PBKDF2-params { salt, iterationCount, keyLength OPTIONAL, prf } as this library reads them.
struct BlkPbkdf2Tag {
    const BlkBerTreeTag* salt;
    int32_t iterations;
    int32_t keyLength;  // 0 when absent
    uint32_t hash;
};

// Walks the parameters from sibling to sibling, since the optional keyLength shifts the position
// of the prf.
uint32_t ReadPbkdf2(const BlkBerTreeTag* kdf, BlkPbkdf2Tag* p) {
    const BlkBerTreeTag* params = KvTreeChild(kdf, 1);
    if (!KvTreeIs(kdf, KV_DER_SEQUENCE) || !KvTreeOidIs(KvTreeChild(kdf, 0), kPbkdf2Oid) ||
        !KvTreeIs(params, KV_DER_SEQUENCE)) {
        return KV_ERR_INVALID_DATA;
    }
    p->salt = KvTreeChild(params, 0);
    const BlkBerTreeTag* e = p->salt == nullptr ? nullptr : p->salt->next;
    // The INTEGER check comes before Iterations, which would accept another element; here the
    // count is required.
    if (!KvTreeIs(p->salt, KV_DER_OCTET_STRING) || !KvTreeHasContent(p->salt) ||
        !KvTreeIs(e, KV_DER_INTEGER) || Iterations(e, &p->iterations) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    e = e->next;
    p->keyLength = 0;
    // A second INTEGER can only be keyLength. Without one, e already stands on the prf and
    // keyLength stays 0, which KvPKCS5_v2_PBE_keyivgen reads as absent.
    if (KvTreeIs(e, KV_DER_INTEGER)) {
        if (KvBerGetInteger(e, &p->keyLength) != KV_OK || p->keyLength <= 0) {
            return KV_ERR_INVALID_DATA;
        }
        e = e->next;
    }
    if (!KvTreeIs(e, KV_DER_SEQUENCE)) {
        return KV_ERR_INVALID_DATA;
    }
    for (const PrfRow& row : kPrfs) {
        if (KvTreeOidIs(KvTreeChild(e, 0), row.oid)) {
            p->hash = row.hash;
            return KV_OK;
        }
    }
    return KV_ERR_INVALID_DATA;
}

// encryptionScheme { cipher OID, OCTET STRING IV }; a CBC IV is one cipher block.
uint32_t ReadScheme(const BlkBerTreeTag* scheme, BlkPbeOutTag* made, const BlkBerTreeTag** iv) {
    *iv = KvTreeChild(scheme, 1);
    int32_t hash = 0;
    uint32_t block = 0;
    // The order matters: the tags are checked before the IV's length is read, and the cipher is
    // known before its key length is asked for. A nonzero hash marks an identifier that brings its
    // own derivation, which has no place inside PBES2.
    if (!KvTreeIs(scheme, KV_DER_SEQUENCE) || !KvTreeIs(*iv, KV_DER_OCTET_STRING) ||
        (*iv)->length > KV_PBE_MAX_KEY ||
        KvDerOid2PBEKvAlgId(KvTreeChild(scheme, 0), &hash, &made->cipher, &made->mode) != KV_OK ||
        hash != 0 ||
        KvSymmGetInfo(static_cast<uint32_t>(made->cipher), &block, &made->keyLen) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    made->ivLen = (*iv)->length;
    // Only CBC ties the IV to the block size; in another mode the length found in the tree is
    // kept, up to KV_PBE_MAX_KEY.
    if (made->mode == KV_PBE_MODE_CBC && made->ivLen != IvLength(block)) {
        return KV_ERR_INVALID_DATA;
    }
    return KV_OK;
}

// Called last, after a successful derivation, so cipher and mode are never set on failure. The
// lengths change from the room offered to the bytes in use.
void HandOutChoice(const BlkPbeOutTag& made, int32_t* cipher, uint32_t* mode, uint32_t* keyLength,
                   uint32_t* ivLength) {
    *cipher = made.cipher;
    *mode = made.mode;
    *keyLength = made.keyLen;
    *ivLength = made.ivLen;
}

// Null and empty passwords both give 0, and the PKCS#12 derivation then adds no password bytes for
// either.
uint32_t PasswordLength(const char* password) {
    return password == nullptr ? 0 : static_cast<uint32_t>(std::strlen(password));
}

// PBES1: DES or RC2 key and IV, 8 bytes each, from one PBKDF1 output.
uint32_t DerivePbes1(uint32_t hash, const char* password, const BlkBerTreeTag* salt,
                     int32_t iterations, uint8_t* key, uint8_t* iv) {
    // Bytes 0 to 7 become the key and bytes 8 to 15 the IV.
    uint8_t dk[2 * kPbes1KeyLen];
    const uint32_t rc =
        KvPbkdf1(hash, reinterpret_cast<const uint8_t*>(password), PasswordLength(password),
                 salt->content, salt->length, iterations, dk, sizeof dk);
    if (rc == KV_OK) {
        std::memcpy(key, dk, kPbes1KeyLen);
        std::memcpy(iv, dk + kPbes1KeyLen, kPbes1KeyLen);
    }
    KvMemSafeClear(dk, sizeof dk);
    return rc;
}

// Runs the derivation twice with the same inputs, and only the id separates key from IV. For a
// stream cipher ivLen is 0 and the second run writes nothing.
uint32_t DerivePkcs12(const BlkPbeOutTag& made, uint32_t hash, const char* password,
                      const BlkBerTreeTag* salt, int32_t iterations, uint8_t* key, uint8_t* iv) {
    const auto saltLen = static_cast<int32_t>(salt->length);
    uint32_t rc =
        PKCS12_gen_key(password, PasswordLength(password), salt->content, saltLen, KV_P12_ID_KEY,
                       iterations, hash, key, static_cast<int32_t>(made.keyLen));
    if (rc == KV_OK) {
        rc = PKCS12_gen_key(password, PasswordLength(password), salt->content, saltLen,
                            KV_P12_ID_IV, iterations, hash, iv, static_cast<int32_t>(made.ivLen));
    }
    return rc;
}

// key and iv are left out on purpose: a null buffer there is for BothFit to judge. A missing algId
// counts as bad data, not as a bad parameter.
uint32_t CheckOutputs(const BlkBerTreeTag* algId, const int32_t* cipher, const uint32_t* mode,
                      const uint32_t* keyLength, const uint32_t* ivLength) {
    if (cipher == nullptr || mode == nullptr || keyLength == nullptr || ivLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return algId == nullptr ? KV_ERR_INVALID_DATA : KV_OK;
}

}  // namespace

uint32_t KvPKCS12_PBE_keyivgen(const BlkBerTreeTag* algId, const char* password, int32_t* cipher,
                               uint32_t* mode, uint8_t* key, uint32_t* keyLength, uint8_t* iv,
                               uint32_t* ivLength) {
    uint32_t rc = CheckOutputs(algId, cipher, mode, keyLength, ivLength);
    if (rc != KV_OK) {
        return rc;
    }
    int32_t hash = 0;
    BlkPbeOutTag made{};
    // Refusals up to this point and below are not final for innerP7DecryptData, whose Derive tries
    // PBES2 next.
    rc = KvDerOid2PBEKvAlgId(KvTreeChild(algId, 0), &hash, &made.cipher, &made.mode);
    if (rc != KV_OK) {
        return rc;
    }
    uint32_t block = 0;
    const bool pbes1 = IsPbes1(KvTreeChild(algId, 0));
    // For PBES1 the cipher is either DES or RC2 with 64 effective bits, whatever RC2 variant the
    // lookup named. This must precede KvSymmGetInfo, which sets the key length from the cipher.
    if (pbes1 && made.cipher != KV_SYMM_DES) {
        made.cipher = KV_SYMM_RC2_64;
    }
    // A plain cipher identifier names no derivation hash: not a PKCS#12 scheme.
    if (hash == 0 ||
        KvSymmGetInfo(static_cast<uint32_t>(made.cipher), &block, &made.keyLen) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    made.ivLen = IvLength(block);
    const BlkBerTreeTag* params = KvTreeChild(algId, 1);
    const BlkBerTreeTag* salt = KvTreeChild(params, 0);
    int32_t iterations = 1;
    if (!KvTreeIs(params, KV_DER_SEQUENCE) || !KvTreeIs(salt, KV_DER_OCTET_STRING) ||
        !KvTreeHasContent(salt) || Iterations(salt->next, &iterations) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    // All parsing is done by now, so even a size query fails on malformed parameters.
    if (!BothFit(made, key, keyLength, iv, ivLength, &rc)) {
        return rc;
    }
    rc = pbes1
             ? DerivePbes1(static_cast<uint32_t>(hash), password, salt, iterations, key, iv)
             : DerivePkcs12(made, static_cast<uint32_t>(hash), password, salt, iterations, key, iv);
    // The key may already be complete when the IV derivation fails, so it must not stay in the
    // caller's buffer.
    if (rc != KV_OK) {
        KvMemSafeClear(key, made.keyLen);
        return rc;
    }
    HandOutChoice(made, cipher, mode, keyLength, ivLength);
    return KV_OK;
}

uint32_t KvPKCS5_v2_PBE_keyivgen(const BlkBerTreeTag* algId, const char* password, int32_t* cipher,
                                 uint32_t* mode, uint8_t* key, uint32_t* keyLength, uint8_t* iv,
                                 uint32_t* ivLength) {
    uint32_t rc = CheckOutputs(algId, cipher, mode, keyLength, ivLength);
    if (rc != KV_OK) {
        return rc;
    }
    // Derive passes this code on when neither scheme fits the identifier.
    if (!KvTreeOidIs(KvTreeChild(algId, 0), kPbes2Oid)) {
        return KV_ERR_NOT_SUPPORTED;
    }
    const BlkBerTreeTag* params = KvTreeChild(algId, 1);
    if (!KvTreeIs(algId, KV_DER_SEQUENCE) || !KvTreeIs(params, KV_DER_SEQUENCE)) {
        return KV_ERR_INVALID_DATA;
    }
    BlkPbkdf2Tag kdf{};
    BlkPbeOutTag made{};
    const BlkBerTreeTag* ivNode = nullptr;
    rc = ReadPbkdf2(KvTreeChild(params, 0), &kdf);
    if (rc == KV_OK) {
        rc = ReadScheme(KvTreeChild(params, 1), &made, &ivNode);
    }
    // The key is as long as the cipher's: a keyLength that says otherwise cannot be meant.
    if (rc == KV_OK && kdf.keyLength != 0 && static_cast<uint32_t>(kdf.keyLength) != made.keyLen) {
        rc = KV_ERR_INVALID_DATA;
    }
    // BothFit runs only if parsing succeeded, and then replaces rc with its own answer; a parsing
    // error is returned as it is.
    if (rc != KV_OK || !BothFit(made, key, keyLength, iv, ivLength, &rc)) {
        return rc;
    }
    rc = KvPbkdf2(kdf.hash, reinterpret_cast<const uint8_t*>(password), PasswordLength(password),
                  kdf.salt->content, kdf.salt->length, kdf.iterations, key, made.keyLen);
    if (rc != KV_OK) {
        KvMemSafeClear(key, made.keyLen);
        return rc;
    }
    // The IV is not secret and comes straight from the parameters. ReadScheme limited its length,
    // and BothFit confirmed the room for it.
    if (made.ivLen != 0) {
        std::memcpy(iv, ivNode->content, made.ivLen);
    }
    HandOutChoice(made, cipher, mode, keyLength, ivLength);
    return KV_OK;
}
