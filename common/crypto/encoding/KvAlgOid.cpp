/*
 * Translates between the object identifiers found in DER and the library's numeric algorithm ids,
 * with three constant tables and no changing state. Reading goes through FindByOid, which turns
 * the node's content into dotted text and looks that text up in the key and hash table or in the
 * password and cipher table. Writing picks a row of the signature table by key kind and hash, or a
 * curve's row of the reading table, and copies its text with CopyOid. For a key that is neither
 * RSA, SM2 nor a named curve, the text is taken from the identifier within the hash's DigestInfo
 * prefix.
 */
#include <cstdio>
#include <cstring>

#include "crypto/encoding/KvAlgOid.h"
#include "crypto/asym/KvAsymKey.h"
#include "platform/encoding/KvDer.h"
#include "platform/encoding/KvDerOidText.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"

namespace {

// Object identifiers of key, signature, hash and envelope cipher algorithms: the first value
// is a KvAsymAlgId (or a KvSymmAlgId for the envelope ciphers, 0 for a hash), the second a
// KvHashAlgId or 0.
struct OidAlgRow {
    const char* oid;
    uint32_t first;
    uint32_t second;
};

// Several identifiers may lead to one algorithm: 1.2.840.113549.1.1.5 and 1.3.14.3.2.29 both read
// as RSA with SHA-1, while kSignOids holds the one that is written. Order matters to
// KvEccAlgId2StrOid, which takes the first row with the curve's id and no hash: the cipher rows,
// whose ids come from another enumeration, have to stay behind the curves.
const OidAlgRow kOidAlgs[] = {
    {"1.2.840.113549.1.1.1", KV_ASYM_RSA, 0},
    {"1.2.840.113549.1.1.4", KV_ASYM_RSA, KV_HASH_MD5},
    {"1.2.840.113549.1.1.5", KV_ASYM_RSA, KV_HASH_SHA1},
    {"1.3.14.3.2.29", KV_ASYM_RSA, KV_HASH_SHA1},
    {"1.2.840.113549.1.1.11", KV_ASYM_RSA, KV_HASH_SHA256},
    {"1.2.840.113549.1.1.12", KV_ASYM_RSA, KV_HASH_SHA384},
    {"1.2.840.113549.1.1.13", KV_ASYM_RSA, KV_HASH_SHA512},
    {"1.2.156.10197.1.504", KV_ASYM_RSA, KV_HASH_SM3},
    {"1.2.840.113549.2.5", KV_ASYM_RSA, KV_HASH_MD5},  // unlike the other hashes
    {"1.2.156.10197.1.301", KV_ASYM_SM2, 0},
    {"1.2.156.10197.1.301.1", KV_ASYM_SM2, 0},
    {"1.2.156.10197.1.501", KV_ASYM_SM2, KV_HASH_SM3},
    {"1.2.840.10045.2.1", KV_ASYM_EC, 0},
    {"1.2.840.10045.4.1", KV_ASYM_EC, KV_HASH_SHA1},
    {"1.2.840.10045.4.3.2", KV_ASYM_EC, KV_HASH_SHA256},
    {"1.2.840.10045.4.3.3", KV_ASYM_EC, KV_HASH_SHA384},
    {"1.2.840.10045.4.3.4", KV_ASYM_EC, KV_HASH_SHA512},
    {"1.2.840.10045.3.1.1", KV_ASYM_SECP192R1, 0},
    {"1.3.132.0.33", KV_ASYM_SECP224R1, 0},
    {"1.2.840.10045.3.1.7", KV_ASYM_SECP256R1, 0},
    {"1.3.132.0.34", KV_ASYM_SECP384R1, 0},
    {"1.3.132.0.35", KV_ASYM_SECP521R1, 0},
    {"1.3.132.0.31", KV_ASYM_SECP192K1, 0},
    {"1.3.132.0.32", KV_ASYM_SECP224K1, 0},
    {"1.3.132.0.10", KV_ASYM_SECP256K1, 0},
    {"1.3.14.3.2.26", 0, KV_HASH_SHA1},
    {"2.16.840.1.101.3.4.2.1", 0, KV_HASH_SHA256},
    {"2.16.840.1.101.3.4.2.2", 0, KV_HASH_SHA384},
    {"2.16.840.1.101.3.4.2.3", 0, KV_HASH_SHA512},
    {"1.2.156.10197.1.401", 0, KV_HASH_SM3},
    {"1.3.6.1.4.1.4929.1.7", KV_SYMM_3DES_3KEY, 0},
    {"1.2.156.10197.1.301.3", KV_SYMM_SM4, 0},
};

// Password-based encryption schemes and plain ciphers.
struct OidPbeRow {
    const char* oid;
    // 0 for the plain ciphers, which involve no password hash.
    uint32_t hash;
    uint32_t cipher;
    uint32_t mode;  // 1 CBC, 0 ECB
};

// The RC4 rows carry mode 1 as well, although a stream cipher has no block mode.
const OidPbeRow kOidPbes[] = {
    {"1.2.840.113549.1.12.1.1", KV_HASH_SHA1, KV_SYMM_RC4_128, 1},
    {"1.2.840.113549.1.12.1.2", KV_HASH_SHA1, KV_SYMM_RC4_40, 1},
    {"1.2.840.113549.1.12.1.3", KV_HASH_SHA1, KV_SYMM_3DES_3KEY, 1},
    {"1.2.840.113549.1.12.1.4", KV_HASH_SHA1, KV_SYMM_3DES_2KEY, 1},
    {"1.2.840.113549.1.12.1.5", KV_HASH_SHA1, KV_SYMM_RC2_128, 1},
    {"1.2.840.113549.1.12.1.6", KV_HASH_SHA1, KV_SYMM_RC2_40, 1},
    {"1.2.840.113549.1.5.3", KV_HASH_MD5, KV_SYMM_DES, 1},
    {"1.2.840.113549.1.5.6", KV_HASH_MD5, KV_SYMM_RC2_128, 1},
    {"1.2.840.113549.1.5.10", KV_HASH_SHA1, KV_SYMM_DES, 1},
    {"1.2.840.113549.1.5.11", KV_HASH_SHA1, KV_SYMM_RC2_128, 1},
    {"2.16.840.1.101.3.4.1.1", 0, KV_SYMM_AES128, 0},
    {"2.16.840.1.101.3.4.1.2", 0, KV_SYMM_AES128, 1},
    {"2.16.840.1.101.3.4.1.21", 0, KV_SYMM_AES192, 0},
    {"2.16.840.1.101.3.4.1.22", 0, KV_SYMM_AES192, 1},
    {"2.16.840.1.101.3.4.1.41", 0, KV_SYMM_AES256, 0},
    {"2.16.840.1.101.3.4.1.42", 0, KV_SYMM_AES256, 1},
    {"1.3.14.3.2.6", 0, KV_SYMM_DES, 0},
    {"1.3.14.3.2.7", 0, KV_SYMM_DES, 1},
    {"1.2.840.113549.3.7", 0, KV_SYMM_3DES_3KEY, 1},
};

// Signature algorithms by key kind and hash.
enum SignKind { kSignRsa, kSignSm2, kSignCurve };

struct SignOidRow {
    SignKind kind;
    uint32_t hash;
    const char* oid;
};

// Each pair of kind and hash occurs once, so the first match is the only one; hash 0 means that no
// hash is named.
const SignOidRow kSignOids[] = {
    {kSignRsa, 0, "1.2.840.113549.1.1.1"},
    {kSignRsa, KV_HASH_MD5, "1.2.840.113549.1.1.4"},
    {kSignRsa, KV_HASH_SHA1, "1.2.840.113549.1.1.5"},
    {kSignRsa, KV_HASH_SHA256, "1.2.840.113549.1.1.11"},
    {kSignRsa, KV_HASH_SHA384, "1.2.840.113549.1.1.12"},
    {kSignRsa, KV_HASH_SHA512, "1.2.840.113549.1.1.13"},
    {kSignRsa, KV_HASH_SM3, "1.2.156.10197.1.504"},
    {kSignSm2, 0, "1.2.156.10197.1.301.1"},
    {kSignSm2, KV_HASH_SM3, "1.2.156.10197.1.501"},
    {kSignCurve, 0, "1.2.840.10045.4.3"},
    {kSignCurve, KV_HASH_SHA1, "1.2.840.10045.4.1"},
    {kSignCurve, KV_HASH_SHA256, "1.2.840.10045.4.3.2"},
    {kSignCurve, KV_HASH_SHA384, "1.2.840.10045.4.3.3"},
    {kSignCurve, KV_HASH_SHA512, "1.2.840.10045.4.3.4"},
};

// The row of a table whose identifier is the one in an OID node: KV_OK with *found set, or
// 0xE0600003 for an unknown identifier or a node that is not one.
template <typename Row, size_t N>
uint32_t FindByOid(const Row (&rows)[N], const BlkBerTag* node, const Row** found) {
    if (node == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    char text[KV_DER_OID_TEXT_SIZE];
    // The tag is tested first, so that content of another type is never read as an identifier.
    if (node->tag != KV_DER_OID || node->content == nullptr ||
        KvOidContentToText(node->content, node->length, text, sizeof text) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    // The whole text has to match: 1.2.156.10197.1.301 does not cover 1.2.156.10197.1.301.1, which
    // needs its own row.
    for (const Row& row : rows) {
        if (std::strcmp(row.oid, text) == 0) {
            *found = &row;
            return KV_OK;
        }
    }
    return KV_ERR_INVALID_DATA;
}

// Copies a table text; text that does not fit is an error, never a cut identifier.
uint32_t CopyOid(const char* oid, char* text, uint32_t size) {
    const size_t n = std::strlen(oid);
    // size counts the terminator: a text of 19 characters needs 20 bytes and is refused with 19.
    // The copy of n + 1 bytes below depends on this test.
    if (n >= size) {
        if (size != 0) {
            text[0] = '\0';
        }
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(text, oid, n + 1);
    return KV_OK;
}

}  // namespace

uint32_t KvDerOid2KvAlgId(const BlkBerTag* node, int32_t* first, int32_t* second) {
    if (first == nullptr || second == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const OidAlgRow* row = nullptr;
    // The caller's values are replaced only when a row matched; after a failure both are as they
    // were.
    const uint32_t rc = FindByOid(kOidAlgs, node, &row);
    if (rc == KV_OK) {
        *first = static_cast<int32_t>(row->first);
        *second = static_cast<int32_t>(row->second);
    }
    return rc;
}

uint32_t KvDerOid2PBEKvAlgId(const BlkBerTag* node, int32_t* hash, int32_t* cipher,
                             uint32_t* mode) {
    if (hash == nullptr || cipher == nullptr || mode == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *mode = 1;
    const OidPbeRow* row = nullptr;
    // After a failed lookup mode is already 1, while hash and cipher keep what the caller had in
    // them.
    const uint32_t rc = FindByOid(kOidPbes, node, &row);
    if (rc == KV_OK) {
        *hash = static_cast<int32_t>(row->hash);
        *cipher = static_cast<int32_t>(row->cipher);
        *mode = row->mode;
    }
    return rc;
}

uint32_t KvAlgId2StrOid(int32_t asymAlg, uint32_t hashAlg, char* text, uint32_t size) {
    if (text == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const auto alg = static_cast<uint32_t>(asymAlg);
    if (alg == KV_ASYM_RSA || alg == KV_ASYM_SM2 || KvAsymIsNamedCurve(alg)) {
        const SignKind kind =
            alg == KV_ASYM_RSA ? kSignRsa : (alg == KV_ASYM_SM2 ? kSignSm2 : kSignCurve);
        // A known key kind with a hash that has no row, such as SM2 with SHA-256, fails here and
        // does not fall through to the hash alone.
        for (const SignOidRow& row : kSignOids) {
            if (row.kind == kind && row.hash == hashAlg) {
                return CopyOid(row.oid, text, size);
            }
        }
        return KV_ERR_INVALID_PARAM;
    }
    // Any other key: the hash alone, named by the OID inside its DigestInfo prefix.
    uint8_t prefix[64];
    // The first call, without a buffer, gives only the length; it has to fit prefix before the
    // second call fills it.
    const uint32_t n = KvHashGetOid(hashAlg, nullptr);
    if (n == 0 || n > sizeof prefix) {
        return KV_ERR_NOT_FOUND;
    }
    KvHashGetOid(hashAlg, prefix);
    // The identifier follows two SEQUENCE headers of two bytes each, so its tag is at 4, its
    // length at 5 and its content at 6. An identifier of 9 bytes ends at 15, and n must be at
    // least that. n < 6 is tested first because the later conditions read bytes 4 and 5.
    if (n < 6 || prefix[4] != KV_DER_OID || 6u + prefix[5] > n) {
        return KV_ERR_NOT_FOUND;
    }
    return KvOidContentToText(prefix + 6, prefix[5], text, size);
}

uint32_t KvEccAlgId2StrOid(uint32_t curve, char* text) {
    if (text == nullptr || !KvAsymIsNamedCurve(curve)) {
        return KV_ERR_INVALID_PARAM;
    }
    for (const OidAlgRow& row : kOidAlgs) {
        if (row.first == curve && row.second == 0) {
            // 20 is the room the caller promises: the longest curve texts in the table, such as
            // 1.2.840.10045.3.1.7, have 19 characters and a terminator. A longer identifier added
            // to the table would fail here until that promise is raised.
            return CopyOid(row.oid, text, 20);
        }
    }
    return KV_ERR_INVALID_PARAM;
}
