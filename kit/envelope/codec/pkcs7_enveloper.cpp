#include "envelope/codec/pkcs7_enveloper.h"

#include <openssl/objects.h>

#include <climits>
#include <string>

#include "base/drav_c_codes.h"
#include "base/drav_c_oid.h"
#include "base/drav_c_output.h"
#include "envelope/codec/envelope_owners.h"
#include "envelope/codec/sm2_enveloper_obj.h"

namespace {

constexpr const char* kRsaKeyOid = "1.2.840.113549.1.1.1";
constexpr const char* kSm2KeyOid = "1.2.156.10197.1.301.3";
constexpr const char* kSm4Oid = "1.2.156.10197.1.104";
constexpr const char* kSm4EcbOid = "1.2.156.10197.1.104.1";
constexpr uint32_t kLengthSlack = 128;

struct EnvelopeInput {
    X509* cert;
    uint32_t kind;
    const unsigned char* key;
    uint32_t keyLength;
    const unsigned char* cipher;
    uint32_t cipherLength;
};

bool l_setAlgorithm(X509_ALGOR* algorithm, const char* oid, int parameterType) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    if (object == nullptr) {
        return false;
    }
    if (X509_ALGOR_set0(algorithm, object, parameterType, nullptr) != 1) {
        ASN1_OBJECT_free(object);
        return false;
    }
    return true;
}

bool l_addRecipient(STACK_OF(PKCS7_RECIP_INFO) * recipients, const EnvelopeInput& in) {
    DravEnvPtr<PKCS7_RECIP_INFO> ri(PKCS7_RECIP_INFO_new());
    if (!ri || ASN1_INTEGER_set(ri->version, 0) != 1 ||
        X509_NAME_set(&ri->issuer_and_serial->issuer, X509_get_issuer_name(in.cert)) != 1 ||
        ASN1_STRING_copy(ri->issuer_and_serial->serial, X509_get0_serialNumber(in.cert)) != 1 ||
        !l_setAlgorithm(ri->key_enc_algor, in.kind == DRAV_ENVELOPE_RSA ? kRsaKeyOid : kSm2KeyOid,
                        V_ASN1_UNDEF) ||
        ASN1_OCTET_STRING_set(ri->enc_key, in.key, static_cast<int>(in.keyLength)) != 1 ||
        sk_PKCS7_RECIP_INFO_push(recipients, ri.get()) <= 0) {
        return false;
    }
    ri.release();
    return true;
}

bool l_fillContent(PKCS7_ENC_CONTENT* content, const EnvelopeInput& in) {
    if (!drav_c_setOid(&content->content_type, in.kind == DRAV_ENVELOPE_RSA
                                                   ? "1.2.840.113549.1.7.1"
                                                   : SM2_ENVELOPE_DATA_OID) ||
        !l_setAlgorithm(content->algorithm, kSm4Oid, V_ASN1_NULL)) {
        return false;
    }
    if (content->enc_data == nullptr) {
        content->enc_data = ASN1_OCTET_STRING_new();
    }
    return content->enc_data != nullptr &&
           ASN1_OCTET_STRING_set(content->enc_data, in.cipher, static_cast<int>(in.cipherLength)) ==
               1;
}

// The DER (or nothing) of a PKCS#7 envelopedData ContentInfo.
int l_pkcs7Der(const EnvelopeInput& in, unsigned char** der) {
    DravEnvPtr<PKCS7> p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_enveloped) != 1 ||
        ASN1_INTEGER_set(p7->d.enveloped->version, 0) != 1 ||
        !l_addRecipient(p7->d.enveloped->recipientinfo, in) ||
        !l_fillContent(p7->d.enveloped->enc_data, in)) {
        return -1;
    }
    return i2d_PKCS7(p7.get(), der);
}

int l_sm2Der(const EnvelopeInput& in, unsigned char** der) {
    DravEnvPtr<SM2_Envelope> envelope(SM2_Envelope_new());
    DravEnvPtr<SM2_Envelope_Item> item(SM2_Envelope_Item_new());
    if (!envelope || !item || !drav_c_setOid(&envelope->ID, SM2_ENVELOPE_OID) ||
        ASN1_INTEGER_set(item->version, 0) != 1 || !l_addRecipient(item->recipientinfo, in) ||
        !l_fillContent(item->enc_data, in)) {
        return -1;
    }
    if (envelope->SM2_Envelope_Items == nullptr) {
        envelope->SM2_Envelope_Items = sk_SM2_Envelope_Item_new_null();
    }
    if (envelope->SM2_Envelope_Items == nullptr ||
        sk_SM2_Envelope_Item_push(envelope->SM2_Envelope_Items, item.get()) <= 0) {
        return -1;
    }
    item.release();
    return i2d_SM2_Envelope(envelope.get(), der);
}

