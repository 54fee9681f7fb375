// Envelope opening with the key material of a PTX client context: the envelope's recipient key
// pair was itself delivered encrypted to the user, and is unwrapped first. A PKCS#7
// envelopedData is opened with an RSA pair wrapped for the software RSA key (256 bytes of
// PKCS#1 v1.5 ciphertext of an SM4 key, then the DER private key under SM4-ECB with PKCS#5
// padding); any other envelope is read as an SM2_Envelope opened with an SM2 pair delivered as a
// GM/T 0016 ENVELOPEDKEYBLOB to the collaborative key, whose SM4 key is decrypted with the
// signing server's help. The content is SM4-ECB with PKCS#5 padding under the envelope's key.
#pragma once

#include <cstdint>

#include "drav_export.h"

struct DRAV_PTX_CTX;

// The envelope's content into out (room for at least envelopeLen bytes; *outLen its capacity,
// then the content's length). 0; -1 when the context lacks the path's key (no RSA private key,
// or no shares); DRAV_E_PUBLIC_KEY_OP when the envelope's key does not decrypt;
// DRAV_E_INVALID_ARGUMENT for a wrapped pair of the wrong size (an SM2 key cipher of more than
// 132 bytes among them); the code of a failing step otherwise (the splitters', the
// collaborative decryption's, the cipher's).
DRAV_EXPORT long DRAV_C_PTX_DecodeEnveloper(DRAV_PTX_CTX* context, const uint8_t* wrappedKeyPair,
                                            uint32_t wrappedKeyPairLen, const uint8_t* envelope,
                                            uint32_t envelopeLen, uint8_t* out, uint32_t* outLen);
