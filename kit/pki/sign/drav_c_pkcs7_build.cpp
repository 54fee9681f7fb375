/*
 * Builds the parts of a PKCS#7 signedData with one signer and encodes them as DER. A certificate
 * is parsed through the shared cache, drav_c_p7NewSigned wraps it in a structure with an unsigned
 * SignerInfo, and the caller then fills in attributes and signature through the pointer it gets
 * back. Signed attributes can be built from a digest or decoded from DER, and must be in the
 * signer before the final encoding. Most OpenSSL calls here hand over ownership only on success,
 * so the failure branches release what was not taken.
 */
#include "pki/sign/drav_c_pkcs7_build.h"

#include <openssl/ess.h>
#include <openssl/objects.h>

#include <climits>
#include <cstddef>

#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "base/drav_c_parsed_cache.h"

namespace {

// ASN1_STRING_set reads a negative length as "up to the first NUL": lengths beyond an int are
// refused rather than cut or misread.
bool l_fitsInt(uint32_t length) {
    // 2147483647 passes; 2147483648 would turn negative in the cast to int and is refused.
    return length <= static_cast<uint32_t>(INT_MAX);
}

}  // namespace

DravX509 drav_c_x509FromDer(const unsigned char* der, uint32_t length) {
    size_t used = 0;
    // The cache reports how many bytes the certificate took. A 900-byte certificate in a 904-byte
    // input gives used 900, not 904, and so null.
    DravX509 certificate = CDravParsedCache::Process().Certificate(der, length, &used);
    return used == length ? std::move(certificate) : nullptr;
}

bool drav_c_algorSet(X509_ALGOR* algor, const char* oid, bool nullParameter) {
    if (oid == nullptr) {
        return false;
    }
    // The 1 accepts dotted numbers only, so a name such as "sha256" yields no object.
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    if (object == nullptr) {
        return false;
    }
    // X509_ALGOR_set0 takes the object over only when it succeeds, hence the free on the failure
    // path alone. V_ASN1_UNDEF leaves the parameter out of the encoding, which differs from an
    // explicit NULL.
    if (X509_ALGOR_set0(algor, object, nullParameter ? V_ASN1_NULL : V_ASN1_UNDEF, nullptr) != 1) {
        ASN1_OBJECT_free(object);
        return false;
    }
    return true;
}

bool drav_c_signerSetIssuer(PKCS7_SIGNER_INFO* si, const X509* certificate) {
    // X509_NAME_set stores a copy, so the shared certificate keeps its own name.
    return X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(certificate)) == 1;
}

bool drav_c_signerSetSerial(PKCS7_SIGNER_INFO* si, const X509* certificate) {
    // Duplicated before the old serial is freed, so a failed copy leaves the signer with a valid
    // one.
    ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(certificate));
    if (serial == nullptr) {
        return false;
    }
    ASN1_INTEGER_free(si->issuer_and_serial->serial);
    si->issuer_and_serial->serial = serial;
    return true;
}

