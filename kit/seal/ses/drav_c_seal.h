#pragma once
// Seal data given by the caller (never read from the token): field readers of DER seals and
// seal signatures of GM/T 0031 (SESeal, SES_Signature) and GB/T 38540 (GBSESeal,
// GBSES_Signature), builders of the data a document signer signs (TBS_Sign, GBTBS_Sign) and of
// the seal signature around the signer's signature, the verifiers and the signer's certificate.
// The signing itself happens elsewhere (for example in the token).
//
// Outputs: a buffer with a pointer to its u32 capacity. A null buffer asks for the length (it is
// written and the function goes on); a capacity below the value gives DRAV_E_BUFFER_TOO_SMALL
// with the needed length written; otherwise the value is copied and its length written. Values
// handed out: string bytes (not terminated); INTEGERs exported as bytes as their big-endian
// magnitude; times as the characters of their text; a certificate or a name as DER.
// Input that is missing or does not decode as the type named gives DRAV_E_INVALID_ARGUMENT,
// unless a function says otherwise. Nothing is kept between calls.

#include <cstdint>

#include "drav_export.h"

// The picture bytes of a seal (SESeal or GBSESeal), or of the seal inside a seal signature, with
// its width and height (written also when the picture buffer is short).
DRAV_EXPORT long getSealPicFromSMSealStructure(const unsigned char* seal, uint32_t length,
                                               unsigned char* pic, uint32_t* picLength);
DRAV_EXPORT long getSealPicFromGBSealStructure(const unsigned char* seal, uint32_t length,
                                               unsigned char* pic, uint32_t* picLength);
DRAV_EXPORT long getSealPicDetailFromSMSealStructure(const unsigned char* seal, uint32_t length,
                                                     unsigned char* pic, uint32_t* picLength,
                                                     uint32_t* width, uint32_t* height);
DRAV_EXPORT long getSealPicDetailFromGBSealStructure(const unsigned char* seal, uint32_t length,
                                                     unsigned char* pic, uint32_t* picLength,
                                                     uint32_t* width, uint32_t* height);
DRAV_EXPORT long getSealPicDetailFromSMSESSignature(const unsigned char* signature, uint32_t length,
                                                    unsigned char* pic, uint32_t* picLength,
                                                    uint32_t* width, uint32_t* height);
DRAV_EXPORT long getSealPicDetailFromGBSESSignature(const unsigned char* signature, uint32_t length,
                                                    unsigned char* pic, uint32_t* picLength,
                                                    uint32_t* width, uint32_t* height);

// The details of a seal, in this order: 1 header ID, 2 header version, 3 vendor ID, 4 seal type,
// 5 seal name, 6 the first certificate of the list (DER), 7 start and 8 end of validity, 9
// creation date, 10 the subject name (DER) of the maker's certificate, and for the GB/T 38540
// seal 11 the maker's signature algorithm (DER of the OBJECT IDENTIFIER). Outputs are written
// in order; the first short buffer ends the function (the outputs before it are written). A
// seal without a first certificate, or whose maker's certificate does not parse, gives
// DRAV_E_INVALID_ARGUMENT.
DRAV_EXPORT long getSMSealDetail(const unsigned char* seal, uint32_t length, unsigned char* id,
                                 uint32_t* idLength, unsigned char* version,
                                 uint32_t* versionLength, unsigned char* vid, uint32_t* vidLength,
                                 unsigned char* type, uint32_t* typeLength, unsigned char* name,
                                 uint32_t* nameLength, unsigned char* cert, uint32_t* certLength,
                                 unsigned char* validStart, uint32_t* validStartLength,
                                 unsigned char* validEnd, uint32_t* validEndLength,
                                 unsigned char* createDate, uint32_t* createDateLength,
                                 unsigned char* maker, uint32_t* makerLength);
DRAV_EXPORT long getGBSealDetail(const unsigned char* seal, uint32_t length, unsigned char* id,
                                 uint32_t* idLength, unsigned char* version,
                                 uint32_t* versionLength, unsigned char* vid, uint32_t* vidLength,
                                 unsigned char* type, uint32_t* typeLength, unsigned char* name,
                                 uint32_t* nameLength, unsigned char* cert, uint32_t* certLength,
                                 unsigned char* validStart, uint32_t* validStartLength,
                                 unsigned char* validEnd, uint32_t* validEndLength,
                                 unsigned char* createDate, uint32_t* createDateLength,
                                 unsigned char* maker, uint32_t* makerLength,
                                 unsigned char* algorithm, uint32_t* algorithmLength);

