// Session keys, block ciphers, MACs, digests and SM2 key agreement through the SKF exports,
// against OpenSSL on the same keys.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "KvSimPkCrypto.h"
#include "KvSimSm2Agree.h"
#include "SkfClientFixture.h"

namespace KvSkfClientTest {
namespace {

using CSkfCipherTest = CSkfClientTest;

// The reference ciphertext the cases compare the library with. An empty iv is handed to OpenSSL as
// null, which suits the ECB rows; the CBC callers give 16 bytes.
Bytes OpenSslSm4(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, bool padding,
                 const Bytes& data) {
    // Padding adds up to one whole block, so 32 bytes of data can become 48.
    Bytes out(data.size() + 16);
    int len = 0;
    int tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data());
    // With padding off the data must be whole blocks, since the final call fails on a remainder;
    // the unpadded callers pass 32, 48 or 64 bytes.
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    // The update gives the whole blocks and the final call the rest: 30 padded bytes come out as
    // 16 and then 16.
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

// Cipher parameters for the init calls; the fields not set here stay zero. The iv is empty or 16
// bytes in these cases, and padding is 0 for none or 1 for the padding OpenSSL adds by default.
BLOCKCIPHERPARAM Param(const Bytes& iv, ULONG padding) {
    BLOCKCIPHERPARAM p{};
    // An empty vector may have a null data pointer, which memcpy must not be given even for no
    // bytes.
    if (!iv.empty()) {
        std::memcpy(p.IV, iv.data(), iv.size());
    }
    p.IVLen = static_cast<ULONG>(iv.size());
    p.PaddingType = padding;
    return p;
}

// One-shot encryption in two calls: the null buffer asks for the length, then the same data is
// enciphered into a buffer of that size. The caller must have run SKF_EncryptInit on the key, and
// the length query must leave that state usable for the second call.
Bytes Encrypt(HANDLE key, const Bytes& data) {
    ULONG len = 0;
    EXPECT_EQ(CSkfClientTest::Skf().SKF_Encrypt(key, const_cast<BYTE*>(data.data()),
                                                static_cast<ULONG>(data.size()), nullptr, &len),
              SAR_OK);
    Bytes out(len);
    EXPECT_EQ(CSkfClientTest::Skf().SKF_Encrypt(key, const_cast<BYTE*>(data.data()),
                                                static_cast<ULONG>(data.size()), out.data(), &len),
              SAR_OK);
    // The second call sets the length really written, which may be less than the length it asked
    // for.
    out.resize(len);
    return out;
}

// The SM4 runs both kinds of session key go through: mode, padding, data length and the
// ciphertext's length.
struct Sm4Case {
    ULONG alg;
    const EVP_CIPHER* cipher;
    // Whether the case passes an IV; the ECB rows leave it out.
    bool iv;
    ULONG padding;
    size_t length;
    // Ciphertext bytes. Padding fills 30 up to 32, but 32 is already whole blocks and gains a full
    // one, giving 48.
    size_t expected;
};
// The rows without padding need lengths that are multiples of 16. The 30-byte row is the one that
// ends inside a block.
const Sm4Case kSm4Cases[] = {
    {SGD_SM4_ECB, EVP_sm4_ecb(), false, 0, 32, 32},
    {SGD_SM4_ECB, EVP_sm4_ecb(), false, 1, 32, 48},
    {SGD_SM4_CBC, EVP_sm4_cbc(), true, 1, 30, 32},
    {SGD_SM4_CBC, EVP_sm4_cbc(), true, 0, 64, 64},
};

// One-shot decryption with a single call: the plaintext is no longer than the ciphertext, so no
// length query is needed. The caller must have run SKF_DecryptInit with the parameters used to
// encrypt, and the result is cut to the length returned, which drops the padding.
Bytes Decrypt(HANDLE key, const Bytes& cipher) {
    Bytes plain(cipher.size());
    ULONG len = static_cast<ULONG>(plain.size());
    EXPECT_EQ(
        CSkfClientTest::Skf().SKF_Decrypt(key, const_cast<BYTE*>(cipher.data()),
                                          static_cast<ULONG>(cipher.size()), plain.data(), &len),
        SAR_OK);
    plain.resize(len);
    return plain;
}

// A session key of OpenSSL's, wrapped to the container's SM2 exchange key and imported.
HANDLE ImportKey(HCONTAINER container, PKey& exchange, ULONG alg, const Bytes& key) {
    // The blob is made from the key bytes alone, so alg is what tells the library which cipher and
    // mode the key is for. The check is an EXPECT because an ASSERT cannot return from a function
    // with a result; the handle starts as null so that a caller can test it.
    Bytes wrapped = Sm2EncryptToBlob(exchange.get(), key);
    HANDLE handle = nullptr;
    EXPECT_EQ(CSkfClientTest::Skf().SKF_ImportSessionKey(
                  container, alg, wrapped.data(), static_cast<ULONG>(wrapped.size()), &handle),
              SAR_OK);
    return handle;
}

// A plain key at device level: the second driver loads it into the token; the token library's
// token takes no plain key, so there the key stays on the host and its cipher calls run in
// software, one-shot and in parts, both ways, as OpenSSL computes them.
TEST_F(CSkfCipherTest, PlainKeysAtDeviceLevel) {
    DEVHANDLE dev = Connect();
    const Bytes key = Random(16);
    HANDLE handle = nullptr;
    // A null key is refused as a bad parameter, before there is a handle to close.
    EXPECT_EQ(Skf().SKF_SetSymmKey(dev, nullptr, SGD_SM4_ECB, &handle), SAR_INVALIDPARAMERR);
    if (Traits().plainKeysOnTheHost) {
        ASSERT_EQ(Skf().SKF_SetSymmKey(dev, const_cast<BYTE*>(key.data()), SGD_SM4_ECB, &handle),
                  SAR_OK);
        const Bytes data = Random(48);
        ASSERT_EQ(Skf().SKF_EncryptInit(handle, Param(Bytes(), 0)), SAR_OK);
        EXPECT_EQ(Encrypt(handle, data), OpenSslSm4(EVP_sm4_ecb(), key, Bytes(), false, data));
        EXPECT_EQ(Skf().SKF_CloseHandle(handle), SAR_OK);

        // An algorithm the driver does not know fails in single- and multi-part calls alike.
        ASSERT_EQ(Skf().SKF_SetSymmKey(dev, const_cast<BYTE*>(key.data()), 0x00000999, &handle),
                  SAR_OK);
        Bytes out(64);
        // Four passes, both directions by both ways of calling. Setting the key and the init call
        // accept the unknown algorithm; the failure shows first in the call that takes data. A new
        // init opens each pass, so no pass depends on the state a failed one left.
        for (const bool encrypt : {true, false}) {
            SCOPED_TRACE(encrypt ? "encryption" : "decryption");
            // The function pointers of the two directions have the same types, so one loop body
            // serves both.
            auto init = encrypt ? Skf().SKF_EncryptInit : Skf().SKF_DecryptInit;
            auto once = encrypt ? Skf().SKF_Encrypt : Skf().SKF_Decrypt;
            auto update = encrypt ? Skf().SKF_EncryptUpdate : Skf().SKF_DecryptUpdate;
            for (const bool multiPart : {false, true}) {
                SCOPED_TRACE(multiPart ? "multi-part" : "single-part");
                // Set again in each pass, because the call takes the room from it and may write to
                // it.
                ULONG len = static_cast<ULONG>(out.size());
                ASSERT_EQ(init(handle, Param(Bytes(), 0)), SAR_OK);
                EXPECT_EQ((multiPart ? update : once)(handle, const_cast<BYTE*>(data.data()), 48,
                                                      out.data(), &len),
                          SAR_FAIL);
            }
        }
        EXPECT_EQ(Skf().SKF_CloseHandle(handle), SAR_OK);
        return;
    }
    const Bytes iv = Random(16);
    for (const Sm4Case& c : kSm4Cases) {
        // One number names the row in a failure: the algorithm times 1000, then padding and
        // length. The padded 30-byte row ends in 130, the unpadded 64-byte row in 064.
        SCOPED_TRACE(c.alg * 1000 + c.padding * 100 + c.length);
        HANDLE handle = nullptr;
        ASSERT_EQ(Skf().SKF_SetSymmKey(dev, const_cast<BYTE*>(key.data()), c.alg, &handle), SAR_OK);
        const Bytes data = Random(c.length);
        const Bytes useIv = c.iv ? iv : Bytes();
        const Bytes expected = OpenSslSm4(c.cipher, key, useIv, c.padding == 1, data);
        // Checks the table against OpenSSL first, so that a wrong row is not taken for a fault of
        // the library.
        ASSERT_EQ(expected.size(), c.expected);
        ASSERT_EQ(Skf().SKF_EncryptInit(handle, Param(useIv, c.padding)), SAR_OK);
        EXPECT_EQ(Encrypt(handle, data), expected);

        // In parts of 5 and the rest: the chaining value and the pending tail carry over.
        ASSERT_EQ(Skf().SKF_EncryptInit(handle, Param(useIv, c.padding)), SAR_OK);
        // A spare block beyond the expected ciphertext, so that output that is too long shows in
        // the comparison instead of running out of room.
        Bytes parts(expected.size() + 16);
        ULONG first = static_cast<ULONG>(parts.size());
        // Five bytes fill no block, so this call may well write nothing. The offsets that follow
        // use the lengths returned, not assumed ones.
        ASSERT_EQ(Skf().SKF_EncryptUpdate(handle, const_cast<BYTE*>(data.data()), 5, parts.data(),
                                          &first),
                  SAR_OK);
        // The length is the room left on entry and the bytes written on return, so it is worked
        // out anew before each part.
        ULONG second = static_cast<ULONG>(parts.size() - first);
        ASSERT_EQ(Skf().SKF_EncryptUpdate(handle, const_cast<BYTE*>(data.data() + 5),
                                          static_cast<ULONG>(data.size() - 5), parts.data() + first,
                                          &second),
                  SAR_OK);
        ULONG last = static_cast<ULONG>(parts.size() - first - second);
        // For the 30-byte row, 5 and 25 bytes make one whole block and leave 14, which the final
        // call pads to the second block.
        ASSERT_EQ(Skf().SKF_EncryptFinal(handle, parts.data() + first + second, &last), SAR_OK);
        parts.resize(first + second + last);
        EXPECT_EQ(parts, expected);

        // The same handle turns to decryption by a new init, which also puts the IV back to its
        // start.
        ASSERT_EQ(Skf().SKF_DecryptInit(handle, Param(useIv, c.padding)), SAR_OK);
        EXPECT_EQ(Decrypt(handle, expected), data);

        // A MAC runs on a token key object, which a host key has not.
        BLOCKCIPHERPARAM macParam = Param(Bytes(16, 0), 0);
        HANDLE mac = nullptr;
        EXPECT_EQ(Skf().SKF_MacInit(handle, &macParam, &mac), SAR_NOTSUPPORTYETERR);
        EXPECT_EQ(Skf().SKF_CloseHandle(handle), SAR_OK);
        // A closed handle must be refused as such, before the parameters matter.
        EXPECT_EQ(Skf().SKF_EncryptInit(handle, Param(useIv, 0)), SAR_INVALIDHANDLEERR);
    }
    // For a plain key the MAC algorithm is turned down when the key is set, so no handle comes of
    // it.
    EXPECT_EQ(Skf().SKF_SetSymmKey(dev, const_cast<BYTE*>(key.data()), SGD_SM4_MAC, &handle),
              SAR_NOTSUPPORTYETERR);
}

// The same table as for plain keys, with the key brought in wrapped to the container. The user
// logs in first, because unwrapping takes the container's private key.
TEST_F(CSkfCipherTest, SessionKeysEncryptAsOpenSslDoesAndDecryptBack) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    HCONTAINER container = OpenContainer(app, kSm2Container);
    // FALSE asks for the exchange certificate's key, TRUE would be the signing one. A key wrapped
    // to the wrong one could not be imported.
    PKey exchange = CertificateKey(container, FALSE);
    const Bytes key = Random(16);
    const Bytes iv = Random(16);
    for (const Sm4Case& c : kSm4Cases) {
        SCOPED_TRACE(c.alg * 1000 + c.padding * 100 + c.length);
        HANDLE handle = ImportKey(container, exchange, c.alg, key);
        ASSERT_NE(handle, nullptr);
        const Bytes data = Random(c.length);
        const Bytes useIv = c.iv ? iv : Bytes();
        ASSERT_EQ(Skf().SKF_EncryptInit(handle, Param(useIv, c.padding)), SAR_OK);
        const Bytes cipher = Encrypt(handle, data);
        EXPECT_EQ(cipher.size(), c.expected);
        // Equal ciphertext shows that the token unwrapped the very key OpenSSL wrapped, without
        // reading the key back.
        EXPECT_EQ(cipher, OpenSslSm4(c.cipher, key, useIv, c.padding == 1, data));

        ASSERT_EQ(Skf().SKF_DecryptInit(handle, Param(useIv, c.padding)), SAR_OK);
        EXPECT_EQ(Decrypt(handle, cipher), data);
        EXPECT_EQ(Skf().SKF_CloseHandle(handle), SAR_OK);
        EXPECT_EQ(Skf().SKF_EncryptInit(handle, Param(useIv, 0)), SAR_INVALIDHANDLEERR);
    }
    HANDLE handle = ImportKey(container, exchange, SGD_SM4_ECB, key);
    // Padding type 2 is neither of the two the cases use. The libraries answer it differently, so
    // the expected code comes from the traits.
    EXPECT_EQ(Skf().SKF_EncryptInit(handle, Param(Bytes(), 2)), Traits().unknownPaddingType);
    EXPECT_EQ(Skf().SKF_CloseHandle(handle), SAR_OK);
}

// Parts that do not line up with the 16-byte blocks, so the library has to hold back a remainder
// from call to call. The 100 bytes go in as 30, 30, 30 and 10 and come out as 112 with padding,
// which fits the 128-byte buffer.
TEST_F(CSkfCipherTest, MultiPartEncryptionEqualsOnePart) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    HCONTAINER container = OpenContainer(app, kSm2Container);
    PKey exchange = CertificateKey(container, FALSE);
    const Bytes key = Random(16);
    const Bytes iv = Random(16);
    HANDLE handle = ImportKey(container, exchange, SGD_SM4_CBC, key);
    const Bytes data = Random(100);
    ASSERT_EQ(Skf().SKF_EncryptInit(handle, Param(iv, 1)), SAR_OK);
    Bytes out(128);
    size_t total = 0;
    for (size_t at = 0; at < data.size(); at += 30) {
        const size_t n = std::min<size_t>(30, data.size() - at);
        // The room still free behind what was written; the call replaces it with the bytes it
        // added.
        ULONG len = static_cast<ULONG>(out.size() - total);
        ASSERT_EQ(Skf().SKF_EncryptUpdate(handle, const_cast<BYTE*>(data.data() + at),
                                          static_cast<ULONG>(n), out.data() + total, &len),
                  SAR_OK);
        total += len;
    }
    ULONG len = static_cast<ULONG>(out.size() - total);
    // Of 100 bytes, 96 are whole blocks; the last 4 are padded to a block here, which brings the
    // total to 112.
    ASSERT_EQ(Skf().SKF_EncryptFinal(handle, out.data() + total, &len), SAR_OK);
    total += len;
    out.resize(total);
    EXPECT_EQ(out, OpenSslSm4(EVP_sm4_cbc(), key, iv, true, data));

