// Protected APDUs of the secure channel, checked against OpenSSL's 3DES and SM4, and the
// refusal of protected answers that are malformed or tampered with.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "FakeCard.h"
#include "platform/base/KvResult.h"
#include "base/device/KvDevAuthKeys.h"
#include "base/device/KvDevSecure.h"

using namespace KvDevTest;

namespace {

// OpenSSL's ECB, no padding: the peer's view of the session key.
Bytes Ecb(uint32_t mode, const uint8_t* key, const Bytes& in, bool encrypt) {
    // Two-key 3DES and SM4 both take a 16-byte key, so the same session key bytes serve either
    // cipher.
    const EVP_CIPHER* cipher = mode == KV_DEV_MODE_SM2 ? EVP_sm4_ecb() : EVP_des_ede_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0;
    int m = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, encrypt ? 1 : 0), 1);
    // Without this OpenSSL would add a block of its own when encrypting and strip bytes when
    // decrypting, and the tests could not see the channel's own padding. The input must therefore
    // be whole blocks, or the final call fails.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n + m);
    return out;
}

// The values are fixed, so two calls give equal sessions: a test can build the expected bytes from
// one copy while the code under test works on another. The id shows up in clear in each protected
// command.
KvDevSession Session() {
    KvDevSession s{};
    const uint8_t id[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(s.id, id, 4);
    for (int i = 0; i < 16; ++i) {
        s.key[i] = static_cast<uint8_t>(0xA0 + i * 7);
    }
    s.flags = KV_DEV_SESSION_ESTABLISHED;
    return s;
}

// A protected answer as the token builds it: m | data | SW | 80 00.. (m bytes).
Bytes CardAnswer(uint32_t mode, const KvDevSession& s, const Bytes& data, uint16_t sw) {
    const size_t block = mode == KV_DEV_MODE_SM2 ? 16 : 8;
    // The count byte, the data and the two status bytes are rounded up to whole blocks. With
    // 8-byte blocks, 3 data bytes make 6 and need m = 2; 5 data bytes make exactly 8, and the
    // outer remainder turns 8 - 0 into m = 0 instead of a whole extra block.
    const size_t m = (block - (data.size() + 3) % block) % block;
    Bytes plain(1 + data.size() + 2 + m, 0x00);
    plain[0] = static_cast<uint8_t>(m);
    std::copy(data.begin(), data.end(), plain.begin() + 1);
    size_t at = 1 + data.size();
    plain[at++] = static_cast<uint8_t>(sw >> 8);
    plain[at++] = static_cast<uint8_t>(sw);
    // With m = 0 the status word ends the buffer and at is already one past its end, so nothing
    // may be written.
    if (m > 0) {
        plain[at] = 0x80;
    }
    return Ecb(mode, s.key, plain, true);
}

// The call is given no capacity, so the room is provided up front: 32 spare bytes cover the
// longest overhead, 7 bytes of APDU header, 8 of clear prefix and 15 of padding.
Bytes Protect(uint32_t mode, const KvDevSession& s, const Bytes& command) {
    Bytes out(command.size() + 32);
    uint32_t n = 0;
    EXPECT_EQ(KvDevProtect(&s, mode, command.data(), static_cast<uint32_t>(command.size()),
                           out.data(), &n),
              KV_OK);
    out.resize(n);
    return out;
}

}  // namespace

