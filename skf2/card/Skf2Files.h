#pragma once
// The card's file system as the SKF layer lays it out: an application is a DF with the
// container table EF01, the file table EF02 and the key files 0014 and 0015 (PIN records and
// SO keys); a container a DF with EF01, EF02 and on demand the RSA or SM2 key files; an SKF
// file a binary EF 0x0021 + n. Every creation or deletion authenticates to the current
// directory first (ZQ_AuthDir). Each operation stops at its first failing step; nothing is
// rolled back. 0 or -1 (ZQ_CreateAPP also -1000: the user PIN record could not be written).

#include <cstdint>

#include "skf2/usb/ZrTransport.h"

// SELECT of a DF (00 A4 01 00 02) or an EF of the current DF (00 A4 02 00 02) by id; true
// on 9000. `sw` (may be null) receives the status.
bool Skf2SelectDf(zr_handle* h, uint16_t id);
bool Skf2SelectEf(zr_handle* h, uint16_t id, uint16_t* sw = nullptr);

// Replaces binary file n of the current DF by an empty one of `size` bytes.
int ZQ_CreateBIN(zr_handle* h, int n, uint32_t size);
// Deletes binary file n; 0 also when there is none.
int ZQ_DeleteBIN(zr_handle* h, int n);

// Creates the application DF (an existing one of that id is authenticated to and cleared),
// its container and file tables, and its key files with the user PIN record and the SO keys.
int ZQ_CreateAPP(zr_handle* h, uint16_t appId, const char* soPin, int soRetry, const char* userPin,
                 int userRetry);
// Creates (or clears) the container DF in the current application, with EF01 and EF02.
int ZQ_CreateCON(zr_handle* h, uint16_t conId);
// Creates the missing key files of the current container: exchange public and private,
// signing public and private (RSA: 001A..001D for 1024 or 2048 bits; SM2: 000A..000D).
// Existing files stay as they are. Bits other than 1024 and 2048 are refused.
int ZQ_CreateRSAFile(zr_handle* h, int bits);
int ZQ_CreateECCFile(zr_handle* h);
