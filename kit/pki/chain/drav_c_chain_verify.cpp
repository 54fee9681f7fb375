#include "pki/chain/drav_c_chain_verify.h"

#include <ctime>

#include "base/drav_c_codes.h"
#include "base/drav_c_print.h"
#include "pki/chain/drav_c_anchor.h"
#include "pki/chain/drav_c_bundle.h"
#include "pki/chain/drav_c_signed_der.h"

namespace {

// Fails the step with error at the certificate of that depth.
int l_fail(X509_STORE_CTX* ctx, int error, int depth, X509* certificate) {
    X509_STORE_CTX_set_error_depth(ctx, depth);
    X509_STORE_CTX_set_current_cert(ctx, certificate);
    X509_STORE_CTX_set_error(ctx, error);
    return 0;
}

// The time the chain is checked at: the context's when one is set, else now (null).
const time_t* l_checkTime(X509_STORE_CTX* ctx, time_t* storage) {
    const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    if ((X509_VERIFY_PARAM_get_flags(param) & X509_V_FLAG_USE_CHECK_TIME) == 0) {
        return nullptr;
    }
    *storage = X509_VERIFY_PARAM_get_time(param);
    return storage;
}

// Called by OpenSSL with the built chain, leaf first: every pair from the top down, the top
// itself first when it is self-issued (its own signature checked once per parsed certificate).
int l_verifyLevels(X509_STORE_CTX* ctx) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    int depth = sk_X509_num(chain) - 1;
    if (depth < 0) {
        return 0;
    }
    X509* issuer = sk_X509_value(chain, depth);
    X509* subject = issuer;
    if (X509_check_issued(issuer, issuer) != X509_V_OK) {
        if (depth == 0) {
            return l_fail(ctx, X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, depth, issuer);
        }
        subject = sk_X509_value(chain, --depth);
    }
    time_t storage = 0;
    const time_t* at = l_checkTime(ctx, &storage);
    for (;;) {
        const bool signedByIssuer = subject == issuer ? drav_c_anchorSignatureValid(subject)
                                                      : drav_c_verifyCertificateSignature(
                                                            subject, X509_get0_pubkey(issuer));
        if (!signedByIssuer) {
            return l_fail(ctx, X509_V_ERR_CERT_SIGNATURE_FAILURE, depth, subject);
        }
        // A time that cannot be compared (0) counts as out of range.
        if (X509_cmp_time(X509_get0_notBefore(subject), const_cast<time_t*>(at)) >= 0) {
            return l_fail(ctx, X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, depth, subject);
        }
        if (X509_cmp_time(X509_get0_notAfter(subject), const_cast<time_t*>(at)) <= 0) {
            return l_fail(ctx, X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, depth, subject);
        }
        if (depth == 0) {
            return 1;
        }
        issuer = subject;
        subject = sk_X509_value(chain, --depth);
    }
}

// The chain check's step announces itself, on standard error like every line the kit prints;
// held with the kit's other frequent lines, as a check is cheaper than writing a line.
int l_verifyStep(X509_STORE_CTX* ctx) {
    drav_c_printHeld("cert_verify start...\n");
    return l_verifyLevels(ctx);
}

DravX509Store l_store(STACK_OF(X509) * trusted, X509_STORE_CTX_verify_fn step) {
    DravX509Store store(X509_STORE_new());
    if (!store) {
        return nullptr;
    }
    X509_STORE_set_verify(store.get(), step);
    for (int i = 0; i < sk_X509_num(trusted); ++i) {
        // A certificate the bundle holds twice is trusted once.
        if (X509_STORE_add_cert(store.get(), sk_X509_value(trusted, i)) != 1) {
            return nullptr;
        }
    }
    return store;
}

}  // namespace

DravX509Store drav_c_trustStore(STACK_OF(X509) * trusted) {
    return l_store(trusted, l_verifyLevels);
}

uint32_t drav_c_verifyChain(X509* leaf, STACK_OF(X509) * trusted) {
    const DravX509Store store = l_store(trusted, l_verifyStep);
    const DravX509StoreCtx ctx(X509_STORE_CTX_new());
    if (!store || !ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, nullptr) != 1) {
        return DRAV_E_MEMORY;
    }
    if (X509_verify_cert(ctx.get()) == 1) {
        return DRAV_OK;
    }
    switch (X509_STORE_CTX_get_error(ctx.get())) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return DRAV_E_CERT_TIME;
        default:
            return DRAV_E_CHAIN_VERIFY;
    }
}

uint32_t drav_c_chainInputs(const unsigned char* cert, uint32_t certLength,
                            const unsigned char* bundle, uint32_t bundleLength, DravX509* leaf,
                            DravX509Stack* trusted) {
    *leaf = drav_c_parseCertificate(cert, certLength);
    if (!*leaf) {
        return DRAV_E_CERT_PARSE;
    }
    *trusted = drav_c_bundleCertificates(bundle, bundleLength);
    return *trusted ? DRAV_OK : DRAV_E_BUNDLE;
}

uint32_t drav_c_cert_verifyCert(const unsigned char* cert, uint32_t certLength,
                                const unsigned char* bundle, uint32_t bundleLength) {
    DravX509 leaf;
    DravX509Stack trusted;
    if (const uint32_t rc =
            drav_c_chainInputs(cert, certLength, bundle, bundleLength, &leaf, &trusted)) {
        return rc;
    }
    return drav_c_verifyChain(leaf.get(), trusted.get());
}
