#pragma once
// Key records (the common library's BlkAsymKeyTag) from the attributes of a key object, for the
// import of a private key and for comparing public keys. Only RSA and SM2 keys have records.
//
// A record holding a private key clears itself when it goes.

#include <cstddef>
#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "p11/types/KvP11Types.h"

struct P11KeyRecord {
    BlkAsymKeyTag key{};

    P11KeyRecord() = default;
    P11KeyRecord(const P11KeyRecord&) = delete;
    P11KeyRecord& operator=(const P11KeyRecord&) = delete;
    ~P11KeyRecord();
    // Forgets the private parts (RSA: from the private exponent on; SM2: the scalar).
    void ClearPrivate();
};

// The whole key of an RSA or SM2 key blob. RSA needs modulus, public exponent and the five CRT
// values (the private exponent when present); its size (CKA_MODULUS_BITS, else the modulus
// length, rounded up to 256 bits) must be 1,024, 2,048 or 4,096 bits. SM2 values are 32 bytes
// each; the key length is 32 with the scalar, else 0. Anything else CKR_FUNCTION_FAILED.
CK_RV P11KeyRecordFromBlob(const uint8_t* blob, size_t length, P11KeyRecord* record);
// The public part: RSA modulus and exponent, SM2 X and Y.
CK_RV P11PubKeyRecordFromBlob(const uint8_t* blob, size_t length, P11KeyRecord* record);
