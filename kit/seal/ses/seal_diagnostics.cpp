// The diagnostic decoders, the placeholder and the file loader that applications link.

#include <cstdio>

#include "base/drav_c_owners.h"
#include "base/drav_c_print.h"
#include "seal/asn1/sm_seal_asn1_def.h"
#include "seal/ses/drav_c_seal.h"

namespace {

// The decoded record is dropped at once; what remains is a line such as "SES_Header_structure is
// NG.". The return value is that of drav_c_print, not the verdict.
template <typename T>
int l_report(const char* type, const unsigned char* der, uint32_t length) {
    const bool ok = SealAsn1Decode<T>(der, length) != nullptr;
    return drav_c_print("%s is %s.\n", type, ok ? "OK" : "NG");
}

}  // namespace

// The type and its printed name are given separately here and in the functions below, so they must
// be kept in step.
int test_parse_header_struc(const unsigned char* der, uint32_t length) {
    return l_report<SES_Header_structure>("SES_Header_structure", der, length);
}

int test_parse_prop_struc(const unsigned char* der, uint32_t length) {
    return l_report<SES_ESPropertyInfo_structure>("SES_ESPropertyInfo_structure", der, length);
}

int test_parse_pic_struc(const unsigned char* der, uint32_t length) {
    return l_report<SES_ESPictrueInfo_structure>("SES_ESPictrueInfo_structure", der, length);
}

int test_parse_sealInfo_struc(const unsigned char* der, uint32_t length) {
    return l_report<SES_SealInfo_structure>("SES_SealInfo_structure", der, length);
}

int test_parse_signInfo_struc(const unsigned char* der, uint32_t length) {
    return l_report<SES_SignInfo_structure>("SES_SignInfo_structure", der, length);
}

long getJSONStringOfSealInfo(const unsigned char*, uint32_t, char*) {
    return 0;
}

// On entry *size is the capacity of buffer, on success the count read: 4096 with a file of 1000
// bytes becomes 1000. On -1 it is unchanged.
long l_loadFile(const char* path, unsigned char* buffer, uint32_t* size) {
    if (path == nullptr || buffer == nullptr || size == nullptr) {
        return -1;
    }
    // Binary mode keeps line-end bytes unconverted on Windows.
    const DravFile file(fopen(path, "rb"));
    if (!file) {
        return -1;
    }
    *size = static_cast<uint32_t>(fread(buffer, 1, *size, file.get()));
    return 0;
}
