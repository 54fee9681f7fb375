// The seal module's functions under their DRAV_C_ names: each passes its arguments and result
// through unchanged and touches no token.

#include "seal/area/drav_c_seal_area.h"
#include "seal/ses/drav_c_seal.h"

// Exported C entry points that build, verify and take apart seals and seal signatures held in the
// caller's memory. Making a signature takes two calls with the signing between them: a TBS call
// encodes the data to sign, the caller obtains a signature over it, and the SES call of the same
// family joins the two. The verifiers and readers work on finished seals or signatures. Nothing is
// remembered between calls and no argument is checked here, so choosing the SM or the GB family
// correctly is up to the caller.
long DRAV_C_GetTBSSignData(uint32_t version, const unsigned char* seal, uint32_t sealLength,
                           const unsigned char* time, uint32_t timeLength,
                           const unsigned char* hash, uint32_t hashLength, const char* property,
                           uint32_t propertyLength, const unsigned char* cert, uint32_t certLength,
                           const char* algorithm, unsigned char* out, uint32_t* outLength) {
    // The signer's certificate and the algorithm go in at this first stage, so in the SM family
    // they are settled before anything is signed.
    return getTBSSignData(version, seal, sealLength, time, timeLength, hash, hashLength, property,
                          propertyLength, cert, certLength, algorithm, out, outLength);
}

// Takes neither certificate nor algorithm, because the GB layout keeps the signer's outside the
// signed part: GBTBS_Sign has no field for them, while GBSES_Signature does. They are given later,
// to DRAV_C_GetGBSESSignature.
long DRAV_C_GetGBTBSSignData(uint32_t version, const unsigned char* seal, uint32_t sealLength,
                             const char* time, uint32_t timeLength, const unsigned char* hash,
                             uint32_t hashLength, const char* property, uint32_t propertyLength,
                             unsigned char* out, uint32_t* outLength) {
    // Here time is text, unlike the byte buffer of the SM builder, so the two calls are not
    // interchangeable even where their leading arguments look alike.
    return getGBTBSSignData(version, seal, sealLength, time, timeLength, hash, hashLength, property,
                            propertyLength, out, outLength);
}

// Needs only the TBS bytes and the signature, since certificate and algorithm were already given
// to DRAV_C_GetTBSSignData. The signature must have been made over exactly these TBS bytes.
long DRAV_C_GetSESSignature(const unsigned char* tbs, uint32_t tbsLength,
                            const unsigned char* signature, uint32_t signatureLength,
                            unsigned char* out, uint32_t* outLength) {
    return getSESSignature(tbs, tbsLength, signature, signatureLength, out, outLength);
}

// The GB second stage: certificate and algorithm join the signature here, beside the signed data
// and not within it, so the signature value does not cover these two fields.
long DRAV_C_GetGBSESSignature(const unsigned char* tbs, uint32_t tbsLength,
                              const unsigned char* signature, uint32_t signatureLength,
                              const unsigned char* cert, uint32_t certLength, const char* algorithm,
                              unsigned char* out, uint32_t* outLength) {
    return getGBSESSignature(tbs, tbsLength, signature, signatureLength, cert, certLength,
                             algorithm, out, outLength);
}

// The buffers a to d are matched by position alone. All six pairs have the same types, so two
// swapped pairs would still compile and only show up as a wrong result.
long DRAV_C_VerifySESSignature(const unsigned char* seal, uint32_t sealLength,
                               const unsigned char* a, uint32_t aLength, const unsigned char* b,
                               uint32_t bLength, const unsigned char* c, uint32_t cLength,
                               const unsigned char* d, uint32_t dLength,
                               const unsigned char* signature, uint32_t signatureLength) {
    return verifySESSignature(seal, sealLength, a, aLength, b, bLength, c, cLength, d, dLength,
                              signature, signatureLength);
}

// Has the same parameter list as DRAV_C_VerifySESSignature, so the compiler cannot notice a call
// to the wrong family.
long DRAV_C_VerifyGBSESSignature(const unsigned char* seal, uint32_t sealLength,
                                 const unsigned char* a, uint32_t aLength, const unsigned char* b,
                                 uint32_t bLength, const unsigned char* c, uint32_t cLength,
                                 const unsigned char* d, uint32_t dLength,
                                 const unsigned char* signature, uint32_t signatureLength) {
    return verifyGBSESSignature(seal, sealLength, a, aLength, b, bLength, c, cLength, d, dLength,
                                signature, signatureLength);
}

// Takes a complete GB signature, not a seal and not the TBS bytes.
long DRAV_C_GetCertWithGBSESSignature(const unsigned char* signature, uint32_t length,
                                      unsigned char* cert, uint32_t* certLength) {
    return getCertWithGBSESSignature(signature, length, cert, certLength);
}

