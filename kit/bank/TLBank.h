#pragma once
// The bank's signed data around an SM2 signature made elsewhere (the collaborative key): the
// data, the signer certificate, its issuer and serial number, and the signature bytes as given,
// with SM3 and SM2 named by their GM/T 0006 OIDs (bank/TLBank_asn1_def.h).

#include <cstdint>

#include "drav_export.h"

// The DER TLBank_Signature into out by the output rule: a null out writes the length only; a
// capacity (*outLen) below the length gives 0x82080009 with the length; otherwise the DER is
// copied and its length written. Result 1 on success (as the encoder reports it); 0x8208005B
// when the certificate is not one DER certificate; 0x82080001 when memory is short.
DRAV_EXPORT long TLBank_DoSignature(const unsigned char* data, uint32_t dataLen,
                                    const unsigned char* cert, uint32_t certLen,
                                    const unsigned char* signature, uint32_t signatureLen,
                                    unsigned char* out, uint32_t* outLen);
