/*
 * Maps numeric hash codes to OID texts through one shared lookup, which the two public functions
 * enter with different rules for the code.
 */
#include "pki/sign/drav_c_hash_oid.h"

#include "digest/drav_c_digest.h"
#include "facts/drav_c_build_facts.h"

namespace {

struct HashOid {
    uint32_t code;
    const char* oid;
};

constexpr HashOid kDigestOids[] = {
    {DRAV_DIGEST_SM3, DRAV_OID_SM3},
    {DRAV_DIGEST_SHA1, DRAV_OID_SHA1},
    {DRAV_DIGEST_SHA256, DRAV_OID_SHA256},
    {DRAV_DIGEST_SHA384, "2.16.840.1.101.3.4.2.2"},
    {DRAV_DIGEST_SHA512, "2.16.840.1.101.3.4.2.3"},
};

const char* l_find(uint32_t code) {
    if (code == drav_c_profileMd5Code()) {
        return "1.2.840.113549.2.5";
    }
    for (const HashOid& entry : kDigestOids) {
        if (entry.code == code) {
            return entry.oid;
        }
    }
    return nullptr;
}

}  // namespace

const char* getHashAlgOID(int32_t code) {
    if (!drav_c_profileEveryDigestOid()) {
        return code == static_cast<int32_t>(DRAV_DIGEST_SM3) ? DRAV_OID_SM3 : nullptr;
    }
    // Answered here and not in l_find, so drav_c_digestOidOfCode gives no OID for 32 through the
    // table.
    constexpr int32_t kSha224 = 32;
    if (code == kSha224) {
        return "2.16.840.1.101.3.4.2.4";
    }
    return code > 0 ? l_find(static_cast<uint32_t>(code)) : nullptr;
}

const char* drav_c_digestOidOfCode(uint32_t code) {
    // The mask reduces 0x10004 to 4, the SHA-256 entry; getHashAlgOID looks codes up unmasked.
    return l_find(code & 0xFFFF);
}
