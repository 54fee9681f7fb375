#pragma once
// Certificates of the container a context has open, and whole named files of its open
// application. A file write deletes the file and creates it anew with the data's size (everyone
// may read, the user may write): there is no partial update, and a write that fails after the
// deletion leaves the token without the file. Output lengths are in/out (capacity on entry,
// bytes written on success); a null output buffer asks for the size.

#include <cstdint>

#include "device/vlto_gm_skf.h"
#include "drav_export.h"

// Certificate kinds: 2 the signature certificate, any other value the encryption certificate.
// On libraries with SKF_Ex_GenRSAKeyPair, an RSA container keeps its certificate in the exchange
// slot whatever the kind (the kit's RSA keys live there).
constexpr uint32_t DRAV_CERT_SIGN = 2;

// DRAV_E_NO_CERTIFICATE without library or open container.
DRAV_EXPORT long GM_SKF_CTX_GetCertificate(GM_SKF_CTX* ctx, uint32_t kind, unsigned char* out,
                                           uint32_t* length);
// DRAV_E_INVALID_ARGUMENT without library or open container.
DRAV_EXPORT long GM_SKF_CTX_SetCertificate(GM_SKF_CTX* ctx, uint32_t kind,
                                           const unsigned char* certificate, uint32_t length);

// DRAV_E_FILE_WRITE without library or open application.
DRAV_EXPORT long GM_SKF_CTX_SetFileIntoCryptoDevice(GM_SKF_CTX* ctx, const char* name,
                                                    const unsigned char* data, uint32_t length);
// The file's content; a capacity below the file's size gets DRAV_E_BUFFER_TOO_SMALL and the size.
// DRAV_E_FILE_READ without library or open application; a missing file: the library's code.
DRAV_EXPORT long GM_SKF_CTX_GetFileFromCryptoDevice(GM_SKF_CTX* ctx, const char* name,
                                                    unsigned char* out, uint32_t* length);

// Seal files by kind: 2 "Picture", 3 "CertChain", any other "Cert"; and "Picture<index>".
DRAV_EXPORT long GM_SKF_CTX_SetSealInfo(GM_SKF_CTX* ctx, uint32_t kind, const unsigned char* data,
                                        uint32_t length);
DRAV_EXPORT long GM_SKF_CTX_GetSealInfo(GM_SKF_CTX* ctx, uint32_t kind, unsigned char* out,
                                        uint32_t* length);
DRAV_EXPORT long GM_SKF_CTX_SetSealInfoEx(GM_SKF_CTX* ctx, int32_t index, const unsigned char* data,
                                          uint32_t length);
DRAV_EXPORT long GM_SKF_CTX_GetSealInfoEx(GM_SKF_CTX* ctx, int32_t index, unsigned char* out,
                                          uint32_t* length);

// The user-record file "Licence" (its content is the command interface's).
constexpr const char* DRAV_LICENCE_FILE = "Licence";
DRAV_EXPORT long GM_SKF_CTX_SetLicence(GM_SKF_CTX* ctx, const unsigned char* data, uint32_t length);
