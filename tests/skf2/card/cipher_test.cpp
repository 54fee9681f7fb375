// The on-card ciphers against a scripted card that runs SM4 through OpenSSL: every command
// form and chunking gives OpenSSL's result for the whole message, and the commands have the
// bytes and sizes of their form.
#include <gtest/gtest.h>

#include <functional>

#include "skf2/card/Skf2CardCipher.h"
#include "Skf2ScriptedCard.h"

using namespace Skf2Test;

namespace {

// Parses a cipher command of any form and answers what SM4 gives.
CardAnswer Sm4Card(const Bytes& cmd) {
    // Instructions F1 and E1 are CBC, the others ECB; E1 and E3 carry one more byte ahead of the
    // key.
    const bool cbc = cmd[1] == 0xF1 || cmd[1] == 0xE1;
    const bool eForm = cmd[1] == 0xE3 || cmd[1] == 0xE1;
    // A zero where the short Lc would stand marks extended lengths: two length bytes follow and
    // the data start at 7 instead of 5. In 80f30102 000030 lc is 0x30 = 48, a 16-byte key and 32
    // bytes of input.
    const bool extended = cmd[4] == 0x00;
    size_t at = extended ? 7 : 5;
    const size_t lc = extended ? (cmd[5] << 8 | cmd[6]) : cmd[4];
    // The end is fixed before the E form's extra byte is skipped, because Lc counts that byte too.
    const size_t end = at + lc;
    at += eForm ? 1 : 0;
    const Bytes key(cmd.begin() + at, cmd.begin() + at + 16);
    at += 16;
    Bytes iv;
    if (cbc) {
        iv.assign(cmd.begin() + at, cmd.begin() + at + 16);
        at += 16;
    }
    const Bytes data(cmd.begin() + at, cmd.begin() + end);
    const size_t le = extended ? (cmd[end] << 8 | cmd[end + 1]) : cmd[end];
    // Answering 6A80 to a malformed command turns a wrong length into a failed call. The mask
    // accepts P2 as 0x02 or 0x82, Le must equal the input length, and the size check allows no
    // bytes behind Le.
    if ((cmd[3] & 0x7F) != 0x02 || le != data.size() || cmd.size() != end + (extended ? 2 : 1)) {
        return Sw(0x6A80);
    }
    // P1 of 00 enciphers, any other value deciphers; for ECB the IV is still empty here.
    return Ok(OsslCipher(cbc ? "SM4-CBC" : "SM4-ECB", key, iv, data, cmd[2] == 0x00));
}

// One way to cut a message into commands. The numbers go unchanged into the cipher calls, and the
// chunk counts message bytes without the key or IV.
struct Form {
    const char* name;
    int extended;
    int eForm;
    int chunk;
};

// Each chunk is a multiple of the 16-byte block. A 300-byte message, padded to 304, goes out as
// 112, 112 and 80 bytes in the first form, but as a single command in the last.
const Form kForms[] = {
    {"short, 112-byte chunks", 0, 0, 112}, {"short, one block", 0, 0, 16},
    {"extended F, 64", 1, 0, 64},          {"extended E, 48", 1, 1, 48},
    {"extended F, 512", 1, 0, 512},
};

TEST(Skf2CardCipher, EveryFormGivesTheWholeMessagesResult) {
    for (const Form& f : kForms) {
        for (const bool cbc : {false, true}) {
            if (cbc && f.extended == 0 && f.chunk != 16) {
                continue;  // short-form CBC goes one block at a time
            }
            // Padding adds 1 to 16 bytes, so 1 becomes 16, 16 becomes 32, 100 becomes 112, 112
            // becomes 128 and 300 becomes 304. A message of whole blocks gains a full block, which
            // pushes 112 into a second command of the 112-byte form.
            for (const size_t len : {1, 16, 100, 112, 300}) {
                SCOPED_TRACE(std::string(f.name) + (cbc ? " CBC " : " ECB ") + std::to_string(len));
                CSkf2ScriptedCard card;
                card.responder = Sm4Card;
                const Bytes key = Random(16), ivStart = Random(16), plain = Random(len);
                const Bytes expected = OsslCipher(cbc ? "SM4-CBC" : "SM4-ECB", key,
                                                  cbc ? ivStart : Bytes(), plain, true, true);
                const uint32_t id = cbc ? SKF2_SGD_SM4_CBC : SKF2_SGD_SM4_ECB;
                // The cipher calls write to the IV buffer, so ivStart keeps the first value for
                // the decryption further down.
                Bytes iv = ivStart;
                int n = 0;
                // A null output asks for the padded length alone. The IV is not restored before
                // the real call, so a query that changed it would spoil the CBC result.
                ASSERT_EQ(0, ZQ_SymEncrypt(card.handle(), id, 1, key.data(), 16, iv.data(), 16,
                                           plain.data(), static_cast<int>(len), f.extended, f.eForm,
                                           f.chunk, nullptr, &n));
                ASSERT_EQ(static_cast<int>(expected.size()), n);
                EXPECT_TRUE(card.commands.empty()) << "a size query sends nothing";
                Bytes out(static_cast<size_t>(n));
                ASSERT_EQ(0, ZQ_SymEncrypt(card.handle(), id, 1, key.data(), 16, iv.data(), 16,
                                           plain.data(), static_cast<int>(len), f.extended, f.eForm,
                                           f.chunk, out.data(), &n));
                EXPECT_EQ(ToHex(expected), ToHex(out));
                // CBC encryption hands back the last ciphertext block in iv, which is the chaining
                // value for any data that follows.
                if (cbc) {
                    EXPECT_EQ(Bytes(out.end() - 16, out.end()), iv);
                }
                iv = ivStart;
                Bytes back(out.size());
                // n goes in by value as the ciphertext length and comes back as the plaintext
                // length once the padding is off, so the comparison covers the first n bytes of
                // the larger buffer.
                ASSERT_EQ(
                    0, ZQ_SymDecrypt(card.handle(), id, 1, key.data(), 16, iv.data(), 16,
                                     out.data(), n, f.extended, f.eForm, f.chunk, back.data(), &n));
                EXPECT_EQ(plain, Bytes(back.begin(), back.begin() + n));
            }
        }
    }
}

TEST(Skf2CardCipher, ShortCommandBytes) {
    const Bytes key = Random(16);
    uint8_t iv[16] = {};
    // Answer with as many bytes as each command asks for.
    const auto echo = [](const Bytes& cmd) { return Ok(Bytes(cmd.back(), 0x77)); };
    {
        CSkf2ScriptedCard card;
        card.responder = echo;
        const Bytes in = Random(112);
        Bytes out(128);
        int n = 0;
        ASSERT_EQ(0, ZQ_SymEncrypt(card.handle(), SKF2_SGD_SM1_ECB, 1, key.data(), 16, iv, 16,
                                   in.data(), 112, 0, 0, 112, out.data(), &n));
        // 112 bytes are already whole blocks, so padding makes them 128: one full chunk and a
        // second command holding nothing but sixteen bytes of 0x10.
        ASSERT_EQ(2u, card.commands.size());
        // 134 is 5 header bytes, 16 of key, 112 of input and 1 of Le. Lc is 0x80 = 16 + 112.
        EXPECT_EQ(134u, card.commands[0].size());
        EXPECT_EQ(ToHex(Cat(Cat(Cat(Hex("80f3000180"), key), in), Hex("70"))), card.Log()[0]);
        EXPECT_EQ(ToHex(Cat(Cat(Cat(Hex("80f3000120"), key), Bytes(16, 0x10)), Hex("10"))),
                  card.Log()[1]);
    }
    {
        CSkf2ScriptedCard card;
        card.responder = echo;
        const Bytes in = Random(100);
        Bytes out(112);
        int n = 0;
        ASSERT_EQ(0, ZQ_SymEncrypt(card.handle(), SKF2_SGD_SSF33_ECB, 1, key.data(), 16, iv, 16,
                                   in.data(), 100, 0, 0, 112, out.data(), &n));
        EXPECT_EQ(112, n);
        ASSERT_EQ(1u, card.commands.size());
        // 100 bytes take twelve bytes of 0x0c to reach 112, which just fills one chunk, so there
        // is no second command.
        EXPECT_EQ(ToHex(Cat(Cat(Cat(Hex("80f3000080"), key), Cat(in, Bytes(12, 0x0c))), Hex("70"))),
                  card.Log()[0]);
    }
}

TEST(Skf2CardCipher, HostCbcOverThreeBlocks) {
    CSkf2ScriptedCard card;
    card.responder = Sm4Card;
    const Bytes key = Random(16), ivStart = Random(16), plain = Random(48);
    Bytes iv = ivStart;
    Bytes out(48);
    int n = 0;
    // The 0 after the identifier turns padding off, so 48 bytes stay three blocks and need three
    // commands.
    ASSERT_EQ(0, ZQ_SymEncrypt(card.handle(), SKF2_SGD_SM4_CBC, 0, key.data(), 16, iv.data(), 16,
                               plain.data(), 48, 0, 0, 16, out.data(), &n));
    ASSERT_EQ(3u, card.commands.size());
    Bytes previous = ivStart;
    // In the short form the chaining is done outside the card: the commands are ECB ones (F3), and
    // their input is the plaintext block XORed with the previous ciphertext block, or with the
    // starting IV for the first.
    for (int i = 0; i < 3; ++i) {
        Bytes x(16);
        for (int j = 0; j < 16; ++j) {
            x[j] = plain[16 * i + j] ^ previous[j];
        }
        EXPECT_EQ(ToHex(Cat(Cat(Cat(Hex("80f3000220"), key), x), Hex("10"))), card.Log()[i]);
        previous.assign(out.begin() + 16 * i, out.begin() + 16 * i + 16);
    }
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), iv);
}

