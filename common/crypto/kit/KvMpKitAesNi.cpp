#include "crypto/kit/KvMpKitAesNi.h"

#include <immintrin.h>

#include <cstring>

#include "platform/base/KvMem.h"

// Only these functions use the instructions; the rest of the library runs on any x86-64.
#define KV_AESNI __attribute__((target("aes,sse4.1")))

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kLanes = 8;  // blocks in flight, enough to hide the instructions' latency

KV_AESNI inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KV_AESNI inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The key-expansion instruction works on dwords 1 and 3: it gives SubWord(w) in dword 0 and
// RotWord(SubWord(w)) in dword 1 for w in dword 1.
KV_AESNI __m128i Assist(uint32_t w) {
    return _mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, static_cast<int>(w), 0), 0);
}

// Prefix XOR of the four words of k: w0, w0^w1, w0^w1^w2, w0^w1^w2^w3.
KV_AESNI inline __m128i PrefixXor(__m128i k) {
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
    return _mm_xor_si128(k, _mm_slli_si128(k, 8));
}

// One step of a 16-byte key's schedule; the round constant must be an immediate.
template <int kRcon>
KV_AESNI inline __m128i Next128(__m128i k) {
    const __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, kRcon), 0xFF);
    return _mm_xor_si128(PrefixXor(k), t);
}

KV_AESNI void Expand128(const uint8_t* key, uint8_t* enc) {
    __m128i k = Load(key);
    Store(enc, k);
    Store(enc + 16, k = Next128<0x01>(k));
    Store(enc + 32, k = Next128<0x02>(k));
    Store(enc + 48, k = Next128<0x04>(k));
    Store(enc + 64, k = Next128<0x08>(k));
    Store(enc + 80, k = Next128<0x10>(k));
    Store(enc + 96, k = Next128<0x20>(k));
    Store(enc + 112, k = Next128<0x40>(k));
    Store(enc + 128, k = Next128<0x80>(k));
    Store(enc + 144, k = Next128<0x1B>(k));
    Store(enc + 160, Next128<0x36>(k));
}

// Two steps of a 32-byte key's schedule: the even round key from the odd one (with the round
// constant), then the odd from the even (SubWord only).
template <int kRcon>
KV_AESNI inline void Next256(__m128i* even, __m128i* odd, uint8_t* out) {
    *even = _mm_xor_si128(PrefixXor(*even),
                          _mm_shuffle_epi32(_mm_aeskeygenassist_si128(*odd, kRcon), 0xFF));
    Store(out, *even);
    if (kRcon != 0x40) {  // the schedule ends with round key 14, an even one
        *odd = _mm_xor_si128(PrefixXor(*odd),
                             _mm_shuffle_epi32(_mm_aeskeygenassist_si128(*even, 0), 0xAA));
        Store(out + 16, *odd);
    }
}

KV_AESNI void Expand256(const uint8_t* key, uint8_t* enc) {
    __m128i even = Load(key), odd = Load(key + 16);
    Store(enc, even);
    Store(enc + 16, odd);
    Next256<0x01>(&even, &odd, enc + 32);
    Next256<0x02>(&even, &odd, enc + 64);
    Next256<0x04>(&even, &odd, enc + 96);
    Next256<0x08>(&even, &odd, enc + 128);
    Next256<0x10>(&even, &odd, enc + 160);
    Next256<0x20>(&even, &odd, enc + 192);
    Next256<0x40>(&even, &odd, enc + 224);
}

// The schedule word by word, for 24-byte keys.
KV_AESNI void ExpandWords(const uint8_t* key, uint32_t nk, uint32_t words, uint8_t* enc) {
    uint32_t w[4 * (MPK_AESNI_MAX_ROUNDS + 1)];
    std::memcpy(w, key, 4 * nk);
    uint32_t rcon = 1;
    // j is i mod nk, kept by hand: a division per word would cost more than the expansion.
    for (uint32_t i = nk, j = 0; i < words; ++i, j = j + 1 == nk ? 0 : j + 1) {
        uint32_t t = w[i - 1];
        if (j == 0) {
            t = static_cast<uint32_t>(_mm_extract_epi32(Assist(t), 1)) ^ rcon;
            rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11B);
        } else if (nk > 6 && j == 4) {
            t = static_cast<uint32_t>(_mm_cvtsi128_si32(Assist(t)));
        }
        w[i] = w[i - nk] ^ t;
    }
    std::memcpy(enc, w, 4 * words);
    KvMemSafeClear(w, sizeof w);
}

// The round keys, loaded once per call, and cleared from the stack when the call ends.
class CKvRoundKeys {
public:
    KV_AESNI CKvRoundKeys(const uint8_t* rk, uint32_t rounds) : rounds_(rounds) {
        for (uint32_t r = 0; r <= rounds; ++r) {
            k_[r] = Load(rk + kBlock * r);
        }
    }
    ~CKvRoundKeys() { KvMemSafeClear(k_, sizeof k_); }
    CKvRoundKeys(const CKvRoundKeys&) = delete;
    CKvRoundKeys& operator=(const CKvRoundKeys&) = delete;

