// The collaborative key's operations with the signing server: creating the key pair and its
// record, signing, and decrypting. Each runs the client's two-party step, exchanges one request
// with the server (drav_c_ptx_exchange.h) and finishes locally. Results are the kit's: 0, -1
// (all bits set) for a context without verified shares or a reply value of the wrong length,
// DRAV_E_PTX_CONTEXT for a null context or one without a server, the exchange's codes, or the
// collaborative module's small codes of the two-party steps. Nothing is written to an output
// unless the operation succeeds, except the container ID of a key pair, written before its
// record is built.
#pragma once

#include <cstdint>

#include "drav_export.h"

struct DRAV_PTX_CTX;

// The key pair: the server's P and credential are checked against d1 (12 when they do not
// check out); the record is the collaborative key record under pin and the context's device
// number. containerIdOut receives 64 characters (no NUL) and containerIdLen 64; a null
// containerIdOut, a containerIdLen below 65, a null record or a record longer than recordLen
// give DRAV_E_MEMORY (after the exchange, as the server is asked first).
DRAV_EXPORT long DRAV_C_PTX_CreateKeyPair(DRAV_PTX_CTX* context, const char* pin, uint32_t pinLen,
                                          uint8_t* recordOut, uint32_t* recordLen,
                                          char* containerIdOut, uint32_t* containerIdLen);

// An SM2 signature of the message under the joint key with the default user ID, DER, into
// signatureOut (at least 72 bytes). The assembled signature is verified under P before it is
// handed out: shares the server chose never leave as a signature (14).
DRAV_EXPORT long DRAV_C_PTX_DoSignature(DRAV_PTX_CTX* context, const uint8_t* message,
                                        uint32_t messageLen, uint8_t* signatureOut,
                                        uint32_t* signatureLen);

// A DER PKCS#10 request for the joint public key with the subject of the DN text (the
// slash-separated form of pki/csr/drav_c_dn.h; subjectDnLen is not read), signed with the joint
// key (default user ID) through the server. csrLen is the capacity on entry: a short one gets
// DRAV_E_BUFFER_TOO_SMALL and the request's size. DRAV_E_CSR when the request cannot be encoded.
DRAV_EXPORT long DRAV_C_PTX_GenCSR(DRAV_PTX_CTX* context, const char* subjectDn,
                                   uint32_t subjectDnLen, uint8_t* csrOut, uint32_t* csrLen);

// The message of a DER SM2 ciphertext made for the joint key, into plaintextOut (the caller
// provides room for C2). Messages of more than 130 bytes are refused (DRAV_E_INVALID_ARGUMENT)
// before the server is asked; the message is released only when C3 matches (21).
DRAV_EXPORT long DRAV_C_PTX_SM2Decrypt(DRAV_PTX_CTX* context, const uint8_t* ciphertextDer,
                                       uint32_t ciphertextLen, uint8_t* plaintextOut,
                                       uint32_t* plaintextLen);
