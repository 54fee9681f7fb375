/*
 * Loads DER fixtures and turns OpenSSL values into bytes, text and numbers that tests can compare.
 * A bad input is recorded as a test failure and the helper still returns a value, so the calling
 * test carries on unless it checks for itself.
 */
#include "seal_asn1_test_util.h"

#include <fstream>
#include <iterator>

#include <openssl/objects.h>

Bytes Fixture(const std::string& name) {
    std::ifstream in(std::string(SEAL_FIXTURES_DIR) + "/" + name + ".der", std::ios::binary);
    Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(der.empty()) << "fixture " << name;
    return der;
}

Bytes Octets(const ASN1_STRING* s) {
    if (s == nullptr) {
        ADD_FAILURE() << "no value";
        return {};
    }
    const unsigned char* data = ASN1_STRING_get0_data(s);
    return Bytes(data, data + ASN1_STRING_length(s));
}

std::string Text(const ASN1_STRING* s) {
    const Bytes bytes = Octets(s);
    return std::string(bytes.begin(), bytes.end());
}

// The -1 is what a caller sees, beside the failure, when the integer is null or does not fit into
// 64 bits.
int64_t Number(const ASN1_INTEGER* n) {
    int64_t value = -1;
    EXPECT_TRUE(n != nullptr && ASN1_INTEGER_get_int64(&value, n) == 1);
    return value;
}

std::string Dotted(const ASN1_OBJECT* oid) {
    char text[128] = {};
    // The final 1 asks for the numeric form even when OpenSSL knows a name for the identifier.
    EXPECT_GT(OBJ_obj2txt(text, sizeof text, oid, 1), 0);
    return text;
}

// The caller owns the returned object.
ASN1_OBJECT* Oid(const char* dotted) {
    ASN1_OBJECT* oid = OBJ_txt2obj(dotted, 1);
    EXPECT_TRUE(oid != nullptr) << dotted;
    return oid;
}

Bytes Tlv(uint8_t tag, const Bytes& content) {
    // From 128 on, DER needs a length of several bytes, which the single length byte here cannot
    // express.
    EXPECT_LT(content.size(), 128u);
    return Bytes{tag, static_cast<uint8_t>(content.size())} + content;
}

Bytes Tlv(uint8_t tag, const std::string& content) {
    return Tlv(tag, Bytes(content.begin(), content.end()));
}
