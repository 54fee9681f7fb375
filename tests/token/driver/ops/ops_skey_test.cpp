// Session keys through the driver table: a key OpenSSL wrapped to the container's key is
// imported, and the token's encryption, decryption and MAC match OpenSSL's on the same key.

#include <openssl/evp.h>

#include <cstring>

#include "crypto/symm/KvSymm.h"
#include "OpsFixture.h"
#include "OpsOpenSsl.h"
#include "driver/ops/skey/KvTokSKey.h"

namespace KvOpsTest {
namespace {

// Each test starts with key_ known on both sides: OpenSSL wraps it to a fresh RSA key of the
// container and the token imports it under kid_. Init, Update and Final then drive one operation
// on the token in that order, with output collected in a vector, so the result can be compared
// with OpenSSL's for the same key.
class COpsSKeyTest : public COpsKeyTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, since generating and importing use the session it
        // prepares.
        COpsKeyTest::SetUp();
        BlkAsymKeyTag pub = {};
        // 1,024 bits: the tagged import of newer tokens carries at most 242 wrapped bytes.
        ASSERT_EQ(Generate("skey", KV_KEY_SPEC_EXCHANGE, KV_ASYM_RSA, 1024, &pub), 0u);
        const Bytes wrapped = RsaEncrypt(pub, key_);
        // 1024 / 8 = 128 bytes, within the 242 that the import can carry. A 2048-bit key would
        // give 256 and not fit.
        ASSERT_EQ(wrapped.size(), 128u);
        const BlkTokSKeyImportTag import = {KV_TOK_WRAP_RSA, KV_KEY_SPEC_EXCHANGE, KV_SYMM_SM4, 0};
        ASSERT_EQ(
            (Call<decltype(KvTokSKeyImport)>(KV_TOK_FN_SKEY_IMPORT, slot_, session_, cnt_, &import,
                                             wrapped.data(), uint32_t(wrapped.size()), &kid_)),
            0u);
    }
    uint32_t Init(uint32_t encrypt, uint32_t mode, uint32_t padding) {
        BlkTokSKeyOpTag op = {KV_SYMM_SM4, encrypt, mode, padding, 0, {}};
        // Mode 0 is compared with ECB in these tests and sends no IV, so ivLen stays 0. Every
        // other mode gets the 16 bytes of iv_.
        if (mode != 0) {
            op.ivLen = 16;
            memcpy(op.iv, iv_.data(), 16);
        }
        return Call<decltype(KvTokSKeyOperationInit)>(KV_TOK_FN_SKEY_OP_INIT, slot_, session_, cnt_,
                                                      kid_, &op);
    }
    // Appends to out, so that several updates and the final build one result. The 32 spare bytes
    // leave room for data held back by an earlier update. For 20 bytes into an empty vector the
    // size goes to 52, the token gives 16, and the vector ends at 16.
    uint32_t Update(const Bytes& data, Bytes* out) {
        const size_t at = out->size();
        out->resize(at + data.size() + 32);
        uint32_t n = static_cast<uint32_t>(data.size() + 32);
        const uint32_t rc = Call<decltype(KvTokSKeyOperationUpdate)>(
            KV_TOK_FN_SKEY_OP_UPDATE, slot_, session_, cnt_, kid_, data.data(),
            uint32_t(data.size()), out->data() + at, &n);
        // On failure the vector returns to its former length, so no unwritten bytes reach a
        // comparison.
        out->resize(at + (rc == 0 ? n : 0));
        return rc;
    }
    uint32_t Final(Bytes* out) {
        const size_t at = out->size();
        out->resize(at + 32);
        uint32_t n = 32;
        const uint32_t rc = Call<decltype(KvTokSKeyOperationFinal)>(
            KV_TOK_FN_SKEY_OP_FINAL, slot_, session_, cnt_, kid_, out->data() + at, &n);
        out->resize(at + (rc == 0 ? n : 0));
        return rc;
    }
    // Not constant: a test that has the token create a key puts that key here.
    Bytes key_ = Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                       0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    // The MAC test hands the same IV to OpenSSL, and the two results agree only while both use it.
    Bytes iv_ = Bytes(16, 0);
    uint32_t kid_ = 0;
};

