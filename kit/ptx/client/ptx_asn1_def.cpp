// Item templates of the key records; the library generates the codecs from them.

#include "ptx/client/ptx_asn1_def.h"

#include <openssl/asn1t.h>

#include "seal/asn1/seal_bit_string.h"

// clang-format reads the macro tables as one statement and would indent them into each other,
// so it stays off to the end of the file.
// clang-format off
ASN1_SEQUENCE(AlgParm) = {
    ASN1_SIMPLE(AlgParm, aignAlgID, ASN1_OBJECT),
} ASN1_SEQUENCE_END(AlgParm)

ASN1_SEQUENCE(AlgIdentifier) = {
    ASN1_SIMPLE(AlgIdentifier, ID, ASN1_OBJECT),
} ASN1_SEQUENCE_END(AlgIdentifier)

ASN1_SEQUENCE(Digest) = {
    ASN1_SIMPLE(Digest, ID, ASN1_OBJECT),
    ASN1_SIMPLE(Digest, digest, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(Digest)

ASN1_SEQUENCE_const_cb(PTXParm, (SealKeepOctetsOnEncode<PTXParm, &PTXParm::d1, &PTXParm::d1_inv>)) = {
    ASN1_SIMPLE(PTXParm, version, ASN1_INTEGER),
    ASN1_SIMPLE(PTXParm, alg, AlgParm),
    ASN1_SIMPLE(PTXParm, pubkey, ASN1_OCTET_STRING),
    ASN1_SIMPLE(PTXParm, d1, ASN1_BIT_STRING),
    ASN1_SIMPLE(PTXParm, d1_inv, ASN1_BIT_STRING),
    ASN1_SIMPLE(PTXParm, hash, Digest),
} ASN1_SEQUENCE_END_cb(PTXParm, PTXParm)

ASN1_SEQUENCE(RSAParm) = {
    ASN1_SIMPLE(RSAParm, encAlg, AlgIdentifier),
    ASN1_SIMPLE(RSAParm, encryptedData, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(RSAParm)

IMPLEMENT_ASN1_FUNCTIONS(AlgParm)
IMPLEMENT_ASN1_FUNCTIONS(AlgIdentifier)
IMPLEMENT_ASN1_FUNCTIONS(Digest)
IMPLEMENT_ASN1_FUNCTIONS(PTXParm)
IMPLEMENT_ASN1_FUNCTIONS(RSAParm)