    // The same number of lanes through every round, so that the instructions overlap.
    template <size_t N>
    KV_AESNI void Encrypt(__m128i (&x)[N]) const {
        for (size_t j = 0; j < N; ++j) {
            x[j] = _mm_xor_si128(x[j], k_[0]);
        }
        for (uint32_t r = 1; r < rounds_; ++r) {
            for (size_t j = 0; j < N; ++j) {
                x[j] = _mm_aesenc_si128(x[j], k_[r]);
            }
        }
        for (size_t j = 0; j < N; ++j) {
            x[j] = _mm_aesenclast_si128(x[j], k_[rounds_]);
        }
    }

    template <size_t N>
    KV_AESNI void Decrypt(__m128i (&x)[N]) const {
        for (size_t j = 0; j < N; ++j) {
            x[j] = _mm_xor_si128(x[j], k_[0]);
        }
        for (uint32_t r = 1; r < rounds_; ++r) {
            for (size_t j = 0; j < N; ++j) {
                x[j] = _mm_aesdec_si128(x[j], k_[r]);
            }
        }
        for (size_t j = 0; j < N; ++j) {
            x[j] = _mm_aesdeclast_si128(x[j], k_[rounds_]);
        }
    }

private:
    __m128i k_[MPK_AESNI_MAX_ROUNDS + 1];
    uint32_t rounds_;
};

template <bool kEncrypt>
KV_AESNI void Ecb(const uint8_t* rk, uint32_t rounds, const uint8_t* in, uint8_t* out, size_t n) {
    const CKvRoundKeys keys(rk, rounds);
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        __m128i x[kLanes];
        for (size_t j = 0; j < kLanes; ++j) {
            x[j] = Load(in + kBlock * (i + j));
        }
        kEncrypt ? keys.Encrypt(x) : keys.Decrypt(x);
        for (size_t j = 0; j < kLanes; ++j) {
            Store(out + kBlock * (i + j), x[j]);
        }
    }
    for (; i < n; ++i) {
        __m128i x[1] = {Load(in + kBlock * i)};
        kEncrypt ? keys.Encrypt(x) : keys.Decrypt(x);
        Store(out + kBlock * i, x[0]);
    }
}

}  // namespace

bool MpkAesNiAvailable() {
    static const bool available =
        __builtin_cpu_supports("aes") != 0 && __builtin_cpu_supports("sse4.1") != 0;
    return available;
}

KV_AESNI uint32_t MpkAesNiExpandKey(const uint8_t* key, uint32_t keyLen, uint8_t* enc) {
    if (keyLen != 16 && keyLen != 24 && keyLen != 32) {
        return 0;
    }
    const uint32_t nk = keyLen / 4;
    const uint32_t rounds = nk + 6;
    if (keyLen == 16) {
        Expand128(key, enc);
    } else if (keyLen == 32) {
        Expand256(key, enc);
    } else {
        ExpandWords(key, nk, 4 * (rounds + 1), enc);
    }
    return rounds;
}

KV_AESNI void MpkAesNiDecryptKeys(const uint8_t* enc, uint32_t rounds, uint8_t* dec) {
    Store(dec, Load(enc + kBlock * rounds));
    for (uint32_t r = 1; r < rounds; ++r) {
        Store(dec + kBlock * r, _mm_aesimc_si128(Load(enc + kBlock * (rounds - r))));
    }
    Store(dec + kBlock * rounds, Load(enc));
}

void MpkAesNiEncryptEcb(const uint8_t* rk, uint32_t rounds, const uint8_t* in, uint8_t* out,
                        size_t n) {
    Ecb<true>(rk, rounds, in, out, n);
}

void MpkAesNiDecryptEcb(const uint8_t* rk, uint32_t rounds, const uint8_t* in, uint8_t* out,
                        size_t n) {
    Ecb<false>(rk, rounds, in, out, n);
}

KV_AESNI void MpkAesNiEncryptCbc(const uint8_t* rk, uint32_t rounds, uint8_t* iv, const uint8_t* in,
                                 uint8_t* out, size_t n) {
    // Each block waits for the one before it: CBC encryption cannot run lanes side by side.
    const CKvRoundKeys keys(rk, rounds);
    __m128i x[1] = {Load(iv)};
    for (size_t i = 0; i < n; ++i) {
        x[0] = _mm_xor_si128(x[0], Load(in + kBlock * i));
        keys.Encrypt(x);
        Store(out + kBlock * i, x[0]);
    }
    Store(iv, x[0]);
}

KV_AESNI void MpkAesNiDecryptCbc(const uint8_t* rk, uint32_t rounds, uint8_t* iv, const uint8_t* in,
                                 uint8_t* out, size_t n) {
    const CKvRoundKeys keys(rk, rounds);
    __m128i prev = Load(iv);
    size_t i = 0;
    // The ciphertext is read before anything is written, so in and out may be one buffer.
    for (; i + kLanes <= n; i += kLanes) {
        __m128i c[kLanes], x[kLanes];
        for (size_t j = 0; j < kLanes; ++j) {
            c[j] = x[j] = Load(in + kBlock * (i + j));
        }
        keys.Decrypt(x);
        Store(out + kBlock * i, _mm_xor_si128(x[0], prev));
        for (size_t j = 1; j < kLanes; ++j) {
            Store(out + kBlock * (i + j), _mm_xor_si128(x[j], c[j - 1]));
        }
        prev = c[kLanes - 1];
    }
    for (; i < n; ++i) {
        const __m128i c = Load(in + kBlock * i);
        __m128i x[1] = {c};
        keys.Decrypt(x);
        Store(out + kBlock * i, _mm_xor_si128(x[0], prev));
        prev = c;
    }
    Store(iv, prev);
}
