#pragma once
// The kit's configuration (README "Configuration") and device discovery over the SKF libraries
// it names. A token is named by its keySN: its library's vid, "_" and its serial number. Part of
// <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Stores the directory of the configuration file: -1 for a null text or one of 1,024
// characters or more, else 0. The directory need not exist.
DRAV_API long DRAV_C_SetConfig(const char* directory);

// Replaces the cached configuration text: 0, or 0x8208005B for a null text or one
// over 2,047 characters (the cache is then unchanged).
DRAV_API long DRAV_C_SetConfigInfo(const char* text);

// The plugged tokens of every loaded library as the JSON array
// [{"keySN","vid","skfLib","type"},...] ("[]" for none), printed without blanks. Output: a null
// buffer receives the needed size (text length + 1) with 0; a capacity above the text length
// receives the text and its NUL, the length word left as it was; otherwise the needed size and
// 0x82080009. 0x82080035 when the configuration cannot be read (the buffer is
// then untouched). Every listing connects to every plugged token of every library.
DRAV_API uint32_t DRAV_C_ukey_detection_getList(char* buffer, uint32_t* length);

// The JSON array (cJSON's formatted style) of the vids whose library failed to load, in table
// order, "[]" when none did or no table can be built. The caller gives a buffer of at least
// 1,024 bytes and the length word only receives: the text, at most 1,023 characters (a list too
// long for them names the vids that fit), is written with its NUL, and the length word gets the
// text length; a null buffer gets the length alone. Always 0 (with a length word).
DRAV_API uint32_t DRAV_C_ukey_detection_getDevErrStatus(char* buffer, uint32_t* length);

// From a keySN to the configured type, library path and serial number (fields of 260 bytes):
// the first record, in configuration order, whose vid occurs in the keySN gives the type and the
// library, and the text after the vid and one separator character is the serial (when there is
// any). 0 with the outputs unchanged when no record matches; the configuration's error;
// 0x8208005B for a null argument or a keySN over 259 characters.
DRAV_API uint32_t DRAV_C_ukey_detection_parseInfoWithKSN(const char* keySN, uint32_t* type,
                                                         char* library, char* serial);

#ifdef __cplusplus
}
#endif
