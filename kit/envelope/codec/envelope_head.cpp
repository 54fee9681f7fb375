/*
 * Builds the DER of a one-recipient envelope up to the point where its content begins. The parts
 * of variable size (identifier, recipient, content algorithm) are encoded first, then the nested
 * lengths are added up from the inside out, and last the headers are written from the outside in.
 * The content itself is never seen here, only its length, so the caller must supply exactly that
 * many bytes behind the head. OpenSSL objects live in owner types, so an early return releases
 * them.
 */
#include "envelope/codec/envelope_head.h"

#include <openssl/objects.h>

#include <climits>
#include <cstring>

#include "base/drav_c_codes.h"
#include "envelope/codec/envelope_owners.h"
#include "envelope/codec/pkcs7_enveloper.h"

namespace {

constexpr const char* kEnvelopedDataOid = "1.2.840.113549.1.7.3";
constexpr const char* kDataOid = "1.2.840.113549.1.7.1";
constexpr const char* kRsaKeyOid = "1.2.840.113549.1.1.1";
constexpr const char* kSm2KeyOid = "1.2.156.10197.1.301.3";
// Added only to the length reported for a query or a short buffer. An envelope of 1000 bytes is
// reported as 1128, yet a buffer of 1000 is accepted.
constexpr uint32_t kLengthSlack = 128;
// INTEGER 0, the version of the envelope (and of its SM2 item).
constexpr unsigned char kVersion[] = {0x02, 0x01, 0x00};

using Der = std::vector<unsigned char>;

// The DER of an OpenSSL object appended to der.
template <typename T>
bool l_append(Der& der, const T* object, int (*encode)(const T*, unsigned char**)) {
    // A null pointer makes the i2d function allocate the buffer itself. It is handed to its owner
    // before the length is checked, so it is freed on failure and also when the insert throws.
    unsigned char* bytes = nullptr;
    const int length = encode(object, &bytes);
    const DravOpenSslBytes owned(bytes);
    if (length <= 0) {
        return false;
    }
    der.insert(der.end(), bytes, bytes + length);
    return true;
}

bool l_appendOid(Der& der, const char* oid) {
    // The 1 restricts the lookup to dotted numbers; names are not accepted.
    const DravAsn1Object object(OBJ_txt2obj(oid, 1));
    return object && l_append(der, object.get(), i2d_ASN1_OBJECT);
}

// An identifier and its parameter type (V_ASN1_UNDEF: none) as an AlgorithmIdentifier.
bool l_setAlgorithm(X509_ALGOR* algorithm, const char* oid, int parameterType) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    if (object == nullptr) {
        return false;
    }
    // On success the algorithm takes over the object, so it is freed here only on failure. Freeing
    // it in both cases would release it twice.
    if (X509_ALGOR_set0(algorithm, object, parameterType, nullptr) != 1) {
        ASN1_OBJECT_free(object);
        return false;
    }
    return true;
}

// The recipient's issuer and serial number, the key algorithm of the kind and the encrypted key.
bool l_appendRecipient(Der& der, const X509* cert, uint32_t kind, const unsigned char* key,
                       uint32_t keyLength) {
    // Both kinds share OpenSSL's PKCS#7 recipient type and differ only in the key algorithm. The
    // steps are chained so that the first failure ends them. The cast of keyLength relies on the
    // INT_MAX check in drav_c_env_head.
    const DravOssl<PKCS7_RECIP_INFO, PKCS7_RECIP_INFO_free> ri(PKCS7_RECIP_INFO_new());
    return ri && ASN1_INTEGER_set(ri->version, 0) == 1 &&
           X509_NAME_set(&ri->issuer_and_serial->issuer, X509_get_issuer_name(cert)) == 1 &&
           ASN1_STRING_copy(ri->issuer_and_serial->serial, X509_get0_serialNumber(cert)) == 1 &&
           l_setAlgorithm(ri->key_enc_algor, kind == DRAV_ENVELOPE_RSA ? kRsaKeyOid : kSm2KeyOid,
                          V_ASN1_UNDEF) &&
           ASN1_OCTET_STRING_set(ri->enc_key, key, static_cast<int>(keyLength)) == 1 &&
           l_append(der, static_cast<const PKCS7_RECIP_INFO*>(ri.get()), i2d_PKCS7_RECIP_INFO);
}

// The content type of the kind and the content algorithm: SM4 with a NULL parameter.
bool l_appendContentInfo(Der& der, uint32_t kind) {
    const DravOssl<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    return l_appendOid(der, kind == DRAV_ENVELOPE_RSA ? kDataOid : SM2_ENVELOPE_DATA_OID) &&
           algorithm && l_setAlgorithm(algorithm.get(), DRAV_ENV_SM4_OID, V_ASN1_NULL) &&
           l_append(der, static_cast<const X509_ALGOR*>(algorithm.get()), i2d_X509_ALGOR);
}

