/*
 * Removes a named file from the application that is open in the context and passes the SKF result
 * back unchanged, logging it on the way.
 */
#include "base/drav_c_codes.h"
#include "device/vlto_gm_skf_internal.h"

long GM_SKF_CTX_DeleteFile(GM_SKF_CTX* ctx, const char* fileName) {
    if (!drav_c_ctxHasApplication(ctx)) {
        return DRAV_E_FILE_WRITE;
    }
    const auto deleteFile = GM_SKF_BIND(ctx->module, SKF_DeleteFile);
    if (deleteFile == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    const long rc = deleteFile(ctx->hApplication, const_cast<char*>(fileName));
    DRAV_LOG("SKF_DeleteFileProc end:", rc);
    return rc;
}
