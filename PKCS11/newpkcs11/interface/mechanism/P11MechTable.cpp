/*
 * Holds the list of mechanisms and answers which are known, how many there are and what each can
 * do. Standard mechanisms sit in a constant table, while vendor ones are kept as ids and copied
 * into a second table once their numbers can be looked up. A row that is not offered behaves
 * towards callers as if it did not exist. P11VendorMechInit has to run before the vendor rows can
 * be found, and a static initialiser here sees to that.
 */
#include "p11/mechanism/P11MechTable.h"

#include "p11/types/P11VendorIds.h"

namespace {

// Each flag set below says which C_ functions accept the mechanism, and P11MechInfo hands it to
// the caller unchanged.
constexpr CK_FLAGS kGenPair = CKF_HW | CKF_GENERATE_KEY_PAIR;
constexpr CK_FLAGS kGen = CKF_HW | CKF_GENERATE;
constexpr CK_FLAGS kRsa = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_SIGN_RECOVER |
                          CKF_VERIFY | CKF_VERIFY_RECOVER | CKF_WRAP | CKF_UNWRAP;
constexpr CK_FLAGS kSignVerify = CKF_HW | CKF_SIGN | CKF_VERIFY;
// Differs from kBlockCipher only in CKF_UNWRAP.
constexpr CK_FLAGS kCipher = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP;
// C_UnwrapKey takes RSA and SM2 mechanisms only: the block ciphers wrap but never unwrap.
constexpr CK_FLAGS kBlockCipher = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP;
constexpr CK_FLAGS kDigest = CKF_HW | CKF_DIGEST;
constexpr CK_FLAGS kDerive = CKF_HW | CKF_DERIVE;

// Vendor rows in table order, each with the vendor number that types it. Neither vendor
// cipher family runs here: the 32-byte one has no cipher, and the token takes no plain key for
// the 16-byte one, so no data call with such a key could ever complete. Their keys can be
// generated; their cipher mechanisms are not offered.
struct VendorRow {
    // An id rather than a mechanism type, because the type comes from P11Vendor at run time and
    // could not stand in a constexpr table.
    P11VendorId id;
    CK_MECHANISM_INFO info;
    // False keeps the row in the table but hides it from the lookup, the list and the info call.
    bool offered;
};
// The array size is shared with P11VendorMechTable, which is filled index by index from here, so a
// row added or removed must be matched in kP11VendorMechCount.
constexpr VendorRow kVendorRows[kP11VendorMechCount] = {
    {kP11VendorSym16KeyGen, {0, 0, kGen}, true},
    {kP11VendorSym16Ecb, {16, 16, kBlockCipher}, false},
    {kP11VendorSym16Cbc, {16, 16, kBlockCipher}, false},
    {kP11VendorSym16CbcPad, {16, 16, kBlockCipher}, false},
    {kP11VendorSym16Cbc2, {16, 16, kBlockCipher}, false},
    {kP11VendorSym32KeyGen, {32, 32, kGen}, true},
    {kP11VendorSym32Ecb, {32, 32, kCipher}, false},
    {kP11VendorSym32Cbc, {32, 32, kCipher}, false},
    {kP11VendorSym32CbcPad, {32, 32, kCipher}, false},
    {kP11VendorSm3, {0, 0, kDigest}, true},
    {kP11VendorSm2KeyPairGen, {0, 0, kGenPair}, true},
    {kP11VendorSm3Sm2, {256, 256, kSignVerify}, true},
    {kP11VendorSm2Cipher, {256, 256, kCipher}, true},
    {kP11VendorSm2Cipher2, {256, 256, kCipher}, true},
};

// A vendor row with type 0 has no mechanism number and must not be listed, whatever its offered
// flag says.
bool VendorOffered(const P11MechRow& row) {
    return row.type != 0 && row.offered;
}

// The vendor table is typed before any entry point can run.
const bool g_vendorTyped = (P11VendorMechInit(), true);

// The first offered row of either table with this type.
const P11MechRow* FindOffered(CK_MECHANISM_TYPE type) {
    // The first row with the type settles the answer: if it is not offered, the search ends with
    // null and the vendor table is not consulted. CKM_MD2 is such a case.
    for (const P11MechRow& row : P11MechTable) {
        if (row.type == type) {
            return row.offered ? &row : nullptr;
        }
    }
    for (const P11MechRow& row : P11VendorMechTable) {
        // The test against 0 keeps a lookup of type 0 from hitting a vendor row that has no
        // number.
        if (row.type != 0 && row.type == type) {
            return VendorOffered(row) ? &row : nullptr;
        }
    }
    return nullptr;
}

}  // namespace

