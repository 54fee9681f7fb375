// DES on 64-bit words with the standard tables; bit 1 of a table is the most significant.
#include "skf2/crypto/Skf2Des.h"

#include "skf2/base/Skf2Wipe.h"

namespace {

// The initial permutation, undone by kIpInverse: entry 1 here is 58, so input bit 58 moves to the
// top, and entry 58 of kIpInverse is 1, which moves it back.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kIpInverse[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Widens 32 bits to 48 by repeating the edge bits of each four-bit group: the first six entries
// are 32, 1 to 4 and 5, so neighbouring S-boxes share inputs.
constexpr uint8_t kExpand[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                 12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr uint8_t kPermute[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Picks 56 of the 64 key bits. Multiples of 8, the lowest bit of each key byte, do not occur,
// which is why parity has no effect. The first 28 entries form the C half, the rest the D half.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Picks 48 of the 56 bits of C and D joined; the first 24 entries draw on C (1 to 28), the others
// on D (29 to 56).
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations per round. They add up to 28, the width of a half, so C and D end where they
// began.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is four rows of 16 values laid end to end. The source lines break at other places than
// the rows, so find a value by row * 16 + column.
constexpr uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit i (from the top of an n-bit result) is input bit table[i] (1 = the top of an
// inBits-bit input).
uint64_t MURN_permutation(uint64_t in, unsigned inBits, const uint8_t* table, unsigned n) {
    uint64_t out = 0;
    for (unsigned i = 0; i < n; ++i) {
        // Table entries count from 1 at the top, so entry t sits inBits - t places above the
        // lowest bit: entry 58 of a 64-bit input is reached by a shift of 6.
        out = (out << 1) | ((in >> (inBits - table[i])) & 1);
    }
    return out;
}

// Bytes to a 64-bit word, the first byte on top, and back.
uint64_t MURN_eclater(const uint8_t b[8]) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | b[i];
    }
    return v;
}

void MURN_compacter(uint64_t v, uint8_t b[8]) {
    // Runs from the last byte to the first because the lowest byte of the word is taken off first.
    for (int i = 7; i >= 0; --i) {
        b[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// The round keys of one DES key. Copying is disabled and the destructor wipes them, so every way
// out of a function using a schedule clears it. The default constructor leaves the words unset
// until MURN_Ks fills them.
struct DesSchedule {
    uint64_t k[16];  // 48-bit round keys
    DesSchedule() = default;
    DesSchedule(const DesSchedule&) = delete;
    DesSchedule& operator=(const DesSchedule&) = delete;
    ~DesSchedule() { Skf2Wipe(k, sizeof(k)); }
};

// Builds the round keys in encryption order; decryption reads the same array from the end.
void MURN_Ks(const uint8_t key[8], DesSchedule* ks) {
    const uint64_t cd = MURN_permutation(MURN_eclater(key), 64, kPc1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0fffffff;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0fffffff;
    for (int r = 0; r < 16; ++r) {
        const unsigned s = kShifts[r];
        // A rotation inside 28 bits: the mask drops what the left shift pushed above bit 27, and
        // the right shift brings those bits in at the bottom. The halves carry over, so each round
        // rotates the result of the one before.
        c = ((c << s) | (c >> (28 - s))) & 0x0fffffff;
        d = ((d << s) | (d >> (28 - s))) & 0x0fffffff;
        ks->k[r] = MURN_permutation((uint64_t{c} << 28) | d, 56, kPc2, 48);
    }
}

// The round function: expand the half block to 48 bits, mix in the round key, replace each six
// bits by four through the S-boxes, then permute the 32-bit result.
uint32_t MURN_fonction(uint32_t r, uint64_t k) {
    const uint64_t x = MURN_permutation(r, 32, kExpand, 48) ^ k;
    uint32_t s = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned six = static_cast<unsigned>(x >> (42 - 6 * i)) & 0x3f;
        // The outer two of the six bits give the row, the middle four the column. For 101101 the
        // row is binary 11 = 3 and the column 0110 = 6, so the index is 54, which in the first box
        // holds 1.
        const unsigned row = ((six >> 4) & 2) | (six & 1);
        const unsigned col = (six >> 1) & 0xf;
        s = (s << 4) | kSbox[i][row * 16 + col];
    }
    return static_cast<uint32_t>(MURN_permutation(s, 32, kPermute, 32));
}

// The sixteen rounds, round keys taken forwards (encryption) or backwards (decryption).
uint64_t MURN_rounds(uint64_t block, const DesSchedule& ks, bool decrypt) {
    const uint64_t ip = MURN_permutation(block, 64, kIp, 64);
    uint32_t l = static_cast<uint32_t>(ip >> 32);
    uint32_t r = static_cast<uint32_t>(ip);
    for (int i = 0; i < 16; ++i) {
        // Computed before l and r change, since it needs both old halves.
        const uint32_t next = l ^ MURN_fonction(r, ks.k[decrypt ? 15 - i : i]);
        l = r;
        r = next;
    }
    // The halves are joined with r on top, undoing the swap of the last round. Without this,
    // running the same loop with reversed keys would not invert encryption.
    return MURN_permutation((uint64_t{r} << 32) | l, 64, kIpInverse, 64);
}

uint64_t MURN_chiffrement(uint64_t block, const DesSchedule& ks) {
    return MURN_rounds(block, ks, false);
}

uint64_t MURN_dechiffrement(uint64_t block, const DesSchedule& ks) {
    return MURN_rounds(block, ks, true);
}

// The input is loaded into a word before the output is written, so both may be the same buffer;
// MacOpt relies on this.
void DesBlock(const uint8_t in[8], uint8_t out[8], const uint8_t key[8], bool decrypt) {
    DesSchedule ks;
    MURN_Ks(key, &ks);
    const uint64_t v = MURN_eclater(in);
    MURN_compacter(decrypt ? MURN_dechiffrement(v, ks) : MURN_chiffrement(v, ks), out);
}

// ECB over whole blocks with one, two or three keys (EDE for encryption, DED backwards).
int DesEcb(const uint8_t* in, int len, uint8_t* out, const uint8_t* key, int keyLen, bool decrypt) {
    // The length is not checked: zero, a negative value or fewer than 8 bytes skips the loop and
    // still returns 0 with nothing written.
    if (in == nullptr || out == nullptr || key == nullptr ||
        (keyLen != 8 && keyLen != 16 && keyLen != 24)) {
        return -1;
    }
    // For an 8-byte key k2 and k3 stay unset, and the single DES branch below does not read them.
    DesSchedule k1, k2, k3;
    MURN_Ks(key, &k1);
    if (keyLen > 8) {
        MURN_Ks(key + 8, &k2);
        // A 16-byte key reuses its first half as the third key.
        MURN_Ks(keyLen == 24 ? key + 16 : key, &k3);
    }
    // Stops before a partial block: with 20 bytes, offsets 0 and 8 are processed and bytes 16 to
    // 19 are skipped.
    for (int off = 0; off + 8 <= len; off += 8) {
        uint64_t v = MURN_eclater(in + off);
        if (keyLen == 8) {
            v = decrypt ? MURN_dechiffrement(v, k1) : MURN_chiffrement(v, k1);
        } else if (!decrypt) {
            // The middle step runs backwards, so three equal keys give the same result as single
            // DES.
            v = MURN_chiffrement(MURN_dechiffrement(MURN_chiffrement(v, k1), k2), k3);
        } else {
            // Undoes the encryption steps in reverse, starting with the third key.
            v = MURN_dechiffrement(MURN_chiffrement(MURN_dechiffrement(v, k3), k2), k1);
        }
        MURN_compacter(v, out + off);
    }
    return 0;
}

}  // namespace

void MURN_IFD_Des(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]) {
    DesBlock(in, out, key, false);
}

void MURN_IFD_DeDes(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]) {
    DesBlock(in, out, key, true);
}

int DesOpt(const uint8_t* in, int len, uint8_t* out, const uint8_t* key, int keyLen) {
    return DesEcb(in, len, out, key, keyLen, false);
}

int DeDesOpt(const uint8_t* in, int len, uint8_t* out, const uint8_t* key, int keyLen) {
    return DesEcb(in, len, out, key, keyLen, true);
}