TEST_F(COpsSKeyTest, PaddedEncryptionAndDecryptionMatchOpenSsl) {
    const Bytes plain(20, 0x3C);
    // The arguments are encrypt, mode 0 and padding on.
    ASSERT_EQ(Init(1, 0, 1), 0u);
    // A size query reports what the update gives: one block, four bytes held back.
    uint32_t size = 0;
    // A null output pointer only asks for the size. The 20 bytes must not be consumed by it:
    // otherwise they would be encrypted twice and the comparison at the end would fail.
    ASSERT_EQ(
        (Call<decltype(KvTokSKeyOperationUpdate)>(KV_TOK_FN_SKEY_OP_UPDATE, slot_, session_, cnt_,
                                                  kid_, plain.data(), 20u, nullptr, &size)),
        0u);
    EXPECT_EQ(size, 16u);
    Bytes cipher;
    ASSERT_EQ(Update(plain, &cipher), 0u);
    EXPECT_EQ(cipher.size(), 16u);
    // The four bytes held back are padded with twelve more to a full block, which brings the
    // ciphertext to 32 bytes.
    ASSERT_EQ(Final(&cipher), 0u);
    EXPECT_EQ(cipher, Cipher(EVP_sm4_ecb(), true, true, key_, {}, plain));

    ASSERT_EQ(Init(0, 0, 1), 0u);
    Bytes back;
    ASSERT_EQ(Update(cipher, &back), 0u);
    EXPECT_EQ(back.size(), 16u);  // the last block waits for the padding check
    // The final removes the twelve padding bytes and releases the remaining four: 16 + 4 = 20.
    ASSERT_EQ(Final(&back), 0u);
    EXPECT_EQ(back, plain);
}

