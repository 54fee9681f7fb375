#pragma once
// Electronic seals: the token's seal area (its own PIN, of which the token holds the first 16
// characters) and the GM/T 0031 and GB/T 38540 seal structures. Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A seal file by kind (1 "Cert", 2 "Picture", 3 "CertChain") or seal number, read without a PIN
// (null buffer: the size).
DRAV_API long DRAV_C_GetSealInfo(DRAV_HANDLE handle, uint32_t kind, unsigned char* buffer,
                                 uint32_t* length);
DRAV_API long DRAV_C_GetSealInfoEx(DRAV_HANDLE handle, uint32_t number, unsigned char* buffer,
                                   uint32_t* length);

// Stores data after the seal PIN (empty: 0x8208005B, nothing written). A DER
// GM/T 0031 or GB/T 38540 seal goes to "Picture" with "0" in "Cert", whatever the kind; other
// data to the file of the kind (2 "Picture", 3 "CertChain", any other "Cert").
DRAV_API long DRAV_C_SetSealInfo(DRAV_HANDLE handle, const char* pin, const char* reserved,
                                 uint32_t kind, const unsigned char* data, uint32_t length);

// Stores seal `number` of `sealKind` after the seal PIN. Number 0: 0x82080060. Number 1:
// kind 1 or 2 writes "0" to "Cert" and the first part (the DER seal) to "Picture"; kind 0 the
// three parts (record, picture, certificate) to "Cert", "Picture" and "CertChain", each after the
// one before succeeded. Number n >= 2: kind 1 or 2 writes the first part (base64 of the DER seal)
// to "Picture<n>"; kind 0 the text form of the three parts (base64 texts; a part holding "<"
// could not be read back and is refused). Any other kind writes nothing: 0.
DRAV_API long DRAV_C_SetSealInfoEx(DRAV_HANDLE handle, const char* pin, const char* reserved,
                                   uint32_t number, uint32_t sealKind, const unsigned char* first,
                                   uint32_t firstLength, const unsigned char* second,
                                   uint32_t secondLength, const unsigned char* third,
                                   uint32_t thirdLength);

// The seal PIN text with its NUL into out; *length is the capacity on entry (short:
// 0x82080009 with the size) and on success the characters the token is given (at
// most 16). An empty seal PIN: -1. DRAV_C_GetSealSessionPinSpec first proves the seal PIN itself
// in the seal area; DRAV_C_GetSealSessionPin proves the user PIN in the RSA area, else in the SM2
// area (when neither succeeds, the status of the last proof or of opening the SM2 area, and no
// PIN is handed out).
DRAV_API long DRAV_C_GetSealSessionPinSpec(DRAV_HANDLE handle, const char* sealPin, char* out,
                                           uint32_t* length);
DRAV_API long DRAV_C_GetSealSessionPin(DRAV_HANDLE handle, const char* sealPin, const char* userPin,
                                       char* out, uint32_t* length);

// The kind chkSealType gives for the data (0 vendor, 1 GM/T 0031, 2 GB/T 38540, 3 picture-only,
// -1 unknown); 0 (0x8208005B without a kind pointer).
DRAV_API long DRAV_C_CheckSealType(const unsigned char* data, uint32_t length, int32_t* kind);

// The readers, builders and verifiers of GM/T 0031 and GB/T 38540 seals and seal signatures
// given by the caller (README "Seals"); no token.
DRAV_API long DRAV_C_GetTBSSignData(uint32_t version, const unsigned char* seal,
                                    uint32_t sealLength, const unsigned char* time,
                                    uint32_t timeLength, const unsigned char* hash,
                                    uint32_t hashLength, const char* property,
                                    uint32_t propertyLength, const unsigned char* cert,
                                    uint32_t certLength, const char* algorithm, unsigned char* out,
                                    uint32_t* outLength);
DRAV_API long DRAV_C_GetGBTBSSignData(uint32_t version, const unsigned char* seal,
                                      uint32_t sealLength, const char* time, uint32_t timeLength,
                                      const unsigned char* hash, uint32_t hashLength,
                                      const char* property, uint32_t propertyLength,
                                      unsigned char* out, uint32_t* outLength);
