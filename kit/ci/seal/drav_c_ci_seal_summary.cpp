// The summary of a seal text: a vendor seal's JSON form, or the base64 of a DER seal.

#include <openssl/crypto.h>

#include <cstring>

#include "base/drav_c_codes.h"
#include "ci/seal/drav_c_ci_seal_texts.h"
#include "ci/seal/drav_c_ci_seal_view.h"
#include "seal/area/drav_c_seal_stored.h"
#include "seal/kind/seal_kind.h"
#include "seal/kind/velto_seal_text.h"

namespace {

// Callers fill view in the first argument of the same call; that works because view is bound by
// reference and read after the fill has finished. Even an object without members prints as two
// braces, so an empty summary can only mean that building the JSON failed.
uint32_t l_summaryOfView(uint32_t rc, const DravSealView& view, std::string* summary) {
    if (rc != DRAV_OK) {
        return rc;
    }
    *summary = drav_c_ci_sealSummaryText(view);
    return summary->empty() ? DRAV_E_MEMORY : DRAV_OK;
}

// Only the record is binary here; picture and certificate stay base64 and reach the summary in
// that form.
uint32_t l_veltoSummary(const unsigned char* record, size_t length, const std::string& picture,
                        const std::string& certificate, std::string* summary) {
    DravSealRecord fields;
    if (!drav_c_sealRecordRead(record, length, &fields)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    DravSealView view;
    return l_summaryOfView(drav_c_ci_sealViewOfRecord(fields, picture, certificate, &view), view,
                           summary);
}

uint32_t l_derSummary(int32_t kind, const unsigned char* der, size_t length, std::string* summary) {
    DravSealView view;
    return l_summaryOfView(drav_c_ci_sealViewOfDer(kind, der, length, &view), view, summary);
}

}  // namespace

// Copies one byte more than text.size() for the closing NUL. *out is written on success alone, so
// a caller's pointer keeps its old value after a failure.
uint32_t drav_c_ci_handOut(const std::string& text, char** out) {
    char* copy = static_cast<char*>(OPENSSL_malloc(text.size() + 1));
    if (copy == nullptr) {
        return DRAV_E_MEMORY;
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
    return DRAV_OK;
}

uint32_t drav_c_ci_sealSummary(const char* sealText, std::string* summary) {
    if (sealText == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // JSON is tried first; of its parts only info is decoded, because the summary shows pic and
    // cert as base64 anyway.
    if (drav_c_sealTextIsJson(sealText)) {
        DravSealParts parts;
        if (uint32_t rc = drav_c_sealJsonParts(sealText, &parts)) {
            return rc;
        }
        DravSealFile record;
        if (!drav_c_sealUnbase64(parts.info, &record)) {
            return DRAV_E_BASE64_DECODE;
        }
        return l_veltoSummary(record.data(), record.size(), parts.pic, parts.cert, summary);
    }
    DravSealFile der;
    if (!drav_c_sealUnbase64(sealText, &der)) {
        return DRAV_E_BASE64_DECODE;
    }
    // The decoded bytes decide which standard's decoder is used. A kind other than the two DER
    // ones ends here with DRAV_E_FILE_READ.
    const int32_t kind = chkSealTypeEx(der.data(), static_cast<uint32_t>(der.size()));
    if (kind != DRAV_SEAL_GM && kind != DRAV_SEAL_GB) {
        return DRAV_E_FILE_READ;
    }
    return l_derSummary(kind, der.data(), der.size(), summary);
}

long l_parseSealInfo(const char* sealText, char** summary) {
    return drav_c_ci_handOutText(
        summary, [&](std::string* text) { return drav_c_ci_sealSummary(sealText, text); });
}

// The record comes without a length, so the caller must supply DRAV_SEAL_RECORD_SIZE readable
// bytes. Picture and certificate are tested for null because they are turned into std::string for
// l_veltoSummary.
long l_parseSealInfoByVeltoEx(const unsigned char* record, const char* picture,
                              const char* certificate, char** summary) {
    return drav_c_ci_handOutText(summary, [&](std::string* text) -> uint32_t {
        if (picture == nullptr || certificate == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        return l_veltoSummary(record, DRAV_SEAL_RECORD_SIZE, picture, certificate, text);
    });
}

// The caller fixes the kind and nothing is detected, so bytes that do not decode as this kind give
// DRAV_E_INVALID_ARGUMENT, not the DRAV_E_FILE_READ of l_parseSealInfo.
long l_parseSealInfoBySMEx(const unsigned char* seal, uint32_t length, char** summary) {
    return drav_c_ci_handOutText(
        summary, [&](std::string* text) { return l_derSummary(DRAV_SEAL_GM, seal, length, text); });
}

long l_parseSealInfoByGBEx(const unsigned char* seal, uint32_t length, char** summary) {
    return drav_c_ci_handOutText(
        summary, [&](std::string* text) { return l_derSummary(DRAV_SEAL_GB, seal, length, text); });
}
