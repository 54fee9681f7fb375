/*
 * Reads and writes a container's certificate through the token's library. Both directions first
 * turn the certificate kind into the library's sign flag with l_signFlag, whose answer depends on
 * the key type, the library's exports and the direction.
 */
#include <cstdio>

#include "base/drav_c_codes.h"
#include "device/vlto_gm_skf_internal.h"
#include "token/common/drav_token_common.h"
#include "token/store/vlto_gm_skf_store.h"

namespace {

// The direction matters for DRAV_KEYSPEC_SM2_ENC alone: Get treats it as SM2, Set does not. For
// kind 2 on a library with SKF_Ex_GenRSAKeyPair, Get then uses flag 1 and Set flag 0.
enum class CertOp { Get, Set };

// The SKF sign flag of a certificate kind in the open container.
BOOL l_signFlag(const GM_SKF_CTX* ctx, uint32_t kind, CertOp op) {
    const bool sm2 = op == CertOp::Get ? (ctx->keySpec == DRAV_KEYSPEC_SM2_SIGN ||
                                          ctx->keySpec == DRAV_KEYSPEC_SM2_ENC)
                                       : ctx->keySpec == DRAV_KEYSPEC_SM2_SIGN;
    // Only the presence of the export is tested; it is never called from here.
    if (!sm2 && GetProcAddress(ctx->module, "SKF_Ex_GenRSAKeyPair") != nullptr) {
        return 0;
    }
    return kind == DRAV_CERT_SIGN ? 1 : 0;
}

}  // namespace

long GM_SKF_CTX_GetCertificate(GM_SKF_CTX* ctx, uint32_t kind, unsigned char* out,
                               uint32_t* length) {
    if (!drav_c_ctxHasContainerHandles(ctx)) {
        return DRAV_E_NO_CERTIFICATE;
    }
    const auto exportCertificate = GM_SKF_BIND(ctx->module, SKF_ExportCertificate);
    if (exportCertificate == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    if (length == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const BOOL flag = l_signFlag(ctx, kind, CertOp::Get);
    // The text is formatted only when debug logging will use it.
    if (drav_logger_enabled() && drav_logger_debugLevel()) {
        char text[260];
        snprintf(text, sizeof(text), "SKF_ExportCertificateProc start: isSignFlag:%d", flag);
        DRAV_DEBUG(text, 0);
    }
    // The library gets a copy of the capacity, so on an error, a short buffer included, the
    // caller's length stays as it was.
    ULONG size = *length;
    const ULONG rc = exportCertificate(ctx->hContainer, flag, out, &size);
    DRAV_LOG("SKF_ExportCertificateProc end:", rc);
    if (rc == SAR_OK) {
        *length = size;
    }
    return drav_c_skfResult(rc);
}

long GM_SKF_CTX_SetCertificate(GM_SKF_CTX* ctx, uint32_t kind, const unsigned char* certificate,
                               uint32_t length) {
    if (!drav_c_ctxHasContainerHandles(ctx)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const auto importCertificate = GM_SKF_BIND(ctx->module, SKF_ImportCertificate);
    if (importCertificate == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    if (certificate == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_skfResult(importCertificate(ctx->hContainer, l_signFlag(ctx, kind, CertOp::Set),
                                              const_cast<BYTE*>(certificate), length));
}
