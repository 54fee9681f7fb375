#pragma once
// Device discovery over the configured SKF libraries. A token's identity, its keySN, is its
// library's vid, an underscore and the serial number from the token's DEVINFO ("%s_%s").

#include <cstdint>

#include "cfg/drav_c_config.h"
#include "drav_export.h"

// The plugged tokens of every loaded library as the JSON array
// [{"keySN","vid","skfLib","type"},...] ("[]" for none), printed without blanks. Output: a null
// buffer receives the needed size (text length + 1) with 0; a capacity above the text length
// receives the text and its NUL, the length word left as it was; otherwise the needed size and
// DRAV_E_BUFFER_TOO_SMALL. DRAV_E_CONFIG when the configuration cannot be read (the buffer is
// then untouched). Every listing connects to every plugged token of every library.
DRAV_EXPORT uint32_t DRAV_C_ukey_detection_getList(char* buffer, uint32_t* length);

// The listing for records already read (the entries of the library table and the records of
// the same index); a table that cannot be loaded lists "[]".
uint32_t l_get_ukey_info(const DravConfig& config, char* buffer, uint32_t* length);

// The JSON array (cJSON's formatted style) of the vids whose library failed to load, in table
// order, "[]" when none did or no table can be built. The caller gives a buffer of at least
// 1,024 bytes and the length word only receives: the text, at most 1,023 characters (a list too
// long for them names the vids that fit), is written with its NUL, and the length word gets the
// text length; a null buffer gets the length alone. Always 0 (with a length word).
DRAV_EXPORT uint32_t DRAV_C_ukey_detection_getDevErrStatus(char* buffer, uint32_t* length);

// From a keySN to the configured type, library path and serial number (fields of 260 bytes):
// the first record, in configuration order, whose vid occurs in the keySN gives the type and the
// library, and the text after the vid and one separator character is the serial (when there is
// any). 0 with the outputs unchanged when no record matches; the configuration's error;
// DRAV_E_INVALID_ARGUMENT for a null argument or a keySN over 259 characters.
DRAV_EXPORT uint32_t DRAV_C_ukey_detection_parseInfoWithKSN(const char* keySN, uint32_t* type,
                                                            char* library, char* serial);

// Whether a loaded library lists a plugged token of that serial (by the DEVINFO of each device
// it lists), or cannot tell because its listing failed.
enum class DravTokenListed { kYes, kNo, kUnknown };
DravTokenListed drav_c_tokenListed(void* module, const char* serial);
