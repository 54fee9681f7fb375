// Extension values by OID, including the members of the authority's private container extension.

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "pki/certinfo/drav_c_cert.h"

namespace {

constexpr size_t kOidTextMax = 127;
constexpr const char kContainerOid[] = "1.2.156.1.8888";

// The extensions the authority writes as a DER PrintableString.
constexpr const char* kPrintableOids[] = {
    "1.2.156.112570.148",
    "1.2.156.112562.2.1.1.23",
    "1.2.156.112562.2.1.1.37",
    "1.2.156.115218.1",
    "1.2.156.115218.2",
    "1.2.156.115218.3",
    "1.2.86.21.1.1",
    "2.5.29.18",
    "1.2.156.10260.4.1.1",
    "1.2.156.10260.4.1.2",
    "1.2.156.10260.4.1.3",
    "1.2.156.10260.4.1.4",
    "1.2.156.10260.4.1.5",
    "1.2.156.112570.11.201",
    "1.2.156.112570.11.202",
    "1.2.156.112570.11.203",
    "1.2.156.112570.11.204",
    "1.2.156.112570.11.205",
    "1.2.156.112570.11.206",
    "1.2.156.112570.11.207",
    "1.2.156.112570.11.208",
    "1.2.156.112570.11.209",
    "1.2.156.112570.11.210",
    "1.2.156.112570.11.300",
    "1.2.156.2316",
    "1.2.156.112570.12.101",
    "1.2.156.112570.12.102",
    "1.2.156.112570.12.103",
    "1.2.156.112570.13.101",
    "1.2.156.112570.13.104",
    "1.2.156.112570.13.105",
};

void l_freeExtensions(X509_EXTENSIONS* list) {
    sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
}
using Extensions = DravOssl<X509_EXTENSIONS, l_freeExtensions>;

bool l_isPrintableOid(const char* oid) {
    for (const char* listed : kPrintableOids) {
        if (std::strcmp(listed, oid) == 0) {
            return true;
        }
    }
    return false;
}

// The value of the extension of `list` with the OID, or null. The object is built apart from
// OpenSSL's table, so an unknown OID is never added to the process-wide registry.
const ASN1_OCTET_STRING* l_find(const STACK_OF(X509_EXTENSION) * list, const ASN1_OBJECT* oid) {
    const int at = X509v3_get_ext_by_OBJ(list, oid, -1);
    return at < 0 ? nullptr : X509_EXTENSION_get_data(X509v3_get_ext(list, at));
}

long l_put(const ASN1_STRING* value, unsigned char* out, uint32_t* length) {
    return drav_c_putBytes(ASN1_STRING_get0_data(value), ASN1_STRING_length(value), out, length);
}

// A member of the container extension: its extnValue bytes.
long l_containerMember(X509* certificate, const ASN1_OBJECT* oid, unsigned char* out,
                       uint32_t* length) {
    const DravAsn1Object container(OBJ_txt2obj(kContainerOid, 1));
    const ASN1_OCTET_STRING* value =
        container ? l_find(X509_get0_extensions(certificate), container.get()) : nullptr;
    if (value == nullptr) {
        return DRAV_E_EXTENSION;
    }
    const unsigned char* p = ASN1_STRING_get0_data(value);
    const unsigned char* end = p + ASN1_STRING_length(value);
    const Extensions members(d2i_X509_EXTENSIONS(nullptr, &p, end - p));
    const ASN1_OCTET_STRING* member = members && p == end ? l_find(members.get(), oid) : nullptr;
    return member != nullptr ? l_put(member, out, length) : DRAV_E_EXTENSION;
}

// The certificate's own extension: a listed OID's PrintableString characters, else the value
// bytes (also for a listed extension whose value is not a PrintableString: nothing is hidden).
long l_extension(X509* certificate, const char* oidText, const ASN1_OBJECT* oid, unsigned char* out,
                 uint32_t* length) {
    const ASN1_OCTET_STRING* value = l_find(X509_get0_extensions(certificate), oid);
    if (value == nullptr) {
        return DRAV_E_EXTENSION;
    }
    if (l_isPrintableOid(oidText)) {
        const unsigned char* p = ASN1_STRING_get0_data(value);
        const unsigned char* end = p + ASN1_STRING_length(value);
        const DravOssl<ASN1_PRINTABLESTRING, ASN1_PRINTABLESTRING_free> text(
            d2i_ASN1_PRINTABLESTRING(nullptr, &p, end - p));
        if (text && p == end) {
            return l_put(text.get(), out, length);
        }
    }
    return l_put(value, out, length);
}

}  // namespace

long DRAV_C_GetCertInfoWithOID(const char* oid, const unsigned char* cert, uint32_t certLength,
                               unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        if (oid == nullptr) {
            return DRAV_E_EXTENSION;
        }
        const DravX509 certificate = drav_c_cert_parse(cert, certLength);
        if (!certificate) {
            return DRAV_E_EXTENSION;
        }
        if (strnlen(oid, kOidTextMax + 1) > kOidTextMax || outLength == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        const DravAsn1Object object(OBJ_txt2obj(oid, 1));
        if (!object) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        if (std::strstr(oid, kContainerOid) != nullptr) {
            return l_containerMember(certificate.get(), object.get(), out, outLength);
        }
        return l_extension(certificate.get(), oid, object.get(), out, outLength);
    });
}
