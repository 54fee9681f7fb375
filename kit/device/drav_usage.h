#pragma once
// The token areas of the kit: for each layout (0: the certificate authority's applications, 1: a
// token whose first application is "SM-Application") and usage code (DRAV_USAGE, 0 to 13), the
// names of the application, container and file on the token (device_cfg_table). These names are
// persistent: they are what the tokens hold.

#include <cstdint>

enum DRAV_USAGE : uint32_t {
    DRAV_USAGE_LICENCE = 0,          // "VeltoLicence", file "Licence" (user records)
    DRAV_USAGE_RSA_SIGN = 1,         // "VeltoRsa", container "RSA1"
    DRAV_USAGE_RSA_ENC = 2,          // "VeltoRsa", container "RSA2"
    DRAV_USAGE_SM2_SIGN = 3,         // "VeltoEcc", container "ECC"
    DRAV_USAGE_SM2_ENC = 4,          // "VeltoEcc", container "ECC"
    DRAV_USAGE_RSA_CERT_CHAIN = 5,   // "VeltoRsa", file "CertChain"
    DRAV_USAGE_RSA_VERSION = 6,      // "VeltoRsa", file "Version"
    DRAV_USAGE_SM2_CERT_CHAIN = 7,   // "VeltoEcc", file "CertChain"
    DRAV_USAGE_SM2_VERSION = 8,      // "VeltoEcc", file "Version"
    DRAV_USAGE_SEAL_CERT_CHAIN = 9,  // "VeltoStamp", file "CertChain"
    DRAV_USAGE_SEAL_VERSION = 10,    // "VeltoStamp", file "Version"
    DRAV_USAGE_SEAL_PICTURE = 11,    // "VeltoStamp", file "Picture"
    DRAV_USAGE_SEAL_CERT = 12,       // "VeltoStamp", file "Cert"
    DRAV_USAGE_RSA_AREA_INIT = 13,   // "VeltoRsa", containers "RSA2" and "RSA1" created
};
constexpr uint32_t DRAV_USAGE_COUNT = 14;

enum DRAV_LAYOUT : uint32_t {
    DRAV_LAYOUT_VELTO = 0,
    DRAV_LAYOUT_SM_APPLICATION = 1,
};

// The kind of key in an open container.
enum DRAV_KEYSPEC : uint32_t {
    DRAV_KEYSPEC_RSA_SIGN = 1,
    DRAV_KEYSPEC_SM2_SIGN = 2,
    DRAV_KEYSPEC_SM2_ENC = 4,
    DRAV_KEYSPEC_RSA_ENC = 8,
};

// Every file usage reports this file size.
constexpr uint32_t DRAV_AREA_FILE_SIZE = 4096;

// The names of one row into three fields of 260 bytes (emptied first; "-" rows leave them
// empty), and for a file usage the file size. Layout 0 with a usage outside 0 to 13 fills
// nothing and answers 0; layout 1 without an application for the usage, or another layout,
// answers DRAV_E_NOT_SUPPORTED. The type and the reserved argument are not read.
long getDeviceInfoWithDeviceTypeFromConfig(uint32_t type, uint32_t layout, uint32_t usage,
                                           void* reserved, char* application, char* container,
                                           char* file, uint32_t* fileSize);
