/*
 * Sorts a blob into a seal kind by cheap tests first and a trial decode last. Both detection
 * functions end in the same decoding helper and differ only in the shortcuts ahead of it. No
 * decoded record outlives its test.
 */
#include "seal/kind/seal_kind.h"

#include "seal/asn1/gb_seal_asn1_def.h"
#include "seal/asn1/sm_seal_asn1_def.h"

namespace {

// The order decides: bytes that decode as SESeal are never tried as GBSESeal.
int32_t l_derKind(const unsigned char* data, uint32_t length) {
    if (SealAsn1Decode<SESeal>(data, length) != nullptr) {
        return DRAV_SEAL_GM;
    }
    if (SealAsn1Decode<GBSESeal>(data, length) != nullptr) {
        return DRAV_SEAL_GB;
    }
    return DRAV_SEAL_NONE;
}

}  // namespace

int32_t chkSealType(const unsigned char* data, uint32_t length) {
    // Both length tests precede the null check, so null data with length 968 still gives
    // DRAV_SEAL_VELTO.
    if (length == DRAV_SEAL_RECORD_SIZE) {
        return DRAV_SEAL_VELTO;
    }
    if (length == DRAV_SEAL_PICTURE_ITEM_SIZE) {
        return DRAV_SEAL_PICTURE_ONLY;
    }
    if (data == nullptr) {
        return DRAV_SEAL_NONE;
    }
    return l_derKind(data, length);
}

int32_t chkSealTypeEx(const unsigned char* data, uint32_t length) {
    if (data == nullptr) {
        return DRAV_SEAL_NONE;
    }
    // The length test comes first so that data[1] is not read from a one-byte blob.
    if (length >= 2 && data[0] == '<' && data[1] == 'I') {
        return DRAV_SEAL_VELTO;
    }
    return l_derKind(data, length);
}

const char* drav_c_sealKindLabel(int32_t kind) {
    switch (kind) {
        case DRAV_SEAL_VELTO:
            return "TYPE1";
        case DRAV_SEAL_GM:
            return "TYPE2";
        case DRAV_SEAL_GB:
            return "TYPE3";
        default:
            return nullptr;
    }
}
