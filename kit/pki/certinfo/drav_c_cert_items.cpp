// Certificate items by number, and the DER names.

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "pki/certinfo/drav_c_cert.h"
#include "util/drav_c_base64.h"
#include "util/drav_c_time.h"

namespace {

// The name attributes of items 4 to 10 (issuer) and 13 to 19 (subject), in item order.
constexpr int kNameAttributes[] = {
    NID_countryName, NID_organizationName, NID_organizationalUnitName, NID_stateOrProvinceName,
    NID_commonName,  NID_localityName,     NID_rfc822Mailbox};
// This count bounds both item ranges, 4 to 10 and 13 to 19. An eighth attribute would stretch them
// over items 11 and 20, and l_item tests the ranges before its switch, so the validity start and
// the public key would no longer be reached.
constexpr uint32_t kNameAttributeCount = sizeof kNameAttributes / sizeof kNameAttributes[0];

long l_putText(const std::string& text, unsigned char* out, uint32_t* length) {
    return drav_c_putText(text.c_str(), text.size(), reinterpret_cast<char*>(out), length, false);
}

// The dotted text of an object.
std::string l_dotted(const ASN1_OBJECT* object) {
    // OBJ_obj2txt returns the length the full text needs, even when it had to cut it. A result
    // that does not fit therefore gives an empty string, not a shortened OID. The last argument 1
    // asks for digits even where OpenSSL knows a name.
    char text[128];
    const int n = OBJ_obj2txt(text, sizeof text, object, 1);
    return n > 0 && static_cast<size_t>(n) < sizeof text ? std::string(text, n) : std::string();
}

// The search starts before the first entry, so of a repeated attribute, such as several
// organizational units, the first is returned. Its bytes go out in the encoding the certificate
// uses, without conversion: a BMPString keeps two bytes per character.
long l_nameAttribute(const X509_NAME* name, int nid, unsigned char* out, uint32_t* length) {
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0) {
        return DRAV_E_NAME_ATTRIBUTE;
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    return drav_c_putBytes(ASN1_STRING_get0_data(value), ASN1_STRING_length(value), out, length);
}

// An ASN1_INTEGER holds the magnitude in its bytes and the sign in its type, so the text shows no
// sign. Two digits per byte and one spare make a buffer of 5 for the serial 01 A4. capacity goes
// in as the room and is afterwards used as the text's length.
long l_serial(X509* certificate, unsigned char* out, uint32_t* length) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    const uint32_t count = static_cast<uint32_t>(ASN1_STRING_length(serial));
    std::string text(2 * static_cast<size_t>(count) + 1, '\0');
    uint32_t capacity = static_cast<uint32_t>(text.size());
    drav_c_utils_hex2ascii(ASN1_STRING_get0_data(serial), count, &text[0], &capacity);
    return drav_c_putBytes(text.data(), capacity, out, length);
}

// Gives OpenSSL's long name, such as sha256WithRSAEncryption, and the dotted OID for an algorithm
// that has no name there.
long l_signatureAlgorithm(X509* certificate, unsigned char* out, uint32_t* length) {
    const int nid = X509_get_signature_nid(certificate);
    const char* name = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
    if (name != nullptr && *name != '\0') {
        return l_putText(name, out, length);
    }
    // Both pointers are borrowed from the certificate and must not be freed.
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, certificate);
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    return l_putText(l_dotted(object), out, length);
}

long l_time(const ASN1_TIME* time, unsigned char* out, uint32_t* length) {
    char text[32];
    // As with the serial, capacity is the room on the way in and the text's length afterwards.
    uint32_t capacity = sizeof text;
    drav_c_utils_getStandardTime(time, text, &capacity);
    return l_putText(std::string(text, capacity), out, length);
}