// The DER TBS_Sign of a seal: the version, the decoded seal, the time and the document digest
// (BIT STRINGs of all their bytes), the property text, the signer's certificate and the
// signature algorithm from dotted digits (a text that is no dotted OID leaves the field out, and
// the result then does not decode as TBS_Sign).
DRAV_EXPORT long getTBSSignData(uint32_t version, const unsigned char* seal, uint32_t sealLength,
                                const unsigned char* time, uint32_t timeLength,
                                const unsigned char* hash, uint32_t hashLength,
                                const char* property, uint32_t propertyLength,
                                const unsigned char* cert, uint32_t certLength,
                                const char* algorithm, unsigned char* out, uint32_t* outLength);
// The DER GBTBS_Sign: the time is a NUL-terminated GeneralizedTime text carried as a BIT STRING
// of its characters (empty when the text is no GeneralizedTime; timeLength is not read).
DRAV_EXPORT long getGBTBSSignData(uint32_t version, const unsigned char* seal, uint32_t sealLength,
                                  const char* time, uint32_t timeLength, const unsigned char* hash,
                                  uint32_t hashLength, const char* property,
                                  uint32_t propertyLength, unsigned char* out, uint32_t* outLength);

// The seal signature around the data to sign and the signer's signature (an SM2 signature in DER
// form over the DER of the data to sign).
DRAV_EXPORT long getSESSignature(const unsigned char* tbs, uint32_t tbsLength,
                                 const unsigned char* signature, uint32_t signatureLength,
                                 unsigned char* out, uint32_t* outLength);
DRAV_EXPORT long getGBSESSignature(const unsigned char* tbs, uint32_t tbsLength,
                                   const unsigned char* signature, uint32_t signatureLength,
                                   const unsigned char* cert, uint32_t certLength,
                                   const char* algorithm, unsigned char* out, uint32_t* outLength);

// 0 when the seal signature verifies: its SM2 signature (SM3 with the default user ID) under
// the key of the signer's certificate it carries, over the DER of its data to sign, AND the seal
// given is the seal inside it (equal DER). DRAV_E_SIGNATURE_INVALID otherwise. The four middle
// pairs must be given; their contents are not read. Bad input: DRAV_E_INVALID_ARGUMENT for the
// GM/T 0031 form; for the GB/T 38540 form -5 missing input, -1 the signature does not decode, -2
// the seal does not decode, -3 the data to sign does not encode again, -4 no memory.
DRAV_EXPORT long verifySESSignature(const unsigned char* seal, uint32_t sealLength,
                                    const unsigned char* a, uint32_t aLength,
                                    const unsigned char* b, uint32_t bLength,
                                    const unsigned char* c, uint32_t cLength,
                                    const unsigned char* d, uint32_t dLength,
                                    const unsigned char* signature, uint32_t signatureLength);
DRAV_EXPORT long verifyGBSESSignature(const unsigned char* seal, uint32_t sealLength,
                                      const unsigned char* a, uint32_t aLength,
                                      const unsigned char* b, uint32_t bLength,
                                      const unsigned char* c, uint32_t cLength,
                                      const unsigned char* d, uint32_t dLength,
                                      const unsigned char* signature, uint32_t signatureLength);

// The signer's certificate (DER) of a GBSES_Signature.
DRAV_EXPORT long getCertWithGBSESSignature(const unsigned char* signature, uint32_t length,
                                           unsigned char* cert, uint32_t* certLength);

// Diagnostics: decode the bytes as the record named and print "<type> is OK." or "<type> is NG."
// on standard error; the result is that of printing.
DRAV_EXPORT int test_parse_header_struc(const unsigned char* der, uint32_t length);
DRAV_EXPORT int test_parse_prop_struc(const unsigned char* der, uint32_t length);
DRAV_EXPORT int test_parse_pic_struc(const unsigned char* der, uint32_t length);
DRAV_EXPORT int test_parse_sealInfo_struc(const unsigned char* der, uint32_t length);
DRAV_EXPORT int test_parse_signInfo_struc(const unsigned char* der, uint32_t length);

// A placeholder kept for applications that link it: does nothing, 0.
DRAV_EXPORT long getJSONStringOfSealInfo(const unsigned char* seal, uint32_t length, char* out);
// Reads at most *size bytes of a host file into buffer and writes back the count read; 0, or -1
// when the file cannot be opened.
DRAV_EXPORT long l_loadFile(const char* path, unsigned char* buffer, uint32_t* size);
