#pragma once
// One function per card command. Each builds its command, sends it through
// ZQ_Application_Manager (Skf2Exchange.h) and returns that result: the reply's data length, or
// -1 (SW1 = FF, or a command refused before sending, which stores no status). The status
// lands in `status` (SW2, SW1; may be null) and is not interpreted here.
//
// Replies go to the caller's buffer, which must hold what the command's Le asks for (256 for
// a one-byte Le of 0); a longer reply is a transport failure, status 0xFED4. Builders without
// a reply argument drop the reply. The card keeps RSA numbers least significant byte first:
// the RSA builders reverse data on the way in and replies on the way out (in place over the
// reply length), so callers see big-endian numbers.
//
// Lc and Le are single bytes unless the command says extended (Lc 00 hi lo, Le hi lo).

#include <cstdint>

#include "skf2/usb/ZrTransport.h"

// --- device, challenges, PINs and keys ---
// BF C8 00 00 0F: 15 bytes of device information.
int Get_Info(zr_handle* h, uint8_t reply[15], uint8_t* status);
// 00 84 00 00 Le: Le random bytes.
int Get_Challenge(zr_handle* h, uint8_t le, uint8_t* reply, uint8_t* status);
// 00 82 00 keyid 08, data.
int External_Authentication(zr_handle* h, uint8_t keyId, const uint8_t data[8], uint8_t* status);
// 00 20 00 P2 Lc, data.
int Verify_Pin(zr_handle* h, uint8_t p2, uint8_t lc, const uint8_t* data, uint8_t* status);
// 80 5E 01 P2 Lc, data.
int Change_Pin(zr_handle* h, uint8_t p2, uint8_t lc, const uint8_t* data, uint8_t* status);
// CLA D4 P1 P2 Lc, data.
int Write_Key(zr_handle* h, uint8_t cla, uint8_t p1, uint8_t p2, uint8_t lc, const uint8_t* data,
              uint8_t* status);

// --- files ---
// 80 E0 00 P2 Lc, data.
int Create_File(zr_handle* h, uint8_t p2, uint8_t lc, const uint8_t* data, uint8_t* status);
// 80 E4 00 00 Lc, data.
int Delete_File(zr_handle* h, uint8_t lc, const uint8_t* data, uint8_t* status);
// BF CE 00 00 00: empties the current DF.
int Clear_DF(zr_handle* h, uint8_t* status);
// 00 A4 P1 P2 Lc, data.
int Select_File(zr_handle* h, uint8_t p1, uint8_t p2, uint8_t lc, const uint8_t* data,
                uint8_t* status);
// CLA D6 P1 P2 Lc, data.
int Update_Binary(zr_handle* h, uint8_t cla, uint8_t p1, uint8_t p2, uint8_t lc,
                  const uint8_t* data, uint8_t* status);
// CLA 00: 00 B0 P1 P2 Le; CLA 04: 04 B0 P1 P2 04, MAC bytes 0..3, Le; any other CLA: nothing
// is sent, -300.
int Read_Binary(zr_handle* h, uint8_t cla, uint8_t p1, uint8_t p2, const uint8_t mac[4], uint8_t le,
                uint8_t* reply, uint8_t* status);

// --- RSA ---
// 80 D0 P1 P2 00.
int Generate_Rsa_Key(zr_handle* h, uint8_t p1, uint8_t p2, uint8_t* status);
// CLA D2 P1 P2 Lc, data reversed.
int Store_Rsa_Key(zr_handle* h, uint8_t cla, uint8_t p1, uint8_t p2, uint8_t lc,
                  const uint8_t* data, uint8_t* status);
// 80 D2 20 02, extended Lc 256, data reversed (a 2048-bit modulus).
int Store_Rsa_Key2048(zr_handle* h, const uint8_t data[256], uint8_t* status);
// CLA 80: 80 D8 P1 P2 Le; CLA 84: 84 D8 P1 P2 04, MAC bytes 3, 2, 1, 0, Le; any other CLA:
// nothing is sent, -1. Reply reversed.
int Get_Rsa_Key(zr_handle* h, uint8_t cla, uint8_t p1, uint8_t p2, const uint8_t mac[4], uint8_t le,
                uint8_t* reply, uint8_t* status);
// 80 D8 P1 P2 Le (Le <= 255) or 80 D8 P1 P2 00 Le hi, Le lo (Le 256..65535); reply reversed.
int Get_Rsa_Key2048(zr_handle* h, uint8_t p1, uint8_t p2, int le, uint8_t* reply, uint8_t* status);
// 80 F6 P1 00 Lc, data reversed, Le = Lc; reply reversed.
int Rsa_Encrypt(zr_handle* h, uint8_t p1, uint8_t lc, const uint8_t* data, uint8_t* reply,
                uint8_t* status);
// 80 F6 40 00, extended Lc 256, data reversed, extended Le 256; reply reversed.
int Rsa_Encrypt2048(zr_handle* h, const uint8_t data[256], uint8_t* reply, uint8_t* status);
// 80 F8 P1 00 Lc, data reversed, Le = Lc; reply reversed.
int Rsa_Decrypt(zr_handle* h, uint8_t p1, uint8_t lc, const uint8_t* data, uint8_t* reply,
                uint8_t* status);
// 80 F8 40 00, extended Lc 256, data reversed, extended Le 256; reply reversed.
int Rsa_Decrypt2048(zr_handle* h, const uint8_t data[256], uint8_t* reply, uint8_t* status);

// --- SM2 (public key X || Y, signature r || s, ciphertext X || Y || C2 || C3) ---
// 80 32 P1 P2 00.
int Generate_Ecc_Key(zr_handle* h, uint8_t p1, uint8_t p2, uint8_t* status);
// 80 36 P1 P2 Lc, data.
int Store_Ecc_Key(zr_handle* h, uint8_t p1, uint8_t p2, uint8_t lc, const uint8_t* data,
                  uint8_t* status);
// 80 34 P1 P2 Le.
int Get_Ecc_Key(zr_handle* h, uint8_t p1, uint8_t p2, uint8_t le, uint8_t* reply, uint8_t* status);
// 80 38 P1 00, extended Lc n, the n plaintext bytes, extended Le n + 96.
int ECC_Encrypt(zr_handle* h, uint8_t p1, uint8_t n, const uint8_t* data, uint8_t* reply,
                uint8_t* status);
// 80 3A P1 00, extended Lc n, the n ciphertext bytes, extended Le n - 96; n from 97 to
// SKF2_ECC_CIPHER_MAX, else refused.
constexpr int SKF2_ECC_CIPHER_MAX = 273;
int ECC_Decrypt(zr_handle* h, uint8_t p1, int n, const uint8_t* data, uint8_t* reply,
                uint8_t* status);
// 80 3C P1 00 Lc, data, Le 40: a 64-byte signature.
int ECC_Sign(zr_handle* h, uint8_t p1, uint8_t lc, const uint8_t* data, uint8_t* reply,
             uint8_t* status);
// 80 3E P1 00 (A + B), data A, data B; refused when A + B exceeds 255.
int ECC_Verify(zr_handle* h, uint8_t p1, uint8_t countA, const uint8_t* dataA, uint8_t countB,
               const uint8_t* dataB, uint8_t* status);
