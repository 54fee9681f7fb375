#pragma once
// PKCS#8 PrivateKeyInfo and PKCS#1 RSAPrivateKey in standard DER (minimal INTEGERs with their
// sign byte, NULL algorithm parameters), as OpenSSL and every other reader expect them.
//
// Decoders take DER only, refuse anything outside the structure (a value outside its
// SEQUENCE, a wrong tag, negative key values) with CKR_FUNCTION_FAILED, and give values
// without leading zero bytes. Encoders need all eight RSA values.

#include <cstddef>
#include <vector>

#include "p11/object/P11AttrList.h"

// The RSA values in the order of RSAPrivateKey: n, e, d, p, q, d mod (p-1), d mod (q-1), qinv.
constexpr CK_ATTRIBUTE_TYPE kP11RsaPrivateTypes[8] = {
    CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
    CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT,
};

// RSAPrivateKey (version 0) from the key's eight value records.
CK_RV P11BerEncodeRsaPrivateKey(const P11AttrList& key, P11Bytes* der);
// PrivateKeyInfo (version 0) of an rsaEncryption key around RSAPrivateKey octets.
CK_RV P11BerEncodePrivateKeyInfo(const P11Bytes& rsaPrivateKey, P11Bytes* der);
// The RSAPrivateKey octets of an rsaEncryption PrivateKeyInfo (version not checked; optional
// attributes after the key are ignored).
CK_RV P11BerDecodePrivateKeyInfo(const uint8_t* der, size_t length, P11Bytes* rsaPrivateKey);
// The eight values of an RSAPrivateKey as records of kP11RsaPrivateTypes, in that order.
CK_RV P11BerDecodeRsaPrivateKey(const uint8_t* der, size_t length, std::vector<P11Attr>* values);
