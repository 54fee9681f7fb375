#pragma once
// The enveloped key pair handed to SlotCntEnvImportAsymKey2 (and its older forms 62 and 98).
//
// Callers describe this record in several ways: as {form selector, key type, two parts}, as
// {wrapping algorithm, 128 for SM2, wrapped key, encrypted key, long-key flag}, as {mode, size,
// wrapped key, encrypted key}. They are one layout, defined here with every field any of them
// fills: the first word is the envelope's symmetric algorithm code as the token driver reads it
// (1..8, bit 31 for CBC; 8 also stands for "wrapped under a container key"), which is also the
// selector: non-zero puts the wrapped session key in the first part, 0 (the older temporary-key
// form) in the second. The first six fields are the token driver's BlkTokEnvKeyTag.

#include <cstdint>

constexpr uint32_t KV_SLOT_ENV_KEY_SM2 = 128;  // key type of an SM2 key pair

struct SlotEnvKeyRecord {
    uint32_t symmCode;  // symmetric code of the envelope, also the part selector
    uint32_t keyType;   // 0, 1, 2: RSA 1,024, 2,048, 4,096 bits; 128: SM2
    const uint8_t* first;
    uint32_t firstLen;
    const uint8_t* second;
    uint32_t secondLen;
    uint8_t longKey;  // RSA: 1 when the encrypted private key is longer than 872 bytes
};

// The wrapped session key the selector names (its length in *length).
inline const uint8_t* SlotEnvWrappedKey(const SlotEnvKeyRecord& env, uint32_t* length) {
    *length = env.symmCode != 0 ? env.firstLen : env.secondLen;
    return env.symmCode != 0 ? env.first : env.second;
}
