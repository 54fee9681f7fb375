#pragma once
// What a caller hands to an RSA signature: a DigestInfo (its prefix names the hash), a bare
// MD5+SHA-1 (36 bytes) or SM3 (32 bytes) digest, or any other block to be signed raw.

#include <cstdint>

constexpr uint32_t SKF_HASH_MD5_SHA1 = 0x80000007;
constexpr uint32_t SKF_HASH_RAW = 0x800000FF;

struct SkfSignInput {
    uint32_t hashCode;
    const uint8_t* value;  // the digest, or the raw block
    uint32_t length;
};

SkfSignInput SkfRsaDigestInfoStrip(const uint8_t* data, uint32_t length);

// The hash context's value of a sign input: the digest itself, or for a raw block the record
// {u32 length; block}. *size is the capacity on entry and the value's size on return.
uint32_t SkfHashValueOf(const SkfSignInput& input, uint8_t* value, uint32_t* size);
