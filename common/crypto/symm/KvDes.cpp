#include "crypto/symm/KvDes.h"

#include <array>
#include <cstring>

#include "crypto/symm/KvBlockMode.h"
#include "platform/base/KvByteOrder.h"
#include "platform/base/KvMem.h"

// The tables below are those of FIPS 46-3, bit 1 being the most significant bit. The rounds
// do not walk them bit by bit: the eight S-boxes are merged with P into lookup tables, the
// key schedule's PC-2 into tables over 7-bit slices, and IP is done with bit swaps. All of
// these are derived from the standard tables at compile time and checked against them there.
namespace {

// clang-format off
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6,  64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};
// clang-format on

constexpr uint32_t Rotl(uint32_t v, unsigned n) {
    n &= 31;
    return n == 0 ? v : (v << n) | (v >> (32 - n));
}

// Bit `pos` (1 = most significant) of a value `width` bits wide.
constexpr uint64_t Bit(uint64_t v, unsigned pos, unsigned width) {
    return (v >> (width - pos)) & 1;
}

// Applies a FIPS permutation table to a value `inWidth` bits wide.
template <size_t N>
constexpr uint64_t Permute(uint64_t v, const uint8_t (&table)[N], unsigned inWidth) {
    uint64_t r = 0;
    for (size_t i = 0; i < N; ++i) {
        r = (r << 1) | Bit(v, table[i], inWidth);
    }
    return r;
}

// The halves of the state are kept rotated left by one bit. The E expansion then becomes two
// rotations: group i of E(R) (the input of S-box i) lies in the low six bits of
// rotl(x, 4 + 4i) where x = rotl(R, 1); the even groups are read from y = rotr(x, 4) and the
// odd ones from x itself, each at bit shift 24 - 8 * (i / 2).
constexpr unsigned GroupShift(unsigned i) {
    return 24 - 8 * (i / 2);
}