TEST_F(COpsSKeyTest, LongDataCrossesTheTransferLimit) {
    // 5008 is 313 blocks of 16, split below into 312 blocks (4992 bytes) and one. With padding off
    // the total must be whole blocks.
    Bytes plain(5008);
    for (size_t i = 0; i < plain.size(); ++i) {
        // Neighbouring blocks differ this way. ECB encrypts equal blocks alike, so with constant
        // data a block swapped between two transfers would go unseen.
        plain[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_EQ(Init(1, 0, 0), 0u);
    Bytes cipher;
    ASSERT_EQ(Update(Bytes(plain.begin(), plain.begin() + 4992), &cipher), 0u);
    ASSERT_EQ(Update(Bytes(plain.begin() + 4992, plain.end()), &cipher), 0u);
    ASSERT_EQ(Final(&cipher), 0u);
    EXPECT_EQ(cipher, Cipher(EVP_sm4_ecb(), true, false, key_, {}, plain));
}

TEST_F(COpsSKeyTest, MacIsTheLastCbcBlock) {
    Bytes data(32);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    ASSERT_EQ(Init(1, KV_TOK_MODE_MAC, 0), 0u);
    Bytes none;
    ASSERT_EQ(Update(data, &none), 0u);
    Bytes mac;
    // The MAC comes out of the final, once all the data is in.
    ASSERT_EQ(Final(&mac), 0u);
    const Bytes cbc = Cipher(EVP_sm4_cbc(), true, false, key_, iv_, data);
    // A CBC-MAC is the last block of a CBC encryption, here bytes 16 to 31 of 32. Padding stays
    // off, as it would add a block and move the end.
    EXPECT_EQ(mac, Bytes(cbc.end() - 16, cbc.end()));

    // A total that is not whole blocks ends at the final without a command.
    ASSERT_EQ(Init(1, KV_TOK_MODE_MAC, 0), 0u);
    // 20 bytes are one block and four over. The update accepts them because more data could still
    // follow; only the final knows the total.
    ASSERT_EQ(Update(Bytes(20, 1), &none), 0u);
    Bytes nothing;
    EXPECT_EQ(Final(&nothing), KV_ERR_TOK_BAD_ARG);
}

TEST_F(COpsSKeyTest, HandlesImportModeAndDestroy) {
    // The import in SetUp has already registered kid_, so a second handle for the same id is
    // refused.
    EXPECT_EQ((Call<decltype(KvTokSKeyCreateHandle)>(KV_TOK_FN_SKEY_CREATE_HANDLE, slot_, session_,
                                                     cnt_, 0u, 0u, kid_)),
              KV_ERR_TOK_KEY_REGISTERED);
    // Only the last field differs from the import in SetUp, and in badKind only the first. The two
    // refusals have separate codes, so each field is seen to be checked.
    const BlkTokSKeyImportTag badMode = {KV_TOK_WRAP_RSA, KV_KEY_SPEC_EXCHANGE, KV_SYMM_SM4, 2};
    const Bytes wrapped(128, 1);
    uint32_t kid = 0;
    EXPECT_EQ((Call<decltype(KvTokSKeyImport)>(KV_TOK_FN_SKEY_IMPORT, slot_, session_, cnt_,
                                               &badMode, wrapped.data(), 128u, &kid)),
              KV_ERR_TOK_BAD_ARG);
    const BlkTokSKeyImportTag badKind = {3, KV_KEY_SPEC_EXCHANGE, KV_SYMM_SM4, 0};
    EXPECT_EQ((Call<decltype(KvTokSKeyImport)>(KV_TOK_FN_SKEY_IMPORT, slot_, session_, cnt_,
                                               &badKind, wrapped.data(), 128u, &kid)),
              KV_ERR_TOK_NOT_SUPPORTED);
    EXPECT_EQ(
        (Call<decltype(KvTokSKeyDestroy)>(KV_TOK_FN_SKEY_DESTROY, slot_, session_, cnt_, kid_)),
        0u);
    // The second destroy must fail, as the id is no longer known.
    EXPECT_NE(
        (Call<decltype(KvTokSKeyDestroy)>(KV_TOK_FN_SKEY_DESTROY, slot_, session_, cnt_, kid_)),
        0u);
    EXPECT_NE(Init(1, 0, 0), 0u);  // the token forgot the key too
}

TEST_F(COpsSKeyTest, CreatedKeyWrappedToOpenSslKey) {
    // The key the token makes, wrapped to the container's own public key, decrypts on the token.
    BlkAsymKeyTag pub = {};
    ASSERT_EQ((Call<decltype(KvTokCntReadPubKey)>(KV_TOK_FN_CNT_READ_PUB_KEY, slot_, session_, cnt_,
                                                  KV_KEY_SPEC_EXCHANGE, &pub)),
              0u);
    // One byte too few on purpose. The call fails but sets wrappedLen to the 128 needed, and the
    // repeated call passes that value on as its capacity.
    Bytes wrapped(127);
    uint32_t wrappedLen = 127;
    uint32_t kid = 0;
    EXPECT_EQ((Call<decltype(KvTokSKeyCreate)>(KV_TOK_FN_SKEY_CREATE, slot_, session_, cnt_,
                                               uint32_t(KV_SYMM_SM4), 0u, &pub, wrapped.data(),
                                               &wrappedLen, &kid)),
              KV_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(wrappedLen, 128u);
    wrapped.resize(128);
    ASSERT_EQ((Call<decltype(KvTokSKeyCreate)>(KV_TOK_FN_SKEY_CREATE, slot_, session_, cnt_,
                                               uint32_t(KV_SYMM_SM4), 0u, &pub, wrapped.data(),
                                               &wrappedLen, &kid)),
              0u);
    Bytes block(128);
    uint32_t blockLen = 128;
    ASSERT_EQ((Call<decltype(KvTokCntDecrypt)>(KV_TOK_FN_CNT_DECRYPT, slot_, session_, cnt_,
                                               KV_KEY_SPEC_EXCHANGE, 0u, wrapped.data(), wrappedLen,
                                               block.data(), &blockLen)),
              0u);
    // The decrypted block still carries its padding, so the 16-byte SM4 key is what starts at
    // index 128 - 16 = 112.
    const Bytes key(block.end() - 16, block.end());
    // Encrypt on the token with the new key, decrypt with OpenSSL.
    kid_ = kid;
    // Init and Update read kid_, so from here on the helpers work with the created key and not the
    // imported one.
    key_ = key;
    ASSERT_EQ(Init(1, 0, 0), 0u);
    Bytes cipher;
    ASSERT_EQ(Update(Bytes(32, 0x11), &cipher), 0u);
    ASSERT_EQ(Final(&cipher), 0u);
    // If the key taken from the block were not the one the token holds under kid, OpenSSL would
    // not get the 32 bytes back.
    EXPECT_EQ(Cipher(EVP_sm4_ecb(), false, false, key, {}, cipher), Bytes(32, 0x11));
}

}  // namespace
}  // namespace KvOpsTest