    // And back in parts of another size, the padding taken off at the end.
    ASSERT_EQ(Skf().SKF_DecryptInit(handle, Param(iv, 1)), SAR_OK);
    Bytes back(out.size() + 32);
    total = 0;
    // The 112 bytes go in as 40, 40 and 32.
    for (size_t at = 0; at < out.size(); at += 40) {
        const size_t n = std::min<size_t>(40, out.size() - at);
        len = static_cast<ULONG>(back.size() - total);
        ASSERT_EQ(Skf().SKF_DecryptUpdate(handle, out.data() + at, static_cast<ULONG>(n),
                                          back.data() + total, &len),
                  SAR_OK);
        total += len;
    }
    len = static_cast<ULONG>(back.size() - total);
    // Until this call the library cannot know which block is the last and holds the padding. Here
    // the 12 padding bytes go, and 100 of 112 are left.
    ASSERT_EQ(Skf().SKF_DecryptFinal(handle, back.data() + total, &len), SAR_OK);
    total += len;
    back.resize(total);
    EXPECT_EQ(back, data);
    EXPECT_EQ(Skf().SKF_CloseHandle(handle), SAR_OK);
}

// The second driver computes no MAC.
TEST_F(CSkfCipherTest, MacEqualsTheLastCbcBlock) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    HCONTAINER container = OpenContainer(app, kSm2Container);
    PKey exchange = CertificateKey(container, FALSE);
    const Bytes key = Random(16);
    HANDLE handle = ImportKey(container, exchange, SGD_SM4_MAC, key);
    const Bytes data = Random(64);
    BLOCKCIPHERPARAM param = Param(Bytes(16, 0), 0);
    HANDLE mac = nullptr;
    // With no MAC handle to be had, the later calls are tried on the key handle itself, and they
    // too must say that MACs are not supported.
    if (!Traits().computesMacs) {
        ULONG len = 16;
        BYTE value[16];
        EXPECT_EQ(Skf().SKF_MacInit(handle, &param, &mac), SAR_NOTSUPPORTYETERR);
        EXPECT_EQ(Skf().SKF_Mac(handle, value, 16, value, &len), SAR_NOTSUPPORTYETERR);
        EXPECT_EQ(Skf().SKF_MacUpdate(handle, value, 16), SAR_NOTSUPPORTYETERR);
        EXPECT_EQ(Skf().SKF_MacFinal(handle, value, &len), SAR_NOTSUPPORTYETERR);
        EXPECT_EQ(Skf().SKF_CloseHandle(handle), SAR_OK);
        return;
    }
    ASSERT_EQ(Skf().SKF_MacInit(handle, &param, &mac), SAR_OK);
    // The null buffer asks for the MAC's length. The 16 it returns then serves as the room given
    // to the second call.
    ULONG len = 0;
    ASSERT_EQ(Skf().SKF_Mac(mac, const_cast<BYTE*>(data.data()), 64, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 16u);
    Bytes value(16);
    ASSERT_EQ(Skf().SKF_Mac(mac, const_cast<BYTE*>(data.data()), 64, value.data(), &len), SAR_OK);
    // The MAC is CBC with a zero IV and no padding, keeping the last block: for 64 bytes of data,
    // bytes 48 to 63 of the ciphertext.
    const Bytes cbc = OpenSslSm4(EVP_sm4_cbc(), key, Bytes(16, 0), false, data);
    EXPECT_EQ(value, Bytes(cbc.end() - 16, cbc.end()));
    // The MAC has a handle of its own beside the key's, and both must be closed.
    EXPECT_EQ(Skf().SKF_CloseHandle(mac), SAR_OK);
    EXPECT_EQ(Skf().SKF_CloseHandle(handle), SAR_OK);
}

