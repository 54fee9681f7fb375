#pragma once
// The seal-data reader: whether the first plugged token carries seals, how many, and its vendor
// seals as an XML text, without a PIN. Each call opens its own handle and session on the first
// plugged token and ends them before it returns.
//
// The XML text, without declaration or whitespace between elements, in UTF-8 (the record's GBK
// names are converted), every value escaped:
//   <sealinfos><sealbaseinfo><username>…</username><projectname>…</projectname></sealbaseinfo>
//   <sealinfo><sealname>…</sealname><sealtime>YYYY-MM-DD</sealtime><sealdata>…</sealdata>
//   </sealinfo>…</sealinfos>
// with the user name of the first seal's record, the organisational unit of the first seal's
// certificate, and per seal its name, end of validity and picture in base64. A read that fails
// anywhere gives no text at all, never part of one. Texts are released with DRAV_C_MALLOC_FREE.

#include <cstdint>

#include "device/vlto_gm_skf.h"
#include "drav_export.h"

constexpr uint32_t DRAV_SEAL_ALL = 0xFFFFFFFF;
constexpr uint32_t DRAV_KEYSN_SLOT = 32;
constexpr uint32_t DRAV_KEYSN_SLOTS = 16;

// 0 when the token has at least one seal file, else -1.
DRAV_EXPORT int IsUKIn();
// The number of seal-area files whose names begin with "Picture", or -1 when there is none or a
// step fails.
DRAV_EXPORT int GetSealCount();
// The XML of seal n, or of all seals for DRAV_SEAL_ALL; null when any seal is not a vendor seal
// or any step fails.
DRAV_EXPORT char* ReadSealData(uint32_t number);

// The keySNs of the plugged tokens into consecutive 32-byte slots of the caller's 16, from slot
// *count on (the callers start it at 0); *count goes up by one per token. 0, the listing's
// result, or -1 when the list is not JSON, a keySN does not fit its slot (31 characters) or the
// tokens do not fit the slots left.
DRAV_EXPORT int getUKeySN(char* slots, uint32_t* count);

// The vendor seal 1 ("Cert", "Picture", "CertChain") or seal n (its text form) of the seal area
// that ctx has open: record, picture and certificate in new buffers (DRAV_C_MALLOC_FREE). 0, a
// read's code, DRAV_E_BASE64_DECODE, or -1 when a file is missing or empty or the seal is not a
// vendor seal (nothing handed out then).
DRAV_EXPORT int getSealDataFirst(GM_SKF_CTX* ctx, unsigned char** record, uint32_t* recordLength,
                                 unsigned char** picture, uint32_t* pictureLength,
                                 unsigned char** cert, uint32_t* certLength);
DRAV_EXPORT int getSealDataNotFirst(GM_SKF_CTX* ctx, uint32_t number, unsigned char** record,
                                    uint32_t* recordLength, unsigned char** picture,
                                    uint32_t* pictureLength, unsigned char** cert,
                                    uint32_t* certLength);

// The XML of one seal, and of `count` seals given as arrays; null when a part is missing, a
// record is not 968 bytes, a picture is empty, a certificate has no organisational unit or a
// name does not convert.
DRAV_EXPORT char* parseSealData(const unsigned char* record, const unsigned char* picture,
                                uint32_t pictureLength, const unsigned char* cert,
                                uint32_t certLength);
DRAV_EXPORT char* parseSealDataMulti(uint32_t count, const unsigned char* const* records,
                                     const unsigned char* const* pictures,
                                     const uint32_t* pictureLengths,
                                     const unsigned char* const* certs,
                                     const uint32_t* certLengths);
