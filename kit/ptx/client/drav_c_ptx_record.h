// The key records of the collaborative API and the user's PIN. A record's secret parts are
// encrypted with SM4-ECB under the PIN key: H = SM3(PIN || device number), key[i] = H[i] xor
// H[i + 16]. The PIN key depends on nothing secret but the PIN, so a record and its device
// number let the PIN be guessed offline; the format is what applications store, so it stays.
// Results are the kit's: 0 or a code 0x8208xxxx.
#pragma once

#include <cstdint>
#include <vector>

#include "drav_export.h"
#include "ptx/client/drav_c_ptx_ctx.h"

// Verifies the PIN against a collaborative key record (PTXParm) or a software RSA key record
// (RSAParm) and loads its key material into the context; the context is unchanged on failure.
// DRAV_E_PTX_CONTEXT for a null context, a record of neither type, or shares that do not
// decrypt to 32 bytes; DRAV_E_PTX_WRONG_PIN when SM3(d1) differs from the record's digest;
// DRAV_E_INVALID_ARGUMENT for a null PIN; the cipher's code when a share is not whole blocks
// (an RSA record with a wrong PIN fails in the cipher's padding check, DRAV_E_PADDING, or in
// reading the key, DRAV_E_PUBLIC_KEY_EXPORT).
DRAV_EXPORT long DRAV_C_PTX_VerifyUserPin(DRAV_PTX_CTX* context, const char* pin, uint32_t pinLen,
                                          const uint8_t* record, uint32_t recordLen);

// Re-encrypts the record under the new PIN in place: *recordLen is its length and the capacity
// for the new record, and receives the new length. The context's loaded material is not
// changed. Codes as above, except DRAV_E_PTX_PIN_CHANGE for a record of neither type or shares
// that do not decrypt to 32 bytes; DRAV_E_MEMORY for a null record or length, or a new record
// longer than *recordLen (the record is then unchanged); DRAV_E_INVALID_ARGUMENT when the new
// record cannot be encoded.
DRAV_EXPORT long DRAV_C_PTX_ChangeUserPin(DRAV_PTX_CTX* context, const char* oldPin,
                                          uint32_t oldPinLen, const char* newPin,
                                          uint32_t newPinLen, uint8_t* record, uint32_t* recordLen);

// SM4-ECB under the PIN key of pin and the context's device number, with PKCS#5 padding when
// padded is non-zero: 0 or the code of the cipher (util/drav_c_sm4.h) or of the digest.
long l_ptx_EnCodeDeviceData(const DRAV_PTX_CTX* context, int padded, const char* pin,
                            uint32_t pinLen, const uint8_t* data, uint32_t dataLen, uint8_t* out,
                            uint32_t* outLen);
long l_ptx_DeCodeDeviceData(const DRAV_PTX_CTX* context, int padded, const char* pin,
                            uint32_t pinLen, const uint8_t* data, uint32_t dataLen, uint8_t* out,
                            uint32_t* outLen);

// A new collaborative key record for the shares (32 bytes each) and the joint public key P
// (65 bytes) under the PIN: 0, the cipher's code, DRAV_E_INVALID_ARGUMENT when it cannot be
// encoded, DRAV_E_MEMORY.
long l_ptx_NewRecord(const DRAV_PTX_CTX& context, const char* pin, uint32_t pinLen,
                     const uint8_t* d1, const uint8_t* d1Inv, const uint8_t* publicKey,
                     std::vector<uint8_t>* record);
