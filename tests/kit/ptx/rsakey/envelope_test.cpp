// Envelope opening with the key material of a client context: a PKCS#7 envelope made by
// OpenSSL for an RSA pair wrapped for the software RSA key, and an SM2_Envelope (key and content
// encrypted by OpenSSL) for an SM2 pair delivered as an ENVELOPEDKEYBLOB to the collaborative
// key, opened with the tests' signing server, directly and through command 603.

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/drav_c_codes.h"
#include "envelope/codec/pkcs7_enveloper.h"
#include "ptx/client/drav_c_ptx_api.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_ptx.h"
#include "ptx/client/drav_c_ptx_record.h"
#include "ptx/rsakey/drav_ptx_rsa.h"
#include "ptx_signing_server.h"
#include "ptx_test_context.h"
#include "softkey_ci.h"
#include "softkey_openssl.h"

namespace {

using namespace softkey_test;

constexpr char kEnvelopePin[] = "5150";
constexpr char kEnvelopeParameters[] = R"({"DeviceNumber":"envelope-dev"})";

using ptx_test::Context;

// An empty url goes to the API as a null pointer with length 0. The RSA test uses this form,
// because its key needs no signing server.
Context OpenContext(const std::string& url) {
    DRAV_PTX_CTX* context = nullptr;
    EXPECT_EQ(DRAV_C_PTX_Initialize(&context, kEnvelopeParameters, 0,
                                    url.empty() ? nullptr : url.c_str(), uint32_t(url.size())),
              0);
    return Context(context);
}

// The ASSERT returns from this helper only, so after a failed PIN check the calling test runs on
// with no key loaded and its later expectations fail too.
void Load(DRAV_PTX_CTX* context, const Bytes& record) {
    ASSERT_EQ(
        DRAV_C_PTX_VerifyUserPin(context, kEnvelopePin, 4, record.data(), uint32_t(record.size())),
        0);
}

// A self-signed certificate of the key (only its key and names matter here).
Bytes Certificate(EVP_PKEY* key) {
    const Bytes out = KitTest::CertDer(
        KitTest::Issue(KitTest::PlainSpec("recipient", 7, 86400), key, nullptr, key).get());
    EXPECT_FALSE(out.empty());
    return out;
}

Bytes RandomBytes(size_t n) {
    Bytes out(n);
    RAND_bytes(out.data(), int(n));
    return out;
}

// The plaintext is carried inside the envelope and cannot be longer than it, so a buffer of the
// envelope's size is enough. outLen is the room on input and the plaintext length on output. On
// failure the result is empty and the caller looks at *rc for the reason.
Bytes OpenEnvelope(DRAV_PTX_CTX* context, const Bytes& wrapped, const Bytes& envelope, long* rc) {
    Bytes out(envelope.size());
    uint32_t outLen = uint32_t(out.size());
    *rc =
        DRAV_C_PTX_DecodeEnveloper(context, wrapped.data(), uint32_t(wrapped.size()),
                                   envelope.data(), uint32_t(envelope.size()), out.data(), &outLen);
    out.resize(*rc == 0 ? outLen : 0);
    return out;
}

TEST(PtxEnvelope, Pkcs7EnvelopeWithAnRsaPairWrappedForTheSoftwareKey) {
    const Context context = OpenContext("");
    // This 2048 is room in bytes, while the 2048 passed to the call below is the modulus size in
    // bits. recordLen goes in as the room and comes back as the length used.
    Bytes record(2048);
    uint32_t recordLen = uint32_t(record.size());
    ASSERT_EQ(DRAV_C_PTX_RSACreateKeyPair(context.get(), kEnvelopePin, 4, 2048, record.data(),
                                          &recordLen, nullptr, nullptr),
              0);
    record.resize(recordLen);
    Load(context.get(), record);
    // d2i_PUBKEY moves the pointer it is given, so it works on a copy. For an RSA key publicKey
    // holds a DER SubjectPublicKeyInfo; for the collaborative SM2 key below it is a bare 65-byte
    // point.
    const unsigned char* p = context->publicKey.data();
    const Pkey softwareKey(d2i_PUBKEY(nullptr, &p, long(context->publicKey.size())));

    // The recipient pair, wrapped by the authority as the format has it.
    const Pkey recipient = KitTest::RsaKey();
    // i2d_PrivateKey allocates the buffer itself when the pointer is null. The buffer then holds a
    // private key, so it is cleared as it is freed.
    unsigned char* der = nullptr;
    const int derLen = i2d_PrivateKey(recipient.get(), &der);
    const Bytes recipientDer(der, der + derLen);
    OPENSSL_clear_free(der, size_t(derLen));
    const Bytes sm4Key = RandomBytes(16);
    // The wrapped pair is two parts joined with no separator: the RSA ciphertext of the SM4 key,
    // 256 bytes for a 2048-bit modulus, then the recipient's DER private key encrypted under that
    // SM4 key.
    Bytes wrapped = PublicCrypt(softwareKey.get(), sm4Key);
    const Bytes sealedKey = Sm4EcbEncrypt(sm4Key, recipientDer, true);
    wrapped.insert(wrapped.end(), sealedKey.begin(), sealedKey.end());

    // OpenSSL's envelope for the recipient's certificate, SM4-ECB content.
    const Bytes content = RandomBytes(1000);
    const Bytes cert = Certificate(recipient.get());
    const unsigned char* c = cert.data();
    STACK_OF(X509)* certs = sk_X509_new_null();
    // The stack takes over the certificate, and sk_X509_pop_free below releases both together.
    sk_X509_push(certs, d2i_X509(nullptr, &c, long(cert.size())));
    BIO* in = BIO_new_mem_buf(content.data(), int(content.size()));
    // PKCS7_BINARY turns off the text conversion of line endings, which would alter random content
    // and break the comparison below.
    PKCS7* p7 = PKCS7_encrypt(certs, in, EVP_sm4_ecb(), PKCS7_BINARY);
    ASSERT_NE(p7, nullptr);
    unsigned char* envelopeDer = nullptr;
    const int envelopeLen = i2d_PKCS7(p7, &envelopeDer);
    const Bytes envelope(envelopeDer, envelopeDer + envelopeLen);
    OPENSSL_free(envelopeDer);
    PKCS7_free(p7);
    BIO_free(in);
    sk_X509_pop_free(certs, X509_free);

    long rc = -2;
    EXPECT_EQ(OpenEnvelope(context.get(), wrapped, envelope, &rc), content);
    EXPECT_EQ(rc, 0);

    Bytes damaged = wrapped;
    // Byte 3 lies in the first 256 bytes, so the flipped bit damages the RSA ciphertext and not
    // the sealed private key. The expected error is therefore that of the key operation.
    damaged[3] ^= 1;
    OpenEnvelope(context.get(), damaged, envelope, &rc);
    EXPECT_EQ(rc, long(DRAV_E_PUBLIC_KEY_OP));
    // The first 256 bytes are exactly the RSA ciphertext, which leaves nothing of the sealed
    // private key. This is refused as an argument error, not as a failed decryption.
    const Bytes shortPair(wrapped.begin(), wrapped.begin() + 256);
    OpenEnvelope(context.get(), shortPair, envelope, &rc);
    EXPECT_EQ(rc, long(DRAV_E_INVALID_ARGUMENT));

    // A context without a loaded key has no key for either path.
    const Context fresh = OpenContext("");
    OpenEnvelope(fresh.get(), wrapped, envelope, &rc);
    EXPECT_EQ(rc, -1);
    // 30 00 is an empty DER SEQUENCE and no PKCS#7 message, yet the answer is the same -1 as for
    // the proper envelope.
    OpenEnvelope(fresh.get(), wrapped, Bytes{0x30, 0x00}, &rc);
    EXPECT_EQ(rc, -1);
}

// An SM2 pair delivered to the joint key, and an SM2_Envelope for it.
struct Sm2Delivery {
    // The fixed fields of an ENVELOPEDKEYBLOB up to ECCCipherBlob, followed by the cipher blob at
    // its real length.
    Bytes wrapped;
    Bytes envelope;
    Bytes content;
};

// Builds two layers that have to be opened in order. The joint key gives sm4Key, which unseals the
// recipient's scalar; the recipient's key then gives sessionKey, which decrypts the content.
// jointPoint must be a 65-byte uncompressed point, since 65 bytes are read from it.
Sm2Delivery Deliver(const Bytes& jointPoint) {
    Sm2Delivery d;
    const Pkey recipient = KitTest::Sm2Key();
    BIGNUM* priv = nullptr;
    EVP_PKEY_get_bn_param(recipient.get(), "priv", &priv);
    // BN_bn2binpad fills with zeros on the left, so a scalar with leading zero bytes still takes
    // its full 32 bytes.
    Bytes scalar(32);
    BN_bn2binpad(priv, scalar.data(), 32);
    BN_clear_free(priv);
    Bytes point(65);
    size_t pointLen = 0;
    EVP_PKEY_get_octet_string_param(recipient.get(), "pub", point.data(), 65, &pointLen);

    const Bytes sm4Key = RandomBytes(16);
    const Pkey joint = [&] {
        EVP_PKEY* k = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), EVP_PKEY_CTX_free);
        // The parameters only point at the group name and at jointPoint, so both must stay alive
        // until EVP_PKEY_fromdata has run. The const_casts are there because the constructors take
        // non-const pointers.
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string("group", const_cast<char*>("SM2"), 0),
            OSSL_PARAM_construct_octet_string("pub", const_cast<uint8_t*>(jointPoint.data()), 65),
            OSSL_PARAM_construct_end()};
        EVP_PKEY_fromdata_init(ctx.get());
        EVP_PKEY_fromdata(ctx.get(), &k, EVP_PKEY_PUBLIC_KEY, params);
        return Pkey(k);
    }();
    const Bytes cipherBlob = Sm2CipherBlob(PublicCrypt(joint.get(), sm4Key));
    ENVELOPEDKEYBLOB head = {};
    head.Version = 1;
    head.ulSymmAlgID = 0x401;
    head.ulBits = 256;
    const Bytes sealed = Sm4EcbEncrypt(sm4Key, scalar, false);
    // The 32-byte values sit right-aligned in their fields, after 32 bytes left at zero by the
    // initialiser of head. The same holds for the coordinates below, where the point is 04, X from
    // offset 1 and Y from offset 33.
    std::memcpy(head.cbEncryptedPriKey + 32, sealed.data(), 32);
    head.PubKey.BitLen = 256;
    std::memcpy(head.PubKey.XCoordinate + 32, point.data() + 1, 32);
    std::memcpy(head.PubKey.YCoordinate + 32, point.data() + 33, 32);
    // The copy stops before the struct's own ECCCipherBlob member, because the blob appended next
    // has a variable length.
    const size_t at = offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob);
    d.wrapped.assign(reinterpret_cast<uint8_t*>(&head), reinterpret_cast<uint8_t*>(&head) + at);
    d.wrapped.insert(d.wrapped.end(), cipherBlob.begin(), cipherBlob.end());

    d.content = RandomBytes(333);
    const Bytes sessionKey = RandomBytes(16);
    const Bytes encryptedKey = PublicCrypt(recipient.get(), sessionKey);
    const Bytes cipher = Sm4EcbEncrypt(sessionKey, d.content, true);
    const Bytes cert = Certificate(recipient.get());
    uint32_t size = 0;
    // With a null output this call only fetches the size; the second call writes the envelope.
    l_encodeSM2EnveloperWithCert_ex(cert.data(), uint32_t(cert.size()), 2, encryptedKey.data(),
                                    uint32_t(encryptedKey.size()), 0x401, cipher.data(),
                                    uint32_t(cipher.size()), nullptr, &size);
    d.envelope.resize(size);
    EXPECT_EQ(
        l_encodeSM2EnveloperWithCert_ex(cert.data(), uint32_t(cert.size()), 2, encryptedKey.data(),
                                        uint32_t(encryptedKey.size()), 0x401, cipher.data(),
                                        uint32_t(cipher.size()), d.envelope.data(), &size),
        0);
    d.envelope.resize(size);
    return d;
}

