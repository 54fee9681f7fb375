// Enrolment on the virtual token through the kit's exports: requests made in the token and
// verified by `openssl req -verify`, certificates issued for the token's keys stored and read
// back byte-identical, the key check of the RSA signing certificate, the SM2 encryption pair
// imported with its certificate, the chains, and the errors.

#include <gtest/gtest.h>

#include <openssl/core_names.h>

#include <string>

#include "KitTokenContext.h"
#include "PkiPeers.h"
#include "base/drav_c_codes.h"
#include "pki/enrol/drav_c_enrol.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/sign/vlto_gm_skf_sign.h"

namespace {

using PkiTest::Bytes;
using PkiTest::Pkey;

// The exports pass the token's own code through unchanged; command 400 gives the same value for a
// wrong PIN.
constexpr long kPinIncorrect = 0x0A000024;

// The authority's escrow blob for an RSA key pair: an SM4 key wrapped (RSA PKCS#1 v1.5)
// for the holder's signing key, then the pair's RSAPRIVATEKEYBLOB (fields right-aligned)
// enciphered with SM4-ECB under that key, zero-filled to whole blocks.
Bytes EscrowBlob(EVP_PKEY* signing, EVP_PKEY* pair) {
    // Exactly 16 characters, the size of an SM4 key.
    const Bytes sm4Key = KitTest::BytesOf("escrow sm4 key!!");
    Bytes blob = KitTest::RsaEncrypt(signing, sm4Key);
    const int bits = EVP_PKEY_get_bits(pair);
    // The last four bytes are the pair's bit length, low byte first: 1,024 is 0x0400 and gives 00
    // 04 00 00.
    Bytes keyBlob = {0x00, 0x00, 0x01, 0x00, uint8_t(bits), uint8_t(bits >> 8), 0x00, 0x00};
    // BN_bn2binpad fills up with zeros on the left, which is what right-aligns a value. A
    // 1,024-bit modulus in the 256-byte field takes the last 128 bytes and leaves the first 128
    // zero.
    const auto field = [&](const char* name, size_t width) {
        BIGNUM* value = nullptr;
        EVP_PKEY_get_bn_param(pair, name, &value);
        Bytes bytes(width);
        BN_bn2binpad(value, bytes.data(), int(width));
        BN_free(value);
        keyBlob.insert(keyBlob.end(), bytes.begin(), bytes.end());
    };
    // The order and widths are the blob's layout and do not depend on the size of the pair.
    // Together the fields take 1,156 bytes, or 1,164 with the eight bytes in front.
    field(OSSL_PKEY_PARAM_RSA_N, 256);
    field(OSSL_PKEY_PARAM_RSA_E, 4);
    field(OSSL_PKEY_PARAM_RSA_D, 256);
    field(OSSL_PKEY_PARAM_RSA_FACTOR1, 128);
    field(OSSL_PKEY_PARAM_RSA_FACTOR2, 128);
    field(OSSL_PKEY_PARAM_RSA_EXPONENT1, 128);
    field(OSSL_PKEY_PARAM_RSA_EXPONENT2, 128);
    field(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 128);
    // Rounds up to the next multiple of 16, since ECB works on whole blocks: 1,164 becomes 1,168,
    // with four zero bytes at the end.
    keyBlob.resize((keyBlob.size() + 15) / 16 * 16, 0);
    Bytes enciphered = KitTest::Sm4Encrypt(sm4Key, keyBlob);
    // The cut brings the ciphertext back to the length of the plain blob. The importer gets no
    // padding to remove, and with a 2,048-bit signing key the whole result is 256 + 1,168 = 1,424
    // bytes.
    enciphered.resize(keyBlob.size());  // without the padding block
    blob.insert(blob.end(), enciphered.begin(), enciphered.end());
    return blob;
}

class Enrol : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(c_.Fresh());
        ASSERT_EQ(DRAV_C_Initialize(&handle_, 0, KitTest::TokenKeySn().c_str(), 0), 0);
    }
    // googletest calls this even after a fatal failure in SetUp, in which case handle_ may still
    // be nullptr.
    void TearDown() override { DRAV_C_Finalize(handle_); }

    // One entry for both kinds of request. The bits argument reaches only the RSA export, and
    // generate chooses between a new key pair (1) and the one already in the token (0).
    long Request(bool sm2, const char* dn, uint32_t generate, const char* pin, Bytes* der,
                 uint32_t capacity = 4096, uint32_t bits = 1024) {
        der->assign(capacity, 0);
        uint32_t length = capacity;
        const long rc =
            sm2 ? DRAV_C_GenSm2PKCS10WithDN(handle_, dn, generate, pin, der->data(), &length)
                : DRAV_C_GenRsaPKCS10WithDN(handle_, dn, bits, generate, pin, der->data(), &length);
        // On success the length is that of the request, and on a short buffer it is the size
        // needed, so the caller can read that from der->size(). Any other error leaves der empty,
        // so that no zero-filled buffer passes for a request.
        der->resize(rc == 0 || rc == long(DRAV_E_BUFFER_TOO_SMALL) ? length : 0);
        return rc;
    }
    // Asks for the size first and then for the bytes. Algorithm 1 is RSA and 2 is SM2; flag 1 is
    // the encryption certificate and 2 the signing one. If the size query fails, its code is
    // returned and out is left alone.
    long Certificate(uint32_t algorithm, uint32_t flag, Bytes* out) {
        uint32_t length = 0;
        long rc = DRAV_C_GetCertificate(handle_, algorithm, flag, nullptr, &length);
        if (rc != 0) {
            return rc;
        }
        out->assign(length, 0);
        rc = DRAV_C_GetCertificate(handle_, algorithm, flag, out->data(), &length);
        out->resize(length);
        return rc;
    }
    // Reads in one call with a fixed buffer, so a chain in these tests may not exceed 8,192 bytes.
    // On failure out is emptied.
    long Chain(uint32_t algorithm, Bytes* out) {
        out->assign(8192, 0);
        uint32_t length = 8192;
        const long rc = DRAV_C_GetCertificateChain(handle_, algorithm, out->data(), &length);
        out->resize(rc == 0 ? length : 0);
        return rc;
    }

    KitTest::CTokenContext c_;
    DRAV_HANDLE handle_ = nullptr;
};

