// The records that hold a collaborative or software RSA key between operations, in DER, every
// field required:
//   PTXParm ::= SEQUENCE { version INTEGER (0), alg AlgParm, pubkey OCTET STRING (P),
//                          d1 BIT STRING, d1_inv BIT STRING (the shares, SM4-ECB under the PIN
//                          key), hash Digest (SM3 of d1) }
//   AlgParm ::= SEQUENCE { aignAlgID OBJECT IDENTIFIER }
//   Digest ::= SEQUENCE { ID OBJECT IDENTIFIER, digest OCTET STRING }
//   RSAParm ::= SEQUENCE { encAlg AlgIdentifier, encryptedData OCTET STRING }
//   AlgIdentifier ::= SEQUENCE { ID OBJECT IDENTIFIER }
// The encrypted shares are written as whole octets (unused-bits count 0), as every BIT STRING
// of the kit. The codec sets are exported (seal/asn1/seal_asn1_codec.h describes them).
#pragma once

#include <openssl/asn1.h>

#include "seal/asn1/seal_asn1_codec.h"

constexpr const char* PTX_OID_SM4_ECB = "1.2.156.10197.1.104.1";
constexpr const char* PTX_OID_SM4 = "1.2.156.10197.1.104";
constexpr const char* PTX_OID_SM3 = "1.2.156.10197.1.401.1";

struct AlgParm {
    ASN1_OBJECT* aignAlgID;
};

struct AlgIdentifier {
    ASN1_OBJECT* ID;
};

struct Digest {
    ASN1_OBJECT* ID;
    ASN1_OCTET_STRING* digest;
};

struct PTXParm {
    ASN1_INTEGER* version;
    AlgParm* alg;
    ASN1_OCTET_STRING* pubkey;
    ASN1_BIT_STRING* d1;
    ASN1_BIT_STRING* d1_inv;
    Digest* hash;
};

struct RSAParm {
    AlgIdentifier* encAlg;
    ASN1_OCTET_STRING* encryptedData;
};

SEAL_ASN1_CODECS(AlgParm)
SEAL_ASN1_CODECS(AlgIdentifier)
SEAL_ASN1_CODECS(Digest)
SEAL_ASN1_CODECS(PTXParm)
SEAL_ASN1_CODECS(RSAParm)