// Output of the builders: the length plus 128 for a query and a short buffer.
long l_putEnvelope(const unsigned char* der, int derLength, unsigned char* out,
                   uint32_t* outLength) {
    const uint32_t length = static_cast<uint32_t>(derLength);
    if (out == nullptr || *outLength < length) {
        const bool query = out == nullptr;
        *outLength = length + kLengthSlack;
        return query ? DRAV_OK : DRAV_E_BUFFER_TOO_SMALL;
    }
    return drav_c_putBytes(der, length, out, outLength);
}

using DerMaker = int (*)(const EnvelopeInput&, unsigned char**);

long l_encode(DerMaker make, const unsigned char* cert, uint32_t certLength, uint32_t kind,
              const unsigned char* key, uint32_t keyLength, const unsigned char* cipher,
              uint32_t cipherLength, unsigned char* out, uint32_t* outLength) {
    if (kind != DRAV_ENVELOPE_RSA && kind != DRAV_ENVELOPE_SM2) {
        return DRAV_E_NOT_SUPPORTED;
    }
    if (outLength == nullptr || key == nullptr || keyLength == 0 || keyLength > INT_MAX ||
        (cipher == nullptr && cipherLength > 0) || cipherLength > INT_MAX) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const DravEnvPtr<X509> x509 = drav_c_env_certificate(cert, certLength);
    if (!x509) {
        return DRAV_E_ENVELOPE;
    }
    const EnvelopeInput in{x509.get(), kind, key, keyLength, cipher, cipherLength};
    unsigned char* der = nullptr;
    const int derLength = make(in, &der);
    const DravEnvPtr<unsigned char> owned(der);
    if (derLength <= 0 || static_cast<uint32_t>(derLength) > UINT32_MAX - kLengthSlack) {
        return DRAV_E_ENVELOPE;
    }
    return l_putEnvelope(der, derLength, out, outLength);
}

// The dotted text of an identifier; empty for none.
std::string l_oidText(const ASN1_OBJECT* object) {
    char text[80];
    if (object == nullptr || OBJ_obj2txt(text, sizeof(text), object, 1) <= 0) {
        return std::string();
    }
    return std::string(text);
}

bool l_isSm4(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr) {
        return false;
    }
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    const std::string oid = l_oidText(object);
    return oid == kSm4Oid || oid == kSm4EcbOid;
}

// Checks one output's capacity: null buffer or a short one set the length.
long l_checkOutput(const unsigned char* buffer, uint32_t* length, int needed, bool* copy) {
    if (length == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const uint32_t size = static_cast<uint32_t>(needed);
    *copy = buffer != nullptr && *length >= size;
    if (buffer != nullptr && *length < size) {
        *length = size;
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) {
        *length = size;
    }
    return DRAV_OK;
}

long l_split(STACK_OF(PKCS7_RECIP_INFO) * recipients, const PKCS7_ENC_CONTENT* content,
             unsigned char* key, uint32_t* keyLength, unsigned char* out, uint32_t* outLength) {
    if (sk_PKCS7_RECIP_INFO_num(recipients) <= 0 || content == nullptr ||
        content->enc_data == nullptr || !l_isSm4(content->algorithm)) {
        return DRAV_E_ENVELOPE;
    }
    const PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(recipients, 0);
    if (ri == nullptr || ri->enc_key == nullptr || ASN1_STRING_length(ri->enc_key) <= 0) {
        return DRAV_E_ENVELOPE;
    }
    const int encKeyLength = ASN1_STRING_length(ri->enc_key);
    const int encContentLength = ASN1_STRING_length(content->enc_data);
    bool copyKey = false;
    bool copyContent = false;
    if (long rc = l_checkOutput(key, keyLength, encKeyLength, &copyKey)) {
        return rc;
    }
    if (long rc = l_checkOutput(out, outLength, encContentLength, &copyContent)) {
        return rc;
    }
    if (copyKey) {
        drav_c_putBytes(ASN1_STRING_get0_data(ri->enc_key), encKeyLength, key, keyLength);
    }
    if (copyContent) {
        drav_c_putBytes(ASN1_STRING_get0_data(content->enc_data), encContentLength, out, outLength);
    }
    return DRAV_OK;
}

// Exactly one PKCS#7 element of the type; null otherwise.
DravEnvPtr<PKCS7> l_pkcs7(const unsigned char* der, uint32_t length, int type) {
    if (der == nullptr || length == 0 || length > INT_MAX) {
        return nullptr;
    }
    const unsigned char* p = der;
    DravEnvPtr<PKCS7> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
    if (!p7 || p != der + length || OBJ_obj2nid(p7->type) != type || p7->d.ptr == nullptr) {
        return nullptr;
    }
    return p7;
}

}  // namespace

