#pragma once
// The collaborative context's software RSA key: the same record-and-PIN model as the
// collaborative key (drav_ptx.h), for an RSA key made and used locally (the signing server is not
// involved). The record is RSAParm { { SM4 }, the DER RSAPrivateKey encrypted with padding under
// the PIN key of the PIN and the context's device number }; DRAV_C_PTX_VerifyUserPin loads its
// key into the context. Results: 0, -1 for a context without a loaded RSA key, a kit code or the
// software key's codes. Part of <kvvelto/drav.h>.
//
// Envelopes opened with a context's keys: the envelope's recipient key pair was itself
// delivered encrypted to the user, and is unwrapped first. A PKCS#7 envelopedData is opened with
// an RSA pair wrapped for the software RSA key (256 bytes of PKCS#1 v1.5 ciphertext of an SM4
// key, then the DER private key under SM4-ECB with PKCS#5 padding); any other envelope is read
// as an SM2_Envelope opened with an SM2 pair delivered as a GM/T 0016 ENVELOPEDKEYBLOB to the
// collaborative key, whose SM4 key is decrypted with the signing server's help. The content is
// SM4-ECB with PKCS#5 padding under the envelope's key.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new key pair of modulusBits bits and its record under the PIN into recordOut (0x82080001
// when it does not fit *recordLen). With containerIdOut and a *containerIdLen of at least 65, the
// 64 upper-case hexadecimal characters of SM3(DER private key) and a NUL go there and
// *containerIdLen becomes 64; otherwise the container ID is skipped.
DRAV_API long DRAV_C_PTX_RSACreateKeyPair(DRAV_PTX_CTX* context, const char* pin, uint32_t pinLen,
                                          uint32_t modulusBits, uint8_t* recordOut,
                                          uint32_t* recordLen, char* containerIdOut,
                                          uint32_t* containerIdLen);

// The PKCS#1 v1.5 signature of data with the loaded key, its digest by the kit's code in the low
// 16 bits of hashAlgorithm, into signatureOut (*signatureLen its capacity, then its length).
DRAV_API long DRAV_C_PTX_RSADoSignature(DRAV_PTX_CTX* context, uint32_t hashAlgorithm,
                                        const uint8_t* data, uint32_t dataLen,
                                        uint8_t* signatureOut, uint32_t* signatureLen);

// The DER PKCS#10 request (sha256WithRSAEncryption) of the loaded key for the NUL-terminated
// subject DN text into csrOut (*csrLen its capacity: 0x82080009 when short).
// algorithm and subjectDnLen are not used.
DRAV_API long DRAV_C_PTX_RSAGenCSR(DRAV_PTX_CTX* context, uint32_t algorithm, const char* subjectDn,
                                   uint32_t subjectDnLen, uint8_t* csrOut, uint32_t* csrLen);

// The envelope's content into out (room for at least envelopeLen bytes; *outLen its capacity,
// then the content's length). 0; -1 when the context lacks the path's key (no RSA private key,
// or no shares); 0x8208002D when the envelope's key does not decrypt;
// 0x8208005B for a wrapped pair of the wrong size (an SM2 key cipher of more than
// 132 bytes among them); the code of a failing step otherwise (the splitters', the
// collaborative decryption's, the cipher's).
DRAV_API long DRAV_C_PTX_DecodeEnveloper(DRAV_PTX_CTX* context, const uint8_t* wrappedKeyPair,
                                         uint32_t wrappedKeyPairLen, const uint8_t* envelope,
                                         uint32_t envelopeLen, uint8_t* out, uint32_t* outLen);

#ifdef __cplusplus
}
#endif
