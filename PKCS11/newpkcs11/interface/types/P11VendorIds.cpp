/*
 * Keeps the process-wide table of vendor numbers, which starts as a copy of constant defaults.
 * P11Vendor reads one entry by an unchecked index, and P11VendorIds hands out the live array, so a
 * write through it shows in later reads until P11VendorIdsReset copies the defaults back.
 */
#include "p11/types/P11VendorIds.h"

#include <array>

#include "p11/types/kvvelto_pkcs11.h"

namespace {

using Table = std::array<CK_ULONG, kP11VendorIdCount>;

// The numbers callers know from kvvelto_pkcs11.h, and those only the edition reads.
constexpr CK_ULONG kUnreadKeyType = 0x10002;
constexpr CK_ULONG kEditionNumbers[] = {0x10006, 0x10007, 0x10008};
constexpr CK_ULONG kSm2Reserved = 0x10002;

// Positions must follow P11VendorId: the sixth entry, CKK_SM2, is what kP11VendorKeySm2 (5) reads.
constexpr Table kDefaults = {
    CKA_VENDOR_CURVE,
    CKA_VENDOR_EC_X,
    CKA_VENDOR_EC_Y,
    CKA_VENDOR_EC_D,
    CKA_VENDOR_KEY_BITS,
    CKK_SM2,
    kUnreadKeyType,
    CKK_VENDOR_SYM32,
    CKK_VENDOR_SYM16,
    kEditionNumbers[0],
    kEditionNumbers[1],
    kEditionNumbers[2],
    CKM_VENDOR_SYM32_KEY_GEN,
    CKM_VENDOR_SYM32_ECB,
    CKM_VENDOR_SYM32_CBC,
    CKM_VENDOR_SYM32_CBC_PAD,
    CKM_VENDOR_SYM16_KEY_GEN,
    CKM_VENDOR_SYM16_ECB,
    CKM_VENDOR_SYM16_CBC,
    CKM_VENDOR_SYM16_CBC2,
    CKM_VENDOR_SYM16_CBC_PAD,
    CKM_SM2_KEY_PAIR_GEN,
    CKM_SM2_CIPHER,
    kSm2Reserved,
    CKM_SM2_CIPHER2,
    CKM_SM3_SM2,
    CKM_SM3,
    0,
    0,
    0,
};

Table g_ids = kDefaults;

}  // namespace

CK_ULONG P11Vendor(P11VendorId id) {
    return g_ids[id];
}

CK_ULONG* P11VendorIds() {
    return g_ids.data();
}

void P11VendorIdsReset() {
    g_ids = kDefaults;
}