constexpr bool ExpansionMatchesE() {
    for (uint64_t bit = 1; bit <= 32; ++bit) {
        const uint32_t r = uint32_t{1} << (32 - bit);
        const uint64_t e = Permute(r, kE, 32);
        const uint32_t x = Rotl(r, 1);
        for (unsigned i = 0; i < 8; ++i) {
            const uint32_t src = (i % 2 == 0) ? Rotl(x, 28) : x;
            const uint64_t group = (src >> GroupShift(i)) & 0x3f;
            if (group != ((e >> (42 - 6 * i)) & 0x3f)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(ExpansionMatchesE(), "E expansion shortcut disagrees with the E table");

// S-box i merged with P, rotated like the state halves.
using SpTable = std::array<std::array<uint32_t, 64>, 8>;
constexpr SpTable MakeSp() {
    SpTable sp{};
    for (unsigned i = 0; i < 8; ++i) {
        for (unsigned v = 0; v < 64; ++v) {
            const unsigned row = ((v >> 4) & 2) | (v & 1);
            const unsigned col = (v >> 1) & 0xf;
            const uint32_t s = uint32_t{kSBox[i][row * 16 + col]} << (28 - 4 * i);
            sp[i][v] = Rotl(static_cast<uint32_t>(Permute(s, kP, 32)), 1);
        }
    }
    return sp;
}
constexpr SpTable kSp = MakeSp();

// Round key i is held as two words: the six-bit chunks for the even S-boxes and those for
// the odd ones, each chunk at GroupShift of its S-box, so that a round XORs them straight in.
constexpr uint64_t PackSubkey(uint64_t k48) {
    uint32_t even = 0;
    uint32_t odd = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const uint32_t chunk = static_cast<uint32_t>((k48 >> (42 - 6 * i)) & 0x3f);
        (i % 2 == 0 ? even : odd) |= chunk << GroupShift(i);
    }
    return (uint64_t{odd} << 32) | even;
}

// PC-2 over C || D, split into eight 7-bit slices of the 56 bits, each mapped to its share of
// the packed round key.
using Pc2Table = std::array<std::array<uint64_t, 128>, 8>;
constexpr Pc2Table MakePc2() {
    Pc2Table t{};
    for (unsigned s = 0; s < 8; ++s) {
        for (uint64_t v = 0; v < 128; ++v) {
            t[s][v] = PackSubkey(Permute(v << (49 - 7 * s), kPc2, 56));
        }
    }
    return t;
}
constexpr Pc2Table kPc2Slices = MakePc2();

// IP as a sequence of bit-group swaps between the halves, ending in the rotated form.
constexpr void SwapBits(uint32_t& a, uint32_t& b, unsigned shift, uint32_t mask) {
    const uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

constexpr void InitialPermutation(uint32_t& l, uint32_t& r) {
    SwapBits(l, r, 4, 0x0f0f0f0f);
    SwapBits(l, r, 16, 0x0000ffff);
    SwapBits(r, l, 2, 0x33333333);
    SwapBits(r, l, 8, 0x00ff00ff);
    r = Rotl(r, 1);
    const uint32_t t = (l ^ r) & 0xaaaaaaaa;
    l ^= t;
    r ^= t;
    l = Rotl(l, 1);
}

constexpr void FinalPermutation(uint32_t& l, uint32_t& r) {
    l = Rotl(l, 31);
    const uint32_t t = (l ^ r) & 0xaaaaaaaa;
    l ^= t;
    r ^= t;
    r = Rotl(r, 31);
    SwapBits(r, l, 8, 0x00ff00ff);
    SwapBits(r, l, 2, 0x33333333);
    SwapBits(l, r, 16, 0x0000ffff);
    SwapBits(l, r, 4, 0x0f0f0f0f);
}

constexpr bool PermutationsMatchTables() {
    for (unsigned bit = 1; bit <= 64; ++bit) {
        const uint64_t v = uint64_t{1} << (64 - bit);
        uint32_t l = static_cast<uint32_t>(v >> 32);
        uint32_t r = static_cast<uint32_t>(v);
        InitialPermutation(l, r);
        const uint64_t ip = Permute(v, kIp, 64);
        if (l != Rotl(static_cast<uint32_t>(ip >> 32), 1) ||
            r != Rotl(static_cast<uint32_t>(ip), 1)) {
            return false;
        }
        const uint64_t fp = Permute(v, kFp, 64);
        l = Rotl(static_cast<uint32_t>(v >> 32), 1);
        r = Rotl(static_cast<uint32_t>(v), 1);
        FinalPermutation(l, r);
        if (((uint64_t{l} << 32) | r) != fp) {
            return false;
        }
    }
    return true;
}
static_assert(PermutationsMatchTables(), "IP/FP bit swaps disagree with the FIPS tables");

// The sixteen packed round keys of one 8-byte key, in encryption order.
void DesKeySchedule(const uint8_t* key, uint64_t* rounds) {
    uint64_t k64 = 0;
    for (int i = 0; i < 8; ++i) {
        k64 = (k64 << 8) | key[i];
    }
    const uint64_t cd = Permute(k64, kPc1, 64);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0fffffff;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0fffffff;
    for (int i = 0; i < 16; ++i) {
        for (int s = 0; s < kShifts[i]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0fffffff;
            d = ((d << 1) | (d >> 27)) & 0x0fffffff;
        }
        const uint64_t all = (uint64_t{c} << 28) | d;
        uint64_t k = 0;
        for (unsigned s = 0; s < 8; ++s) {
            k |= kPc2Slices[s][(all >> (49 - 7 * s)) & 0x7f];
        }
        rounds[i] = k;
    }
    KvMemSafeClear(&k64, sizeof(k64));
}

inline uint32_t RoundF(uint32_t x, uint64_t k) {
    const uint32_t y = Rotl(x, 28) ^ static_cast<uint32_t>(k);
    const uint32_t z = x ^ static_cast<uint32_t>(k >> 32);
    return kSp[0][(y >> 24) & 0x3f] ^ kSp[2][(y >> 16) & 0x3f] ^ kSp[4][(y >> 8) & 0x3f] ^
           kSp[6][y & 0x3f] ^ kSp[1][(z >> 24) & 0x3f] ^ kSp[3][(z >> 16) & 0x3f] ^
           kSp[5][(z >> 8) & 0x3f] ^ kSp[7][z & 0x3f];
}

// One DES or three DES passes (EDE) for one direction; the IP/FP pairs between the passes
// cancel out, so only the halves are swapped there.
class CKvDesCore {
public:
    static constexpr size_t kBlock = 8;

    CKvDesCore(const uint8_t* key, uint64_t family, bool decrypt) {
        passes_ = family == KV_DES_FAMILY_DES ? 1 : 3;
        const uint8_t* keys[3] = {key, key + 8, family == KV_DES_FAMILY_3DES3 ? key + 16 : key};
        for (int p = 0; p < passes_; ++p) {
            // Pass p of the encryption runs E, D, E; decryption runs the passes backwards.
            const int which = decrypt ? passes_ - 1 - p : p;
            const bool inverse = decrypt != (which == 1);
            uint64_t schedule[16];
            DesKeySchedule(keys[which], schedule);
            for (int i = 0; i < 16; ++i) {
                rounds_[p * 16 + i] = schedule[inverse ? 15 - i : i];
            }
            KvMemSafeClear(schedule, sizeof(schedule));
        }
    }

    ~CKvDesCore() { KvMemSafeClear(rounds_, sizeof(rounds_)); }

    CKvDesCore(const CKvDesCore&) = delete;
    CKvDesCore& operator=(const CKvDesCore&) = delete;

    void Process(const uint8_t* in, uint8_t* out, size_t blocks) const {
        for (size_t b = 0; b < blocks; ++b, in += 8, out += 8) {
            uint32_t l = KvLoadBe32(in);
            uint32_t r = KvLoadBe32(in + 4);
            InitialPermutation(l, r);
            const uint64_t* k = rounds_;
            for (int p = 0; p < passes_; ++p) {
                for (int i = 0; i < 16; i += 2, k += 2) {
                    l ^= RoundF(r, k[0]);
                    r ^= RoundF(l, k[1]);
                }
                const uint32_t t = l;
                l = r;
                r = t;
            }
            FinalPermutation(l, r);
            KvStoreBe32(out, l);
            KvStoreBe32(out + 4, r);
        }
    }

private:
    uint64_t rounds_[48];
    int passes_;
};

uint32_t DesAnyLength(const uint8_t* key, uint32_t keyLen, const uint8_t* in, uint32_t len,
                      uint8_t* out, bool decrypt) {
    if (key == nullptr || in == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t k8[8] = {};
    std::memcpy(k8, key, keyLen < 8 ? keyLen : 8);
    const CKvDesCore core(k8, KV_DES_FAMILY_DES, decrypt);
    KvMemSafeClear(k8, sizeof(k8));
    const uint32_t whole = len - len % 8;
    core.Process(in, out, whole / 8);
    if (whole != len) {
        uint8_t last[8] = {};
        std::memcpy(last, in + whole, len - whole);
        core.Process(last, out + whole, 1);
        KvMemSafeClear(last, sizeof(last));
    }
    return KV_OK;
}

}  // namespace

int mrDesEncDec(const uint8_t* key, uint64_t family, const uint8_t* iv, const uint8_t* in,
                uint64_t len, uint8_t* out, uint64_t* outLen, uint64_t cbc, uint64_t decrypt) {
    if (key == nullptr || in == nullptr || out == nullptr || outLen == nullptr ||
        family < KV_DES_FAMILY_DES || family > KV_DES_FAMILY_3DES3 || len % 8 != 0) {
        return 0;
    }
    const CKvDesCore core(key, family, decrypt != 0);
    KvBlockModeRun(core, iv, in, len, out, cbc != 0, decrypt != 0);
    *outLen = len;
    return 1;
}

uint32_t Des_Encrypt(const uint8_t* key, uint32_t keyLen, const uint8_t* in, uint32_t len,
                     uint8_t* out) {
    return DesAnyLength(key, keyLen, in, len, out, false);
}

uint32_t Des_Decrypt(const uint8_t* key, uint32_t keyLen, const uint8_t* in, uint32_t len,
                     uint8_t* out) {
    return DesAnyLength(key, keyLen, in, len, out, true);
}