TEST(Skf2CardCipher, ExtendedCommandBytes) {
    const Bytes key = Random(16), iv = Random(16), in = Random(32);
    const auto echo = [](const Bytes& cmd) {
        return Ok(Bytes(cmd[cmd.size() - 2] << 8 | cmd.back(), 0x77));
    };
    // head is the command up to the extended Lc, and zero says whether the E form's 00 byte stands
    // before the key. With 32 bytes of input Lc is 0x30 for key and input, 0x40 with an IV, and
    // one more in the E form; CBC also sets the top bit of P2.
    struct Case {
        const char* name;
        int eForm;
        bool cbc;
        Bytes head;
        bool zero;
    } const cases[] = {
        {"F ECB", 0, false, Hex("80f30102 000030"), false},
        {"F CBC", 0, true, Hex("80f10182 000040"), false},
        {"E ECB", 1, false, Hex("80e30102 000031"), true},
        {"E CBC", 1, true, Hex("80e10182 000041"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSkf2ScriptedCard card;
        card.responder = echo;
        Bytes out(32);
        int n = 0;
        // A chunk of 32 equals the input, so the whole message goes in one command and the first
        // log entry is complete.
        const int rc = c.cbc
                           ? ZQ_SymDecrypt_CBC(card.handle(), SKF2_CARD_SM4, 1, c.eForm, 32,
                                               key.data(), iv.data(), in.data(), 32, out.data(), &n)
                           : ZQ_SymDecrypt_ECB(card.handle(), SKF2_CARD_SM4, 1, c.eForm, 32,
                                               key.data(), in.data(), 32, out.data(), &n);
        ASSERT_EQ(0, rc);
        Bytes expected = c.head;
        if (c.zero) {
            expected.push_back(0x00);
        }
        expected = Cat(expected, key);
        if (c.cbc) {
            expected = Cat(expected, iv);
        }
        expected = Cat(Cat(expected, in), Hex("0020"));
        EXPECT_EQ(ToHex(expected), card.Log()[0]);
    }
}

TEST(Skf2CardCipher, Refusals) {
    const Bytes key = Random(16), in = Random(1024);
    uint8_t iv[16] = {};
    // Large enough for the longest input plus a block of padding, so the output size is no reason
    // for a refusal.
    Bytes out(1040);
    int n = 0;
    struct Case {
        const char* name;
        std::function<int(zr_handle*)> call;
    } const cases[] = {
        {"unknown identifier",
         [&](zr_handle* h) {
             return ZQ_SymEncrypt(h, 0x103, 1, key.data(), 16, iv, 16, in.data(), 16, 0, 0, 112,
                                  out.data(), &n);
         }},
        {"empty input",
         [&](zr_handle* h) {
             return ZQ_SymEncrypt(h, SKF2_SGD_SM1_ECB, 1, key.data(), 16, iv, 16, in.data(), 0, 0,
                                  0, 112, out.data(), &n);
         }},
        {"short key",
         [&](zr_handle* h) {
             return ZQ_SymEncrypt(h, SKF2_SGD_SM1_ECB, 1, key.data(), 15, iv, 16, in.data(), 16, 0,
                                  0, 112, out.data(), &n);
         }},
        {"CBC without a 16-byte IV",
         [&](zr_handle* h) {
             return ZQ_SymEncrypt(h, SKF2_SGD_SM1_CBC, 1, key.data(), 16, iv, 8, in.data(), 16, 0,
                                  0, 16, out.data(), &n);
         }},
        {"short chunk above 224",
         [&](zr_handle* h) {
             // Key and chunk share a one-byte Lc: 16 + 224 = 240 fits, but the next whole-block
             // chunk gives 16 + 240 = 256, above 255.
             return ZQ_SymEncrypt_ECB(h, SKF2_CARD_SM1, 0, 0, 240, key.data(), in.data(), 240,
                                      out.data(), &n);
         }},
        {"short CBC chunk not 16",
         [&](zr_handle* h) {
             return ZQ_SymEncrypt_CBC(h, SKF2_CARD_SM1, 0, 0, 32, key.data(), iv, in.data(), 32,
                                      out.data(), &n);
         }},
        {"E form without extended lengths",
         [&](zr_handle* h) {
             return ZQ_SymEncrypt_ECB(h, SKF2_CARD_SM1, 0, 1, 16, key.data(), in.data(), 16,
                                      out.data(), &n);
         }},
        {"input not whole blocks",
         [&](zr_handle* h) {
             return ZQ_SymDecrypt(h, SKF2_SGD_SM1_ECB, 0, key.data(), 16, iv, 16, in.data(), 17, 0,
                                  0, 112, out.data(), &n);
         }},
        {"padding removal without input",
         [&](zr_handle* h) {
             return ZQ_SymDecrypt(h, SKF2_SGD_SM1_ECB, 1, key.data(), 16, iv, 16, in.data(), 0, 0,
                                  0, 112, out.data(), &n);
         }},
        {"chunk beyond a command",
         [&](zr_handle* h) {
             return ZQ_SymEncrypt_ECB(h, SKF2_CARD_SM1, 1, 0, 1024, key.data(), in.data(), 1024,
                                      out.data(), &n);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new card for each case ties the empty command list to this one call: the arguments
        // must be refused before anything is sent.
        CSkf2ScriptedCard card;
        EXPECT_EQ(-1, c.call(card.handle()));
        EXPECT_TRUE(card.commands.empty());
    }
}

TEST(Skf2CardCipher, DecryptionPaddingAndFailures) {
    const Bytes key = Random(16);
    uint8_t iv[16] = {};
    Bytes plain = Random(32);
    // A last byte of 0x20 claims 32 bytes of padding, more than a 16-byte block allows, so removal
    // fails although the card answered 9000.
    plain[31] = 0x20;
    CSkf2ScriptedCard card;
    card.responder = [&](const Bytes&) { return Ok(plain); };
    const Bytes in = Random(32);
    Bytes out(32);
    int n = 0;
    EXPECT_EQ(-1, ZQ_SymDecrypt(card.handle(), SKF2_SGD_SM1_ECB, 1, key.data(), 16, iv, 16,
                                in.data(), 32, 0, 0, 112, out.data(), &n));

    // A refused chunk stops the call: what was done stays, and the IV is the chaining value
    // of the last completed chunk (here the first ciphertext block).
    CSkf2ScriptedCard failing;
    failing.Queue({Ok(Bytes(16, 1)), Sw(0x6A80)});
    Bytes chain = Random(16);
    const Bytes chainStart = chain;
    EXPECT_EQ(-1, ZQ_SymDecrypt(failing.handle(), SKF2_SGD_SM1_CBC, 0, key.data(), 16, chain.data(),
                                16, in.data(), 32, 0, 0, 16, out.data(), &n));
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 16), chain);
    // The first block is still delivered: the card's answer of 01 bytes XORed with the IV the call
    // started from, which is why chainStart was kept.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(1 ^ chainStart[i], out[i]);
    }
}

}  // namespace