// Digests need the device handle but no login. The data goes in as 100 and 200 bytes, neither a
// multiple of the 64-byte block of these hashes, and must give OpenSSL's digest of the whole 300.
TEST_F(CSkfCipherTest, DigestsInPartsEqualOpenSsl) {
    DEVHANDLE dev = Connect();
    const Bytes data = Random(300);
    struct Case {
        ULONG alg;
        const EVP_MD* md;
    } cases[] = {{SGD_SHA256, EVP_sha256()}, {SGD_SM3, EVP_sm3()}, {SGD_SHA1, EVP_sha1()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alg);
        HANDLE hash = nullptr;
        // Without a public key and an ID, SM3 is a plain digest: no Z value is hashed ahead of the
        // data.
        ASSERT_EQ(Skf().SKF_DigestInit(dev, c.alg, nullptr, nullptr, 0, &hash), SAR_OK);
        ASSERT_EQ(Skf().SKF_DigestUpdate(hash, const_cast<BYTE*>(data.data()), 100), SAR_OK);
        ASSERT_EQ(Skf().SKF_DigestUpdate(hash, const_cast<BYTE*>(data.data() + 100), 200), SAR_OK);
        // More than the longest digest here, 32 bytes; the length returned cuts it down, to 20 for
        // SHA-1.
        Bytes out(64);
        ULONG len = static_cast<ULONG>(out.size());
        ASSERT_EQ(Skf().SKF_DigestFinal(hash, out.data(), &len), SAR_OK);
        out.resize(len);
        Bytes expected(EVP_MD_get_size(c.md));
        EVP_Digest(data.data(), data.size(), expected.data(), nullptr, c.md, nullptr);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(Skf().SKF_CloseHandle(hash), SAR_OK);
    }
    HANDLE hash = nullptr;
    EXPECT_EQ(Skf().SKF_DigestInit(dev, 8, nullptr, nullptr, 0, &hash), SAR_INVALIDPARAMERR);
}

