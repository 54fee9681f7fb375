#pragma once
// The collaborative SM2 key, computed in two halves with a signing server (README "The
// collaborative key"): the context, the key record under the user's PIN, and the key's
// operations. Part of <kvvelto/drav.h>.
//
// A record's secret parts are encrypted with SM4-ECB under the PIN key: H = SM3(PIN || device
// number), key[i] = H[i] xor H[i + 16]. The PIN key depends on nothing secret but the PIN, so a
// record and its device number let the PIN be guessed offline; the format is what applications
// store, so it stays.
//
// The operations (key pair, signature, request, decryption) each run the client's two-party
// step, exchange one request with the server and finish locally. Their results: 0, -1 for a
// context without verified shares or a reply value of the wrong length, 0x82080073 for a null
// context or one without a server, the exchange's codes (0x8208003C, 0x82080072), or the small
// codes of the two-party steps. Nothing is written to an output unless the operation succeeds,
// except the container ID of a key pair, written before its record is built.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new context for the client device named by the string member "DeviceNumber" of the JSON
// text parameters (parametersLen is not read). With a URL of more than 10 characters (its first
// urlLen at most), the signing server is asked "PTXInit" first: a transport failure returns the
// post's code, a reply that is not JSON or has no "status" 0x82080072, a status other than 200
// 0x8208003C. A missing or non-string "DeviceNumber" returns 0x82080072; a device number of
// more than 127 characters or a URL of more than 129 0x8208005B. An empty device
// number returns 0 and hands out no context: callers test the context as well as the result.
// *context is null unless a context is handed out.
DRAV_API long DRAV_C_PTX_Initialize(DRAV_PTX_CTX** context, const char* parameters,
                                    uint32_t parametersLen, const char* url, uint32_t urlLen);

// Releases the context and everything it holds (its secrets wiped); null is ignored. 0.
DRAV_API long DRAV_C_PTX_Finalize(DRAV_PTX_CTX* context);

// The kit's version, as DRAV_C_GetVersion gives it; 0.
DRAV_API long DRAV_C_PTX_GetVersion(uint32_t* version);

// Verifies the PIN against a collaborative key record (PTXParm) or a software RSA key record
// (RSAParm) and loads its key material into the context; the context is unchanged on failure.
// 0x82080073 for a null context, a record of neither type, or shares that do not
// decrypt to 32 bytes; 0x82080003 when SM3(d1) differs from the record's digest;
// 0x8208005B for a null PIN; the cipher's code when a share is not whole blocks
// (an RSA record with a wrong PIN fails in the cipher's padding check, 0x8208005F, or in
// reading the key, 0x82080041).
DRAV_API long DRAV_C_PTX_VerifyUserPin(DRAV_PTX_CTX* context, const char* pin, uint32_t pinLen,
                                       const uint8_t* record, uint32_t recordLen);

// Re-encrypts the record under the new PIN in place: *recordLen is its length and the capacity
// for the new record, and receives the new length. The context's loaded material is not
// changed. Codes as above, except 0x82080047 for a record of neither type or shares
// that do not decrypt to 32 bytes; 0x82080001 for a null record or length, or a new record
// longer than *recordLen (the record is then unchanged); 0x8208005B when the new
// record cannot be encoded.
DRAV_API long DRAV_C_PTX_ChangeUserPin(DRAV_PTX_CTX* context, const char* oldPin,
                                       uint32_t oldPinLen, const char* newPin, uint32_t newPinLen,
                                       uint8_t* record, uint32_t* recordLen);

// The key pair: the server's P and credential are checked against d1 (12 when they do not
// check out); the record is the collaborative key record under pin and the context's device
// number. containerIdOut receives 64 characters (no NUL) and containerIdLen 64; a null
// containerIdOut, a containerIdLen below 65, a null record or a record longer than recordLen
// give 0x82080001 (after the exchange, as the server is asked first).
DRAV_API long DRAV_C_PTX_CreateKeyPair(DRAV_PTX_CTX* context, const char* pin, uint32_t pinLen,
                                       uint8_t* recordOut, uint32_t* recordLen,
                                       char* containerIdOut, uint32_t* containerIdLen);

// An SM2 signature of the message under the joint key with the default user ID, DER, into
// signatureOut (at least 72 bytes). The assembled signature is verified under P before it is
// handed out: shares the server chose never leave as a signature (14).
DRAV_API long DRAV_C_PTX_DoSignature(DRAV_PTX_CTX* context, const uint8_t* message,
                                     uint32_t messageLen, uint8_t* signatureOut,
                                     uint32_t* signatureLen);

// A DER PKCS#10 request for the joint public key with the subject of the DN text (the
// slash-separated form "/C=CN/O=Example/CN=Alice"; subjectDnLen is not read), signed with the joint
// key (default user ID) through the server. csrLen is the capacity on entry: a short one gets
// 0x82080009 and the request's size. 0x82080042 when the request cannot be encoded.
DRAV_API long DRAV_C_PTX_GenCSR(DRAV_PTX_CTX* context, const char* subjectDn, uint32_t subjectDnLen,
                                uint8_t* csrOut, uint32_t* csrLen);

// The message of a DER SM2 ciphertext made for the joint key, into plaintextOut (the caller
// provides room for C2). Messages of more than 130 bytes are refused (0x8208005B)
// before the server is asked; the message is released only when C3 matches (21).
DRAV_API long DRAV_C_PTX_SM2Decrypt(DRAV_PTX_CTX* context, const uint8_t* ciphertextDer,
                                    uint32_t ciphertextLen, uint8_t* plaintextOut,
                                    uint32_t* plaintextLen);

#ifdef __cplusplus
}
#endif