DRAV_API long DRAV_C_GetSESSignature(const unsigned char* tbs, uint32_t tbsLength,
                                     const unsigned char* signature, uint32_t signatureLength,
                                     unsigned char* out, uint32_t* outLength);
DRAV_API long DRAV_C_GetGBSESSignature(const unsigned char* tbs, uint32_t tbsLength,
                                       const unsigned char* signature, uint32_t signatureLength,
                                       const unsigned char* cert, uint32_t certLength,
                                       const char* algorithm, unsigned char* out,
                                       uint32_t* outLength);
DRAV_API long DRAV_C_VerifySESSignature(const unsigned char* seal, uint32_t sealLength,
                                        const unsigned char* a, uint32_t aLength,
                                        const unsigned char* b, uint32_t bLength,
                                        const unsigned char* c, uint32_t cLength,
                                        const unsigned char* d, uint32_t dLength,
                                        const unsigned char* signature, uint32_t signatureLength);
DRAV_API long DRAV_C_VerifyGBSESSignature(const unsigned char* seal, uint32_t sealLength,
                                          const unsigned char* a, uint32_t aLength,
                                          const unsigned char* b, uint32_t bLength,
                                          const unsigned char* c, uint32_t cLength,
                                          const unsigned char* d, uint32_t dLength,
                                          const unsigned char* signature, uint32_t signatureLength);
DRAV_API long DRAV_C_GetCertWithGBSESSignature(const unsigned char* signature, uint32_t length,
                                               unsigned char* cert, uint32_t* certLength);
DRAV_API long DRAV_C_GetPicFromSMSeal(const unsigned char* seal, uint32_t length,
                                      unsigned char* pic, uint32_t* picLength);
DRAV_API long DRAV_C_GetPicFromGBSeal(const unsigned char* seal, uint32_t length,
                                      unsigned char* pic, uint32_t* picLength);
DRAV_API long DRAV_C_GetPicDetailFromSMSeal(const unsigned char* seal, uint32_t length,
                                            unsigned char* pic, uint32_t* picLength,
                                            uint32_t* width, uint32_t* height);
DRAV_API long DRAV_C_GetPicDetailFromGBSeal(const unsigned char* seal, uint32_t length,
                                            unsigned char* pic, uint32_t* picLength,
                                            uint32_t* width, uint32_t* height);
DRAV_API long DRAV_C_GetPicDetailFromSMSESSignature(const unsigned char* signature, uint32_t length,
                                                    unsigned char* pic, uint32_t* picLength,
                                                    uint32_t* width, uint32_t* height);
DRAV_API long DRAV_C_GetPicDetailFromGBSESSignature(const unsigned char* signature, uint32_t length,
                                                    unsigned char* pic, uint32_t* picLength,
                                                    uint32_t* width, uint32_t* height);
DRAV_API long DRAV_C_GetSMSealDetail(const unsigned char* seal, uint32_t length, unsigned char* id,
                                     uint32_t* idLength, unsigned char* version,
                                     uint32_t* versionLength, unsigned char* vid,
                                     uint32_t* vidLength, unsigned char* type, uint32_t* typeLength,
                                     unsigned char* name, uint32_t* nameLength, unsigned char* cert,
                                     uint32_t* certLength, unsigned char* validStart,
                                     uint32_t* validStartLength, unsigned char* validEnd,
                                     uint32_t* validEndLength, unsigned char* createDate,
                                     uint32_t* createDateLength, unsigned char* maker,
                                     uint32_t* makerLength);
DRAV_API long DRAV_C_GetGBSealDetail(
    const unsigned char* seal, uint32_t length, unsigned char* id, uint32_t* idLength,
    unsigned char* version, uint32_t* versionLength, unsigned char* vid, uint32_t* vidLength,
    unsigned char* type, uint32_t* typeLength, unsigned char* name, uint32_t* nameLength,
    unsigned char* cert, uint32_t* certLength, unsigned char* validStart,
    uint32_t* validStartLength, unsigned char* validEnd, uint32_t* validEndLength,
    unsigned char* createDate, uint32_t* createDateLength, unsigned char* maker,
    uint32_t* makerLength, unsigned char* algorithm, uint32_t* algorithmLength);

#ifdef __cplusplus
}
#endif