// Three ways for a session key to cross between token and OpenSSL: imported under SM2, exported
// under SM2 and exported under RSA. The token's copy of the key is judged by what it enciphers:
// ECB without padding depends on nothing but key and data, so equal ciphertext means equal keys.
TEST_F(CSkfCipherTest, SessionKeysWrappedToTheContainerAndToOpenSsl) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    HCONTAINER container = OpenContainer(app, kSm2Container);
    const Bytes data = Random(32);

    // A key OpenSSL wraps to the container's exchange key.
    const Bytes key = Random(16);
    PKey exchange = CertificateKey(container, FALSE);
    Bytes wrapped = Sm2EncryptToBlob(exchange.get(), key);
    HANDLE imported = nullptr;
    ASSERT_EQ(Skf().SKF_ImportSessionKey(container, SGD_SM4_ECB, wrapped.data(),
                                         static_cast<ULONG>(wrapped.size()), &imported),
              SAR_OK);
    ASSERT_EQ(Skf().SKF_EncryptInit(imported, Param(Bytes(), 0)), SAR_OK);
    EXPECT_EQ(Encrypt(imported, data), OpenSslSm4(EVP_sm4_ecb(), key, Bytes(), false, data));
    EXPECT_EQ(Skf().SKF_CloseHandle(imported), SAR_OK);

    // A key the token makes and wraps to a key of OpenSSL's, which unwraps it.
    EVP_PKEY* peer = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    // Takes over the key so that it is freed when a failed ASSERT leaves the test early.
    PKey owned(peer, EVP_PKEY_free);
    // An uncompressed point: one format byte, then X and Y of 32 bytes each, hence the offsets 1
    // and 33 below.
    unsigned char point[65];
    size_t pointLen = sizeof(point);
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(peer, "pub", point, sizeof(point), &pointLen), 1);
    ECCPUBLICKEYBLOB peerBlob{};
    peerBlob.BitLen = 256;
    // The blob's coordinate fields are 64 bytes wide and hold the number right-aligned, so a
    // 256-bit coordinate starts at byte 32 and the zeros before it stay.
    std::memcpy(peerBlob.XCoordinate + 32, point + 1, 32);
    std::memcpy(peerBlob.YCoordinate + 32, point + 33, 32);
    // The wrapped key lies at the end of the struct with a length of its own. SM2 ciphertext is as
    // long as the plaintext, so an SM4 key needs 16 bytes more.
    Bytes blob(sizeof(ECCCIPHERBLOB) + 16);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
    HANDLE made = nullptr;
    ASSERT_EQ(Skf().SKF_ECCExportSessionKey(container, SGD_SM4_ECB, &peerBlob, cipher, &made),
              SAR_OK);
    ASSERT_EQ(cipher->CipherLen, 16u);
    ASSERT_EQ(Skf().SKF_EncryptInit(made, Param(Bytes(), 0)), SAR_OK);
    const Bytes tokenCipher = Encrypt(made, data);
    EXPECT_EQ(Skf().SKF_CloseHandle(made), SAR_OK);

    // OpenSSL unwraps the key and enciphers the same data with it.
    const Bytes plainKey = Sm2DecryptBlob(peer, blob);
    ASSERT_EQ(plainKey.size(), 16u);
    EXPECT_EQ(tokenCipher, OpenSslSm4(EVP_sm4_ecb(), plainKey, Bytes(), false, data));

    // The same to an RSA key of OpenSSL's.
    EVP_PKEY* rsaPeer = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    ASSERT_NE(rsaPeer, nullptr);
    PKey rsaOwned(rsaPeer, EVP_PKEY_free);
    RSAPUBLICKEYBLOB rsaBlob{};
    rsaBlob.AlgID = SGD_RSA;
    rsaBlob.BitLen = 2048;
    // Null makes OpenSSL allocate the numbers, which are then this test's to free.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(rsaPeer, "n", &n);
    EVP_PKEY_get_bn_param(rsaPeer, "e", &e);
    // Padded with leading zeros to the full width of the field, since a plain conversion would
    // drop them and shift the number. The exponent 65537 becomes 00 01 00 01.
    BN_bn2binpad(n, rsaBlob.Modulus, sizeof(rsaBlob.Modulus));
    BN_bn2binpad(e, rsaBlob.PublicExponent, sizeof(rsaBlob.PublicExponent));
    BN_free(n);
    BN_free(e);
    // An RSA ciphertext is as long as the modulus, 2048 / 8 = 256 bytes.
    Bytes rsaWrapped(256);
    ULONG rsaWrappedLen = static_cast<ULONG>(rsaWrapped.size());
    HANDLE rsaMade = nullptr;
    ASSERT_EQ(Skf().SKF_RSAExportSessionKey(container, SGD_SM4_ECB, &rsaBlob, rsaWrapped.data(),
                                            &rsaWrappedLen, &rsaMade),
              SAR_OK);
    rsaWrapped.resize(rsaWrappedLen);
    ASSERT_EQ(Skf().SKF_EncryptInit(rsaMade, Param(Bytes(), 0)), SAR_OK);
    const Bytes rsaTokenCipher = Encrypt(rsaMade, data);
    EXPECT_EQ(Skf().SKF_CloseHandle(rsaMade), SAR_OK);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsaPeer, nullptr);
    // Room for a whole modulus, although the key inside is 16 bytes; the length returned cuts it
    // down.
    Bytes rsaKey(256);
    size_t rsaKeyLen = rsaKey.size();
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    // Must be the padding the library wraps with, and can be set only once the context is
    // initialised for decryption.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    ASSERT_EQ(
        EVP_PKEY_decrypt(ctx, rsaKey.data(), &rsaKeyLen, rsaWrapped.data(), rsaWrapped.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    rsaKey.resize(rsaKeyLen);
    ASSERT_EQ(rsaKey.size(), 16u);
    EXPECT_EQ(rsaTokenCipher, OpenSslSm4(EVP_sm4_ecb(), rsaKey, Bytes(), false, data));
}

