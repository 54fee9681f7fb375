// The multi-part context against OpenSSL's EVP ciphers: every way of cutting a few message
// lengths into two or three updates must give OpenSSL's bytes, and decryption must give the
// message back, padded or not, in ECB and CBC.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EncTestUtil.h"
#include "crypto/symm/KvSymm.h"
#include "base/symm/KvSymmCtx.h"

namespace {

// Sizes are in bytes. The last member is a pointer to OpenSSL's getter, called when a cipher is
// needed, so the table can be built from constants.
struct CipherCase {
    const char* name;
    uint32_t alg;
    uint32_t block;
    uint32_t keyLen;
    uint32_t mode;
    const EVP_CIPHER* (*evp)();
};

const CipherCase kCiphers[] = {
    {"SM4-ECB", KV_SYMM_SM4, 16, 16, KV_SYMM_MODE_ECB, EVP_sm4_ecb},
    {"SM4-CBC", KV_SYMM_SM4, 16, 16, KV_SYMM_MODE_CBC, EVP_sm4_cbc},
    {"AES-128-CBC", KV_SYMM_AES128, 16, 16, KV_SYMM_MODE_CBC, EVP_aes_128_cbc},
    {"AES-256-ECB", KV_SYMM_AES256, 16, 32, KV_SYMM_MODE_ECB, EVP_aes_256_ecb},
    {"DES-EDE3-CBC", KV_SYMM_3DES_3KEY, 8, 24, KV_SYMM_MODE_CBC, EVP_des_ede3_cbc},
};

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // The sum wraps at 256: seed 7 at index 9 gives 7 + 279 + 1 = 287, stored as 31.
        // Neighbouring blocks differ, so swapped or repeated blocks show even in ECB.
        b[i] = static_cast<uint8_t>(seed + 31 * i + (i >> 3));
    }
    return b;
}

