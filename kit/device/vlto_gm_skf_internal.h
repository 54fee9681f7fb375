#pragma once
// What the context operations share: their log records name "vlto_gm_skf", and the check that
// an application is open before a PIN or file operation.

#include "device/vlto_gm_skf.h"
#include "log/drav_logger.h"
#include "skf/gm_skf_funcs.h"

static const char* const kLogFile = "vlto_gm_skf";

inline bool drav_c_ctxHasApplication(const GM_SKF_CTX* ctx) {
    return ctx != nullptr && ctx->module != nullptr && ctx->hDev != nullptr &&
           ctx->hApplication != nullptr;
}