TEST_F(Enrol, RequestsMadeInTheTokenVerifyWithOpenSsl) {
    for (bool sm2 : {false, true}) {
        SCOPED_TRACE(sm2 ? "SM2" : "RSA");
        Bytes generated;
        // Generation comes first in each round, because the requests below with generate 0 need a
        // pair already in the token.
        ASSERT_EQ(Request(sm2, "/C=CN/O=Kit/CN=Token Holder", 1, KitTest::kUserPin, &generated), 0);
        EXPECT_TRUE(PkiTest::OpensslRequestVerifies(generated));
        EXPECT_TRUE(PkiTest::RequestVerifies(generated));
        const Pkey key = PkiTest::RequestKey(generated);
        ASSERT_TRUE(key);
        EXPECT_EQ(EVP_PKEY_is_a(key.get(), sm2 ? "SM2" : "RSA"), 1);
        // Without generation: a request for the same key.
        Bytes again;
        ASSERT_EQ(Request(sm2, "/CN=again", 0, KitTest::kUserPin, &again), 0);
        EXPECT_TRUE(PkiTest::OpensslRequestVerifies(again));
        // A different subject with an equal key shows that the second request reused the pair and
        // made no new one.
        EXPECT_EQ(EVP_PKEY_eq(PkiTest::RequestKey(again).get(), key.get()), 1);
        // A short buffer names the size; a wrong PIN is the token's answer.
        Bytes small;
        EXPECT_EQ(Request(sm2, "/CN=again", 0, KitTest::kUserPin, &small, 100),
                  long(DRAV_E_BUFFER_TOO_SMALL));
        // Request has resized the buffer to the length the export reported, so more than 100 means
        // the needed size came back.
        EXPECT_GT(small.size(), 100u);
        EXPECT_EQ(Request(sm2, "/CN=x", 0, "00000000", &small), kPinIncorrect);
    }
    Bytes der(10);
    uint32_t length = 10;
    // Without a handle the two exports answer differently: the SM2 one with DRAV_E_CSR, the RSA
    // one with -1.
    EXPECT_EQ(DRAV_C_GenSm2PKCS10WithDN(nullptr, "/CN=a", 0, "1", der.data(), &length),
              long(DRAV_E_CSR));
    EXPECT_EQ(DRAV_C_GenRsaPKCS10WithDN(nullptr, "/CN=a", 1024, 0, "1", der.data(), &length), -1);
}

