#pragma once
// The vendor numbers of libKvVeltoSKF's PKCS#11 face, beside PKCS#11 v2.20 (pkcs11.h, which this
// header includes): SM2 key pairs with their attributes and mechanisms, SM3, and the secret keys
// of the token's two vendor block ciphers (16- and 32-byte keys). Installed as
// <kvvelto/kvvelto_pkcs11.h>; link with -lKvVeltoSKF (pkg-config kvvelto). Numbers of different
// kinds overlap (0x10001 is an attribute, a key type and a mechanism): each names its own kind.
//
// An SM2 signature (CKM_SM3_SM2) is made over SM3 with the default identity "1234567812345678"
// and comes as r || s, 32 bytes each. SM2 key pairs are made by C_GenerateKeyPair with
// CKM_SM2_KEY_PAIR_GEN; their public key objects carry CKA_VENDOR_CURVE, CKA_VENDOR_EC_X and
// CKA_VENDOR_EC_Y.

#include "pkcs11.h"

// Key types.
#define CKK_SM2 0x00010001UL           // SM2 key pairs
#define CKK_VENDOR_SYM16 0x80000001UL  // secret key of the vendor cipher with 16-byte keys
#define CKK_VENDOR_SYM32 0x80000002UL  // secret key of the vendor cipher with 32-byte keys

// Attributes of SM2 keys.
#define CKA_VENDOR_CURVE 0x00010001UL     // the curve's name, the 13 bytes "ChinaSM2Curve"
#define CKA_VENDOR_EC_X 0x00010002UL      // the public point's X, 32 bytes
#define CKA_VENDOR_EC_Y 0x00010003UL      // the public point's Y, 32 bytes
#define CKA_VENDOR_EC_D 0x00010004UL      // the private scalar, 32 bytes
#define CKA_VENDOR_KEY_BITS 0x00010005UL  // the key's size in bits (CK_ULONG, 256)

// Mechanisms.
#define CKM_SM2_KEY_PAIR_GEN 0x00010009UL
#define CKM_SM2_CIPHER 0x00010001UL
#define CKM_SM2_CIPHER2 0x00010003UL
#define CKM_SM3_SM2 0x00010004UL  // SM2 signature over SM3
#define CKM_SM3 0x00010005UL
#define CKM_VENDOR_SYM16_KEY_GEN 0x80000000UL
#define CKM_VENDOR_SYM16_ECB 0x80000001UL
#define CKM_VENDOR_SYM16_CBC 0x80000002UL
#define CKM_VENDOR_SYM16_CBC2 0x80000003UL
#define CKM_VENDOR_SYM16_CBC_PAD 0x8FFFFFFFUL
#define CKM_VENDOR_SYM32_KEY_GEN 0x80000010UL
#define CKM_VENDOR_SYM32_ECB 0x80000011UL
#define CKM_VENDOR_SYM32_CBC 0x80000012UL
#define CKM_VENDOR_SYM32_CBC_PAD 0x80000013UL