DravPkcs7 drav_c_p7NewSigned(X509* certificate, const DravSignerLayout& layout,
                             PKCS7_SIGNER_INFO** si) {
    DravPkcs7 p7(PKCS7_new());
    DravSignerInfo signer(PKCS7_SIGNER_INFO_new());
    // PKCS7_set_type comes first because it creates d.sign, which the following steps write to; it
    // also sets a version of its own that layout.version then replaces. PKCS7_add_certificate
    // takes a reference rather than a copy, so the cached certificate stays shared.
    if (!p7 || !signer || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 ||
        ASN1_INTEGER_set(p7->d.sign->version, layout.version) != 1 ||
        PKCS7_add_certificate(p7.get(), certificate) != 1 ||
        ASN1_INTEGER_set(signer->version, 1) != 1 ||
        !drav_c_signerSetIssuer(signer.get(), certificate) ||
        !drav_c_signerSetSerial(signer.get(), certificate) ||
        !drav_c_algorSet(signer->digest_alg, layout.digestOid, layout.digestNullParameter) ||
        X509_ALGOR_set0(signer->digest_enc_alg, OBJ_nid2obj(NID_rsaEncryption),
                        layout.encNullParameter ? V_ASN1_NULL : V_ASN1_UNDEF, nullptr) != 1) {
        return nullptr;
    }
    if (layout.contentNid == NID_pkcs7_data) {
        if (PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
            return nullptr;
        }
    } else {
        // A ContentInfo of its type alone.
        DravPkcs7 inner(PKCS7_new());
        if (!inner) {
            return nullptr;
        }
        // The type alone is set and the content pointer stays null, so the encoding holds the OID
        // and no content field.
        inner->type = OBJ_nid2obj(layout.contentNid);
        if (PKCS7_set_content(p7.get(), inner.get()) != 1) {
            return nullptr;
        }
        // PKCS7_set_content made the outer structure the owner; keeping it here as well would free
        // it twice.
        inner.release();
    }
    // The signer joins the structure, which lists its digest algorithm (NULL parameter).
    if (PKCS7_add_signer(p7.get(), signer.get()) != 1) {
        return nullptr;
    }
    *si = signer.release();
    return p7;
}

ASN1_OCTET_STRING* drav_c_p7Content(PKCS7* p7) {
    // p7 must already be a signedData, since d is a union and d.sign is read without a type test.
    PKCS7* inner = p7->d.sign->contents;
    return inner != nullptr && PKCS7_type_is_data(inner) ? inner->d.data : nullptr;
}

bool drav_c_signerSetSignature(PKCS7_SIGNER_INFO* si, const unsigned char* signature,
                               uint32_t length) {
    // The bytes are copied, so the caller's signature buffer may go out of scope afterwards.
    return l_fitsInt(length) &&
           ASN1_OCTET_STRING_set(si->enc_digest, signature, static_cast<int>(length)) == 1;
}

namespace {

// One attribute of a single value, added to (or created with) the set.
bool l_addAttribute(STACK_OF(X509_ATTRIBUTE) * *attributes, int nid, int type, void* value) {
    X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create(nid, type, value);
    if (attribute == nullptr) {
        return false;
    }
    // Created on the first addition, so callers may pass the address of a null pointer, such as a
    // new signer's auth_attr.
    if (*attributes == nullptr) {
        *attributes = sk_X509_ATTRIBUTE_new_null();
    }
    if (*attributes == nullptr || sk_X509_ATTRIBUTE_push(*attributes, attribute) <= 0) {
        X509_ATTRIBUTE_free(attribute);
        return false;
    }
    return true;
}

// A value the attribute owns once added: released here only when adding failed.
bool l_addOwned(STACK_OF(X509_ATTRIBUTE) * *attributes, int nid, int type, ASN1_STRING* value) {
    if (value == nullptr) {
        return false;
    }
    if (!l_addAttribute(attributes, nid, type, value)) {
        ASN1_STRING_free(value);
        return false;
    }
    return true;
}

}  // namespace

bool drav_c_attrsAddBasic(STACK_OF(X509_ATTRIBUTE) * *attributes, int contentTypeNid,
                          const unsigned char* digest, uint32_t length) {
    // X509_gmtime_adj picks UTCTime for years through 2049 and GeneralizedTime from 2050, so the
    // attribute's type is read from the value below instead of being fixed.
    ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
    if (!l_fitsInt(length)) {
        ASN1_TIME_free(now);
        return false;
    }
    ASN1_OCTET_STRING* messageDigest = ASN1_OCTET_STRING_new();
    if (messageDigest != nullptr &&
        ASN1_OCTET_STRING_set(messageDigest, digest, static_cast<int>(length)) != 1) {
        // A null value makes l_addOwned return false, so this failure is reported by the last step
        // of the chain.
        ASN1_OCTET_STRING_free(messageDigest);
        messageDigest = nullptr;
    }
    // The object is a library constant: the attribute does not free it.
    return l_addAttribute(attributes, NID_pkcs9_contentType, V_ASN1_OBJECT,
                          OBJ_nid2obj(contentTypeNid)) &&
           l_addOwned(attributes, NID_pkcs9_signingTime, now != nullptr ? now->type : 0, now) &&
           l_addOwned(attributes, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, messageDigest);
}