// Returns the content of the key's BIT STRING only, without the algorithm identifier around it:
// for an RSA key the DER of modulus and exponent, for an elliptic curve key the encoded point.
long l_publicKey(X509* certificate, unsigned char* out, uint32_t* length) {
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(certificate);
    if (bits == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_putBytes(ASN1_STRING_get0_data(bits), ASN1_STRING_length(bits), out, length);
}

long l_lastPolicy(X509* certificate, unsigned char* out, uint32_t* length) {
    // X509_get_ext_d2i gives null when the extension is absent, occurs twice or does not decode;
    // all three end as a count of 0 and DRAV_E_EXTENSION.
    DravOssl<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free> policies(
        static_cast<CERTIFICATEPOLICIES*>(
            X509_get_ext_d2i(certificate, NID_certificate_policies, nullptr, nullptr)));
    const int count = policies ? sk_POLICYINFO_num(policies.get()) : 0;
    if (count <= 0) {
        return DRAV_E_EXTENSION;
    }
    // With three policies this reads index 2. The OID is copied into a string before `policies`
    // frees the list.
    return l_putText(l_dotted(sk_POLICYINFO_value(policies.get(), count - 1)->policyid), out,
                     length);
}

// The ranges map an item to an attribute by its distance from the first: item 6 is index 2, the
// issuer's organizational unit, and item 17 is index 4, the subject's common name. The lower bound
// is tested first because the subtraction is unsigned.
long l_item(uint32_t item, X509* certificate, unsigned char* out, uint32_t* length) {
    if (item >= DRAV_CERT_ITEM_ISSUER_FIRST &&
        item < DRAV_CERT_ITEM_ISSUER_FIRST + kNameAttributeCount) {
        return l_nameAttribute(X509_get_issuer_name(certificate),
                               kNameAttributes[item - DRAV_CERT_ITEM_ISSUER_FIRST], out, length);
    }
    if (item >= DRAV_CERT_ITEM_SUBJECT_FIRST &&
        item < DRAV_CERT_ITEM_SUBJECT_FIRST + kNameAttributeCount) {
        return l_nameAttribute(X509_get_subject_name(certificate),
                               kNameAttributes[item - DRAV_CERT_ITEM_SUBJECT_FIRST], out, length);
    }
    switch (item) {
        case DRAV_CERT_ITEM_VERSION:
            // The number is the encoded one, which counts from zero: a v3 certificate gives "2".
            return l_putText(std::to_string(X509_get_version(certificate)), out, length);
        case DRAV_CERT_ITEM_SERIAL:
            return l_serial(certificate, out, length);
        case DRAV_CERT_ITEM_SIGNATURE_ALGORITHM:
            return l_signatureAlgorithm(certificate, out, length);
        case DRAV_CERT_ITEM_NOT_BEFORE:
            return l_time(X509_get0_notBefore(certificate), out, length);
        case DRAV_CERT_ITEM_NOT_AFTER:
            return l_time(X509_get0_notAfter(certificate), out, length);
        case DRAV_CERT_ITEM_PUBLIC_KEY:
            return l_publicKey(certificate, out, length);
        case DRAV_CERT_ITEM_LAST_POLICY:
            return l_lastPolicy(certificate, out, length);
        default:
            return DRAV_E_INVALID_ARGUMENT;
    }
}

// The DER of a name.
bool l_nameDer(const X509_NAME* name, std::vector<unsigned char>* der) {
    const unsigned char* encoded = nullptr;
    size_t size = 0;
    // The encoding belongs to the name, hence the copy.
    if (X509_NAME_get0_der(name, &encoded, &size) != 1) {
        return false;
    }
    der->assign(encoded, encoded + size);
    return true;
}

}  // namespace

long DRAV_C_GetCertInfoWithItemNo(uint32_t item, const unsigned char* cert, uint32_t certLength,
                                  unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        // The certificate is parsed before the other arguments are looked at, so one that does not
        // parse gives DRAV_MISSING even when outLength is null.
        const DravX509 certificate = drav_c_cert_parse(cert, certLength);
        if (!certificate) {
            return DRAV_MISSING;
        }
        if (outLength == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        return l_item(item, certificate.get(), out, outLength);
    });
}

long DRAV_C_GetSubNameAndIssNameFromCert(const unsigned char* cert, uint32_t certLength,
                                         unsigned char* subject, uint32_t* subjectLength,
                                         unsigned char* issuer, uint32_t* issuerLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        const DravX509 certificate = drav_c_cert_parse(cert, certLength);
        std::vector<unsigned char> subjectDer;
        std::vector<unsigned char> issuerDer;
        // The order matters: the names are read only once the certificate is known to exist. Both
        // are encoded before anything is written, so a failure here leaves the caller's lengths as
        // they were.
        if (!certificate || subjectLength == nullptr || issuerLength == nullptr ||
            !l_nameDer(X509_get_subject_name(certificate.get()), &subjectDer) ||
            !l_nameDer(X509_get_issuer_name(certificate.get()), &issuerDer)) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        // One null buffer is enough to make the call a size query; the other buffer is then not
        // filled either.
        const bool query = subject == nullptr || issuer == nullptr;
        // Must be worked out before the lengths are overwritten with the needed sizes. With room
        // for 100 bytes each and names of 90 and 120, both sizes are written back and neither name
        // is copied.
        const bool fits = *subjectLength >= subjectDer.size() && *issuerLength >= issuerDer.size();
        *subjectLength = static_cast<uint32_t>(subjectDer.size());
        *issuerLength = static_cast<uint32_t>(issuerDer.size());
        // Tested before the fit, so a size query succeeds whatever the lengths held.
        if (query) {
            return DRAV_OK;
        }
        if (!fits) {
            return DRAV_E_BUFFER_TOO_SMALL;
        }
        std::memcpy(subject, subjectDer.data(), subjectDer.size());
        std::memcpy(issuer, issuerDer.data(), issuerDer.size());
        return DRAV_OK;
    });
}
