#include "ci/sign/drav_c_ci_sign_input.h"

#include <openssl/crypto.h>
#include <openssl/http.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "api/drav_c_area.h"
#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/token/drav_c_ci_token_session.h"
#include "token/store/vlto_gm_skf_store.h"
#include "util/drav_c_base64.h"

namespace {

constexpr const char* kChainFile = "CertChain";
constexpr int kCrlTimeoutSeconds = 30;

}  // namespace

uint32_t drav_c_ci_decode(const char* text, DravCiBytes* bytes) {
    unsigned char* data = nullptr;
    const int n = l_base64_decode(text, &data);
    if (n <= 0) {
        OPENSSL_free(data);
        return DRAV_E_BASE64_DECODE;
    }
    bytes->assign(data, data + n);
    OPENSSL_free(data);
    return DRAV_OK;
}

uint32_t drav_c_ci_valData(const DRAV_REQ_PARAM* req, DravCiBytes* bytes) {
    if (req->typID == 1) {
        return drav_c_ci_decode(req->val, bytes);
    }
    const char* val = req->val != nullptr ? req->val : "";
    bytes->assign(val, val + strlen(val));
    return DRAV_OK;
}

long drav_c_ci_answerBytes(DRAV_RES_PARAM* res, long rc, const unsigned char* bytes, size_t size) {
    std::string text;
    if (rc == DRAV_OK) {
        char* encoded = nullptr;
        if (drav_c_utils_hex2b64(bytes, static_cast<uint32_t>(size), &encoded) != 0) {
            rc = DRAV_E_MEMORY;
        } else {
            text = encoded;
            OPENSSL_free(encoded);
        }
    }
    return drav_c_ci_answer(res, rc, text);
}

long drav_c_ci_refuse(DRAV_RES_PARAM* res, uint32_t code) {
    drav_c_ci_setCodeSigned(res, code);
    return code;
}

bool drav_c_ci_empty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

long drav_c_ci_signCertificate(DRAV_HANDLE handle, bool sm2, DravCiBytes* certificate) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    if (long rc = op.Open(sm2 ? DRAV_USAGE_SM2_SIGN : DRAV_USAGE_RSA_SIGN)) {
        return rc;
    }
    return drav_c_ci_sized(
        [&](unsigned char* out, uint32_t* length) {
            return GM_SKF_CTX_GetCertificate(op.Context(), DRAV_CERT_SIGN, out, length);
        },
        certificate);
}

long drav_c_ci_sm2Chain(DRAV_HANDLE handle, DravCiBytes* chain) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_E_CHAIN_MISSING;
    }
    if (long rc = op.Open(DRAV_USAGE_SM2_CERT_CHAIN)) {
        return rc;
    }
    return drav_c_ci_sized(
        [&](unsigned char* out, uint32_t* length) {
            return GM_SKF_CTX_GetFileFromCryptoDevice(op.Context(), kChainFile, out, length);
        },
        chain);
}

long drav_c_ci_crlOf(const DravCiBytes& certificate, uint32_t limit, DravCiBytes* crl) {
    const unsigned char* p = certificate.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    auto* points = x509 != nullptr ? static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(
                                         x509, NID_crl_distribution_points, nullptr, nullptr))
                                   : nullptr;
    X509_free(x509);
    std::string url;
    for (int i = 0; url.empty() && i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points, i);
        if (point->distpoint == nullptr || point->distpoint->type != 0) {
            continue;
        }
        GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; url.empty() && j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type == GEN_URI) {
                const char* text = reinterpret_cast<const char*>(
                    ASN1_STRING_get0_data(name->d.uniformResourceIdentifier));
                if (strncmp(text, "http://", 7) == 0) {
                    url = text;
                }
            }
        }
    }
    CRL_DIST_POINTS_free(points);
    if (url.empty()) {
        return DRAV_E_CRL;
    }
    BIO* body = OSSL_HTTP_get(url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr, nullptr, 0, limit, kCrlTimeoutSeconds);
    X509_CRL* parsed = body != nullptr ? d2i_X509_CRL_bio(body, nullptr) : nullptr;
    BIO_free(body);
    if (parsed == nullptr) {
        return DRAV_E_CRL;
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_CRL(parsed, &der);
    X509_CRL_free(parsed);
    if (length <= 0 || static_cast<uint32_t>(length) > limit) {
        OPENSSL_free(der);
        return DRAV_E_CRL;
    }
    crl->assign(der, der + length);
    OPENSSL_free(der);
    return DRAV_OK;
}