// The expected offset is that of the first byte after the separator, and 0 stands for a refusal.
// Eight FF give 2 + 8 + 1 = 11 and 105 give 108; seven are one too few, and a 64-byte block is
// refused although its padding is well formed.
TEST(SecureAuthBlock, Pkcs1TypeOnePaddingOffset) {
    struct Case {
        const char* name;
        size_t length;
        size_t ffs;
        uint8_t separator;
        uint32_t offset;
    };
    const Case cases[] = {
        {"eight FF", 128, 8, 0x00, 11},          {"108 bytes of header", 256, 105, 0x00, 108},
        {"seven FF", 128, 7, 0x00, 0},           {"no separator", 128, 126, 0x00, 0},
        {"separator not zero", 128, 9, 0x01, 0}, {"other length", 64, 8, 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler is neither FF nor 00, so the run of FF ends exactly where the row says and no
        // stray separator follows.
        Bytes block(c.length, 0x42);
        block[0] = 0x00;
        block[1] = 0x01;
        for (size_t i = 0; i < c.ffs && 2 + i < c.length; ++i) {
            block[2 + i] = 0xFF;
        }
        // In the row with 126 FF the run reaches the end of the 128-byte block, which leaves no
        // place for a separator.
        if (2 + c.ffs < c.length) {
            block[2 + c.ffs] = c.separator;
        }
        EXPECT_EQ(KvDevCheckPkcs1Padding(block.data(), static_cast<uint32_t>(c.length)), c.offset);
    }
}

TEST(SecureProtect, CommandFormAndPaddingPerMode) {
    struct Case {
        uint32_t mode;
        size_t length;
        size_t header;  // 5 or 7 (extended Lc)
        uint32_t lc;
        uint8_t pad;
    };
    // Lc counts the 8-byte clear prefix plus the ciphertext. Nine bytes in an 8-byte block mode
    // are padded by 7 to 16, so Lc is 24 (0x18). Input that already fills its blocks gets no
    // padding at all. With 300 bytes under SM4, 304 + 8 = 312 no longer fits one byte, and the
    // extended form is used.
    const Case cases[] = {
        {KV_DEV_MODE_RSA, 8, 5, 0x10, 0},        {KV_DEV_MODE_RSA, 9, 5, 0x18, 7},
        {KV_DEV_MODE_RSA_SIGNED, 5, 5, 0x10, 3}, {KV_DEV_MODE_SM2, 16, 5, 0x18, 0},
        {KV_DEV_MODE_SM2, 5, 5, 0x18, 11},       {KV_DEV_MODE_SM2, 300, 7, 8 + 304, 4},
    };
    const KvDevSession s = Session();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.length << " bytes");
        Bytes command(c.length);
        for (size_t i = 0; i < c.length; ++i) {
            command[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        const Bytes out = Protect(c.mode, s, command);
        ASSERT_EQ(out.size(), c.header + c.lc);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Hex("80 33 53 4D"));
        if (c.header == 5) {
            EXPECT_EQ(out[4], c.lc);
        } else {
            EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 7),
                      (Bytes{0x00, static_cast<uint8_t>(c.lc >> 8), static_cast<uint8_t>(c.lc)}));
        }
        // The prefix stays unencrypted: the padding count in its fourth byte, then the session id.
        // The count is needed because padding may be absent, so the last block alone cannot tell
        // how much to strip.
        EXPECT_EQ(Bytes(out.begin() + c.header, out.begin() + c.header + 8),
                  (Bytes{0, 0, 0, c.pad, 0x11, 0x22, 0x33, 0x44}));
        const Bytes plain = Ecb(c.mode, s.key, Bytes(out.begin() + c.header + 8, out.end()), false);
        Bytes expected = command;
        // The test for zero also keeps c.pad - 1 from becoming -1, which insert would take as a
        // huge count.
        if (c.pad > 0) {
            expected.push_back(0x80);
            expected.insert(expected.end(), c.pad - 1, 0x00);
        }
        EXPECT_EQ(plain, expected);
    }
}

TEST(SecureUnprotect, TokenAnswersDecodeInEveryMode) {
    const KvDevSession s = Session();
    for (uint32_t mode : {KV_DEV_MODE_RSA_SIGNED, KV_DEV_MODE_RSA, KV_DEV_MODE_SM2}) {
        // The sizes cover both ends of the padding: 13 and 29 fill whole blocks in every mode (13
        // + 3 = 16, 29 + 3 = 32), while 300 needs a single padding byte.
        for (size_t n : {0, 1, 5, 13, 29, 300}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << n << " bytes");
            Bytes data(n);
            for (size_t i = 0; i < n; ++i) {
                data[i] = static_cast<uint8_t>(n + i);
            }
            // The 5-byte answer carries an error status, to show that the data is still delivered
            // when the result is a card error.
            const Bytes answer = CardAnswer(mode, s, data, n == 5 ? 0x6A82 : 0x9000);
            Bytes out(4096);
            uint32_t length = 4096;
            EXPECT_EQ(KvDevUnprotect(&s, mode, answer.data(), static_cast<uint32_t>(answer.size()),
                                     out.data(), &length),
                      n == 5 ? (KV_ERR_CARD_BASE | 0x6A82) : KV_OK);
            out.resize(length);
            EXPECT_EQ(out, data);
        }
    }
}

