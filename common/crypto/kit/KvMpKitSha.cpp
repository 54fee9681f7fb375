// SHA-1 and SHA-2 cores of the multiprecision kit. They run on OpenSSL's block functions
// (which use the CPU's SHA extensions where present) and expose the chaining words and the
// byte count directly, which EVP cannot.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/sha.h>

#include <cstring>

#include "crypto/kit/KvMpKit.h"

void MpkSha1Init(MpkSha1* s) {
    SHA1_Init(&s->c);
}
void MpkSha1Process(MpkSha1* s, const void* data, size_t len) {
    SHA1_Update(&s->c, data, len);
}

void MpkSha1Hash(MpkSha1* s, uint8_t* digest) {
    SHA1_Final(digest, &s->c);
    SHA1_Init(&s->c);
}

void MpkSha1GetChain(const MpkSha1* s, uint32_t h[5], uint64_t* byteCount) {
    const SHA_CTX& c = s->c;
    h[0] = c.h0;
    h[1] = c.h1;
    h[2] = c.h2;
    h[3] = c.h3;
    h[4] = c.h4;
    *byteCount = ((static_cast<uint64_t>(c.Nh) << 32) | c.Nl) >> 3;
}

void MpkSha1SetChain(MpkSha1* s, const uint32_t h[5], uint64_t byteCount) {
    SHA_CTX& c = s->c;
    std::memset(&c, 0, sizeof c);
    c.h0 = h[0];
    c.h1 = h[1];
    c.h2 = h[2];
    c.h3 = h[3];
    c.h4 = h[4];
    c.Nl = static_cast<uint32_t>(byteCount << 3);
    c.Nh = static_cast<uint32_t>(byteCount >> 29);
}

void MpkSha256Init(MpkSha256* s) {
    SHA256_Init(&s->c);
}

void MpkSha256Process(MpkSha256* s, const void* data, size_t len) {
    SHA256_Update(&s->c, data, len);
}

void MpkSha256Hash(MpkSha256* s, uint8_t* digest) {
    SHA256_Final(digest, &s->c);
    SHA256_Init(&s->c);
}

void MpkSha256GetChain(const MpkSha256* s, uint32_t h[8], uint64_t* byteCount) {
    std::memcpy(h, s->c.h, 8 * sizeof(uint32_t));
    *byteCount = ((static_cast<uint64_t>(s->c.Nh) << 32) | s->c.Nl) >> 3;
}

void MpkSha256SetChain(MpkSha256* s, const uint32_t h[8], uint64_t byteCount) {
    SHA256_Init(&s->c);  // sets the digest length as well
    std::memcpy(s->c.h, h, 8 * sizeof(uint32_t));
    s->c.Nl = static_cast<uint32_t>(byteCount << 3);
    s->c.Nh = static_cast<uint32_t>(byteCount >> 29);
}

void MpkSha384Init(MpkSha512* s) {
    SHA384_Init(&s->c);
}
void MpkSha512Init(MpkSha512* s) {
    SHA512_Init(&s->c);
}

void MpkSha512Process(MpkSha512* s, const void* data, size_t len) {
    SHA512_Update(&s->c, data, len);
}

void MpkSha384Hash(MpkSha512* s, uint8_t* digest) {
    s->c.md_len = SHA384_DIGEST_LENGTH;  // SHA512_Final writes md_len bytes
    SHA512_Final(digest, &s->c);
    SHA384_Init(&s->c);
}

void MpkSha512Hash(MpkSha512* s, uint8_t* digest) {
    s->c.md_len = SHA512_DIGEST_LENGTH;
    SHA512_Final(digest, &s->c);
    SHA512_Init(&s->c);
}

void MpkSha512GetChain(const MpkSha512* s, uint64_t h[8], uint64_t* byteCount) {
    std::memcpy(h, s->c.h, 8 * sizeof(uint64_t));
    *byteCount = s->c.Nl >> 3 | s->c.Nh << 61;
}

void MpkSha512SetChain(MpkSha512* s, const uint64_t h[8], uint64_t byteCount) {
    std::memset(&s->c, 0, sizeof s->c);
    std::memcpy(s->c.h, h, 8 * sizeof(uint64_t));
    s->c.Nl = byteCount << 3;
    s->c.Nh = byteCount >> 61;
}