// The library's own container for key agreement: the token library agrees with a container's
// exchange pair, the second driver with its signature pair.
ECCPUBLICKEYBLOB AgreementKey(HCONTAINER container) {
    ECCPUBLICKEYBLOB key{};
    ULONG len = sizeof(key);
    // The trait goes straight in as the sign flag, so TRUE exports the signing key and FALSE the
    // exchange key. The result is the static public key the other party has to use.
    EXPECT_EQ(CSkfClientTest::Skf().SKF_ExportPublicKey(container, Traits().agreementWithSigningKey,
                                                        reinterpret_cast<BYTE*>(&key), &len),
              SAR_OK);
    return key;
}

// X and Y as 64 bytes with no format byte, the form the point helpers take. It drops the 32
// leading zeros of both fields; BlobOf puts them back.
Bytes PointOf(const ECCPUBLICKEYBLOB& blob) {
    Bytes xy(64);
    std::memcpy(xy.data(), blob.XCoordinate + 32, 32);
    std::memcpy(xy.data() + 32, blob.YCoordinate + 32, 32);
    return xy;
}

// The reverse of PointOf: xy must hold 64 bytes, and the upper half of both fields stays zero.
ECCPUBLICKEYBLOB BlobOf(const Bytes& xy) {
    ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    std::memcpy(blob.XCoordinate + 32, xy.data(), 32);
    std::memcpy(blob.YCoordinate + 32, xy.data() + 32, 32);
    return blob;
}