// The size of an element (tags below 31) whose content is length bytes long.
int64_t l_elementSize(int64_t length) {
    // One tag byte, the length octets and the content. Up to 127 a single length octet is enough:
    // 127 gives 129. Above that, one more is added for each byte of the length: 300 needs two, so
    // the element takes 1 + 3 + 300 = 304.
    int64_t octets = 1;
    for (int64_t rest = length; length > 127 && rest > 0; rest >>= 8) {
        ++octets;
    }
    return 1 + octets + length;
}

}  // namespace

void drav_c_env_appendHeader(Der& der, int constructed, int tag, int xclass, int64_t length) {
    // Eight bytes are enough: one for the tag and at most five for the length of an int.
    // ASN1_put_object moves p behind what it wrote, so p marks the end of the header.
    unsigned char header[8];
    unsigned char* p = header;
    ASN1_put_object(&p, constructed, static_cast<int>(length), tag, xclass);
    der.insert(der.end(), header, p);
}

// form selects only the outer identifier, while kind selects the key algorithm and the inner
// content type, so callers must pass a matching pair. On failure head is left as it was.
uint32_t drav_c_env_head(DravEnvelopeForm form, const X509* cert, uint32_t kind,
                         const unsigned char* key, uint32_t keyLength, uint32_t contentLength,
                         Der& head) {
    Der oid;
    Der recipient;
    Der contentInfo;
    if (cert == nullptr || key == nullptr || keyLength > INT_MAX ||
        !l_appendOid(oid, form == DravEnvelopeForm::Pkcs7 ? kEnvelopedDataOid : SM2_ENVELOPE_OID) ||
        !l_appendRecipient(recipient, cert, kind, key, keyLength) ||
        !l_appendContentInfo(contentInfo, kind)) {
        return DRAV_E_ENVELOPE;
    }
    // The content lengths from the inside out.
    const int64_t encrypted =
        static_cast<int64_t>(contentInfo.size()) + l_elementSize(contentLength);
    // For example, a recipient of 400 bytes, a contentInfo of 24 and a content of 32 give
    // encrypted = 24 + 34 = 58, enveloped = 3 + 404 + 60 = 467, explicitZero = 471 and, with an
    // 11-byte identifier, outer = 11 + 475 = 486.
    const int64_t enveloped = static_cast<int64_t>(sizeof kVersion) +
                              l_elementSize(static_cast<int64_t>(recipient.size())) +
                              l_elementSize(encrypted);
    const int64_t explicitZero = l_elementSize(enveloped);
    const int64_t outer = static_cast<int64_t>(oid.size()) + l_elementSize(explicitZero);
    // Checking the outermost element covers all the lengths inside it, which are smaller. The
    // limit is needed because ASN1_put_object takes an int.
    if (l_elementSize(outer) > INT_MAX) {
        return DRAV_E_ENVELOPE;
    }
    head.clear();
    // From here the order of the writes is the nesting itself, and each header must carry the
    // length computed for it above.
    drav_c_env_appendHeader(head, 1, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, outer);
    head.insert(head.end(), oid.begin(), oid.end());
    drav_c_env_appendHeader(head, 1, 0, V_ASN1_CONTEXT_SPECIFIC, explicitZero);
    drav_c_env_appendHeader(head, 1, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, enveloped);
    head.insert(head.end(), kVersion, kVersion + sizeof kVersion);
    drav_c_env_appendHeader(head, 1, V_ASN1_SET, V_ASN1_UNIVERSAL,
                            static_cast<int64_t>(recipient.size()));
    head.insert(head.end(), recipient.begin(), recipient.end());
    drav_c_env_appendHeader(head, 1, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, encrypted);
    head.insert(head.end(), contentInfo.begin(), contentInfo.end());
    // Written as primitive, unlike the constructed [0] above, because it stands in for the OCTET
    // STRING tag. It must stay last, since the content follows it directly.
    drav_c_env_appendHeader(head, 0, 0, V_ASN1_CONTEXT_SPECIFIC, contentLength);
    return DRAV_OK;
}

long drav_c_env_writeHead(DravEnvelopeForm form, const X509* cert, uint32_t kind,
                          const unsigned char* key, uint32_t keyLength, uint32_t contentLength,
                          unsigned char* out, uint32_t* outLength, unsigned char** content) {
    *content = nullptr;
    // Built even for a size query, because its size depends on the certificate and the encrypted
    // key.
    Der head;
    if (uint32_t rc = drav_c_env_head(form, cert, kind, key, keyLength, contentLength, head)) {
        return rc;
    }
    // At most 2 GiB (drav_c_env_head), so the slack never wraps.
    const uint32_t length = static_cast<uint32_t>(head.size()) + contentLength;
    if (out == nullptr || *outLength < length) {
        const bool query = out == nullptr;
        *outLength = length + kLengthSlack;
        return query ? DRAV_OK : DRAV_E_BUFFER_TOO_SMALL;
    }
    // The envelope is not complete on return. A size query also returns DRAV_OK, so callers tell
    // the two apart by *content.
    std::memcpy(out, head.data(), head.size());
    *content = out + head.size();
    *outLength = length;
    return DRAV_OK;
}
