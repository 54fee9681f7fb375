/*
 * Implements the IDEA rounds, the key schedule and ECB over whole blocks. Both ECB functions
 * expand the key with gen_i_enkey, and decryption turns the result into the inverse set with
 * gen_i_dekey. Both then run cip, which is the same for either direction and differs only in the
 * subkeys it is given. Subkeys live on the stack for one call and are cleared before it returns.
 */
#include "qrtn/idea.h"

#include <openssl/crypto.h>

namespace {

constexpr uint32_t kModulus = 0x10001;
constexpr int kRounds = 8;

// The additive inverse modulo 65536: 1 gives 65535, and 0 gives 65536, which the cast brings back
// to 0.
uint16_t l_negate(uint16_t x) {
    return static_cast<uint16_t>(0x10000 - x);
}

}  // namespace

uint16_t mul(uint16_t a, uint16_t b) {
    const uint32_t x = a == 0 ? 0x10000 : a;
    const uint32_t y = b == 0 ? 0x10000 : b;
    // The product needs 64 bits, since 65536 * 65536 is 2^32. That case, two zero words, gives 1,
    // because 65536 is -1 modulo 65537. The modulus is prime, so no product is 0 and the word 0 is
    // free to mean 65536.
    const uint32_t product = static_cast<uint32_t>((static_cast<uint64_t>(x) * y) % kModulus);
    return static_cast<uint16_t>(product);  // 65536 wraps to the word 0
}

// Extended Euclid over 65537, which is prime, so every word but 0 (65536) and 1 has one.
uint16_t inv(uint16_t x) {
    if (x <= 1) {
        return x;
    }
    int64_t t0 = 0;
    int64_t t1 = 1;
    int64_t r0 = kModulus;
    int64_t r1 = x;
    // Each pass keeps r0 = t0 * x modulo 65537, so t0 is the inverse once r0 is down to 1. For x =
    // 2 it ends at -32768, which becomes 32769 below; 2 * 32769 = 65538 leaves 1.
    while (r1 != 0) {
        const int64_t q = r0 / r1;
        const int64_t r2 = r0 - q * r1;
        r0 = r1;
        r1 = r2;
        const int64_t t2 = t0 - q * t1;
        t0 = t1;
        t1 = t2;
    }
    if (t0 < 0) {
        t0 += kModulus;
    }
    return static_cast<uint16_t>(t0);
}