bool drav_c_attrsAddSigningCertV2(STACK_OF(X509_ATTRIBUTE) * *attributes, const X509* certificate) {
    // The null means no further certificates, and the 1 asks for the issuer and serial to be
    // included.
    ESS_SIGNING_CERT_V2* essCert =
        OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), certificate, nullptr, 1);
    if (essCert == nullptr) {
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_ESS_SIGNING_CERT_V2(essCert, &der);
    ESS_SIGNING_CERT_V2_free(essCert);
    // The string holds the complete DER, SEQUENCE tag and length included, because an ASN.1 value
    // of type V_ASN1_SEQUENCE is written out as already encoded.
    ASN1_STRING* value = length > 0 ? ASN1_STRING_new() : nullptr;
    if (value != nullptr) {
        ASN1_STRING_set0(value, der, length);
        // The string owns the buffer now; clearing the pointer turns the free below into a no-op
        // on this path.
        der = nullptr;
    }
    OPENSSL_free(der);
    return l_addOwned(attributes, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, value);
}

bool drav_c_itemDer(const void* value, const ASN1_ITEM* item, DravBytes* der) {
    unsigned char* bytes = nullptr;
    // With bytes null, OpenSSL allocates the buffer itself, and it has to go back through
    // OPENSSL_free once copied.
    const int length = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(value), &bytes, item);
    if (length <= 0) {
        OPENSSL_free(bytes);
        return false;
    }
    der->assign(bytes, bytes + length);
    OPENSSL_free(bytes);
    return true;
}

bool drav_c_attrsDer(const STACK_OF(X509_ATTRIBUTE) * attributes, DravBytes* der) {
    // PKCS7_ATTR_SIGN writes the SET OF tag that the signature covers. Inside a SignerInfo the
    // same attributes carry an implicit [0] tag, so those bytes cannot be signed in its place.
    return drav_c_itemDer(attributes, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN), der);
}

DravAttributes drav_c_attrsFromDer(const unsigned char* der, uint32_t length) {
    // Gives ASN1_item_d2i the shape of a d2i function, which drav_c_decodeWhole expects; its first
    // argument is a fixed null, so a new set is always created.
    const auto decode = [](std::nullptr_t, const unsigned char** p, long size) {
        return reinterpret_cast<STACK_OF(X509_ATTRIBUTE)*>(
            ASN1_item_d2i(nullptr, p, size, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN)));
    };
    return drav_c_decodeWhole<DravAttributes>(decode, der, length);
}

uint32_t drav_c_itemPut(const void* value, const ASN1_ITEM* item, unsigned char* out,
                        uint32_t* outLength) {
    if (outLength == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const ASN1_VALUE* v = static_cast<const ASN1_VALUE*>(value);
    // A first pass with no buffer only measures. If it gives 1500, a caller with 1000 bytes takes
    // the branch below and nothing is encoded into its buffer.
    const int size = ASN1_item_i2d(v, nullptr, item);
    if (size <= 0) {
        return DRAV_E_MEMORY;
    }
    if (out == nullptr || *outLength < static_cast<uint32_t>(size)) {
        // The size query and the short buffer: the output rule's answers, no bytes copied.
        return drav_c_putBytes(nullptr, static_cast<size_t>(size), out, outLength);
    }
    // The encoder moves its pointer past what it wrote, so it works on a copy. A second pass of
    // another size than the measured one is a failure.
    unsigned char* p = out;
    if (ASN1_item_i2d(v, &p, item) != size) {
        return DRAV_E_MEMORY;
    }
    *outLength = static_cast<uint32_t>(size);
    return DRAV_OK;
}

uint32_t drav_c_p7Put(const PKCS7* p7, unsigned char* out, uint32_t* outLength) {
    return drav_c_itemPut(p7, ASN1_ITEM_rptr(PKCS7), out, outLength);
}
