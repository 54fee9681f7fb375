#pragma once
// RSA keys on the card: a container's signing pair (key files 001C/001D) and exchange pair
// (001A/001B), chosen by `usage` (non-zero: signing), and the card's temporary key files for
// keys the caller supplies (0001/0002 for 1024 bits, 0003/0004 for 2048). The SKF layer has
// selected the application and container and verified the PIN before calling.
//
// The structures hold big-endian numbers at the start of their fields: a modulus in the first
// bits/8 bytes, the public exponent in the first 4, each CRT component in the first bits/16;
// the private exponent is never sent or read. Only 1024 and 2048 bits are accepted.
//
// Every operation returns 0, or -1 at the first failing step (earlier steps are not undone:
// a failed import can leave a public key without its private half). Out lengths are written
// on success. Output buffers hold the key's size in bytes.

#include <cstdint>

#include "skf2/usb/ZrTransport.h"

struct CSP_RSA_PUBLIC_KEY {
    uint32_t bits;
    uint8_t modulus[256];
    uint8_t publicExponent[256];
};

struct CSP_RSA_PRIVATE_KEY {
    uint32_t bits;
    uint8_t modulus[256];
    uint8_t publicExponent[256];
    uint8_t privateExponent[256];
    uint8_t prime1[128];
    uint8_t prime2[128];
    uint8_t exponent1[128];  // d mod (p - 1)
    uint8_t exponent2[128];  // d mod (q - 1)
    uint8_t coefficient[128];
};

// The card generates the pair in the container's files and gives out its public key (the
// fields beyond the key's size are not written). A failing step prints one line with the
// status to standard output.
int ZQ_GenerateRsaKey(zr_handle* h, int bits, int usage, CSP_RSA_PUBLIC_KEY* out);
int ZQ_ImportRsaKey(zr_handle* h, int usage, const CSP_RSA_PRIVATE_KEY& key);
// Size flag 1: 1024 bits, anything else 2048.
int ZQ_ExportPubRsaKey(zr_handle* h, int sizeFlag, int usage, CSP_RSA_PUBLIC_KEY* out);
// The container's private key on a 128- or 256-byte block; with `unpad` the PKCS#1 v1.5 type
// 2 padding is removed, else the whole block is the output.
int ZQ_PrivateRsaDecrypt(zr_handle* h, int usage, const uint8_t* in, int inLen, int unpad,
                         uint8_t* out, int* outLen);
// PKCS#1 v1.5 type 1 signature of the data as given with the signing key (001D, whatever the
// container's usage); sizeUnits 1 is 1024 bits, 2 is 2048.
int ZQ_PrivateRsaSign(zr_handle* h, int sizeUnits, const uint8_t* data, int dataLen, uint8_t* out,
                      int* outLen);

// Outside keys, loaded into the temporary files.
// 0 when the signature's type 1 block holds exactly the data.
int ZQ_TempPublicRsaVerify(zr_handle* h, const CSP_RSA_PUBLIC_KEY& key, const uint8_t* data,
                           int dataLen, const uint8_t* sig, int sigLen);
int ZQ_TempPublicRsaEncrypt(zr_handle* h, const CSP_RSA_PUBLIC_KEY& key, const uint8_t* in,
                            int inLen, uint8_t* out, int* outLen);
// Uses the CRT components only; the input must have the key's size.
int ZQ_TempPrivateRsaDecrypt(zr_handle* h, const CSP_RSA_PRIVATE_KEY& key, const uint8_t* in,
                             int inLen, uint8_t* out, int* outLen);
// The card generates a temporary pair and gives it out whole: every component but the
// private exponent; the bit length is left to the caller.
int ZQ_GenerateTempRSA(zr_handle* h, int bits, CSP_RSA_PRIVATE_KEY* out);