struct EvpCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The reference result. The function returns a value and so cannot use a fatal assertion; a
// refusal is recorded as a failure and comes back as empty bytes.
Bytes Evp(const CipherCase& c, bool encrypt, bool pad, const Bytes& key, const Bytes& iv,
          const Bytes& in) {
    std::unique_ptr<EVP_CIPHER_CTX, EvpCtxFree> ctx(EVP_CIPHER_CTX_new());
    // Two spare blocks leave room for what the update and the final call may write beyond the
    // input length.
    Bytes out(in.size() + 2 * c.block);
    int n1 = 0;
    int n2 = 0;
    if (EVP_CipherInit_ex(ctx.get(), c.evp(), nullptr, key.data(),
                          c.mode == KV_SYMM_MODE_CBC ? iv.data() : nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
        ADD_FAILURE() << "OpenSSL refused " << c.name;
        return {};
    }
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

struct CtxFree {
    void operator()(KvSymmCtx* c) const { KvSymmCtxFree(c); }
};
using CtxPtr = std::unique_ptr<KvSymmCtx, CtxFree>;

// An empty IV is passed with length 0. If creation fails the pointer stays null, so the returned
// owner is empty.
CtxPtr MakeCtx(const CipherCase& c, bool pad, const Bytes& key, const Bytes& iv) {
    KvSymmCtx* ctx = nullptr;
    EXPECT_EQ(KvSymmCtxCreate(7, c.alg, c.block, key.data(), c.keyLen, iv.data(),
                              iv.empty() ? 0 : c.block, c.mode, pad ? 1 : 0, &ctx),
              KV_OK);
    return CtxPtr(ctx);
}

// Feeds the pieces (cut at the given positions) through updates sized by a size query, then
// the final call; every update's output length must match what the size function announced.
Bytes Stream(KvSymmCtx* ctx, bool encrypt, const Bytes& in, const std::vector<size_t>& cuts) {
    Bytes out;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    // The message end is added as the last cut, so two cuts give up to three pieces.
    ends.push_back(in.size());
    for (size_t end : ends) {
        // Equal cuts, or a cut at either end, make an empty piece, which is skipped. Cuts 5 and 5
        // in 16 bytes feed pieces of 5 and 11.
        if (end == at) {
            continue;
        }
        const auto n = static_cast<uint32_t>(end - at);
        uint32_t announced = 0;
        EXPECT_EQ((encrypt ? KvSymmCtxEncryptSize : KvSymmCtxDecryptSize)(ctx, &announced, n, 0),
                  KV_OK);
        uint32_t size = 0;
        // A null output only asks for the size and must not consume the input, since the same
        // piece is fed again below.
        EXPECT_EQ(KvSymmCtxUpdate(ctx, encrypt, nullptr, &size, in.data() + at, n), KV_OK);
        EXPECT_EQ(size, announced);
        // One byte extra, because an empty vector may return a null data pointer, and that would
        // turn the real update into another size query.
        Bytes part(size + 1);
        uint32_t len = static_cast<uint32_t>(part.size());
        EXPECT_EQ(KvSymmCtxUpdate(ctx, encrypt, part.data(), &len, in.data() + at, n), KV_OK);
        EXPECT_EQ(len, size);
        out.insert(out.end(), part.begin(), part.begin() + len);
        at = end;
    }
    uint8_t last[64];
    uint32_t len = sizeof last;
    EXPECT_EQ(KvSymmCtxFinal(ctx, encrypt, last, &len), KV_OK);
    out.insert(out.end(), last, last + len);
    return out;
}

TEST(SymmCtx, EverySplitMatchesOpenssl) {
    // Lengths on and next to the block edges, where held-back bytes and padding change. 40 is a
    // multiple of 8 but not of 16.
    const size_t kLengths[] = {1, 15, 16, 17, 32, 33, 40};
    for (const CipherCase& c : kCiphers) {
        for (bool pad : {true, false}) {
            const Bytes key = Pattern(c.keyLen, 3);
            const Bytes iv = Pattern(c.block, 99);
            for (size_t len : kLengths) {
                // Without padding only whole blocks can be finished, so 16-byte ciphers run 16 and
                // 32, and the 8-byte one also 40.
                if (!pad && len % c.block != 0) {
                    continue;
                }
                SCOPED_TRACE(std::string(c.name) + (pad ? " padded" : " unpadded") + " length " +
                             std::to_string(len));
                const Bytes plain = Pattern(len, 7);
                const Bytes cipher = Evp(c, true, pad, key, iv, plain);
                // Starting from i = 0 and j = i also covers the uncut message and a single cut. A
                // length of 17 gives 18 * 19 / 2 = 171 pairs.
                for (size_t i = 0; i <= len; ++i) {
                    for (size_t j = i; j <= len; ++j) {
                        CtxPtr enc = MakeCtx(c, pad, key, iv);
                        ASSERT_EQ(Stream(enc.get(), true, plain, {i, j}), cipher)
                            << "cuts " << i << "," << j;
                    }
                }
                // The cuts run over the ciphertext, which is longer than the message when padded:
                // 16 bytes become 32.
                for (size_t i = 0; i <= cipher.size(); ++i) {
                    for (size_t j = i; j <= cipher.size(); ++j) {
                        CtxPtr dec = MakeCtx(c, pad, key, iv);
                        ASSERT_EQ(Stream(dec.get(), false, cipher, {i, j}), plain)
                            << "cuts " << i << "," << j;
                    }
                }
                // One context serves both directions in turn. In CBC the second call only gives
                // the message back if it starts again from the IV and not from the chain the first
                // one left.
                CtxPtr one = MakeCtx(c, pad, key, iv);
                Bytes out(cipher.size());
                uint32_t n = static_cast<uint32_t>(out.size());
                ASSERT_EQ(KvSymmCtxOneShot(one.get(), 1, out.data(), &n, plain.data(),
                                           static_cast<uint32_t>(len)),
                          KV_OK);
                EXPECT_EQ(Bytes(out.begin(), out.begin() + n), cipher);
                // The call replaced n with the output length, so the full room has to be set
                // again.
                n = static_cast<uint32_t>(out.size());
                ASSERT_EQ(KvSymmCtxOneShot(one.get(), 0, out.data(), &n, cipher.data(),
                                           static_cast<uint32_t>(cipher.size())),
                          KV_OK);
                EXPECT_EQ(Bytes(out.begin(), out.begin() + n), plain);
            }
        }
    }
}

TEST(SymmCtx, UpdateInPlaceMatchesSeparateBuffers) {
    const CipherCase& c = kCiphers[1];
    const Bytes key = Pattern(16, 1);
    const Bytes iv = Pattern(16, 2);
    const Bytes plain = Pattern(45, 5);
    const Bytes cipher = Evp(c, true, true, key, iv, plain);
    CtxPtr ctx = MakeCtx(c, true, key, iv);
    Bytes out;
    // 45 bytes go in as five pieces of 9. The second and fourth updates complete a block and hand
    // out 16 bytes, the others nothing; the final call pads the 13 left over to a block, 48 bytes
    // in all.
    for (size_t at = 0; at < plain.size(); at += 9) {
        Bytes buf(plain.begin() + at, plain.begin() + at + 9);
        // The buffer is larger than the piece because an update can return more than it was given:
        // 16 bytes for 9, written over its own input.
        buf.resize(32);
        uint32_t n = 32;
        ASSERT_EQ(KvSymmCtxUpdate(ctx.get(), 1, buf.data(), &n, buf.data(), 9), KV_OK);
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    uint8_t last[16];
    uint32_t n = sizeof last;
    ASSERT_EQ(KvSymmCtxFinal(ctx.get(), 1, last, &n), KV_OK);
    out.insert(out.end(), last, last + n);
    EXPECT_EQ(out, cipher);
}

TEST(SymmCtx, PaddingAndSizes) {
    const Bytes key = Pattern(16, 1);
    CtxPtr ctx = MakeCtx(kCiphers[0], true, key, {});
    const Bytes block(16, 0x41);
    // A whole block of padding follows an aligned message.
    uint32_t n = 0;
    // With a null output the call only reports the size, 16 bytes of message plus 16 of padding,
    // and n then serves as the room for the real call.
    ASSERT_EQ(KvSymmCtxOneShot(ctx.get(), 1, nullptr, &n, block.data(), 16), KV_OK);
    EXPECT_EQ(n, 32u);
    Bytes out(32);
    ASSERT_EQ(KvSymmCtxOneShot(ctx.get(), 1, out.data(), &n, block.data(), 16), KV_OK);
    Bytes plain(32);
    uint32_t m = 32;
    // A plain ECB decryption leaves the padding in place, so its sixteen 0x10 bytes can be looked
    // at.
    ASSERT_EQ(KvSymmDecEcb(KV_SYMM_SM4, key.data(), out.data(), 32, plain.data(), &m), KV_OK);
    EXPECT_EQ(Bytes(plain.begin() + 16, plain.end()), Bytes(16, 0x10));
    // Three updates of 5 bytes hand out nothing; the final gives one block.
    for (int i = 0; i < 3; ++i) {
        n = 16;
        ASSERT_EQ(KvSymmCtxUpdate(ctx.get(), 1, out.data(), &n, block.data(), 5), KV_OK);
        EXPECT_EQ(n, 0u);
    }
    uint32_t size = 0;
    // The 15 bytes held from the updates count even though no new input is announced; one pad byte
    // fills the block.
    ASSERT_EQ(KvSymmCtxEncryptSize(ctx.get(), &size, 0, 1), KV_OK);
    EXPECT_EQ(size, 16u);
    // A buffer that is too small must report the size needed and keep the held bytes, so that the
    // same final call succeeds when repeated with 16.
    n = 8;
    EXPECT_EQ(KvSymmCtxFinal(ctx.get(), 1, out.data(), &n), KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 16u);
    n = 16;
    ASSERT_EQ(KvSymmCtxFinal(ctx.get(), 1, out.data(), &n), KV_OK);
    EXPECT_EQ(n, 16u);
    // An unpadded context refuses to end a message between blocks.
    CtxPtr raw = MakeCtx(kCiphers[0], false, key, {});
    EXPECT_EQ(KvSymmCtxEncryptSize(raw.get(), &size, 5, 1), KV_ERR_INVALID_LENGTH);
    n = 16;
    // The update itself is accepted, because more input could still complete the block; only
    // ending the message there is an error.
    ASSERT_EQ(KvSymmCtxUpdate(raw.get(), 1, out.data(), &n, block.data(), 5), KV_OK);
    EXPECT_EQ(KvSymmCtxFinal(raw.get(), 1, out.data(), &n), KV_ERR_INVALID_LENGTH);
    EXPECT_EQ(KvSymmCtxOneShot(raw.get(), 1, out.data(), &n, block.data(), 5),
              KV_ERR_INVALID_LENGTH);
}

TEST(SymmCtx, BadPaddingIsRefused) {
    const Bytes key = Pattern(16, 1);
    struct PadCase {
        const char* name;
        Bytes last;  // the decrypted last block
    };
    // Each row is the block the decryption will yield: 0x20 is 32, more than the block of 16; 0 is
    // no valid pad length; and a last byte of 3 asks for three equal bytes where one is 2.
    const PadCase cases[] = {
        {"pad byte above the block", Bytes(15, 0) + Bytes{0x20}},
        {"zero pad byte", Bytes(16, 0)},
        {"pad bytes that differ", Bytes(13, 0) + Bytes{0x02, 0x03, 0x03}},
    };
    for (const PadCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        Bytes cipher(16);
        uint32_t n = 16;
        // Encrypted without adding padding, so the context decrypts exactly the chosen bytes and
        // has to judge them itself.
        ASSERT_EQ(KvSymmEncEcb(KV_SYMM_SM4, key.data(), pc.last.data(), 16, cipher.data(), &n),
                  KV_OK);
        CtxPtr ctx = MakeCtx(kCiphers[0], true, key, {});
        Bytes out(16);
        n = 16;
        EXPECT_EQ(KvSymmCtxOneShot(ctx.get(), 0, out.data(), &n, cipher.data(), 16),
                  KV_ERR_INVALID_LENGTH);
        n = 16;
        ASSERT_EQ(KvSymmCtxUpdate(ctx.get(), 0, out.data(), &n, cipher.data(), 16), KV_OK);
        // The last block is held back, since it may carry the padding, so the bad bytes come to
        // light only in the final call.
        EXPECT_EQ(n, 0u);
        n = 16;
        EXPECT_EQ(KvSymmCtxFinal(ctx.get(), 0, out.data(), &n), KV_ERR_INVALID_LENGTH);
    }
}

TEST(SymmCtx, CreateRefusals) {
    const Bytes key = Pattern(32, 1);
    KvSymmCtx* ctx = nullptr;
    struct CreateCase {
        const char* name;
        uint32_t alg, block, keyLen, ivLen, mode, expected;
    };
    const CreateCase cases[] = {
        {"RC4", KV_SYMM_RC4_128, 1, 16, 0, 0, KV_ERR_NOT_SUPPORTED},
        {"mode 2", KV_SYMM_SM4, 16, 16, 16, 2, KV_ERR_INVALID_PARAM},
        {"block not the algorithm's", KV_SYMM_SM4, 8, 16, 16, 0, KV_ERR_INVALID_PARAM},
        {"key not the algorithm's", KV_SYMM_AES128, 16, 24, 16, 0, KV_ERR_INVALID_PARAM},
        {"IV above 64 bytes", KV_SYMM_SM4, 16, 16, 65, 1, KV_ERR_INVALID_PARAM},
        {"unknown algorithm", 3, 16, 16, 16, 0, KV_ERR_INVALID_PARAM},
    };
    // The buffers are longer than the lengths named in the cases: 80 bytes for an IV length of 65,
    // 32 for a key length of 24. Even a call that did read them would stay inside.
    const Bytes iv(80, 0);
    for (const CreateCase& cc : cases) {
        SCOPED_TRACE(cc.name);
        EXPECT_EQ(KvSymmCtxCreate(0, cc.alg, cc.block, key.data(), cc.keyLen, iv.data(), cc.ivLen,
                                  cc.mode, 1, &ctx),
                  cc.expected);
        // The pointer is shared by all the rows and starts out null, so a context handed out along
        // with an error would show here.
        EXPECT_EQ(ctx, nullptr);
    }
    // Freeing null has to be harmless, as callers may release a context that was never created.
    KvSymmCtxFree(nullptr);
}

TEST(SymmCtx, Pkcs7PadFollowsOutputConvention) {
    const Bytes in = Pattern(5, 0);
    uint32_t n = 0;
    ASSERT_EQ(KvPkcs7Pad(8, in.data(), 5, nullptr, &n), KV_OK);
    EXPECT_EQ(n, 8u);
    Bytes out(8);
    n = 7;
    EXPECT_EQ(KvPkcs7Pad(8, in.data(), 5, out.data(), &n), KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 8u);
    // The refused call left the required 8 in n, so the retry needs no new value. Five bytes in a
    // block of 8 take three pad bytes of value 3.
    ASSERT_EQ(KvPkcs7Pad(8, in.data(), 5, out.data(), &n), KV_OK);
    EXPECT_EQ(out, (in + Bytes{3, 3, 3}));
}

}  // namespace
