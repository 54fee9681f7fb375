#include "pki/revocation/drav_c_crl.h"

#include <openssl/x509v3.h>

#include <climits>
#include <cstring>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "pki/chain/drav_c_bundle.h"
#include "pki/chain/drav_c_signed_der.h"
#include "pki/revocation/drav_c_crl_cache.h"
#include "pki/revocation/drav_c_http_fetch.h"

namespace {

constexpr char kHttp[] = "http://";
// A CRL larger than this is refused rather than held in memory.
constexpr size_t kCrlLimit = 8u << 20;

// The first URI of the point's full name that is an "http://" address, or null.
const char* l_httpUri(const DIST_POINT* point) {
    if (point->distpoint == nullptr || point->distpoint->type != 0) {
        return nullptr;
    }
    const GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_URI) {
            continue;
        }
        const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
        const int length = ASN1_STRING_length(uri);
        const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri));
        // The address is used as a text: one holding a NUL is not an address.
        if (length > 6 && std::strncmp(text, kHttp, sizeof(kHttp) - 1) == 0 &&
            std::memchr(text, '\0', static_cast<size_t>(length)) == nullptr) {
            return text;
        }
    }
    return nullptr;
}

bool l_fetch(const char* address, std::string* der, DravX509Crl* crl) {
    DravHttpUrl url;
    if (!drav_c_parseHttpUrl(address, &url) ||
        drav_c_httpExchange(url, nullptr, nullptr, kCrlLimit, der) != DravHttpResult::kOk) {
        return false;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    crl->reset(d2i_X509_CRL(nullptr, &p, static_cast<long>(der->size())));
    return *crl != nullptr;
}

// lastUpdate before now and nextUpdate after it; a missing or unreadable time is not current.
bool l_current(const X509_CRL* crl) {
    const ASN1_TIME* last = X509_CRL_get0_lastUpdate(crl);
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    return last != nullptr && next != nullptr && X509_cmp_current_time(last) < 0 &&
           X509_cmp_current_time(next) > 0;
}

bool l_namesIssuer(X509_CRL* crl, X509* cert) {
    return X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) == 0;
}

// The CRL names the certificate's issuer and carries that issuer's signature.
bool l_fromIssuer(X509* cert, X509_CRL* crl, STACK_OF(X509) * bundle) {
    if (!l_namesIssuer(crl, cert)) {
        return false;
    }
    const int issuer = drav_c_findIssuer(cert, bundle);
    return issuer >= 0 &&
           drav_c_verifyCrlSignature(crl, X509_get0_pubkey(sk_X509_value(bundle, issuer)));
}

uint32_t l_getCrl(const unsigned char* cert, uint32_t certLength, unsigned char* out,
                  uint32_t* outLength) {
    const DravX509 certificate = drav_c_parseCertificate(cert, certLength);
    std::string der;
    DravX509Crl crl;
    if (!certificate ||
        drav_c_downloadCrl(certificate.get(), &der, &crl) != DravCrlFetch::kObtained) {
        return DRAV_E_CRL;
    }
    return drav_c_putBytes(der.data(), der.size(), out, outLength);
}

}  // namespace

DravCrlFetch drav_c_downloadCrl(X509* cert, std::string* der, DravX509Crl* crl) {
    const DravDistPoints points(static_cast<CRL_DIST_POINTS*>(
        X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    DravCrlFetch result = DravCrlFetch::kNoPoint;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const char* address = l_httpUri(sk_DIST_POINT_value(points.get(), i));
        if (address == nullptr) {
            continue;
        }
        result = DravCrlFetch::kUnobtainable;
        if (l_fetch(address, der, crl)) {
            return DravCrlFetch::kObtained;
        }
    }
    return result;
}

uint32_t drav_c_cert_verifyCRL(X509* cert, STACK_OF(X509) * bundle) {
    const DravDistPoints points(static_cast<CRL_DIST_POINTS*>(
        X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    const int issuer = drav_c_findIssuer(cert, bundle);
    EVP_PKEY* issuerKey = issuer >= 0 ? X509_get0_pubkey(sk_X509_value(bundle, issuer)) : nullptr;
    CDravCrlCache& cache = CDravCrlCache::Process();
    bool named = false;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const char* address = l_httpUri(sk_DIST_POINT_value(points.get(), i));
        if (address == nullptr) {
            continue;
        }
        named = true;
        // A kept CRL was checked against this issuer's key when kept; its name and currency are
        // checked again now. One that fails is downloaded again, as if it had not been kept.
        DravX509Crl crl = cache.Find(address, issuerKey);
        if (crl && (!l_namesIssuer(crl.get(), cert) || !l_current(crl.get()))) {
            crl.reset();
        }
        bool fetched = false;
        std::string der;
        if (!crl) {
            if (!l_fetch(address, &der, &crl)) {
                continue;  // the next point may yield one
            }
            if (!l_fromIssuer(cert, crl.get(), bundle) || !l_current(crl.get())) {
                return DRAV_E_CRL;
            }
            fetched = true;
        }
        X509_REVOKED* entry = nullptr;
        // 1: listed as revoked (2 is a delta CRL's removal, which is not a revocation).
        const bool revoked =
            X509_CRL_get0_by_serial(crl.get(), &entry, X509_get0_serialNumber(cert)) == 1;
        if (fetched) {
            cache.Keep(address, crl.get(), issuerKey, der.size());  // once looked up in: sorted
        }
        return revoked ? DRAV_E_REVOKED : DRAV_OK;
    }
    return named ? DRAV_E_CRL : DRAV_OK;
}

long DRAV_C_GetCRL(const unsigned char* cert, uint32_t certLength, unsigned char* crl,
                   uint32_t* crlLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return static_cast<long>(l_getCrl(cert, certLength, crl, crlLength));
    });
}