// Expects a GM/T 0031 seal, which DRAV_C_CheckSealType reports as kind 1; the kind is not tested
// here.
long DRAV_C_GetPicFromSMSeal(const unsigned char* seal, uint32_t length, unsigned char* pic,
                             uint32_t* picLength) {
    return getSealPicFromSMSealStructure(seal, length, pic, picLength);
}

// The counterpart for a GB/T 38540 seal, kind 2 in DRAV_C_CheckSealType.
long DRAV_C_GetPicFromGBSeal(const unsigned char* seal, uint32_t length, unsigned char* pic,
                             uint32_t* picLength) {
    return getSealPicFromGBSealStructure(seal, length, pic, picLength);
}

// Adds the picture's width and height to the plain picture reader; both are single numbers, so
// they come without a length.
long DRAV_C_GetPicDetailFromSMSeal(const unsigned char* seal, uint32_t length, unsigned char* pic,
                                   uint32_t* picLength, uint32_t* width, uint32_t* height) {
    return getSealPicDetailFromSMSealStructure(seal, length, pic, picLength, width, height);
}

long DRAV_C_GetPicDetailFromGBSeal(const unsigned char* seal, uint32_t length, unsigned char* pic,
                                   uint32_t* picLength, uint32_t* width, uint32_t* height) {
    return getSealPicDetailFromGBSealStructure(seal, length, pic, picLength, width, height);
}

// Starts from a seal signature instead of a bare seal. The parameter types equal those of
// DRAV_C_GetPicDetailFromSMSeal, so passing a seal here compiles as well.
long DRAV_C_GetPicDetailFromSMSESSignature(const unsigned char* signature, uint32_t length,
                                           unsigned char* pic, uint32_t* picLength, uint32_t* width,
                                           uint32_t* height) {
    return getSealPicDetailFromSMSESSignature(signature, length, pic, picLength, width, height);
}

long DRAV_C_GetPicDetailFromGBSESSignature(const unsigned char* signature, uint32_t length,
                                           unsigned char* pic, uint32_t* picLength, uint32_t* width,
                                           uint32_t* height) {
    return getSealPicDetailFromGBSESSignature(signature, length, pic, picLength, width, height);
}

// Returns ten fields, each as a buffer followed by a pointer to its length. The validity dates
// come before createDate, whereas the GB property record stores createDate first, so the order
// must not be copied from the record.
long DRAV_C_GetSMSealDetail(const unsigned char* seal, uint32_t length, unsigned char* id,
                            uint32_t* idLength, unsigned char* version, uint32_t* versionLength,
                            unsigned char* vid, uint32_t* vidLength, unsigned char* type,
                            uint32_t* typeLength, unsigned char* name, uint32_t* nameLength,
                            unsigned char* cert, uint32_t* certLength, unsigned char* validStart,
                            uint32_t* validStartLength, unsigned char* validEnd,
                            uint32_t* validEndLength, unsigned char* createDate,
                            uint32_t* createDateLength, unsigned char* maker,
                            uint32_t* makerLength) {
    return getSMSealDetail(seal, length, id, idLength, version, versionLength, vid, vidLength, type,
                           typeLength, name, nameLength, cert, certLength, validStart,
                           validStartLength, validEnd, validEndLength, createDate, createDateLength,
                           maker, makerLength);
}

// The same ten fields in the same order as the SM reader, then the algorithm as an eleventh pair
// at the end. Inserting it elsewhere would shift the later pairs without a compile error.
long DRAV_C_GetGBSealDetail(const unsigned char* seal, uint32_t length, unsigned char* id,
                            uint32_t* idLength, unsigned char* version, uint32_t* versionLength,
                            unsigned char* vid, uint32_t* vidLength, unsigned char* type,
                            uint32_t* typeLength, unsigned char* name, uint32_t* nameLength,
                            unsigned char* cert, uint32_t* certLength, unsigned char* validStart,
                            uint32_t* validStartLength, unsigned char* validEnd,
                            uint32_t* validEndLength, unsigned char* createDate,
                            uint32_t* createDateLength, unsigned char* maker, uint32_t* makerLength,
                            unsigned char* algorithm, uint32_t* algorithmLength) {
    return getGBSealDetail(seal, length, id, idLength, version, versionLength, vid, vidLength, type,
                           typeLength, name, nameLength, cert, certLength, validStart,
                           validStartLength, validEnd, validEndLength, createDate, createDateLength,
                           maker, makerLength, algorithm, algorithmLength);
}
