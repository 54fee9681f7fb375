// Block ciphers whose key travels in the command: SM4 in the short ECB form the driver sends
// and the other forms of the command set, against OpenSSL; SM1 and SSF33 are refused.

#include <gtest/gtest.h>

#include "KvSim2Apdus.h"
#include "KvSim2TokenFixture.h"
#include "KvSimPkCrypto.h"

namespace KvSim {
namespace {

class CipherTest : public CKvSim2TokenTest {};

TEST_P(CipherTest, Sm4MatchesOpenSsl) {
    const Bytes key(16, 0x2B);
    const Bytes iv(16, 0x07);
    Bytes plain(112);
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<uint8_t>(i * 7);
    }
    Bytes ecb;
    Bytes cbc;
    ASSERT_TRUE(Cipher("SM4-ECB", key, {}, true, plain, &ecb));
    ASSERT_TRUE(Cipher("SM4-CBC", key, iv, true, plain, &cbc));
    const auto run = [this](uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
        return Run(Apdu2::Extended({0x80, ins, p1, p2}, data, 112)).data;
    };
    const auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) {
            Append(out, p);
        }
        return out;
    };
    // The short ECB form: Lc 0x80 and Le 0x70 for 112 bytes, 134 bytes in all.
    const Bytes shortForm = Apdu2::Cipher(0x00, 0x02, key, plain);
    EXPECT_EQ(shortForm.size(), 134u);
    EXPECT_EQ(Run(shortForm).data, ecb);
    EXPECT_EQ(Run(Apdu2::Cipher(0x01, 0x02, key, ecb)).data, plain);
    EXPECT_EQ(run(0xF3, 0x00, 0x02, cat({key, plain})), ecb);
    EXPECT_EQ(run(0xF1, 0x00, 0x82, cat({key, iv, plain})), cbc);
    EXPECT_EQ(run(0xF1, 0x01, 0x82, cat({key, iv, cbc})), plain);
    EXPECT_EQ(run(0xE3, 0x00, 0x02, cat({{0x00}, key, plain})), ecb);
    EXPECT_EQ(run(0xE1, 0x01, 0x82, cat({{0x00}, key, iv, cbc})), plain);
}

TEST_P(CipherTest, WhatTheCardCannotDoIsRefused) {
    const Bytes key(16, 0x2B);
    struct {
        const char* what;
        Bytes apdu;
        uint16_t sw;
    } const cases[] = {
        {"SM1", Apdu2::Cipher(0x00, 0x01, key, Bytes(16, 0)), 0x6A81},
        {"SSF33", Apdu2::Cipher(0x01, 0x00, key, Bytes(16, 0)), 0x6A81},
        {"algorithm 03", Apdu2::Cipher(0x00, 0x03, key, Bytes(16, 0)), 0x6A86},
        {"P1 02", Apdu2::Cipher(0x02, 0x02, key, Bytes(16, 0)), 0x6A86},
        {"CBC flag in the ECB form", Apdu2::Cipher(0x00, 0x82, key, Bytes(16, 0)), 0x6A86},
        {"part of a block", Apdu2::Cipher(0x00, 0x02, key, Bytes(20, 0)), 0x6700},
        {"no data", Apdu2::Short({0x80, 0xF3, 0x00, 0x02}, key), 0x6700},
        {"E form without its 00", Apdu2::Extended({0x80, 0xE3, 0x00, 0x02}, Bytes(33, 1), 16),
         0x6A80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sw(c.apdu), c.sw);
    }
}

KV_SIM2_BOTH_TRANSPORTS(CipherTest);

}  // namespace
}  // namespace KvSim
