#pragma once
// The block-cipher families behind the cipher class: DES and triple DES, AES (both on the
// host) and the token's 16-byte-key cipher. The 32-byte-key vendor family has no cipher: its
// mechanisms are no cipher mechanisms here. A family says what a mechanism's mode and padding are,
// which key value a key object gives, and runs whole blocks through its cipher.

#include <cstddef>

#include "p11/types/KvP11Types.h"
#include "p11/object/P11AttrList.h"
#include "p11/object/P11Bytes.h"
#include "p11/types/P11Rc.h"

// What one call of a family's cipher works on.
struct P11CipherRun {
    CK_SLOT_ID slotId = 0;  // for the token's cipher
    bool cbc = false;
    bool encrypt = true;
    const P11Bytes* key = nullptr;
    const P11Bytes* iv = nullptr;  // CBC: one block, or empty for an all-zero IV
};

struct P11CipherFamily {
    size_t block;
    // The key value the cipher takes from a key object (DES: 8, 16 as K1 K2 K1, or 24 bytes by
    // key type).
    P11Rc (*keyValue)(const P11AttrList& key, P11Bytes* value);
    // Whole blocks of `in` into `out` (same length).
    P11Rc (*crypt)(const P11CipherRun& run, const CK_BYTE* in, size_t length, CK_BYTE* out);
};

// The mode of a cipher mechanism.
struct P11CipherMode {
    const P11CipherFamily* family = nullptr;
    bool cbc = false;
    bool pad = false;
};

// The family and mode of a cipher mechanism (vendor numbers as they are now); false for any
// other mechanism, mechanism 0 included.
bool P11CipherFamilyOf(CK_MECHANISM_TYPE mechanism, P11CipherMode* mode);

// Whether the cipher of a mechanism runs on the host (DES, triple DES, AES).
bool P11CipherOnHost(CK_MECHANISM_TYPE mechanism);

// The token's 16-byte-key cipher, through the token services.
P11Rc P11TokenCipherCrypt(const P11CipherRun& run, const CK_BYTE* in, size_t length, CK_BYTE* out);
