/*
 * Turns a layout and a usage code into the names of a token area by one table lookup, without
 * touching the token. The outputs are emptied first, then both indexes are range checked, and a
 * row without an application name is refused. The usage decides whether the container or the file
 * name is filled, so GM_SKF_CTX_OpenSession can test the container field alone.
 */
#include "device/drav_usage.h"

#include <cstring>

#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"

namespace {

struct AreaNames {
    const char* application;
    const char* container;
    const char* file;
};

// The first index is the layout and the second the usage code, so the rows must keep the order of
// DRAV_USAGE: [0][2] is container "RSA2" of "VeltoRsa". Row 13 holds the stem "RSA", to which
// l_createContainers adds its digit.
constexpr AreaNames device_cfg_table[2][DRAV_USAGE_COUNT] = {
    {
        {"VeltoLicence", nullptr, "Licence"},
        {"VeltoRsa", "RSA1", nullptr},
        {"VeltoRsa", "RSA2", nullptr},
        {"VeltoEcc", "ECC", nullptr},
        {"VeltoEcc", "ECC", nullptr},
        {"VeltoRsa", nullptr, "CertChain"},
        {"VeltoRsa", nullptr, "Version"},
        {"VeltoEcc", nullptr, "CertChain"},
        {"VeltoEcc", nullptr, "Version"},
        {"VeltoStamp", nullptr, "CertChain"},
        {"VeltoStamp", nullptr, "Version"},
        {"VeltoStamp", nullptr, "Picture"},
        {"VeltoStamp", nullptr, "Cert"},
        {"VeltoRsa", "RSA", nullptr},
    },
    {
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {"SM-Application", "SM-Application", nullptr},
        {"SM-Application", "SM-Application", nullptr},
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {"SM-Application", nullptr, "CertChain"},
        {"SM-Application", nullptr, "Version"},
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    },
};

bool l_containerUsage(uint32_t usage) {
    return (usage >= DRAV_USAGE_RSA_SIGN && usage <= DRAV_USAGE_SM2_ENC) ||
           usage == DRAV_USAGE_RSA_AREA_INIT;
}

// The field must have 260 bytes; a null name becomes an empty text.
void l_copy(char* field, const char* name) {
    drav_c_copyField(field, 260, name != nullptr ? name : "");
}

}  // namespace

long getDeviceInfoWithDeviceTypeFromConfig(uint32_t, uint32_t layout, uint32_t usage, void*,
                                           char* application, char* container, char* file,
                                           uint32_t* fileSize) {
    application[0] = '\0';
    container[0] = '\0';
    file[0] = '\0';
    if (layout > DRAV_LAYOUT_SM_APPLICATION) {
        return DRAV_E_NOT_SUPPORTED;
    }
    if (usage >= DRAV_USAGE_COUNT) {
        return layout == DRAV_LAYOUT_VELTO ? DRAV_OK : DRAV_E_NOT_SUPPORTED;
    }
    // Both indexes are in range here: layout 0 or 1, usage 0 to 13.
    const AreaNames& row = device_cfg_table[layout][usage];
    if (row.application == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    l_copy(application, row.application);
    if (l_containerUsage(usage)) {
        l_copy(container, row.container);
    } else {
        l_copy(file, row.file);
        if (fileSize != nullptr) {
            *fileSize = DRAV_AREA_FILE_SIZE;
        }
    }
    return DRAV_OK;
}