long l_encodePKCS7EnveloperWithCert(const unsigned char* cert, uint32_t certLength, uint32_t kind,
                                    const unsigned char* encryptedKey, uint32_t keyLength, uint32_t,
                                    const unsigned char* cipher, uint32_t cipherLength,
                                    unsigned char* out, uint32_t* outLength) {
    return l_encode(l_pkcs7Der, cert, certLength, kind, encryptedKey, keyLength, cipher,
                    cipherLength, out, outLength);
}

long l_encodeSM2EnveloperWithCert_ex(const unsigned char* cert, uint32_t certLength, uint32_t kind,
                                     const unsigned char* encryptedKey, uint32_t keyLength,
                                     uint32_t, const unsigned char* cipher, uint32_t cipherLength,
                                     unsigned char* out, uint32_t* outLength) {
    return l_encode(l_sm2Der, cert, certLength, kind, encryptedKey, keyLength, cipher, cipherLength,
                    out, outLength);
}

namespace {

// The PKCS#7 DER with its identifier exchanged for the SM2 envelope's.
int l_exchangedDer(const EnvelopeInput& in, unsigned char** der) {
    unsigned char* pkcs7 = nullptr;
    const int pkcs7Length = l_pkcs7Der(in, &pkcs7);
    const DravEnvPtr<unsigned char> owned(pkcs7);
    SM2EnveloperObj* object = nullptr;
    const uint32_t rc =
        pkcs7Length > 0 ? SM2EnveloperObj_new(pkcs7, static_cast<uint32_t>(pkcs7Length), 1, &object)
                        : DRAV_E_ENVELOPE;
    uint32_t length = 0;
    int result = -1;
    if (rc == DRAV_OK && a2d_SM2EnveloperObj(object, nullptr, &length) == DRAV_OK) {
        *der = static_cast<unsigned char*>(OPENSSL_malloc(length));
        if (*der != nullptr && a2d_SM2EnveloperObj(object, *der, &length) == DRAV_OK) {
            result = static_cast<int>(length);
        }
    }
    SM2EnveloperObj_free(object);
    return result;
}

}  // namespace

long l_encodeSM2EnveloperWithCert(const unsigned char* cert, uint32_t certLength, uint32_t kind,
                                  const unsigned char* encryptedKey, uint32_t keyLength, uint32_t,
                                  const unsigned char* cipher, uint32_t cipherLength,
                                  unsigned char* out, uint32_t* outLength) {
    return l_encode(l_exchangedDer, cert, certLength, kind, encryptedKey, keyLength, cipher,
                    cipherLength, out, outLength);
}

int l_isPKCS7Enveloper(const unsigned char* envelope, uint32_t length) {
    return l_pkcs7(envelope, length, NID_pkcs7_enveloped) ? 1 : 0;
}

long l_decodePKCS7Enveloper(const unsigned char* envelope, uint32_t length, unsigned char* key,
                            uint32_t* keyLength, unsigned char* content, uint32_t* contentLength) {
    const DravEnvPtr<PKCS7> p7 = l_pkcs7(envelope, length, NID_pkcs7_enveloped);
    if (!p7) {
        return DRAV_E_ENVELOPE;
    }
    return l_split(p7->d.enveloped->recipientinfo, p7->d.enveloped->enc_data, key, keyLength,
                   content, contentLength);
}

long l_decodePKCS7SignedAndEnveloper(const unsigned char* envelope, uint32_t length,
                                     unsigned char* key, uint32_t* keyLength,
                                     unsigned char* content, uint32_t* contentLength) {
    const DravEnvPtr<PKCS7> p7 = l_pkcs7(envelope, length, NID_pkcs7_signedAndEnveloped);
    if (!p7) {
        return DRAV_E_ENVELOPE;
    }
    return l_split(p7->d.signed_and_enveloped->recipientinfo, p7->d.signed_and_enveloped->enc_data,
                   key, keyLength, content, contentLength);
}

long l_decodeSM2Enveloper(const unsigned char* envelope, uint32_t length, unsigned char* key,
                          uint32_t* keyLength, unsigned char* content, uint32_t* contentLength,
                          void*) {
    if (envelope == nullptr || length == 0 || length > INT_MAX) {
        return DRAV_E_SM2_ENCODING;
    }
    const unsigned char* p = envelope;
    const DravEnvPtr<SM2_Envelope> parsed(d2i_SM2_Envelope(nullptr, &p, static_cast<long>(length)));
    if (!parsed || p != envelope + length || l_oidText(parsed->ID) != SM2_ENVELOPE_OID) {
        return DRAV_E_SM2_ENCODING;
    }
    if (sk_SM2_Envelope_Item_num(parsed->SM2_Envelope_Items) <= 0) {
        return DRAV_E_ENVELOPE;
    }
    const SM2_Envelope_Item* item = sk_SM2_Envelope_Item_value(parsed->SM2_Envelope_Items, 0);
    return l_split(item->recipientinfo, item->enc_data, key, keyLength, content, contentLength);
}