// The other party of a key agreement, computed with OpenSSL's point arithmetic: its static and
// temporary pairs, and the key of GM/T 0003.3.
struct Sm2Party {
    // Both pairs are made with the object, so a new Sm2Party is a new peer with fresh keys.
    KvSim::SimPkey key = KvSim::Sm2Generate();
    KvSim::SimPkey temp = KvSim::Sm2Generate();
    ECCPUBLICKEYBLOB Point() const { return BlobOf(KvSim::Sm2PublicXY(key.get())); }
    ECCPUBLICKEYBLOB TempPoint() const { return BlobOf(KvSim::Sm2PublicXY(temp.get())); }
    // The key with the peer's points; Z of the initiator, then the responder's.
    Bytes Agree(const ECCPUBLICKEYBLOB& peer, const ECCPUBLICKEYBLOB& peerTemp, const Bytes& zA,
                const Bytes& zB) const {
        // The arithmetic is the same in both roles apart from the order of the Z values. zA
        // therefore belongs to whoever initiates, whether that is this party or the library, and
        // swapping them gives another key. The 16 is the length of an SM4 key in bytes.
        Bytes agreed;
        EXPECT_TRUE(KvSim::Sm2AgreeKey(
            KvSim::Sm2PrivateScalar(key.get()), KvSim::Sm2PrivateScalar(temp.get()),
            KvSim::Sm2PublicXY(temp.get()), PointOf(peer), PointOf(peerTemp), zA, zB, 16, &agreed));
        return agreed;
    }
};

