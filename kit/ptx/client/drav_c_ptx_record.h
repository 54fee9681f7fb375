// The key records of the collaborative API and the user's PIN. A record's secret parts are
// encrypted with SM4-ECB under the PIN key: H = SM3(PIN || device number), key[i] = H[i] xor
// H[i + 16]. The PIN key depends on nothing secret but the PIN, so a record and its device
// number let the PIN be guessed offline; the format is what applications store, so it stays.
// Results are the kit's: 0 or a code 0x8208xxxx.
#pragma once

#include <cstdint>
#include <vector>

#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_ptx.h"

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
