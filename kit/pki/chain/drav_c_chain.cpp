/*
 * Answers two questions about a certificate bundle: which certificates it holds, as a JSON array
 * of base64 DER strings, and which of them issued a given certificate, as DER. Both public
 * functions run a worker inside drav_c_barrier with DRAV_E_MEMORY as its error value, since the
 * workers build strings that can throw. The workers parse through the shared helpers, encode what
 * they found and write to the caller's buffer as their last step.
 */
#include "pki/chain/drav_c_chain.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "base/drav_c_owners.h"
#include "pki/chain/drav_c_bundle.h"
#include "util/drav_c_base64.h"

namespace {

uint32_t l_resolve(const unsigned char* bundle, uint32_t bundleLength, char* text,
                   uint32_t* capacity) {
    const DravX509Stack certificates = drav_c_bundleCertificates(bundle, bundleLength);
    if (!certificates) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    DravJson array(cJSON_CreateArray());
    if (!array) {
        return DRAV_E_MEMORY;
    }
    // The array keeps the bundle's order. One certificate that cannot be encoded fails the whole
    // call rather than leaving a gap in the list.
    for (int i = 0; i < sk_X509_num(certificates.get()); ++i) {
        const std::string der = drav_c_der<X509>(sk_X509_value(certificates.get(), i), i2d_X509);
        char* encoded = nullptr;
        if (der.empty() || drav_c_utils_hex2b64(reinterpret_cast<const unsigned char*>(der.data()),
                                                static_cast<uint32_t>(der.size()), &encoded) != 0) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        const DravOpenSslText owned(encoded);
        // cJSON copies the text, so encoded can be released at the end of each pass. A failed
        // cJSON_CreateString gives null, which the add refuses, so one test covers both calls.
        if (!cJSON_AddItemToArray(array.get(), cJSON_CreateString(encoded))) {
            return DRAV_E_MEMORY;
        }
    }
    const DravJsonText printed(cJSON_Print(array.get()));
    if (!printed) {
        return DRAV_E_MEMORY;
    }
    // The caller's text and capacity are first used here, so the earlier error returns leave both
    // untouched.
    return drav_c_putText(printed.get(), strlen(printed.get()), text, capacity, true);
}

uint32_t l_issuer(const unsigned char* cert, uint32_t certLength, const unsigned char* bundle,
                  uint32_t bundleLength, unsigned char* issuer, uint32_t* issuerLength) {
    const DravX509 subject = drav_c_parseCertificate(cert, certLength);
    const DravX509Stack certificates = drav_c_bundleCertificates(bundle, bundleLength);
    if (!subject || !certificates) {
        return DRAV_E_BUNDLE;
    }
    // The match is by name alone; no signature is checked here. A self-issued certificate that is
    // in the bundle can therefore be returned as its own issuer.
    const int found = drav_c_findIssuer(subject.get(), certificates.get());
    // Position 0 is a valid find, so only a negative value means no issuer.
    if (found < 0) {
        return DRAV_E_BUNDLE;
    }
    const std::string der = drav_c_der<X509>(sk_X509_value(certificates.get(), found), i2d_X509);
    if (der.empty()) {
        return DRAV_E_BUNDLE;
    }
    return drav_c_putBytes(der.data(), der.size(), issuer, issuerLength);
}

}  // namespace

long DRAV_C_ResolveCertificateChain(const unsigned char* bundle, uint32_t bundleLength, char* text,
                                    uint32_t* capacity) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return static_cast<long>(l_resolve(bundle, bundleLength, text, capacity));
    });
}

long drav_c_cert_getIssuerCertFromChainWithCert(const unsigned char* cert, uint32_t certLength,
                                                const unsigned char* bundle, uint32_t bundleLength,
                                                unsigned char* issuer, uint32_t* issuerLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return static_cast<long>(
            l_issuer(cert, certLength, bundle, bundleLength, issuer, issuerLength));
    });
}