// The hash that ties an ID to a party's static public key; the temporary key has no part in it.
Bytes Z(const ECCPUBLICKEYBLOB& key, const Bytes& id) {
    return KvSim::Sm2Z(PointOf(key), id);
}

// The library's session key enciphers as OpenSSL's SM4 with the key computed on the other side.
void ExpectSessionKey(HANDLE session, const Bytes& key) {
    // Closes the session as well, so the caller must not use or close it afterwards. A failed
    // ASSERT leaves this helper alone and the calling test goes on.
    const Bytes data = Random(32);
    ASSERT_EQ(CSkfClientTest::Skf().SKF_EncryptInit(session, Param(Bytes(), 0)), SAR_OK);
    EXPECT_EQ(Encrypt(session, data), OpenSslSm4(EVP_sm4_ecb(), key, Bytes(), false, data));
    EXPECT_EQ(CSkfClientTest::Skf().SKF_CloseHandle(session), SAR_OK);
}

// The two GM/T 0016 roles on two containers of the token: both sides end with the same key.
TEST_F(CSkfCipherTest, KeyAgreementGivesBothSidesOneKey) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    HAPPLICATION work = WorkLogin(dev);
    HCONTAINER sponsor = OpenContainer(app, kSm2Container);
    HCONTAINER responder = CreateContainer(work, "responder");
    ASSERT_NE(responder, nullptr);
    ECCPUBLICKEYBLOB responderKey{};
    // The new container has no key pair yet, and the agreement below needs its static key.
    ASSERT_EQ(Skf().SKF_GenECCKeyPair(responder, SGD_SM2_1, &responderKey), SAR_OK);
    // The token library agrees with a container's exchange pair when it has one (the
    // sponsor's), else with its signing pair (the responder's new container).
    ECCPUBLICKEYBLOB sponsorKey = AgreementKey(sponsor);
    // The lengths passed with the IDs, 7 and 9, leave out the closing null, and both sides must
    // give the same bytes for the keys to agree.
    BYTE sponsorId[] = "sponsor";
    BYTE responderId[] = "responder";

    ECCPUBLICKEYBLOB sponsorTemp{};
    HANDLE agreement = nullptr;
    // The order of the three calls is fixed. The sponsor's temporary key comes first, and its
    // private half stays behind the agreement handle until the responder's answer arrives.
    ASSERT_EQ(Skf().SKF_GenerateAgreementDataWithECC(sponsor, SGD_SM4_ECB, &sponsorTemp, sponsorId,
                                                     7, &agreement),
              SAR_OK);
    ECCPUBLICKEYBLOB responderTemp{};
    HANDLE responderSession = nullptr;
    // The responder already has both of the sponsor's public keys, so it makes its temporary key
    // and its session key in one call.
    ASSERT_EQ(Skf().SKF_GenerateAgreementDataAndKeyWithECC(
                  responder, SGD_SM4_ECB, &sponsorKey, &sponsorTemp, &responderTemp, responderId, 9,
                  sponsorId, 7, &responderSession),
              SAR_OK);
    HANDLE sponsorSession = nullptr;
    ASSERT_EQ(Skf().SKF_GenerateKeyWithECC(agreement, &responderKey, &responderTemp, responderId, 9,
                                           &sponsorSession),
              SAR_OK);
    // IDs beyond what the library holds.
    BYTE longId[65] = {};
    HANDLE none = nullptr;
    // The length comes from the traits because the libraries differ in their limit. The agreement
    // handle is still open at this point, so the ID is what gets refused.
    EXPECT_EQ(Skf().SKF_GenerateKeyWithECC(agreement, &responderKey, &responderTemp, longId,
                                           Traits().agreementIdTooLong, &none),
              SAR_INVALIDPARAMERR);

    const Bytes data = Random(32);
    ASSERT_EQ(Skf().SKF_EncryptInit(sponsorSession, Param(Bytes(), 0)), SAR_OK);
    ASSERT_EQ(Skf().SKF_EncryptInit(responderSession, Param(Bytes(), 0)), SAR_OK);
    // Neither key can be compared directly, so the same block data is enciphered under both.
    EXPECT_EQ(Encrypt(sponsorSession, data), Encrypt(responderSession, data));
    // The agreement handle is separate from the session key made from it and is closed on its own.
    for (HANDLE h : {sponsorSession, responderSession, agreement}) {
        EXPECT_EQ(Skf().SKF_CloseHandle(h), SAR_OK);
    }
    // Removes the container so that a later run can create one with this name.
    ASSERT_EQ(Skf().SKF_DeleteContainer(work, const_cast<char*>("responder")), SAR_OK);
}