TEST(PtxEnvelope, Sm2EnvelopeWithAPairDeliveredToTheCollaborativeKey) {
    ptx_test::CPtxSigningServer server;
    ASSERT_TRUE(server.Ready());
    const Context context = OpenContext(server.Url());
    Bytes record(2048);
    uint32_t recordLen = uint32_t(record.size());
    char id[128];
    uint32_t idLen = sizeof id;
    ASSERT_EQ(DRAV_C_PTX_CreateKeyPair(context.get(), kEnvelopePin, 4, record.data(), &recordLen,
                                       id, &idLen),
              0);
    record.resize(recordLen);
    Load(context.get(), record);
    const Sm2Delivery d = Deliver(context->publicKey);

    long rc = -2;
    EXPECT_EQ(OpenEnvelope(context.get(), d.wrapped, d.envelope, &rc), d.content);
    EXPECT_EQ(rc, 0);
    // The last path shows that the joint key was used through the signing server.
    EXPECT_EQ(server.LastPath(), "/ptx/PTXDecrypt");

    // Through command 603, as the application sends it.
    const std::string request = R"({"type":603,"deviceID":"envelope-dev","pin":"5150","url":")" +
                                server.Url() + R"(","prikey":")" + Base64(record) +
                                R"(","cert":")" + Base64(d.wrapped) + R"(","raw":")" +
                                Base64(d.envelope) + "\"}";
    const Response r = Ci(request);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(Unbase64(r.data), d.content);

    // A key cipher longer than 132 bytes is refused before the server is asked.
    Bytes longCipher = d.wrapped;
    const size_t lengthAt =
        offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, CipherLen);
    const uint32_t tooLong = 133;
    std::memcpy(longCipher.data() + lengthAt, &tooLong, 4);
    // The 200 added zero bytes give the claimed 133 bytes real room, so the refusal comes from the
    // length limit and not from truncated input.
    longCipher.resize(longCipher.size() + 200);
    const int before = server.Requests();
    OpenEnvelope(context.get(), longCipher, d.envelope, &rc);
    EXPECT_EQ(rc, long(DRAV_E_INVALID_ARGUMENT));
    EXPECT_EQ(server.Requests(), before);
}

}  // namespace