TEST_F(Enrol, SigningCertificatesStoredAfterTheKeyCheck) {
    const Pkey ca = PkiTest::NewRsaKey(2048);
    Bytes request;
    // RSA: a certificate of another key is refused and nothing is stored.
    ASSERT_EQ(Request(false, "/CN=rsa", 1, KitTest::kUserPin, &request), 0);
    // The foreign key has the same 1,024 bits as the token's pair, so the refusal must come from
    // comparing keys and not sizes.
    const Pkey other = PkiTest::NewRsaKey(1024);
    const Bytes foreign = PkiTest::IssueCert(other.get(), ca.get(), "foreign");
    EXPECT_EQ(DRAV_C_SaveRsaSignCert(handle_, KitTest::kUserPin, foreign.data(),
                                     uint32_t(foreign.size())),
              long(DRAV_E_SIGNATURE_INVALID));
    Bytes stored;
    // The read must fail here, before the right certificate is stored; afterwards it could no
    // longer show that the refused one was kept out.
    EXPECT_NE(Certificate(1, 2, &stored), 0) << "nothing stored";
    const Bytes rsaCert =
        PkiTest::IssueCert(PkiTest::RequestKey(request).get(), ca.get(), "rsa holder");
    // This certificate does match the token's key, so the PIN is the only reason left to refuse
    // it.
    EXPECT_EQ(DRAV_C_SaveRsaSignCert(handle_, "00000000", rsaCert.data(), uint32_t(rsaCert.size())),
              kPinIncorrect);
    ASSERT_EQ(DRAV_C_SaveRsaSignCert(handle_, KitTest::kUserPin, rsaCert.data(),
                                     uint32_t(rsaCert.size())),
              0);
    ASSERT_EQ(Certificate(1, 2, &stored), 0);
    EXPECT_EQ(stored, rsaCert);

    // SM2: stored as it is.
    ASSERT_EQ(Request(true, "/CN=sm2", 1, KitTest::kUserPin, &request), 0);
    // The issuer is the RSA key from above: an SM2 holder's certificate is stored whatever
    // algorithm signed it.
    const Bytes sm2Cert =
        PkiTest::IssueCert(PkiTest::RequestKey(request).get(), ca.get(), "sm2 holder");
    ASSERT_EQ(DRAV_C_SaveSm2SignCert(handle_, KitTest::kUserPin, sm2Cert.data(),
                                     uint32_t(sm2Cert.size())),
              0);
    ASSERT_EQ(Certificate(2, 2, &stored), 0);
    EXPECT_EQ(stored, sm2Cert);
    // A short buffer gets the size.
    uint32_t length = 10;
    Bytes small(10);
    EXPECT_NE(DRAV_C_GetCertificate(handle_, 2, 2, small.data(), &length), 0);
    EXPECT_EQ(DRAV_C_GetCertificate(nullptr, 2, 2, small.data(), &length), -1);
}

