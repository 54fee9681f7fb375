// The seal files of the seal area, written after the seal PIN and read without it.

#include "seal/area/drav_c_seal_area.h"

#include <cstring>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "device/vlto_gm_skf.h"
#include "log/drav_logger.h"
#include "seal/area/drav_c_seal_session.h"
#include "seal/kind/seal_kind.h"
#include "seal/kind/velto_seal_text.h"
#include "token/store/vlto_gm_skf_store.h"

namespace {

static const char* const kLogFile = "drav_c_seal";

// File numbers for GM_SKF_CTX_SetSealInfo, not to be confused with the DRAV_SEAL_ kinds, which
// also travel in parameters called kind.
enum SealFile : uint32_t { kCert = 1, kPicture = 2, kCertChain = 3 };

// "Cert" of a DER seal stored as seal 1: the vendor record's place holds this marker instead.
const unsigned char kDerSealMarker[] = {'0'};

// The marker goes in first and the DER second, under the picture's number. There is no rollback:
// if the second write fails, the marker stays beside whatever kPicture held before.
long l_writeDerSeal(GM_SKF_CTX* ctx, const unsigned char* der, uint32_t length) {
    if (long rc = GM_SKF_CTX_SetSealInfo(ctx, kCert, kDerSealMarker, sizeof(kDerSealMarker))) {
        return rc;
    }
    return GM_SKF_CTX_SetSealInfo(ctx, kPicture, der, length);
}

// Stores seal 1 in the fixed files. A GM or GB seal is one DER value, so second and third are
// ignored; a Velto seal fills all three files. Any other kind writes nothing and returns DRAV_OK.
long l_writeFirst(GM_SKF_CTX* ctx, uint32_t kind, const unsigned char* first, uint32_t firstLength,
                  const unsigned char* second, uint32_t secondLength, const unsigned char* third,
                  uint32_t thirdLength) {
    if (kind == DRAV_SEAL_GM || kind == DRAV_SEAL_GB) {
        return l_writeDerSeal(ctx, first, firstLength);
    }
    if (kind != DRAV_SEAL_VELTO) {
        return DRAV_OK;
    }
    // The writes stop at the first failure, and files already written keep their new content.
    if (long rc = GM_SKF_CTX_SetSealInfo(ctx, kCert, first, firstLength)) {
        return rc;
    }
    if (long rc = GM_SKF_CTX_SetSealInfo(ctx, kPicture, second, secondLength)) {
        return rc;
    }
    return GM_SKF_CTX_SetSealInfo(ctx, kCertChain, third, thirdLength);
}

// A base64 part of the text form; a "<" in it would end the part early when read back.
bool l_textPart(const unsigned char* part, uint32_t length, std::string* text) {
    // A null part is accepted only with length 0 and then counts as empty text.
    if (part == nullptr && length > 0) {
        return false;
    }
    text->assign(reinterpret_cast<const char*>(part), part != nullptr ? length : 0);
    return text->find('<') == std::string::npos;
}

// Stores a seal under its own number as one value. A DER seal therefore goes in unchanged and
// without the marker, while the three Velto parts are joined into one text. The caller must have
// checked that number fits an int32_t.
long l_writeNumbered(GM_SKF_CTX* ctx, uint32_t number, uint32_t kind, const unsigned char* first,
                     uint32_t firstLength, const unsigned char* second, uint32_t secondLength,
                     const unsigned char* third, uint32_t thirdLength) {
    const int32_t index = static_cast<int32_t>(number);
    if (kind == DRAV_SEAL_GM || kind == DRAV_SEAL_GB) {
        return GM_SKF_CTX_SetSealInfoEx(ctx, index, first, firstLength);
    }
    if (kind != DRAV_SEAL_VELTO) {
        return DRAV_OK;
    }
    DravSealParts parts;
    // All three parts are checked before anything is written, so a refused part leaves the stored
    // seal as it was.
    if (!l_textPart(first, firstLength, &parts.info) ||
        !l_textPart(second, secondLength, &parts.pic) ||
        !l_textPart(third, thirdLength, &parts.cert)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const std::string text = drav_c_sealTextJoin(parts);
    return GM_SKF_CTX_SetSealInfoEx(ctx, index, reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<uint32_t>(text.size()));
}

}  // namespace

// kind is the file number and goes to the store call unchanged, as do buffer and length.
long DRAV_C_GetSealInfo(DRAV_HANDLE handle, uint32_t kind, unsigned char* buffer,
                        uint32_t* length) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    if (long rc = op.Open(DRAV_USAGE_SEAL_CERT_CHAIN)) {
        return rc;
    }
    return GM_SKF_CTX_GetSealInfo(op.Context(), kind, buffer, length);
}

