#include "crypto/symm/KvSm4.h"

#include <array>

#include "crypto/symm/KvBlockMode.h"
#include "platform/base/KvByteOrder.h"
#include "platform/base/KvMem.h"

// The round function runs on four tables that merge the S-box with the linear transform L,
// one per byte position, derived from the S-box at compile time.
namespace {

constexpr uint8_t kSBox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

constexpr uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr uint32_t Rotl(uint32_t v, unsigned n) {
    return (v << n) | (v >> (32 - n));
}

constexpr uint32_t Tau(uint32_t x) {
    return (uint32_t{kSBox[x >> 24]} << 24) | (uint32_t{kSBox[(x >> 16) & 0xff]} << 16) |
           (uint32_t{kSBox[(x >> 8) & 0xff]} << 8) | kSBox[x & 0xff];
}

constexpr uint32_t L(uint32_t b) {
    return b ^ Rotl(b, 2) ^ Rotl(b, 10) ^ Rotl(b, 18) ^ Rotl(b, 24);
}

// The key schedule's linear transform.
constexpr uint32_t LKey(uint32_t b) {
    return b ^ Rotl(b, 13) ^ Rotl(b, 23);
}

// CK[i] has the bytes (4i + j) * 7 mod 256, j = 0..3.
constexpr uint32_t Ck(unsigned i) {
    uint32_t v = 0;
    for (unsigned j = 0; j < 4; ++j) {
        v = (v << 8) | (((4 * i + j) * 7) & 0xff);
    }
    return v;
}

using TTables = std::array<std::array<uint32_t, 256>, 4>;
constexpr TTables MakeT() {
    TTables t{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned pos = 0; pos < 4; ++pos) {
            t[pos][b] = L(uint32_t{kSBox[b]} << (24 - 8 * pos));
        }
    }
    return t;
}
constexpr TTables kT = MakeT();

inline uint32_t TFast(uint32_t x) {
    return kT[0][x >> 24] ^ kT[1][(x >> 16) & 0xff] ^ kT[2][(x >> 8) & 0xff] ^ kT[3][x & 0xff];
}

class CKvSm4Core {
public:
    static constexpr size_t kBlock = 16;

    CKvSm4Core(const uint8_t* key, bool decrypt) {
        uint32_t k[4];
        for (int i = 0; i < 4; ++i) {
            k[i] = KvLoadBe32(key + 4 * i) ^ kFk[i];
        }
        for (unsigned i = 0; i < 32; ++i) {
            const uint32_t next =
                k[i % 4] ^ LKey(Tau(k[(i + 1) % 4] ^ k[(i + 2) % 4] ^ k[(i + 3) % 4] ^ Ck(i)));
            k[i % 4] = next;
            rk_[decrypt ? 31 - i : i] = next;
        }
        KvMemSafeClear(k, sizeof(k));
    }

    ~CKvSm4Core() { KvMemSafeClear(rk_, sizeof(rk_)); }

    CKvSm4Core(const CKvSm4Core&) = delete;
    CKvSm4Core& operator=(const CKvSm4Core&) = delete;

    void Process(const uint8_t* in, uint8_t* out, size_t blocks) const {
        // Independent blocks go four at a time so that their table loads overlap.
        for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
            Run<4>(in, out);
        }
        for (; blocks > 0; --blocks, in += 16, out += 16) {
            Run<1>(in, out);
        }
    }

private:
    // One round over N blocks: a ^= T(b ^ c ^ d ^ rk). The state words are passed by name
    // rather than indexed, so that they stay in registers.
    template <int N>
    static void Round(uint32_t (&a)[N], const uint32_t (&b)[N], const uint32_t (&c)[N],
                      const uint32_t (&d)[N], uint32_t rk) {
        for (int k = 0; k < N; ++k) {
            a[k] ^= TFast(b[k] ^ c[k] ^ d[k] ^ rk);
        }
    }

    template <int N>
    void Run(const uint8_t* in, uint8_t* out) const {
        uint32_t x0[N], x1[N], x2[N], x3[N];
        for (int k = 0; k < N; ++k) {
            x0[k] = KvLoadBe32(in + 16 * k);
            x1[k] = KvLoadBe32(in + 16 * k + 4);
            x2[k] = KvLoadBe32(in + 16 * k + 8);
            x3[k] = KvLoadBe32(in + 16 * k + 12);
        }
        for (int i = 0; i < 32; i += 4) {
            Round(x0, x1, x2, x3, rk_[i]);
            Round(x1, x2, x3, x0, rk_[i + 1]);
            Round(x2, x3, x0, x1, rk_[i + 2]);
            Round(x3, x0, x1, x2, rk_[i + 3]);
        }
        // The output is the last four words in reverse order.
        for (int k = 0; k < N; ++k) {
            KvStoreBe32(out + 16 * k, x3[k]);
            KvStoreBe32(out + 16 * k + 4, x2[k]);
            KvStoreBe32(out + 16 * k + 8, x1[k]);
            KvStoreBe32(out + 16 * k + 12, x0[k]);
        }
    }

    uint32_t rk_[32];
};

}  // namespace

uint32_t Sm4F(uint32_t x) {
    return L(Tau(x));
}

int mrSM4EncDec(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t len,
                uint8_t* out, uint64_t* outLen, uint64_t cbc, uint64_t decrypt) {
    if (key == nullptr || in == nullptr || out == nullptr || outLen == nullptr || len == 0 ||
        len % 16 != 0) {
        return 0;
    }
    const CKvSm4Core core(key, decrypt != 0);
    KvBlockModeRun(core, iv, in, len, out, cbc != 0, decrypt != 0);
    *outLen = len;
    return 1;
}