TEST_F(Enrol, Sm2EncryptionPairAndCertificate) {
    Bytes request;
    ASSERT_EQ(Request(true, "/CN=sm2", 1, KitTest::kUserPin, &request), 0);
    const Pkey signing = PkiTest::RequestKey(request);
    KitTest::Pkey pair;
    // The blob can be opened only with the token's signing key, so the request above must have
    // generated it. The helper returns the enveloped pair as well, and both the certificate and
    // the decryption check below use it.
    const Bytes blob = KitTest::Sm2EnvelopedKeyPair(signing.get(), &pair);
    const Pkey ca = PkiTest::NewSm2Key();
    const Bytes encCert = PkiTest::IssueCert(pair.get(), ca.get(), "sm2 encryption");
    ASSERT_EQ(
        DRAV_C_SaveSm2EncCertAndKey(handle_, KitTest::kUserPin, encCert.data(),
                                    uint32_t(encCert.size()), blob.data(), uint32_t(blob.size())),
        0);
    Bytes stored;
    ASSERT_EQ(Certificate(2, 1, &stored), 0);
    EXPECT_EQ(stored, encCert);
    // The imported key decrypts what OpenSSL encrypted to the certificate's key.
    ASSERT_NO_FATAL_FAILURE(c_.Open(DRAV_USAGE_SM2_SIGN));
    const Bytes secret = KitTest::BytesOf("escrowed secret!");
    const Bytes cipher = KitTest::Sm2CipherBlob(pair.get(), secret);
    unsigned char plain[64];
    uint32_t plainLength = sizeof plain;
    // A certificate that reads back does not show that the private key arrived. Decrypting a text
    // encrypted to the pair's public half does.
    ASSERT_EQ(GM_SKF_CTX_SM2Decrypt(c_.ctx, cipher.data(), uint32_t(cipher.size()), plain,
                                    &plainLength, 2),
              0);
    EXPECT_EQ(Bytes(plain, plain + plainLength), secret);
    c_.Close();
    // Without a blob only the certificate is stored; a blob of the wrong size is refused.
    const Bytes second = PkiTest::IssueCert(pair.get(), ca.get(), "second");
    // The second certificate is for the same pair but has a different subject, so the next read
    // can tell whether it replaced the first.
    ASSERT_EQ(DRAV_C_SaveSm2EncCertAndKey(handle_, KitTest::kUserPin, second.data(),
                                          uint32_t(second.size()), nullptr, 0),
              0);
    ASSERT_EQ(Certificate(2, 1, &stored), 0);
    EXPECT_EQ(stored, second);
    // The first certificate is offered again with a blob length of 100. The read that follows must
    // still return the second one, so a refused blob may not have changed the stored certificate.
    EXPECT_EQ(DRAV_C_SaveSm2EncCertAndKey(handle_, KitTest::kUserPin, encCert.data(),
                                          uint32_t(encCert.size()), blob.data(), 100),
              long(DRAV_E_INVALID_ARGUMENT));
    ASSERT_EQ(Certificate(2, 1, &stored), 0);
    EXPECT_EQ(stored, second);
}

TEST_F(Enrol, EscrowedRsaKeyImportedWithItsCertificate) {
    Bytes request;
    // The signing key has 2,048 bits here, in place of the default 1,024, so the wrapped SM4 key
    // takes 256 bytes at the front of the blob.
    ASSERT_EQ(Request(false, "/CN=rsa", 1, KitTest::kUserPin, &request, 4096, 2048), 0);
    const Pkey signing = PkiTest::RequestKey(request);
    // The token library imports escrowed pairs of 1,024 bits (the blob's fields are those of
    // 2,048 bits, right-aligned).
    const Pkey pair = PkiTest::NewRsaKey(1024);
    const Bytes blob = EscrowBlob(signing.get(), pair.get());
    const Pkey ca = PkiTest::NewRsaKey(2048);
    const Bytes cert = PkiTest::IssueCert(pair.get(), ca.get(), "rsa encryption");
    // The value 0x401 names the cipher of the blob, the SM4-ECB that EscrowBlob applies; the
    // refusal test shows that 0x999 is not accepted.
    ASSERT_EQ(
        DRAV_C_SaveRsaEncCertAndKey(handle_, KitTest::kUserPin, 0x401, cert.data(),
                                    uint32_t(cert.size()), blob.data(), uint32_t(blob.size())),
        0);
    Bytes stored;
    ASSERT_EQ(Certificate(1, 1, &stored), 0);
    EXPECT_EQ(stored, cert);
    // The escrowed key decrypts in the encryption container what OpenSSL encrypted to it.
    ASSERT_NO_FATAL_FAILURE(c_.Open(DRAV_USAGE_RSA_ENC));
    const Bytes secret = KitTest::BytesOf("for the escrowed key");
    const Bytes cipher = KitTest::RsaEncrypt(pair.get(), secret);
    // Larger than the 128 bytes a 1,024-bit key can yield. The length goes in as the capacity and
    // comes out as the size of the text.
    unsigned char plain[256];
    uint32_t length = sizeof plain;
    ASSERT_EQ(
        GM_SKF_CTX_DoAsymDec(c_.ctx, cipher.data(), uint32_t(cipher.size()), 0, plain, &length), 0);
    EXPECT_EQ(Bytes(plain, plain + length), secret);
    c_.Close();
}

