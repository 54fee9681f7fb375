// The payload protection checked against an independent computation with OpenSSL: the key
// derivation, the authentication parameter's layout, age and tampering, and the payloads.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/channel/KvSafeCommSettings.h"
#include "platform/channel/KvSafeCommunication.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sha1(const void* data, size_t length) {
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(static_cast<const uint8_t*>(data), length, digest.data());
    return digest;
}

// Runs two-key-direction DES-EDE3 in ECB mode with OpenSSL. The key must hold 24 bytes and the
// input a multiple of 8, since no padding is added or removed. The buffer gets one spare block for
// the cipher to write into, and the final resize cuts it to the bytes produced.
Bytes Des3Ecb(bool encrypt, const Bytes& key, const Bytes& in) {
    Bytes out(in.size() + 8);
    int n = 0;
    int tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    // With padding on, encrypting a 48-byte block would yield 56 bytes, and decrypting would take
    // the last plaintext bytes for padding and fail.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// The payload key as the protocol defines it.
Bytes ExpectedKey(const uint8_t* seed) {
    // Only the first 16 bytes of the seed are hashed, so the caller must supply at least that
    // many.
    const Bytes a = Sha1(seed, 16);
    const Bytes label = Sha1(KV_SAFE_COMM_LABEL, 13);
    Bytes mix;
    // Each round adds 16 bytes of the seed's digest and the last 14 of the label's 20, so the mix
    // is 2 * 30 = 60 bytes.
    for (int i = 0; i < 2; ++i) {
        mix.insert(mix.end(), a.begin(), a.begin() + 16);
        mix.insert(mix.end(), label.begin() + 6, label.end());
    }
    Bytes key = Sha1(mix.data(), mix.size());
    // SHA-1 gives 20 bytes and the cipher needs 24, so bytes 12 to 15 of the seed's digest make up
    // the rest.
    key.insert(key.end(), a.begin() + 12, a.begin() + 16);
    return key;
}

// Joins the first 12 bytes of the marker's digest and of the data's digest into a 24-byte key.
// Because the key depends on the data, a block encrypted for one piece of data does not decrypt
// properly beside another.
Bytes AuthKey(const uint8_t* data, size_t length) {
    const Bytes marker = Sha1(KV_SAFE_COMM_MARKER, 8);
    const Bytes digest = Sha1(data, length);
    Bytes key(24);
    std::copy(marker.begin(), marker.begin() + 12, key.begin());
    std::copy(digest.begin(), digest.begin() + 12, key.begin() + 12);
    return key;
}

// Appends the low byte first whatever the host's byte order: 48 becomes 30 00 00 00.
void PutLe32(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// The system's broken-down UTC time as the block holds it.
std::vector<int32_t> UtcStamp(time_t when) {
    // The nine fields must stay in this order, as they are compared and written by position. They
    // keep the C library's conventions: months count from 0 and years from 1900.
    tm t{};
    gmtime_r(&when, &t);
    return {t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
            t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
}

// A parameter over `data` made independently, stamped `offset` seconds from now.
Bytes MakeParam(const Bytes& data, long offset) {
    // The plaintext block is 8 bytes of marker, 9 * 4 = 36 bytes of time and 4 bytes of end text,
    // 48 in all. The marker's first seven characters go in reversed, and byte 7 keeps the zero it
    // was created with.
    Bytes block(8, 0);
    for (int i = 0; i < 7; ++i) {
        block[i] = static_cast<uint8_t>(KV_SAFE_COMM_MARKER[6 - i]);
    }
    for (int32_t v : UtcStamp(time(nullptr) + offset)) {
        PutLe32(&block, static_cast<uint32_t>(v));
    }
    block.insert(block.end(), {'E', 'n', 'd', 0});
    Bytes param;
    // Two tagged parts follow each other, each as tag, length and content: 17 for the plain data,
    // 34 for the encrypted block. The whole takes 64 bytes more than the data.
    PutLe32(&param, 17);
    PutLe32(&param, static_cast<uint32_t>(data.size()));
    param.insert(param.end(), data.begin(), data.end());
    PutLe32(&param, 34);
    PutLe32(&param, 48);
    const Bytes encrypted = Des3Ecb(true, AuthKey(data.data(), data.size()), block);
    param.insert(param.end(), encrypted.begin(), encrypted.end());
    return param;
}

// Gives 32 bytes that are all different, because the step 37 is odd: Seed(1) starts 1, 38, 75.
// Callers that pass a length of 16 use just the first half.
Bytes Seed(uint8_t first) {
    Bytes seed(32);
    for (size_t i = 0; i < seed.size(); ++i) {
        seed[i] = static_cast<uint8_t>(first + i * 37);
    }
    return seed;
}

int Verify(const Bytes& param) {
    return SafeCommunication::VerifyAuthenticationParam(param.data(),
                                                        static_cast<int32_t>(param.size()));
}

TEST(SafeCommunicationTest, PayloadKeyFromSeedAndLabel) {
    const Bytes seed = Seed(1);
    uint8_t key[24];
    // The length is the buffer's capacity on entry and the key's size on return.
    int32_t length = 24;
    ASSERT_EQ(1, SafeCommunication::TripleDes168GenKey(seed.data(), 16, key, &length));
    EXPECT_EQ(24, length);
    EXPECT_EQ(ExpectedKey(seed.data()), Bytes(key, key + 24));
    // Bytes past the sixteenth do not count.
    uint8_t longer[24];
    // A capacity above 24 is accepted; 23, further down, is not.
    length = 30;
    ASSERT_EQ(1, KvTripleDesDeriveKey(seed.data(), 32, longer, &length));
    EXPECT_EQ(Bytes(key, key + 24), Bytes(longer, longer + 24));

    length = 24;
    EXPECT_EQ(0, SafeCommunication::TripleDes168GenKey(seed.data(), 15, key, &length));
    length = 23;
    EXPECT_EQ(0, SafeCommunication::TripleDes168GenKey(seed.data(), 16, key, &length));
    EXPECT_EQ(0, SafeCommunication::TripleDes168GenKey(nullptr, 16, key, &length));
}

TEST(SafeCommunicationTest, AuthenticationParamLayout) {
    const Bytes data = Seed(9);
    // With no destination the call only reports the size: 8 + 16 + 8 + 48 = 80 for 16 bytes of
    // data.
    int32_t length = 0;
    ASSERT_EQ(1, SafeCommunication::SetAuthenticationParam(data.data(), 16, nullptr, &length));
    EXPECT_EQ(80, length);
    Bytes param(80);
    length = 79;
    EXPECT_EQ(0, SafeCommunication::SetAuthenticationParam(data.data(), 16, param.data(), &length));
    // The capacity is made sufficient again so that the 15-byte data is what gets refused.
    length = 80;
    EXPECT_EQ(0, SafeCommunication::SetAuthenticationParam(data.data(), 15, param.data(), &length));
    // Taken before the call so that the stamp must lie between this second and the one in which
    // the check runs.
    const time_t before = time(nullptr);
    ASSERT_EQ(1, SafeCommunication::SetAuthenticationParam(data.data(), 16, param.data(), &length));
    ASSERT_EQ(80, length);

    Bytes head;
    PutLe32(&head, 17);
    PutLe32(&head, 16);
    head.insert(head.end(), data.begin(), data.begin() + 16);
    PutLe32(&head, 34);
    PutLe32(&head, 48);
    EXPECT_EQ(head, Bytes(param.begin(), param.begin() + 32));
    // The key is rebuilt from the plain data, so this works only if the code under test derives it
    // in the same way.
    const Bytes block =
        Des3Ecb(false, AuthKey(data.data(), 16), Bytes(param.begin() + 32, param.end()));
    ASSERT_EQ(48u, block.size());
    EXPECT_EQ(0, block[7]);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(KV_SAFE_COMM_MARKER[6 - i], static_cast<char>(block[i]));
    }
    // Four bytes are compared, so the terminating NUL counts too.
    EXPECT_EQ(0, std::memcmp(block.data() + 44, "End", 4));
    std::vector<int32_t> stamp(9);
    // Copies the 36 time bytes in host order, which matches the stored little-endian values on a
    // little-endian host.
    std::memcpy(stamp.data(), block.data() + 8, 36);
    bool stampedNow = false;
    // The clock may tick between the two readings, so each second in between is tried instead of
    // one exact match.
    for (time_t t = before; t <= time(nullptr); ++t) {
        stampedNow = stampedNow || stamp == UtcStamp(t);
    }
    EXPECT_TRUE(stampedNow);
    EXPECT_EQ(1, Verify(param));
    EXPECT_EQ(1, Verify(MakeParam(Seed(3), 0)));  // one made elsewhere
}

TEST(SafeCommunicationTest, AuthenticationParamRefusals) {
    const Bytes data = Seed(5);
    // The age limit lies between these two offsets. Keeping 110 well below the refused 121 leaves
    // room for a slow run, while the older stamp can only age further.
    EXPECT_EQ(1, Verify(MakeParam(data, -110)));
    EXPECT_EQ(0, Verify(MakeParam(data, -121)));  // too old
    EXPECT_EQ(0, Verify(MakeParam(data, 30)));    // from the future

    const Bytes good = MakeParam(data, 0);
    // Works on a copy, so each case differs from the accepted parameter in the one byte it names.
    auto changed = [&](size_t offset, uint8_t value) {
        Bytes p = good;
        p[offset] = value;
        return p;
    };
    const struct {
        const char* what;
        Bytes param;
    } cases[] = {
        {"data tag", changed(0, 18)},
        {"data byte", changed(10, good[10] ^ 1)},
        {"block tag", changed(24, 35)},
        {"marker", changed(32, good[32] ^ 0x80)},
        {"time", changed(45, good[45] ^ 0x80)},
        {"day of week and of year", changed(70, good[70] ^ 0x80)},
        {"end text", changed(79, good[79] ^ 0x80)},
        {"data length beyond the end", changed(4, 200)},
        {"block length", changed(28, 40)},
        {"cut short", Bytes(good.begin(), good.end() - 1)},
        {"empty", Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, Verify(c.param));
    }
    EXPECT_EQ(0, SafeCommunication::VerifyAuthenticationParam(nullptr, 80));
}

TEST(SafeCommunicationTest, SimpleHashAndFiller) {
    const uint8_t one[] = {0x01, 0x00};
    EXPECT_EQ(0u, SafeCommunication::SimpleHash(one, 0));
    EXPECT_EQ(1u, SafeCommunication::SimpleHash(one, 1));
    // The second byte is zero and still matters: it moves the result from bit 0 to bit 19, so the
    // length affects the hash as well as the byte values.
    EXPECT_EQ(0x00080000u, KvSimpleHash(one, 2));

    // Both buffers start out equal, so a generator that reported success without writing anything
    // would fail the comparison below.
    uint8_t first[32] = {};
    uint8_t second[32] = {};
    ASSERT_EQ(1, SafeCommunication::GenRand(first, sizeof first));
    ASSERT_EQ(1, SafeCommunication::GenRand(second, sizeof second));
    EXPECT_NE(0, std::memcmp(first, second, sizeof first));
    EXPECT_EQ(0, SafeCommunication::GenRand(nullptr, 4));
}

TEST(SafeCommunicationTest, PayloadRoundTripAndTampering) {
    const Bytes seed = Seed(7);
    // 3104 is 388 blocks of 8, so the ciphertext has the same size as the plaintext and can
    // replace it in place.
    Bytes plain(3104);
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<uint8_t>(i * 13);
    }
    Bytes payload = plain;
    uint8_t auth[80];
    int32_t authLength = 80;
    ASSERT_EQ(KV_OK, SafeCommunication::EncryptPayload(seed.data(), payload.data(), 3104, auth,
                                                       &authLength));
    EXPECT_EQ(80, authLength);
    // Compares with a separately derived key and cipher run, since a round trip alone would miss
    // an error made the same way in both directions.
    EXPECT_EQ(Des3Ecb(true, ExpectedKey(seed.data()), plain), payload);
    const Bytes sealed = payload;

    // Every part is bound: seed, parameter and ciphertext.
    enum Part { kSeedPart, kAuthPart, kPayloadPart };
    // In the 80-byte parameter, offset 12 falls in the plain data (8 to 23) and 70 in the
    // encrypted block (32 to 79). Offsets 0 and 3103 are the two ends of the payload.
    const struct {
        const char* what;
        Part part;
        size_t at;
    } cases[] = {
        {"seed", kSeedPart, 0},
        {"parameter data", kAuthPart, 12},
        {"parameter block", kAuthPart, 70},
        {"first payload block", kPayloadPart, 0},
        {"last payload block", kPayloadPart, 3103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = seed;
        Bytes p = sealed;
        Bytes a(auth, auth + 80);
        Bytes& changed = c.part == kSeedPart ? s : c.part == kAuthPart ? a : p;
        changed[c.at] ^= 0x04;
        // Copied after the bit was flipped, so the comparison below shows whether the refused call
        // wrote to the buffer, in the payload cases too.
        const Bytes untouched = p;
        EXPECT_EQ(KV_ERR_VERIFY_FAILED,
                  SafeCommunication::DecryptPayload(s.data(), p.data(), 3104, a.data(), 80));
        EXPECT_EQ(untouched, p) << "payload changed by a refusal";
    }
    EXPECT_EQ(KV_ERR_VERIFY_FAILED,
              SafeCommunication::DecryptPayload(seed.data(), payload.data(), 3104, auth, 79));
    // Must come after the refusals: success turns the payload back into plaintext in place, and
    // the call just above used this same buffer.
    ASSERT_EQ(KV_OK,
              SafeCommunication::DecryptPayload(seed.data(), payload.data(), 3104, auth, 80));
    EXPECT_EQ(plain, payload);

    // The refusal reports the needed 80 through the length. The next call reuses that value, so
    // its capacity is sufficient and the payload size 3100, not a multiple of 8, is what gets
    // refused.
    authLength = 79;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, SafeCommunication::EncryptPayload(
                                           seed.data(), payload.data(), 3104, auth, &authLength));
    EXPECT_EQ(80, authLength);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, SafeCommunication::EncryptPayload(seed.data(), payload.data(),
                                                                      3100, auth, &authLength));
    // The payload was plaintext before both refused calls, so it must still be.
    EXPECT_EQ(plain, payload);
}

}  // namespace
