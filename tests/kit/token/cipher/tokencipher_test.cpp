// Decryption in pieces for libraries of type 99: the pieces the kit hands to SKF_DecryptUpdate,
// checked against a stand-in library that this program exports itself (an identity cipher that
// records every call).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/drav_c_codes.h"
#include "gmt0016/gmt0016.h"
#include "token/cipher/vlto_gm_skf_cipher.h"

namespace {

std::vector<ULONG> g_pieces;
int g_finals = 0;

}  // namespace

// The stand-in's entry points, found by name in this program.
extern "C" __attribute__((visibility("default"))) ULONG SKF_DecryptInit(HANDLE, BLOCKCIPHERPARAM) {
    g_pieces.clear();
    g_finals = 0;
    return 0;
}

extern "C" __attribute__((visibility("default"))) ULONG SKF_DecryptUpdate(HANDLE, BYTE* in,
                                                                          ULONG length, BYTE* out,
                                                                          ULONG* outLength) {
    g_pieces.push_back(length);
    if (*outLength < length) {
        return 0x0A000020;
    }
    if (length > 0) {
        std::memcpy(out, in, length);
    }
    *outLength = length;
    return 0;
}

extern "C" __attribute__((visibility("default"))) ULONG SKF_DecryptFinal(HANDLE, BYTE*,
                                                                         ULONG* outLength) {
    ++g_finals;
    *outLength = 0;
    return 0;
}

namespace {

struct Case {
    uint32_t length;
    std::vector<ULONG> pieces;
};

TEST(PiecewiseDecryption, PiecesOf4096AndTheRestThenOneFinal) {
    void* self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    int device = 0;
    int key = 0;
    GM_SKF_CTX ctx{};
    ctx.type = 99;
    ctx.module = self;
    ctx.hDev = &device;
    ctx.hKey = &key;
    const Case cases[] = {
        {0, {0}}, {16, {16}}, {4096, {4096}}, {4097, {4096, 1}}, {8193, {4096, 4096, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<unsigned char> in(c.length, 0x10);
        std::vector<unsigned char> out(c.length + 16);
        uint32_t length = static_cast<uint32_t>(out.size());
        ASSERT_EQ(
            GM_SKF_CTX_DoSymDecryptWithHandleKey(&ctx, in.data(), c.length, out.data(), &length),
            0);
        EXPECT_EQ(g_pieces, c.pieces);
        EXPECT_EQ(g_finals, 1);
        // The padding stays: the output is all that was decrypted.
        EXPECT_EQ(length, c.length);
    }
    // A capacity that does not hold a piece: the stand-in's refusal comes back.
    std::vector<unsigned char> in(4097);
    std::vector<unsigned char> out(4096);
    uint32_t length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(GM_SKF_CTX_DoSymDecryptWithHandleKey(&ctx, in.data(), 4097, out.data(), &length),
              0x0A000020);
    dlclose(self);
}

}  // namespace
