#pragma once
// The pieces of the kit's signed-data structures: the signer's certificate, a SignerInfo for it,
// the signed attributes with their DER, a PKCS#7 signedData around one signer, and the DER of
// a structure into a caller's buffer.

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "pki/sign/drav_c_pki_owners.h"

using DravBytes = std::vector<unsigned char>;

// A structure that `decode` (an OpenSSL d2i function) reads from exactly the given bytes; null
// when they do not decode or bytes follow it.
template <typename Owner, typename Decode>
Owner drav_c_decodeWhole(Decode decode, const unsigned char* der, uint32_t length) {
    if (der == nullptr || length == 0) {
        return nullptr;
    }
    const unsigned char* p = der;
    Owner value(decode(nullptr, &p, static_cast<long>(length)));
    if (value && p != der + length) {
        return nullptr;
    }
    return value;
}

// A DER certificate (the whole input must be the one certificate); null when it does not parse.
// Parsed through the kit's cache: shared, so used and never modified.
DravX509 drav_c_x509FromDer(const unsigned char* der, uint32_t length);

// An algorithm identifier from an OID text, with a NULL parameter or none.
bool drav_c_algorSet(X509_ALGOR* algor, const char* oid, bool nullParameter);

// The SignerInfo's issuer and serial number, copied from the certificate.
bool drav_c_signerSetIssuer(PKCS7_SIGNER_INFO* si, const X509* certificate);
bool drav_c_signerSetSerial(PKCS7_SIGNER_INFO* si, const X509* certificate);

// How one signer and its signedData are laid out.
struct DravSignerLayout {
    long version;              // of the signedData
    const char* digestOid;     // the signer's digest algorithm
    bool digestNullParameter;  // its parameter NULL, else absent
    bool encNullParameter;     // rsaEncryption's parameter NULL, else absent
    int contentNid;            // NID_pkcs7_data (an empty OCTET STRING) or NID_pkcs7_digest
};

// A signedData with the certificate and one SignerInfo (version 1, issuer and serial of the
// certificate, the layout's algorithms, no signature yet), reached through *si.
DravPkcs7 drav_c_p7NewSigned(X509* certificate, const DravSignerLayout& layout,
                             PKCS7_SIGNER_INFO** si);
// The OCTET STRING of a data signedData's content, which takes attached content; null when the
// content is of another type.
ASN1_OCTET_STRING* drav_c_p7Content(PKCS7* p7);
// The signature value.
bool drav_c_signerSetSignature(PKCS7_SIGNER_INFO* si, const unsigned char* signature,
                               uint32_t length);

// Adds contentType (the NID), signingTime (now) and messageDigest (the bytes) to a set.
bool drav_c_attrsAddBasic(STACK_OF(X509_ATTRIBUTE) * *attributes, int contentTypeNid,
                          const unsigned char* digest, uint32_t length);
// Adds signingCertificateV2 with one ESSCertIDv2 of the certificate (SHA-256, so without
// hashAlgorithm; issuerSerial from the certificate).
bool drav_c_attrsAddSigningCertV2(STACK_OF(X509_ATTRIBUTE) * *attributes, const X509* certificate);
// The DER SET OF Attribute in canonical order.
bool drav_c_attrsDer(const STACK_OF(X509_ATTRIBUTE) * attributes, DravBytes* der);
// A DER SET OF Attribute; null when it does not parse (or bytes follow it).
DravAttributes drav_c_attrsFromDer(const unsigned char* der, uint32_t length);

// The DER of a value of an ASN.1 item; false when it cannot be encoded.
bool drav_c_itemDer(const void* value, const ASN1_ITEM* item, DravBytes* der);

// The DER of a value of an ASN.1 item (a PKCS#7 and the like) encoded straight into a caller's
// buffer by the output rule (base/drav_c_output.h), so that attached content is copied once,
// into its place; DRAV_E_MEMORY when it cannot be encoded.
uint32_t drav_c_itemPut(const void* value, const ASN1_ITEM* item, unsigned char* out,
                        uint32_t* outLength);
uint32_t drav_c_p7Put(const PKCS7* p7, unsigned char* out, uint32_t* outLength);
