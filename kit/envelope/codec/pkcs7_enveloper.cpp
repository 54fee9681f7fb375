/*
 * Builds one-recipient envelopes around data the caller has already encrypted, and splits
 * envelopes back into encrypted key and content; nothing is encrypted or decrypted here. The
 * builders differ only in the form they pass to l_encode, which checks the input, gets the
 * certificate, has the head written and copies the ciphertext into the place it is given. The
 * splitters each decode their own structure and hand its recipients and content to l_split, which
 * holds the shared checks and the output rule. A splitter keeps nothing between calls, so a length
 * query and the call that follows it both parse the envelope.
 */
#include "envelope/codec/pkcs7_enveloper.h"

#include <openssl/objects.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "envelope/codec/envelope_head.h"
#include "envelope/codec/envelope_owners.h"
#include "envelope/codec/envelope_walk.h"

namespace {

constexpr const char* kSm4EcbOid = "1.2.156.10197.1.104.1";

// The checks every builder makes before it looks at the certificate.
long l_checkInput(uint32_t kind, const unsigned char* key, uint32_t keyLength,
                  const unsigned char* cipher, uint32_t cipherLength, const uint32_t* outLength) {
    // The kind is tested first, so an unknown kind gives DRAV_E_NOT_SUPPORTED even when the
    // pointers are bad too.
    if (kind != DRAV_ENVELOPE_RSA && kind != DRAV_ENVELOPE_SM2) {
        return DRAV_E_NOT_SUPPORTED;
    }
    // An empty ciphertext is allowed, with or without a pointer, but an empty key is not.
    if (outLength == nullptr || key == nullptr || keyLength == 0 || keyLength > INT_MAX ||
        (cipher == nullptr && cipherLength > 0) || cipherLength > INT_MAX) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return DRAV_OK;
}

// The envelope of the form around the caller's encrypted content, written into out.
long l_encode(DravEnvelopeForm form, const unsigned char* cert, uint32_t certLength, uint32_t kind,
              const unsigned char* key, uint32_t keyLength, const unsigned char* cipher,
              uint32_t cipherLength, unsigned char* out, uint32_t* outLength) {
    if (long rc = l_checkInput(kind, key, keyLength, cipher, cipherLength, outLength)) {
        return rc;
    }
    const DravX509 x509 = drav_c_env_certificate(cert, certLength);
    if (!x509) {
        return DRAV_E_ENVELOPE;
    }
    unsigned char* content = nullptr;
    const long rc = drav_c_env_writeHead(form, x509.get(), kind, key, keyLength, cipherLength, out,
                                         outLength, &content);
    // The pointer stays null unless drav_c_env_writeHead sets a place for the ciphertext, and then
    // nothing is copied. The length test keeps a null cipher, which is allowed with length 0, away
    // from memcpy.
    if (content != nullptr && cipherLength > 0) {
        std::memcpy(content, cipher, cipherLength);
    }
    return rc;
}

// The dotted text of an identifier; empty for none.
std::string l_oidText(const ASN1_OBJECT* object) {
    // OBJ_obj2txt cuts text that does not fit and still returns a positive length, so a very long
    // identifier comes back as its first 79 characters. That cannot equal the far shorter
    // identifiers it is compared with.
    char text[80];
    if (object == nullptr || OBJ_obj2txt(text, sizeof(text), object, 1) <= 0) {
        return std::string();
    }
    return std::string(text);
}

// Compares the identifier alone; the algorithm's parameters are not looked at.
bool l_isSm4(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr) {
        return false;
    }
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    const std::string oid = l_oidText(object);
    return oid == DRAV_ENV_SM4_OID || oid == kSm4EcbOid;
}

