#pragma once
// What the token operations of GM_SKF_CTX share: the checks of the handles an operation needs,
// the closing of the context's session key, the public keys of GM/T 0016 blobs in the forms the
// kit hands out, and the key flag of the vendor RSA decryption.

#include <cstdint>

#include "device/vlto_gm_skf.h"
#include "gmt0016/gmt0016.h"

// A library, a device and an open application (and container).
bool drav_c_ctxHasApplicationHandles(const GM_SKF_CTX* ctx);
bool drav_c_ctxHasContainerHandles(const GM_SKF_CTX* ctx);

// Closes the session key the context holds, if any, and clears hKey.
void drav_c_ctxCloseKey(GM_SKF_CTX* ctx);

constexpr uint32_t DRAV_SM2_POINT_SIZE = 65;
constexpr uint32_t DRAV_SM2_HALF = 32;

// The 65-byte point 0x04 || X || Y of a blob (each coordinate the last 32 bytes of its field)
// into out by the kit's output rule (base/drav_c_output.h).
uint32_t drav_c_eccPoint(const ECCPUBLICKEYBLOB& blob, unsigned char* out, uint32_t* length);

// The DER SubjectPublicKeyInfo (rsaEncryption) of a blob's modulus (all 256 bytes, leading zeros
// dropped) and 4-byte exponent into out by the output rule; DRAV_E_KEY_PAIR when the key cannot
// be built or encoded.
uint32_t drav_c_rsaSpki(const RSAPUBLICKEYBLOB& blob, unsigned char* out, uint32_t* length);

// The key numberings of the SKF libraries differ by function: SKF_RSADecrypt of a library whose
// traits say so (the token library) reads its flag as a character, '1' (49) the signature key and
// '2' (50) the exchange key, where the kit's RSA decryption keys live; other libraries take 1 for
// the signature key and 2 for the exchange key. SKF_ECCDecrypt takes 1 and 2 everywhere, and the
// SKF_Ex_ functions 1 exchange and 2 signature. The flag for a kit decryption: keyChoice non-zero
// asks for the signature key, 0 for the encryption key; the token library always decrypts with the
// exchange key. type: the context's.
uint32_t drav_c_rsaDecryptKeyFlag(uint32_t type, uint32_t keyChoice);

// Result of an SKF function as the kit returns it: its 32-bit value, not sign-extended.
inline long drav_c_skfResult(ULONG rc) {
    return static_cast<long>(rc);
}