TEST(SecureUnprotect, MalformedAnswersAreRefusedNeverParsed) {
    const KvDevSession s = Session();
    const uint32_t mode = KV_DEV_MODE_RSA;
    // Encrypting hand-written plaintext with the right key gets a row past decryption, so that
    // what is refused is the structure inside. A count of 06 in an 8-byte block, for example,
    // would need 1 + 2 + 6 = 9 bytes.
    auto encrypt = [&](const Bytes& plain) { return Ecb(mode, s.key, plain, true); };
    struct Case {
        const char* name;
        Bytes answer;
        uint32_t rc;
    };
    Bytes tampered = CardAnswer(mode, s, {1, 2, 3, 4, 5}, 0x9000);
    tampered[3] ^= 0x40;  // a flipped ciphertext bit garbles the block
    const Case cases[] = {
        {"not a multiple of the block", Bytes(12, 0), KV_ERR_SC_BAD_LENGTH},
        {"empty", Bytes(), KV_ERR_SW_SESSION_BAD},
        {"padding count beyond the data", encrypt(Hex("06 90 00 80 00 00 00 00")),
         KV_ERR_SW_SESSION_BAD},
        {"padding of a whole block",
         encrypt(Hex("08 01 02 03 04 90 00 80 00 00 00 00 00 00 00 00")), KV_ERR_SW_SESSION_BAD},
        {"padding bytes not 80 00..", encrypt(Hex("03 01 02 90 00 00 00 00")),
         KV_ERR_SW_SESSION_BAD},
        {"padding byte after 80 not zero", encrypt(Hex("03 01 02 90 00 80 01 00")),
         KV_ERR_SW_SESSION_BAD},
        {"tampered ciphertext", tampered, KV_ERR_SW_SESSION_BAD},
        // Well formed, but the card's own status word is the code of a broken session or answer.
        {"card says the session is broken", CardAnswer(mode, s, {1, 2, 3}, 0x6FFB),
         KV_ERR_SW_SESSION_BAD},
        {"card says the answer's length is wrong", CardAnswer(mode, s, {1, 2, 3}, 0xFFFE),
         KV_ERR_SC_BAD_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A known pattern in the buffer reveals even a partial write made before the refusal.
        Bytes out(64, 0xEE);
        uint32_t length = 64;
        EXPECT_EQ(KvDevUnprotect(&s, mode, c.answer.data(), static_cast<uint32_t>(c.answer.size()),
                                 out.data(), &length),
                  c.rc);
        EXPECT_EQ(out, Bytes(64, 0xEE)) << "a refused answer must not reach the caller";
    }
}

TEST(SecureUnprotect, AnswerLongerThanTheCallersRoomIsRefused) {
    const KvDevSession s = Session();
    const Bytes answer = CardAnswer(KV_DEV_MODE_SM2, s, Bytes(40, 3), 0x9000);
    // The 40 data bytes miss the stated room of 39 by one. The buffer itself holds 48, the full
    // decrypted size, so an overrun would show in the pattern instead of damaging memory.
    Bytes out(48, 0xEE);
    uint32_t length = 39;
    EXPECT_EQ(KvDevUnprotect(&s, KV_DEV_MODE_SM2, answer.data(),
                             static_cast<uint32_t>(answer.size()), out.data(), &length),
              KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out, Bytes(48, 0xEE));
}

TEST(SecureTransmit, ExchangeOverAnEstablishedSession) {
    struct Case {
        const char* name;
        FakeAnswer answer;
        uint32_t rc;
        const char* data;  // hex
    };
    const KvDevSession s = Session();
    // The status beside the data travels outside the protection. A 6982 gives the same result from
    // inside or outside, but an outer 6A88 or 6FF2 means an expired session, the code on which
    // KvDevRetryAfter drops the session and asks for a repeat.
    const Case cases[] = {
        {"protected answer",
         {CardAnswer(KV_DEV_MODE_RSA, s, Hex("07 08 09"), 0x9000), 0x9000, 0},
         KV_OK,
         "07 08 09"},
        {"protected error status",
         {CardAnswer(KV_DEV_MODE_RSA, s, Bytes(), 0x6982), 0x9000, 0},
         KV_ERR_CARD_BASE | 0x6982,
         ""},
        {"unprotected 6A88 drops the session", {Bytes(), 0x6A88, 0}, KV_ERR_SW_SESSION_EXPIRED, ""},
        {"6FF2 on a protected command", {Bytes(), 0x6FF2, 0}, KV_ERR_SW_SESSION_EXPIRED, ""},
        {"unprotected 6982 passes", {Bytes(), 0x6982, 0}, KV_ERR_CARD_BASE | 0x6982, ""},
        {"odd length", {Bytes(13, 0), 0x9000, 0}, KV_ERR_SC_BAD_LENGTH, ""},
        {"transport failure", {Bytes(), 0, KV_ERR_DEV_TIMEOUT}, KV_ERR_DEV_TIMEOUT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeCard card;
        card.script.push_back(c.answer);
        KvDevSession session = Session();
        const KvApduLink link = card.Link();
        const Bytes command = Hex("80 04 00 00 00");
        Bytes out(4096);
        uint32_t length = 4096;
        EXPECT_EQ(KvDevSecureTransmit(&link, &session, KV_DEV_MODE_RSA, command.data(), 5,
                                      out.data(), &length),
                  c.rc);
        out.resize(length);
        EXPECT_EQ(out, Hex(c.data));
        ASSERT_EQ(card.sent.size(), 1u) << "an established session negotiates nothing";
        // Comparing with a separate KvDevProtect call works because equal session and command give
        // equal bytes; nothing random or counted goes into a protected command.
        EXPECT_EQ(card.sent[0], Protect(KV_DEV_MODE_RSA, s, command));
    }
}

TEST(SecureTransmit, PseudoCommandTravelsUnchanged) {
    CFakeCard card;
    const KvDevSession s = Session();
    // Only the command is exempt from protection: the answer is still a protected one, and its
    // single data byte must come out decoded.
    card.Answer(CardAnswer(KV_DEV_MODE_SM2, s, {1}, 0x9000));
    KvDevSession session = Session();
    const KvApduLink link = card.Link();
    const Bytes pseudo = Hex("FF FF FF FF 10 27 00 00");
    Bytes out(16);
    uint32_t length = 16;
    EXPECT_EQ(KvDevSecureTransmit(&link, &session, KV_DEV_MODE_SM2, pseudo.data(), 8, out.data(),
                                  &length),
              KV_OK);
    ASSERT_EQ(card.sent.size(), 1u);
    EXPECT_EQ(card.sent[0], pseudo);
    EXPECT_EQ(length, 1u);
}

TEST(SecureNegotiation, FailuresLeaveNoSession) {
    struct Case {
        uint32_t mode;
        FakeAnswer answer;
        uint32_t rc;
    };
    // For SM2, 311 and 313 bytes miss the length by one, and 312 has the right length but
    // meaningless content. Status 6FF2 here means the device is gone, unlike on a protected
    // command, where it means an expired session; other card errors become a failed negotiation.
    // An unknown mode is a bad argument even though the card would answer 9000.
    const Case cases[] = {
        {KV_DEV_MODE_SM2, {Bytes(311, 1), 0x9000, 0}, KV_ERR_SC_NEGOTIATION},
        {KV_DEV_MODE_SM2, {Bytes(313, 1), 0x9000, 0}, KV_ERR_SC_NEGOTIATION},
        {KV_DEV_MODE_SM2, {Bytes(312, 1), 0x9000, 0}, KV_ERR_SC_NEGOTIATION},
        {KV_DEV_MODE_RSA, {Bytes(384, 1), 0x9000, 0}, KV_ERR_SC_NEGOTIATION},
        {KV_DEV_MODE_RSA_SIGNED, {Bytes(12 + 256, 0), 0x9000, 0}, KV_ERR_SC_NEGOTIATION},
        {KV_DEV_MODE_RSA, {{}, 0x6FF2, 0}, KV_ERR_SW_DEVICE_GONE},
        {KV_DEV_MODE_SM2, {{}, 0x6A81, 0}, KV_ERR_SC_NEGOTIATION},
        {5, {{}, 0x9000, 0}, KV_ERR_DEV_BAD_ARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << ", answer of " << c.answer.data.size() << " bytes, SW "
                     << std::hex << c.answer.sw);
        CFakeCard card;
        card.script.push_back(c.answer);
        KvDevSession session{};
        // The session comes in with a leftover key byte but without the flag; the flag alone
        // decides whether a session exists.
        session.key[0] = 0x55;
        const KvApduLink link = card.Link();
        EXPECT_EQ(KvDevNegotiate(&link, c.mode, &session), c.rc);
        EXPECT_EQ(session.flags & KV_DEV_SESSION_ESTABLISHED, 0u);
    }
}
