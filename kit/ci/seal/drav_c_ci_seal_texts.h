#pragma once
// The seal texts of the command interface, as JSON with the member order fixed; the summaries and
// details built with cJSON (no spaces, every value escaped), the structure written in place:
// - the summary {"sealType","notBefore","notAfter","signAlgoName","picHight","picWidth",
//   "sealPic","issuerCert","stampName"} of a seal text (a vendor seal's JSON form, or the base64
//   of a DER seal);
// - the details {"algorithm","cert","createtime","starttime","endtime","pic"} of a stored seal,
//   or {"pic"} of a picture-only seal;
// - the structure of seal 1: {"type":1, "SealStruct":…, "Pic":…, "Cert":…} of a vendor seal,
//   {"type":2|3|4, "SealStruct":…} of the others (base64 values, a space after each comma).
// Texts handed to callers are allocated with OPENSSL_malloc (DRAV_C_MALLOC_FREE releases them)
// and only on success.

#include <cstdint>
#include <string>

#include "api/drav_c_api.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "drav_export.h"

// Texts as the functions below make them, for the command handlers.
uint32_t drav_c_ci_sealSummary(const char* sealText, std::string* summary);
uint32_t drav_c_ci_sealFirstDetails(DRAV_HANDLE handle, std::string* details);
uint32_t drav_c_ci_sealNumberedDetails(DRAV_HANDLE handle, uint32_t number, std::string* details);
uint32_t drav_c_ci_sealStructure(DRAV_HANDLE handle, std::string* structure);

// A text handed out (OPENSSL_malloc), or DRAV_E_MEMORY.
uint32_t drav_c_ci_handOut(const std::string& text, char** out);

// The text that make(std::string*) produces, handed out through out on success; a barrier.
template <typename Make>
long drav_c_ci_handOutText(char** out, Make make) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        if (out == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        std::string text;
        if (uint32_t rc = make(&text)) {
            return rc;
        }
        return drav_c_ci_handOut(text, out);
    });
}

// The summaries: 0, DRAV_E_JSON (a JSON form lacks a part), DRAV_E_BASE64_DECODE,
// DRAV_E_BASE64_ENCODE (an empty part), DRAV_E_ALGORITHM_TEXT, DRAV_E_INVALID_ARGUMENT (a record
// of other than 968 bytes, a seal that does not decode or a name that does not convert),
// DRAV_E_FILE_READ (no seal of a kind with a summary), DRAV_E_MEMORY.
DRAV_EXPORT long l_parseSealInfo(const char* sealText, char** summary);
DRAV_EXPORT long l_parseSealInfoByVeltoEx(const unsigned char* record, const char* picture,
                                          const char* certificate, char** summary);
DRAV_EXPORT long l_parseSealInfoBySMEx(const unsigned char* seal, uint32_t length, char** summary);
DRAV_EXPORT long l_parseSealInfoByGBEx(const unsigned char* seal, uint32_t length, char** summary);

// The details of seal 1 and seal n of the token named by keySN (a handle of their own), and of
// the seal data given: a vendor seal with a handle is its record (picture and certificate read
// from "Picture" and "CertChain"), without one its text form.
DRAV_EXPORT long l_parseFirstSealInfo(const char* keySN, char** details);
DRAV_EXPORT long l_parseSealInfo_NotFirst(const char* keySN, uint32_t number, char** details);
DRAV_EXPORT long _getSealInfoByVelto(DRAV_HANDLE handle, const unsigned char* data, uint32_t length,
                                     char** details);
DRAV_EXPORT long _getSealInfoBySM(DRAV_HANDLE handle, const unsigned char* seal, uint32_t length,
                                  char** details);
DRAV_EXPORT long _getSealInfoByGB(DRAV_HANDLE handle, const unsigned char* seal, uint32_t length,
                                  char** details);
DRAV_EXPORT long _getSealInfoBySpec(DRAV_HANDLE handle, const unsigned char* item, uint32_t length,
                                    char** details);
DRAV_EXPORT long _getSealStructByVelto(DRAV_HANDLE handle, char** structure);