long DRAV_C_GetSealInfoEx(DRAV_HANDLE handle, uint32_t number, unsigned char* buffer,
                          uint32_t* length) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    // The number is checked before the cast to int32_t and before Open, so an unusable one never
    // opens anything. 0 and 1 are not refused here, though DRAV_C_SetSealInfoEx treats both
    // specially.
    if (number > INT32_MAX) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (long rc = op.Open(DRAV_USAGE_SEAL_CERT_CHAIN)) {
        return rc;
    }
    return GM_SKF_CTX_GetSealInfoEx(op.Context(), static_cast<int32_t>(number), buffer, length);
}

long DRAV_C_SetSealInfo(DRAV_HANDLE handle, const char* pin, const char*, uint32_t kind,
                        const unsigned char* data, uint32_t length) {
    CDravTokenOp op(handle);
    // Opening with the PIN comes first; if it fails, the data is neither classified nor written.
    long rc = drav_c_sealOpenWithPin(op, pin);
    if (rc != DRAV_OK) {
        return rc;
    }
    const int32_t found = chkSealType(data, length);
    DRAV_DEBUG("DRAV_C_SetSealInfo:", found);
    // The content decides, not the caller: data recognised as a GM or GB seal is stored as marker
    // plus DER, and the kind argument is ignored. Everything else goes to the file that kind
    // names.
    if (found == DRAV_SEAL_GM || found == DRAV_SEAL_GB) {
        rc = l_writeDerSeal(op.Context(), data, length);
    } else {
        rc = GM_SKF_CTX_SetSealInfo(op.Context(), kind, data, length);
    }
    DRAV_LOG("DRAV_C_SetSealInfo end:", rc);
    return rc;
}

long DRAV_C_SetSealInfoEx(DRAV_HANDLE handle, const char* pin, const char*, uint32_t number,
                          uint32_t sealKind, const unsigned char* first, uint32_t firstLength,
                          const unsigned char* second, uint32_t secondLength,
                          const unsigned char* third, uint32_t thirdLength) {
    // Joining the text parts allocates strings, which can throw; DRAV_E_MEMORY is the code given
    // to the barrier for the call.
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        CDravTokenOp op(handle);
        if (long rc = drav_c_sealOpenWithPin(op, pin)) {
            return rc;
        }
        // The number is looked at only after the PIN step, so a PIN failure is reported ahead of a
        // bad number.
        if (number == 0) {
            return DRAV_E_FILE_WRITE;
        }
        if (number > INT32_MAX) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        // Seal 1 is spread over the fixed files that DRAV_C_SetSealInfo also writes; from 2 on,
        // each seal is a single numbered value.
        if (number == 1) {
            return l_writeFirst(op.Context(), sealKind, first, firstLength, second, secondLength,
                                third, thirdLength);
        }
        return l_writeNumbered(op.Context(), number, sealKind, first, firstLength, second,
                               secondLength, third, thirdLength);
    });
}

// Needs no handle or PIN. DRAV_OK means only that *kind was set; whether the data is a known seal
// must be read from *kind.
long DRAV_C_CheckSealType(const unsigned char* data, uint32_t length, int32_t* kind) {
    if (kind == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    *kind = chkSealType(data, length);
    return DRAV_OK;
}
