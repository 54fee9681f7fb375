#pragma once
// Helpers of the seal structure tests: the DER fixtures, readable values of the library's
// objects, and the round-trip checks that every record type goes through.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include "EncTestUtil.h"
#include "seal/asn1/seal_asn1_codec.h"

// The values that fixtures/*.cnf write into the structures of both standards.
inline const std::string kSealName = "\u6d4b\u8bd5\u4e13\u7528\u7ae0";  // UTF-8
inline const Bytes kPicture = Hex("89504e470d0a1a0a0000000d4948445200000010000000100806000000");
// SM2 signatures in DER form (of the maker, of the signer) and a digest, each ending in 00.
inline const Bytes kMakerSignature =
    Hex("3044022071b52fa1c5e37d4f1b7db0c6d4dc48d4c2b6b1e6a4a4e0a3f34e7f4a8c1f1b2c"
        "0220594ec4d00dd81aa8e484cdaef2b3ac8203f322d6d205bef5100f8214c802a200");
inline const Bytes kSignature =
    Hex("30450221009a1c2e3f405162738495a6b7c8d9eafb0c1d2e3f405162738495a6b7c8d9eafb"
        "02205c4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e0f1a2b3c4d00");
inline const Bytes kDataHash =
    Hex("3a79eb5b8862d5872bc72d147411e2fda23e20cc8862555cf54a3e9792dbf400");
inline const std::string kTimeText = "20250601120000Z";
inline const std::string kPropertyInfo = "/Doc_0/Signs/Sign_0/Signature.xml";
inline const char kSm2WithSm3[] = "1.2.156.10197.1.501";
inline const char kExtensionId[] = "1.2.156.10197.6.1.4.2.1";

// A TLV of a short value (below 128 bytes), for hand-made malformed inputs.
Bytes Tlv(uint8_t tag, const Bytes& content);
Bytes Tlv(uint8_t tag, const std::string& content);

// The DER of a fixture (fixtures/*.cnf, section name); empty, with a failure, when missing.
Bytes Fixture(const std::string& name);

Bytes Octets(const ASN1_STRING* s);
std::string Text(const ASN1_STRING* s);
int64_t Number(const ASN1_INTEGER* n);
std::string Dotted(const ASN1_OBJECT* oid);
// An object identifier from dotted text, for records built by the tests.
ASN1_OBJECT* Oid(const char* dotted);

template <typename T>
Bytes Der(const T* record) {
    std::vector<uint8_t> der;
    EXPECT_TRUE(record != nullptr && SealAsn1Encode(*record, &der));
    return der;
}

// Decodes a whole fixture as T (null, with a failure, when it does not decode or leaves bytes).
template <typename T>
SealAsn1Ptr<T> DecodeFixture(const std::string& name) {
    const Bytes der = Fixture(name);
    const unsigned char* p = der.data();
    SealAsn1Ptr<T> record(SealAsn1Codec<T>::Decode(&p, static_cast<long>(der.size())));
    EXPECT_TRUE(record != nullptr) << name;
    EXPECT_EQ(p, der.data() + der.size()) << name;
    return record;
}

// A fixture that decodes as T: it encodes back to the very same bytes; bytes after it are
// ignored; every cut of it is refused, and so is a length that is not positive.
template <typename T>
void ExpectRoundTrip(const std::string& name) {
    SCOPED_TRACE(name);
    const Bytes der = Fixture(name);
    SealAsn1Ptr<T> record = DecodeFixture<T>(name);
    ASSERT_TRUE(record != nullptr);
    EXPECT_EQ(ToHex(Der(record.get())), ToHex(der));

    const Bytes longer = der + Hex("0500 30 00");
    const unsigned char* p = longer.data();
    SealAsn1Ptr<T> first(SealAsn1Codec<T>::Decode(&p, static_cast<long>(longer.size())));
    EXPECT_TRUE(first != nullptr);
    EXPECT_EQ(p, longer.data() + der.size());

    for (size_t cut = 0; cut < der.size(); ++cut) {
        p = der.data();
        SealAsn1Ptr<T> part(SealAsn1Codec<T>::Decode(&p, static_cast<long>(cut)));
        if (part != nullptr) {
            ADD_FAILURE() << "decoded from the first " << cut << " bytes";
            break;
        }
    }
    p = der.data();
    EXPECT_TRUE(SealAsn1Ptr<T>(SealAsn1Codec<T>::Decode(&p, -1)) == nullptr);
}

// Bytes that must not decode as T.
template <typename T>
void ExpectRefused(const Bytes& der, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(SealAsn1Decode<T>(der.data(), der.size()) == nullptr);
}