TEST_F(Enrol, EscrowedRsaKeyRefusals) {
    Bytes request;
    ASSERT_EQ(Request(false, "/CN=rsa", 1, KitTest::kUserPin, &request, 4096, 2048), 0);
    const Pkey signing = PkiTest::RequestKey(request);
    const Bytes cert = KitTest::SelfSignedCertificate();
    // The symmetric key wrapped for the signing key, then a key pair under it.
    Bytes blob = KitTest::RsaEncrypt(signing.get(), KitTest::BytesOf("0123456789abcdef"));
    ASSERT_EQ(blob.size(), 256u);
    // The 600 bytes after the wrapped key are filler and no real key pair, so the blob is good
    // only for refusals that come before the pair is used.
    blob.resize(256 + 600, 0x5A);
    struct Case {
        const char* name;
        DRAV_HANDLE handle;
        uint32_t algorithm;
        uint32_t blobLength;
        long rc;
    };
    // An algorithm the import does not take is refused after the symmetric key was unwrapped
    // with the signing key (a failed unwrapping would answer the token's code).
    const Case cases[] = {
        {"blob of 256 bytes", handle_, 0x401, 256, long(DRAV_E_INVALID_ARGUMENT)},
        {"no handle", nullptr, 0x401, 300, -1},
        {"algorithm", handle_, 0x999, uint32_t(blob.size()), long(DRAV_E_NOT_SUPPORTED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DRAV_C_SaveRsaEncCertAndKey(c.handle, KitTest::kUserPin, c.algorithm, cert.data(),
                                              uint32_t(cert.size()), blob.data(), c.blobLength),
                  c.rc);
    }
    EXPECT_EQ(
        DRAV_C_SaveRsaEncCertAndKey(handle_, "00000000", 0x401, cert.data(), uint32_t(cert.size()),
                                    blob.data(), uint32_t(blob.size())),
        kPinIncorrect);
    Bytes stored;
    // Checked once after all four refusals, so none of them may have stored the certificate on its
    // way to the error.
    EXPECT_NE(Certificate(1, 1, &stored), 0) << "nothing stored";
}

TEST_F(Enrol, ChainsStoredAndReadBack) {
    // At 3,003 bytes with a distinct ending, a chain that was cut short or lost its tail would not
    // compare equal.
    const Bytes rsaChain = PkiTest::BytesOf(std::string(3000, 'r') + "end");
    const Bytes sm2Chain = PkiTest::BytesOf("sm2 chain bytes");
    Bytes read;
    EXPECT_NE(Chain(1, &read), 0);
    // Both chains are written before either is read, so a shared storage area would show as one
    // overwriting the other.
    ASSERT_EQ(DRAV_C_SavaRsaCertChain(handle_, KitTest::kUserPin, rsaChain.data(),
                                      uint32_t(rsaChain.size())),
              0);
    ASSERT_EQ(DRAV_C_SavaSm2CertChain(handle_, KitTest::kUserPin, sm2Chain.data(),
                                      uint32_t(sm2Chain.size())),
              0);
    ASSERT_EQ(Chain(1, &read), 0);
    EXPECT_EQ(read, rsaChain);
    ASSERT_EQ(Chain(2, &read), 0);
    EXPECT_EQ(read, sm2Chain);
    uint32_t length = 0;
    // With a null buffer the call succeeds and reports just the length, here 3,003.
    EXPECT_EQ(DRAV_C_GetCertificateChain(handle_, 1, nullptr, &length), 0);
    EXPECT_EQ(length, rsaChain.size());
    EXPECT_EQ(DRAV_C_SavaSm2CertChain(handle_, "00000000", sm2Chain.data(), 3), kPinIncorrect);
    // Reading without a handle counts as a missing chain, whereas storing without one answers -1.
    EXPECT_EQ(DRAV_C_GetCertificateChain(nullptr, 1, nullptr, &length), long(DRAV_E_CHAIN_MISSING));
    EXPECT_EQ(DRAV_C_SavaRsaCertChain(nullptr, KitTest::kUserPin, sm2Chain.data(), 3), -1);
}

}  // namespace