void idea_uchar_to_ushort(const unsigned char* bytes, uint16_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        words[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
}

void idea_ushort_to_uchar(const uint16_t* words, unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(words[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(words[i]);
    }
}

// Eight words from the key, then the 128-bit key rotated left by 25 bits for the next eight.
void gen_i_enkey(const unsigned char* key, uint16_t* encryptionKeys) {
    uint16_t window[8];
    idea_uchar_to_ushort(key, window, 8);
    // 52 subkeys take six full windows and four words of a seventh, so the key is rotated six
    // times.
    for (size_t i = 0; i < IDEA_SUBKEYS; ++i) {
        if (i > 0 && i % 8 == 0) {
            // The last words wrap round to window[0] and window[1], so the old window must stay
            // whole until all eight new words are built.
            uint16_t rotated[8];
            for (int j = 0; j < 8; ++j) {
                // 25 bits: one word and 9 bits.
                const uint16_t hi = window[(j + 1) % 8];
                const uint16_t lo = window[(j + 2) % 8];
                rotated[j] = static_cast<uint16_t>(hi << 9 | lo >> 7);
            }
            for (int j = 0; j < 8; ++j) {
                window[j] = rotated[j];
            }
            OPENSSL_cleanse(rotated, sizeof(rotated));
        }
        encryptionKeys[i] = window[i % 8];
    }
    OPENSSL_cleanse(window, sizeof(window));
}

// The rounds backwards: inverses of the multiplicative keys, negatives of the additive ones
// (exchanged in the inner rounds, whose middle words are swapped), the same MA keys.
void gen_i_dekey(const uint16_t* ek, uint16_t* dk) {
    for (int r = 0; r <= kRounds; ++r) {
        const int e = 6 * (kRounds - r);  // the transformation keys this step undoes
        const bool inner = r > 0 && r < kRounds;
        // For r = 1, e is 42: dk[6..9] become inv(ek[42]), -ek[44], -ek[43] and inv(ek[45]), and
        // the MA keys dk[10..11] are ek[40] and ek[41].
        dk[6 * r] = inv(ek[e]);
        dk[6 * r + 1] = l_negate(ek[e + (inner ? 2 : 1)]);
        dk[6 * r + 2] = l_negate(ek[e + (inner ? 1 : 2)]);
        dk[6 * r + 3] = inv(ek[e + 3]);
        // The last step has no MA keys; e is 0 there, and e - 2 would index before the array.
        if (r < kRounds) {
            dk[6 * r + 4] = ek[e - 2];
            dk[6 * r + 5] = ek[e - 1];
        }
    }
}

void cip(const unsigned char* in, unsigned char* out, const uint16_t* k) {
    uint16_t x[4];
    // The whole block is read before out is written, so in and out may be the same block.
    idea_uchar_to_ushort(in, x, 4);
    // k moves on by six each round and so stands at subkey 48 for the output transformation.
    for (int r = 0; r < kRounds; ++r, k += 6) {
        const uint16_t a = mul(x[0], k[0]);
        const uint16_t b = static_cast<uint16_t>(x[1] + k[1]);
        const uint16_t c = static_cast<uint16_t>(x[2] + k[2]);
        const uint16_t d = mul(x[3], k[3]);
        // a ^ c and b ^ d survive the XORs with t and u below. Running the same two MA keys again
        // therefore gives the same s and t and cancels them, which is why decryption reuses those
        // keys as they are.
        const uint16_t s = mul(static_cast<uint16_t>(a ^ c), k[4]);
        const uint16_t t = mul(static_cast<uint16_t>(s + (b ^ d)), k[5]);
        const uint16_t u = static_cast<uint16_t>(s + t);
        x[0] = static_cast<uint16_t>(a ^ t);
        x[1] = static_cast<uint16_t>(c ^ t);
        x[2] = static_cast<uint16_t>(b ^ u);
        x[3] = static_cast<uint16_t>(d ^ u);
    }
    // The output transformation undoes the last round's swap of the middle words.
    const uint16_t y[4] = {mul(x[0], k[0]), static_cast<uint16_t>(x[2] + k[1]),
                           static_cast<uint16_t>(x[1] + k[2]), mul(x[3], k[3])};
    idea_ushort_to_uchar(y, out, 4);
}

void ecb_encry_proc(const unsigned char* key, const unsigned char* in, unsigned char* out,
                    size_t blocks) {
    uint16_t ek[IDEA_SUBKEYS];
    gen_i_enkey(key, ek);
    for (size_t i = 0; i < blocks; ++i) {
        cip(in + i * IDEA_BLOCK_SIZE, out + i * IDEA_BLOCK_SIZE, ek);
    }
    OPENSSL_cleanse(ek, sizeof(ek));
}

void ecb_decry_proc(const unsigned char* key, const unsigned char* in, unsigned char* out,
                    size_t blocks) {
    uint16_t ek[IDEA_SUBKEYS];
    uint16_t dk[IDEA_SUBKEYS];
    gen_i_enkey(key, ek);
    gen_i_dekey(ek, dk);
    for (size_t i = 0; i < blocks; ++i) {
        cip(in + i * IDEA_BLOCK_SIZE, out + i * IDEA_BLOCK_SIZE, dk);
    }
    OPENSSL_cleanse(ek, sizeof(ek));
    OPENSSL_cleanse(dk, sizeof(dk));
}
