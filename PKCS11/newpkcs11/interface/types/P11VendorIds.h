#pragma once
// The provider's vendor numbers (vendor attribute types, key types and mechanism types).
// They start at fixed defaults and an edition may replace them once at initialisation, so
// code compares against this table, never against literals. Numbers of different kinds
// overlap (0x10001 is an attribute, a key type and a mechanism): each use reads its own entry.

#include <cstddef>

#include "p11/types/KvP11Types.h"

enum P11VendorId : size_t {
    kP11VendorCurve = 0,     // CKA_VENDOR_CURVE: curve name of an SM2 key
    kP11VendorEcX = 1,       // CKA_VENDOR_EC_X: SM2 public point X, 32 bytes
    kP11VendorEcY = 2,       // CKA_VENDOR_EC_Y
    kP11VendorEcD = 3,       // CKA_VENDOR_EC_D: SM2 private scalar, 32 bytes
    kP11VendorKeyBits = 4,   // CKA_VENDOR_KEY_BITS: SM2 key size, CK_ULONG, 256
    kP11VendorKeySm2 = 5,    // CKK_SM2
    kP11VendorKeySym32 = 7,  // CKK_VENDOR_SYM32: secret key of 32 bytes
    kP11VendorKeySym16 = 8,  // CKK_VENDOR_SYM16: secret key of 16 bytes
    // Mechanism numbers.
    kP11VendorSym32KeyGen = 12,
    kP11VendorSym32Ecb = 13,
    kP11VendorSym32Cbc = 14,
    kP11VendorSym32CbcPad = 15,
    kP11VendorSym16KeyGen = 16,
    kP11VendorSym16Ecb = 17,
    kP11VendorSym16Cbc = 18,
    kP11VendorSym16Cbc2 = 19,
    kP11VendorSym16CbcPad = 20,
    kP11VendorSm2KeyPairGen = 21,
    kP11VendorSm2Cipher = 22,
    kP11VendorSm2Reserved = 23,
    kP11VendorSm2Cipher2 = 24,
    kP11VendorSm3Sm2 = 25,
    kP11VendorSm3 = 26,
    kP11VendorSym32Extra = 29,  // third spare: 0 unless the override sets it
};

// 27 numbers and three spares that only the edition's override sets.
constexpr size_t kP11VendorIdCount = 30;

// The current number of an entry.
CK_ULONG P11Vendor(P11VendorId id);
// The whole table, for the initialisation override.
CK_ULONG* P11VendorIds();
// Back to the defaults.
void P11VendorIdsReset();