// Checks one output's capacity: null buffer or a short one set the length.
long l_checkOutput(const unsigned char* buffer, uint32_t* length, int needed, bool* copy) {
    if (length == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // With 16 bytes needed, a null buffer sets the length to 16 and succeeds without a copy, a
    // capacity of 10 sets it to 16 and fails, and a capacity of 32 asks for the copy and leaves
    // the length for the copying step.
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

// Works on the parsed parts that PKCS#7 and SM2_Envelope have in common. Both capacities are
// checked before either copy, so a short content buffer leaves the key buffer untouched as well.
long l_split(STACK_OF(PKCS7_RECIP_INFO) * recipients, const PKCS7_ENC_CONTENT* content,
             unsigned char* key, uint32_t* keyLength, unsigned char* out, uint32_t* outLength) {
    // The count is -1 for a null stack, so this covers a missing recipient set as well as an empty
    // one. Absent encrypted content is refused, while content that is present with length 0
    // passes.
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
    // A short key buffer returns here, before outLength is updated, so the caller has not yet
    // learned the content's length.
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
DravPkcs7 l_pkcs7(const unsigned char* der, uint32_t length, int type) {
    if (der == nullptr || length == 0 || length > INT_MAX) {
        return nullptr;
    }
    const unsigned char* p = der;
    DravPkcs7 p7(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
    // d2i_PKCS7 moves p past what it read, so any other end means extra bytes. The type must match
    // before a caller reads the union d through that type's member, and d.ptr is null when the
    // optional content is absent.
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
    return l_encode(DravEnvelopeForm::Pkcs7, cert, certLength, kind, encryptedKey, keyLength,
                    cipher, cipherLength, out, outLength);
}

long l_encodeSM2EnveloperWithCert_ex(const unsigned char* cert, uint32_t certLength, uint32_t kind,
                                     const unsigned char* encryptedKey, uint32_t keyLength,
                                     uint32_t, const unsigned char* cipher, uint32_t cipherLength,
                                     unsigned char* out, uint32_t* outLength) {
    return l_encode(DravEnvelopeForm::Sm2, cert, certLength, kind, encryptedKey, keyLength, cipher,
                    cipherLength, out, outLength);
}

long l_encodeSM2EnveloperWithCert(const unsigned char* cert, uint32_t certLength, uint32_t kind,
                                  const unsigned char* encryptedKey, uint32_t keyLength, uint32_t,
                                  const unsigned char* cipher, uint32_t cipherLength,
                                  unsigned char* out, uint32_t* outLength) {
    return l_encode(DravEnvelopeForm::Sm2, cert, certLength, kind, encryptedKey, keyLength, cipher,
                    cipherLength, out, outLength);
}

// Recipients and content algorithm are not checked, so an envelope that gives 1 can still be
// refused by l_decodePKCS7Enveloper.
int l_isPKCS7Enveloper(const unsigned char* envelope, uint32_t length) {
    // Laid out as plain DER, the envelope parses as its emptied form does, without the content
    // being copied into a parsed structure.
    DravEnvelopeWalk walk;
    // An SM2_Envelope can pass the walk too, but its identifier is kept in the emptied bytes, so
    // l_pkcs7 turns it down.
    if (drav_c_env_walk(envelope, length, &walk)) {
        return l_pkcs7(walk.emptied.data(), static_cast<uint32_t>(walk.emptied.size()),
                       NID_pkcs7_enveloped)
                   ? 1
                   : 0;
    }
    return l_pkcs7(envelope, length, NID_pkcs7_enveloped) ? 1 : 0;
}

long l_decodePKCS7Enveloper(const unsigned char* envelope, uint32_t length, unsigned char* key,
                            uint32_t* keyLength, unsigned char* content, uint32_t* contentLength) {
    const DravPkcs7 p7 = l_pkcs7(envelope, length, NID_pkcs7_enveloped);
    if (!p7) {
        return DRAV_E_ENVELOPE;
    }
    // The arguments point into p7, which must live until l_split has copied from them.
    return l_split(p7->d.enveloped->recipientinfo, p7->d.enveloped->enc_data, key, keyLength,
                   content, contentLength);
}

long l_decodePKCS7SignedAndEnveloper(const unsigned char* envelope, uint32_t length,
                                     unsigned char* key, uint32_t* keyLength,
                                     unsigned char* content, uint32_t* contentLength) {
    const DravPkcs7 p7 = l_pkcs7(envelope, length, NID_pkcs7_signedAndEnveloped);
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
    const DravOssl<SM2_Envelope, SM2_Envelope_free> parsed(
        d2i_SM2_Envelope(nullptr, &p, static_cast<long>(length)));
    // Undecodable bytes, extra bytes and a wrong identifier share one result; problems found
    // further in give DRAV_E_ENVELOPE.
    if (!parsed || p != envelope + length || l_oidText(parsed->ID) != SM2_ENVELOPE_OID) {
        return DRAV_E_SM2_ENCODING;
    }
    // The items are optional in the template, so an envelope with only an identifier decodes and
    // is stopped here.
    if (sk_SM2_Envelope_Item_num(parsed->SM2_Envelope_Items) <= 0) {
        return DRAV_E_ENVELOPE;
    }
    // Later items, like later recipients in l_split, are ignored.
    const SM2_Envelope_Item* item = sk_SM2_Envelope_Item_value(parsed->SM2_Envelope_Items, 0);
    return l_split(item->recipientinfo, item->enc_data, key, keyLength, content, contentLength);
}
