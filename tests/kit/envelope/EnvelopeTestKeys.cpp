/*
 * Makes RSA and SM2 keys and certificates for the envelope tests, and seals and opens data with
 * OpenSSL, so that the kit's envelopes can be checked by code that is not the kit's.
 * ParseSm2Envelope splits an envelope into its parts; the encrypted key can then go to Sm2Decrypt,
 * and the key it yields opens the content in Sm4EcbDecrypt. KitEnvelope and OpenSslPkcs7Envelope
 * seal the same kind of input, one through the kit and one through OpenSSL. The functions share no
 * state. Those that return bytes from a cipher or an envelope report failure as an empty result,
 * which looks the same as empty plaintext.
 */
#include "EnvelopeTestKeys.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "envelope/api/drav_c_envelope.h"

namespace EnvTest {

namespace {

// The last argument asks for the dotted numbers even where OpenSSL knows a name, so tests compare
// against numeric identifiers. An identifier that cannot be converted gives an empty string.
std::string OidText(const ASN1_OBJECT* object) {
    char text[80];
    return OBJ_obj2txt(text, sizeof(text), object, 1) > 0 ? text : "";
}

// Takes over the BIO and frees it. The text is copied first, because data points into the BIO's
// own memory.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    return text;
}

// Runs the operation twice: with a null output it yields an upper bound for the size, then it
// fills the buffer and reports the true length. Opening a 16-byte key with RSA 2048 reserves up to
// 256 bytes and is then cut to 16. A failure at either step returns empty bytes.
Bytes PkeyCrypt(EVP_PKEY* key, const Bytes& in, bool encrypt, bool rsa) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out;
    size_t size = 0;
    const bool init = encrypt ? EVP_PKEY_encrypt_init(ctx) == 1 : EVP_PKEY_decrypt_init(ctx) == 1;
    auto run = [&](unsigned char* o, size_t* n) {
        return encrypt ? EVP_PKEY_encrypt(ctx, o, n, in.data(), in.size())
                       : EVP_PKEY_decrypt(ctx, o, n, in.data(), in.size());
    };
    // The padding is an RSA setting and would fail on an SM2 key, so it is skipped there.
    if (init && (!rsa || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1) &&
        run(nullptr, &size) == 1) {
        out.resize(size);
        if (run(out.data(), &size) == 1) {
            out.resize(size);
        } else {
            out.clear();
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// Padding adds up to one block, hence the extra 16 bytes: 16 bytes of plaintext encrypt to 32,
// with n and tail 16 each. The key must have 16 bytes, as OpenSSL reads that many without being
// told the length. When decrypting, bad padding shows only in the final call, and the bytes
// already written are then dropped.
Bytes Sm4(const Bytes& key, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    const bool ok =
        EVP_CipherInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<size_t>(n + tail) : 0);
    return out;
}

}  // namespace

Pkey NewRsaKey(int bits) {
    return KitTest::RsaKey(static_cast<unsigned>(bits));
}

Pkey NewSm2Key() {
    return KitTest::Sm2Key();
}

Bytes Certificate(EVP_PKEY* subject, EVP_PKEY* signer, long serial) {
    KitTest::CertSpec spec = KitTest::PlainSpec("envelope recipient", serial, 86400);
    // The validity starts an hour back, so the certificate does not begin at the very moment it is
    // made.
    spec.notBeforeSeconds = -3600;
    spec.issuerName = "CN=envelope test CA";
    return KitTest::CertDer(KitTest::Issue(spec, subject, nullptr, signer).get());
}

std::string EncryptedPkcs8(EVP_PKEY* key, const char* password) {
    BIO* bio = BIO_new(BIO_s_mem());
    // With no callback given, OpenSSL takes the last argument as a null-terminated password. The
    // parameter is a plain void pointer, which is why the const is cast away.
    PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                  const_cast<char*>(password));
    return BioText(bio);
}

std::string PublicPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    return BioText(bio);
}

Bytes RsaDecrypt(EVP_PKEY* key, const Bytes& cipher) {
    return PkeyCrypt(key, cipher, false, true);
}

Bytes Sm2Decrypt(EVP_PKEY* key, const Bytes& der) {
    return PkeyCrypt(key, der, false, false);
}

Bytes Sm2Encrypt(EVP_PKEY* key, const Bytes& plain) {
    return PkeyCrypt(key, plain, true, false);
}