// Row order is the order in which P11MechList reports the types. Each row gives the type, the
// minimum and maximum key size, the flags and whether it is offered.
const P11MechRow P11MechTable[kP11MechCount] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, {1024, 4096, kGenPair}, true},
    {CKM_GENERIC_SECRET_KEY_GEN, {0, 256, kGen}, true},
    {CKM_DES_KEY_GEN, {0, 0, kGen}, true},
    {CKM_DES3_KEY_GEN, {0, 0, kGen}, true},
    {CKM_DES2_KEY_GEN, {0, 0, kGen}, true},
    {CKM_RSA_PKCS, {1024, 4096, kRsa}, true},
    {CKM_RSA_X_509, {1024, 4096, kRsa}, true},
    {CKM_MD2_RSA_PKCS, {1024, 4096, kSignVerify}, false},
    {CKM_MD5_RSA_PKCS, {1024, 4096, kSignVerify}, true},
    {CKM_SHA1_RSA_PKCS, {1024, 4096, kSignVerify}, true},
    {CKM_SHA256_RSA_PKCS, {1024, 4096, kSignVerify}, true},
    {CKM_SHA384_RSA_PKCS, {1024, 4096, kSignVerify}, true},
    {CKM_SHA512_RSA_PKCS, {1024, 4096, kSignVerify}, true},
    {CKM_DES_ECB, {0, 0, kBlockCipher}, true},
    {CKM_DES_CBC, {0, 0, kBlockCipher}, true},
    {CKM_DES_CBC_PAD, {0, 0, kBlockCipher}, true},
    {CKM_DES3_ECB, {0, 0, kBlockCipher}, true},
    {CKM_DES3_CBC, {0, 0, kBlockCipher}, true},
    {CKM_DES3_CBC_PAD, {0, 0, kBlockCipher}, true},
    {CKM_SHA_1, {0, 0, kDigest}, true},
    {CKM_SHA_1_HMAC, {0, 0, kSignVerify}, true},
    {CKM_SHA_1_HMAC_GENERAL, {0, 0, kSignVerify}, false},
    {CKM_SHA256, {0, 0, kDigest}, true},
    {CKM_SHA256_HMAC, {0, 0, kSignVerify}, false},
    {CKM_SHA256_HMAC_GENERAL, {0, 0, kSignVerify}, false},
    {CKM_SHA384, {0, 0, kDigest}, true},
    {CKM_SHA384_HMAC, {0, 0, kSignVerify}, false},
    {CKM_SHA384_HMAC_GENERAL, {0, 0, kSignVerify}, false},
    {CKM_SHA512, {0, 0, kDigest}, true},
    {CKM_SHA512_HMAC, {0, 0, kSignVerify}, false},
    {CKM_SHA512_HMAC_GENERAL, {0, 0, kSignVerify}, false},
    {CKM_MD2, {0, 0, kDigest}, false},
    {CKM_MD2_HMAC, {0, 0, kSignVerify}, false},
    {CKM_MD2_HMAC_GENERAL, {0, 0, kSignVerify}, false},
    {CKM_MD5, {0, 0, kDigest}, true},
    {CKM_MD5_HMAC, {0, 0, kSignVerify}, true},
    {CKM_MD5_HMAC_GENERAL, {0, 0, kSignVerify}, false},
    {CKM_SSL3_PRE_MASTER_KEY_GEN, {48, 48, kGen}, true},
    {CKM_SSL3_MASTER_KEY_DERIVE, {48, 48, kDerive}, false},
    {CKM_SSL3_KEY_AND_MAC_DERIVE, {48, 48, kDerive}, false},
    {CKM_SSL3_MD5_MAC, {384, 384, kSignVerify}, true},
    {CKM_SSL3_SHA1_MAC, {384, 384, kSignVerify}, true},
    {CKM_AES_KEY_GEN, {0, 0, kGen}, true},
    {CKM_AES_ECB, {0, 0, kBlockCipher}, true},
    {CKM_AES_CBC, {0, 0, kBlockCipher}, true},
    {CKM_AES_CBC_PAD, {0, 0, kBlockCipher}, true},
};

// Zeroed static storage until P11VendorMechInit fills it, and a zero type reads as "no mechanism"
// in the checks above.
P11MechRow P11VendorMechTable[kP11VendorMechCount];

// Overwrites each row in full, so calling it again only repeats the lookups and leaves no stale
// entries.
void P11VendorMechInit() {
    for (size_t i = 0; i < kP11VendorMechCount; ++i) {
        P11VendorMechTable[i] = {P11Vendor(kVendorRows[i].id), kVendorRows[i].info,
                                 kVendorRows[i].offered};
    }
}

CK_RV P11MechKnown(CK_MECHANISM_TYPE type) {
    return FindOffered(type) != nullptr ? CKR_OK : CKR_MECHANISM_INVALID;
}

CK_RV P11MechList(CK_MECHANISM_TYPE* list, CK_ULONG* count) {
    if (count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // Counted afresh on each call, since the number of vendor rows depends on which ids have a
    // type. The standard table offers 32 rows and the vendor table at most 7, so the total is at
    // most 39.
    CK_ULONG offered = 0;
    for (const P11MechRow& row : P11MechTable) {
        offered += row.offered ? 1 : 0;
    }
    for (const P11MechRow& row : P11VendorMechTable) {
        offered += VendorOffered(row) ? 1 : 0;
    }
    // The caller's capacity must be read before *count is overwritten with the total, as both
    // travel through the same variable.
    const CK_ULONG capacity = *count;
    *count = offered;
    // A null list is a pure size query, and the capacity passed with it is ignored.
    if (list == nullptr) {
        return CKR_OK;
    }
    // *count already holds the needed size, so the caller can retry with it: room for 20 against
    // 39 offered returns this error with *count at 39 and nothing written to list.
    if (capacity < offered) {
        return CKR_BUFFER_TOO_SMALL;
    }
    // The copy loops use the same conditions as the counting loops, so exactly the number of
    // entries in *count is written. A change to one pair has to be made in the other as well.
    for (const P11MechRow& row : P11MechTable) {
        if (row.offered) {
            *list++ = row.type;
        }
    }
    for (const P11MechRow& row : P11VendorMechTable) {
        if (VendorOffered(row)) {
            *list++ = row.type;
        }
    }
    return CKR_OK;
}

CK_RV P11MechInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
    if (info == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    const P11MechRow* row = FindOffered(type);
    // A mechanism that is in a table but not offered gets the same error as an unknown one, and
    // *info is left unwritten.
    if (row == nullptr) {
        return CKR_MECHANISM_INVALID;
    }
    *info = row->info;
    return CKR_OK;
}
