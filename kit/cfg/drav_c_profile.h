#pragma once
// A small INI profile reader for applications (the kit itself reads no INI file), and the path of
// the "MerivantRQBConfig.ini" profile.
//
// A value is found as follows: lines are read with leading blanks (space, tab) skipped; the line
// starting with "[section]" opens the section, and a line starting with "[" after it (the
// header met again included) ends the search; within the section, the first line starting with
// the key must continue, after blanks, with "=", else the search ends. The value is the text
// after "=", cut at the first "#", CR or LF, with blanks trimmed at both ends. Anything else gives
// the default.

#include <cstdint>

#include "drav_export.h"

// The value (or the default) into out, cut to capacity - 1 characters and terminated; the
// number of characters written, or 0 when the default was taken.
DRAV_EXPORT uint32_t GetPrivateProfileString(const char* section, const char* key,
                                             const char* defaultValue, char* out, uint32_t capacity,
                                             const char* path);

// The value as a signed decimal number (its first 255 characters); the default when there is no
// value or it is not a number.
DRAV_EXPORT int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                     const char* path);

// "<MERIVANT_CONFIG_FILE_PATH>//MerivantRQBConfig.ini", or "//etc//MerivantRQBConfig.ini" when
// the variable is not set, into a field of 260 bytes: 0, or DRAV_E_INVALID_ARGUMENT (an empty
// path) when it does not fit.
DRAV_EXPORT uint32_t GetMerivantRQBConfigPath(char* path);