// Each role against a party that OpenSSL computes: the session keys are GM/T 0003's.
TEST_F(CSkfCipherTest, KeyAgreementInBothRolesMatchesOpenSsl) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    HCONTAINER container = OpenContainer(app, kSm2Container);
    // Which pair the library uses depends on the traits; the peer must compute with the same one
    // or the keys differ.
    const ECCPUBLICKEYBLOB own = AgreementKey(container);
    Bytes ownId = Random(16);
    Bytes peerId = Random(16);

    {
        SCOPED_TRACE("the library initiates");
        const Sm2Party peer;
        ECCPUBLICKEYBLOB ownTemp{};
        HANDLE agreement = nullptr;
        ASSERT_EQ(Skf().SKF_GenerateAgreementDataWithECC(container, SGD_SM4_ECB, &ownTemp,
                                                         ownId.data(), 16, &agreement),
                  SAR_OK);
        ECCPUBLICKEYBLOB peerKey = peer.Point();
        ECCPUBLICKEYBLOB peerTemp = peer.TempPoint();
        HANDLE session = nullptr;
        ASSERT_EQ(Skf().SKF_GenerateKeyWithECC(agreement, &peerKey, &peerTemp, peerId.data(), 16,
                                               &session),
                  SAR_OK);
        // The library initiates, so its own Z goes first and the peer's second.
        ExpectSessionKey(session, peer.Agree(own, ownTemp, Z(own, ownId), Z(peerKey, peerId)));
        EXPECT_EQ(Skf().SKF_CloseHandle(agreement), SAR_OK);
    }
    {
        SCOPED_TRACE("the library responds");
        const Sm2Party peer;
        ECCPUBLICKEYBLOB peerKey = peer.Point();
        ECCPUBLICKEYBLOB peerTemp = peer.TempPoint();
        ECCPUBLICKEYBLOB ownTemp{};
        HANDLE session = nullptr;
        // No agreement handle here: the peer's temporary key is known from the start, so the
        // session key comes at once.
        ASSERT_EQ(Skf().SKF_GenerateAgreementDataAndKeyWithECC(container, SGD_SM4_ECB, &peerKey,
                                                               &peerTemp, &ownTemp, ownId.data(),
                                                               16, peerId.data(), 16, &session),
                  SAR_OK);
        // The roles are turned round, and with them the Z values: the peer's first, the library's
        // second.
        ExpectSessionKey(session, peer.Agree(own, ownTemp, Z(peerKey, peerId), Z(own, ownId)));
    }
}

// Handles are checked on every call: one thread closes and opens containers while another
// keeps using a handle of its own and an old one that was closed.
TEST_F(CSkfCipherTest, HandlesStaySafeAcrossThreads) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = OpenApp(dev);
    HCONTAINER closed = OpenContainer(app, kRsaContainer);
    ASSERT_EQ(Skf().SKF_CloseContainer(closed), SAR_OK);
    // The threads share the stop flag and the failure count, hence the atomics. Failures are
    // counted rather than asserted, because an ASSERT that returned before the join would destroy
    // a running thread and end the process.
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread churn([&] {
        while (!stop.load()) {
            HCONTAINER c = nullptr;
            // The close runs only when the open succeeded, so a pass that fails counts once.
            if (Skf().SKF_OpenContainer(app, const_cast<char*>(kSm2Container), &c) != SAR_OK ||
                Skf().SKF_CloseContainer(c) != SAR_OK) {
                ++failures;
            }
        }
    });
    const int rounds = Traits().churnRounds;
    for (int i = 0; i < rounds; ++i) {
        ULONG type = 0;
        // The other thread keeps opening containers meanwhile. Were a new one given the old
        // handle's value, this call would succeed and be counted.
        if (Skf().SKF_GetContainerType(closed, &type) != SAR_INVALIDHANDLEERR) {
            ++failures;
        }
        BYTE random[8];
        if (Skf().SKF_GenRandom(dev, random, sizeof(random)) != SAR_OK) {
            ++failures;
        }
    }
    // Set before the join, which would otherwise wait for a loop that does not end. After the join
    // the count is final.
    stop = true;
    churn.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace KvSkfClientTest
