#pragma once
// What the summary and the details of a seal show, gathered from a DER seal of either standard
// or from a vendor seal's record, picture and certificate, and the two texts made of it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "seal/kind/velto_seal_record.h"

struct DravSealView {
    std::string label;    // "TYPE1" to "TYPE3"
    std::string created;  // 14-digit times
    std::string validStart;
    std::string validEnd;
    std::string algorithm;  // name, or dotted text
    int64_t width = 0;
    int64_t height = 0;
    std::string picture;      // base64
    std::string certificate;  // base64 of the maker's certificate
    std::string name;         // UTF-8
};

// A DER SESeal (kind 1) or GBSESeal (kind 2): 0, DRAV_E_INVALID_ARGUMENT when it does not decode,
// DRAV_E_BASE64_ENCODE for an empty picture or certificate, DRAV_E_ALGORITHM_TEXT.
uint32_t drav_c_ci_sealViewOfDer(int32_t kind, const unsigned char* der, size_t length,
                                 DravSealView* view);
// A vendor seal: the record's fields with the base64 picture and certificate given; the GBK
// name converted (DRAV_E_INVALID_ARGUMENT when it does not convert). The summary reports the
// sizes in the record's hundredths divided by 100.
uint32_t drav_c_ci_sealViewOfRecord(const DravSealRecord& record, const std::string& picture,
                                    const std::string& certificate, DravSealView* view);

// The summary and details texts; empty when memory is short.
std::string drav_c_ci_sealSummaryText(const DravSealView& view);
std::string drav_c_ci_sealDetailsText(const DravSealView& view);
// {"pic":…} of a picture-only seal.
std::string drav_c_ci_sealPictureText(const std::string& picture);
