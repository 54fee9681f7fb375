#pragma once
// Protection of UI request payloads between the token library and the UI service program.
//
// The payload is encrypted with three-key 3DES (ECB) under a key that both programs derive
// from a 16-byte random seed travelling with the request and a label they both hold
// (KvSafeCommSettings.h). The authentication parameter binds a time stamp to 16 bytes of
// data under a key derived from a marker word they both hold; for a protected payload those
// bytes are a digest of the seed and the ciphertext, so the receiver refuses a payload, seed
// or parameter that was changed, or a parameter more than 120 seconds old.
//
// Authentication parameter (u32 little-endian): tag 17, data length L, the data, tag 34,
// block length 48, the 3DES-ECB block {marker reversed and NUL, the time as nine i32 fields
// of the system's broken-down time, "End"}; 80 bytes for 16 bytes of data. The time is UTC
// (daylight-saving flag 0), so that programs in different time zones agree on its age.

#include <cstdint>

#include "platform/base/KvResult.h"

constexpr uint32_t KV_SAFE_SEED_SIZE = 16;
constexpr uint32_t KV_SAFE_KEY_SIZE = 24;
constexpr uint32_t KV_SAFE_AUTH_SIZE = 80;  // the parameter of a protected payload
constexpr uint32_t KV_SAFE_MAX_AGE_SECONDS = 120;

class SafeCommunication {
public:
    // The 24-byte payload key of the first 16 seed bytes: 1, *keyLength = 24. 0 for a seed
    // shorter than 16 bytes, a null pointer or a capacity below 24.
    static int TripleDes168GenKey(const uint8_t* seed, int32_t seedLength, uint8_t* key,
                                  int32_t* keyLength);
    // Builds the parameter over `length` (at least 16) data bytes. A null output asks for the
    // size (1); a short output gives 0. 1 with *outputLength set when written.
    static int SetAuthenticationParam(const uint8_t* data, int32_t length, uint8_t* output,
                                      int32_t* outputLength);
    // 1 when the parameter is intact (tags, lengths, and a block that decrypts to the marker,
    // a UTC time as the system writes it and "End") and its time is at most 120 seconds old
    // and not in the future, else 0.
    static int VerifyAuthenticationParam(const uint8_t* param, int32_t length);
    // Fills the buffer from the random pool: 1; 0 for a null buffer or when the pool fails.
    static int GenRand(uint8_t* buffer, int32_t length);
    // h = (h rotated left by 19) + byte, from 0.
    static uint32_t SimpleHash(const uint8_t* data, uint32_t length);

    // Encrypts `length` payload bytes (a positive multiple of 8) in place under the key of
    // the 16-byte seed and writes the authentication parameter that binds seed and
    // ciphertext (KV_SAFE_AUTH_SIZE bytes; *authLength is the capacity on input).
    static uint32_t EncryptPayload(const uint8_t* seed, uint8_t* payload, uint32_t length,
                                   uint8_t* auth, int32_t* authLength);
    // Checks the parameter against the seed and the ciphertext, then decrypts in place.
    // KV_ERR_VERIFY_FAILED, with the payload untouched, when the check fails.
    static uint32_t DecryptPayload(const uint8_t* seed, uint8_t* payload, uint32_t length,
                                   const uint8_t* auth, int32_t authLength);
};

// Plain entries to TripleDes168GenKey and SimpleHash.
int KvTripleDesDeriveKey(const uint8_t* seed, int32_t seedLength, uint8_t* key, int32_t* keyLength);
uint32_t KvSimpleHash(const uint8_t* data, int32_t length);