Bytes Sm4EcbDecrypt(const Bytes& key, const Bytes& cipher) {
    return Sm4(key, cipher, false);
}

Bytes Sm4EcbEncrypt(const Bytes& key, const Bytes& plain) {
    return Sm4(key, plain, true);
}

// Walks the DER with one pointer that each read moves forward. The parts are filled on the way, so
// after false the id may already be set; use them only after true.
bool ParseSm2Envelope(const Bytes& der, Sm2EnvelopeParts* parts) {
    // SEQUENCE { OID, [0] { SEQUENCE { INTEGER, SET OF RecipientInfo, EncryptedContentInfo } } }
    const unsigned char* p = der.data();
    long length = 0;
    int tag = 0;
    int xclass = 0;
    // 0x20 is the result for a constructed element of definite length. The comparison therefore
    // refuses errors, primitive elements and indefinite lengths in one go.
    if (ASN1_get_object(&p, &length, &tag, &xclass, static_cast<long>(der.size())) != 0x20) {
        return false;
    }
    ASN1_OBJECT* id = d2i_ASN1_OBJECT(nullptr, &p, length);
    if (id == nullptr) {
        return false;
    }
    parts->id = OidText(id);
    ASN1_OBJECT_free(id);
    const unsigned char* end = der.data() + der.size();
    if (ASN1_get_object(&p, &length, &tag, &xclass, end - p) != 0x20 || tag != 0 ||
        xclass != V_ASN1_CONTEXT_SPECIFIC ||
        ASN1_get_object(&p, &length, &tag, &xclass, end - p) != 0x20) {
        return false;
    }
    // Read only to step over the version. If it is not an integer, the pointer stays where it is
    // and the SET check below fails.
    ASN1_INTEGER* version = d2i_ASN1_INTEGER(nullptr, &p, end - p);
    ASN1_INTEGER_free(version);
    if (ASN1_get_object(&p, &length, &tag, &xclass, end - p) != 0x20 || tag != V_ASN1_SET) {
        return false;
    }
    // Reads one recipient. A second one would stand where the encrypted content is expected, so
    // such an envelope is not accepted.
    PKCS7_RECIP_INFO* ri = d2i_PKCS7_RECIP_INFO(nullptr, &p, length);
    PKCS7_ENC_CONTENT* content = d2i_PKCS7_ENC_CONTENT(nullptr, &p, end - p);
    const bool ok = ri != nullptr && content != nullptr && content->enc_data != nullptr;
    if (ok) {
        parts->encryptedKey.assign(ri->enc_key->data, ri->enc_key->data + ri->enc_key->length);
        parts->content.assign(content->enc_data->data,
                              content->enc_data->data + content->enc_data->length);
        parts->keyAlgorithm = OidText(ri->key_enc_algor->algorithm);
        parts->contentAlgorithm = OidText(content->algorithm->algorithm);
    }
    PKCS7_RECIP_INFO_free(ri);
    PKCS7_ENC_CONTENT_free(content);
    // Bytes left after the content make the result false, even when both structures were read.
    return ok && p == end;
}

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes KitEnvelope(const Bytes& cert, const Bytes& data) {
    Bytes envelope;
    const long rc = Fetch(&envelope, [&](unsigned char* out, uint32_t* length) {
        return DRAV_C_EncodeEnveloperWithCert(cert.data(), static_cast<uint32_t>(cert.size()), 0,
                                              data.data(), static_cast<uint32_t>(data.size()), out,
                                              length);
    });
    return rc == 0 ? envelope : Bytes();
}

Bytes OpenSslPkcs7Envelope(const Bytes& certDer, const Bytes& data) {
    const unsigned char* p = certDer.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
    STACK_OF(X509)* certs = sk_X509_new_null();
    // The stack takes over the certificate, and sk_X509_pop_free below frees the two together.
    sk_X509_push(certs, cert);
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    // PKCS7_BINARY keeps the data as it is; without it OpenSSL would convert line ends as for
    // text.
    PKCS7* p7 = PKCS7_encrypt(certs, in, EVP_sm4_ecb(), PKCS7_BINARY);
    unsigned char* der = nullptr;
    const int n = p7 != nullptr ? i2d_PKCS7(p7, &der) : -1;
    // If the sealing failed, der is still null and n is -1, which gives an empty range and so an
    // empty result.
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    PKCS7_free(p7);
    BIO_free(in);
    sk_X509_pop_free(certs, X509_free);
    return out;
}

}  // namespace EnvTest
