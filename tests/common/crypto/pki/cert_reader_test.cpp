// The readers of certificate parts on hand-made DER: key usage, serial number, dates and
// validity, names.

#include <gtest/gtest.h>

#include <string>

#include "platform/encoding/KvBer.h"
#include "crypto/pki/KvCert.h"
#include "platform/base/KvResult.h"
#include "PkiTestUtil.h"

namespace {

// Builds small DER elements by nesting Tlv calls, hands them to the readers of key usage, serial
// number, dates, validity and names, and checks both the result code and the outputs. The readers
// that fill a buffer share one convention: the length argument holds the capacity going in and the
// needed size coming out, even when the buffer is too small. Refusals sit in tables beside their
// expected codes, with bad arguments kept apart from bad data. The date tests go through a fixture
// that sets the time zone first, because the expected texts are local time.
const Bytes kKeyUsageOid = Tlv(0x06, Hex("551D0F"));
const Bytes kBasicConstraints = Tlv(0x30, Tlv(0x06, Hex("551D13")) + Tlv(0x04, Hex("3000")));

// X.509 lays an extension out as an OID, an optional critical BOOLEAN and an OCTET STRING that
// wraps the DER of the value. The flag is written only when true, since DER leaves out a field
// equal to its default, so the result has two or three elements.
Bytes Extension(const Bytes& oid, const Bytes& value, bool critical = false) {
    return Tlv(0x30, oid + (critical ? Hex("0101FF") : Bytes()) + Tlv(0x04, value));
}

// The outer layer is the explicit context tag [3] of the extensions field, the inner one the
// SEQUENCE that lists them. The argument is a run of extensions already encoded and joined end to
// end.
Bytes Extensions(const Bytes& list) {
    return Tlv(0xA3, Tlv(0x30, list));
}

// Named bit n is counted from the top bit of the first byte and comes out as 1 << n. In 030205A0
// the 05 says that five low bits are unused and A0 is 1010 0000, so bits 0 and 2 are set and the
// result is 0x005. In 0303078080 the second byte adds bit 8, which gives 0x101.
TEST(CertKeyUsage, ReadsTheBitsInNamedOrder) {
    // The count of unused bits also masks: 030207FF keeps just the top bit of FF, hence 0x001.
    const struct {
        const char* what;
        Bytes der;
        uint32_t expected;  // 0xDEAD: the preset left alone
        uint32_t rc;
    } cases[] = {
        {"digitalSignature, keyEncipherment", Extensions(Extension(kKeyUsageOid, Hex("030205A0"))),
         0x005, KV_OK},
        {"digitalSignature, decipherOnly", Extensions(Extension(kKeyUsageOid, Hex("0303078080"))),
         0x101, KV_OK},
        {"critical, after another extension",
         Extensions(kBasicConstraints + Extension(kKeyUsageOid, Hex("03020106"), true)),
         KV_KU_KEY_CERT_SIGN | KV_KU_CRL_SIGN, KV_OK},
        {"unused bits are cleared", Extensions(Extension(kKeyUsageOid, Hex("030207FF"))), 0x001,
         KV_OK},
        {"no bits", Extensions(Extension(kKeyUsageOid, Hex("030100"))), 0, KV_OK},
        {"no keyUsage", Extensions(kBasicConstraints), 0xDEAD, KV_OK},
        {"empty [3]", Hex("A300"), 0xDEAD, KV_OK},
        {"not [3]", Tlv(0xA2, Tlv(0x30, kBasicConstraints)), 0xDEAD, KV_ERR_INVALID_DATA},
        {"empty extension list", Hex("A3023000"), 0xDEAD, KV_ERR_INVALID_DATA},
        {"extension not a SEQUENCE", Extensions(Tlv(0x31, kKeyUsageOid + Tlv(0x04, Hex("00")))),
         0xDEAD, KV_ERR_INVALID_DATA},
        {"extension of one element", Extensions(Tlv(0x30, kKeyUsageOid)), 0xDEAD,
         KV_ERR_INVALID_DATA},
        {"extension of four elements",
         Extensions(
             Tlv(0x30, kKeyUsageOid + Hex("0101FF") + Hex("0101FF") + Tlv(0x04, Hex("030205A0")))),
         0xDEAD, KV_ERR_BUFFER_TOO_SMALL},
        {"critical flag not a BOOLEAN",
         Extensions(Tlv(0x30, kKeyUsageOid + Hex("020101") + Tlv(0x04, Hex("030205A0")))), 0xDEAD,
         KV_ERR_INVALID_DATA},
        {"value not an OCTET STRING",
         Extensions(Tlv(0x30, kKeyUsageOid + Tlv(0x03, Hex("0205A0")))), 0xDEAD,
         KV_ERR_INVALID_DATA},
        {"bits not a BIT STRING", Extensions(Extension(kKeyUsageOid, Hex("040205A0"))), 0xDEAD,
         KV_ERR_INVALID_DATA},
        {"more than two bytes of bits", Extensions(Extension(kKeyUsageOid, Hex("030400808080"))),
         0xDEAD, KV_ERR_BUFFER_TOO_SMALL},
        {"empty value", Extensions(Extension(kKeyUsageOid, Bytes())), 0xDEAD, KV_ERR_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two outcomes leave this preset alone: a failure, and a success where no keyUsage is
        // present. The result code does not tell an absent extension from one that was read, so a
        // caller has to preset the output too.
        uint32_t usage = 0xDEAD;
        EXPECT_EQ(c.rc,
                  KvCertParseKeyUsage(c.der.data(), static_cast<int32_t>(c.der.size()), &usage));
        EXPECT_EQ(c.expected, usage);
    }
    uint32_t usage = 0;
    const Bytes der = Extensions(kBasicConstraints);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCertParseKeyUsage(der.data(), 0, &usage));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCertParseKeyUsage(nullptr, 4, &usage));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvCertParseKeyUsage(der.data(), static_cast<int32_t>(der.size()), nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvDerTreeGetKeyUsage(nullptr, nullptr));
}

// The serial number is not turned into a number. 02020080 gives the bytes 00 80, including the
// zero byte that keeps the INTEGER positive.
TEST(CertSerial, HandsOutTheContentAsEncoded) {
    const Bytes der = Hex("02020080");
    uint32_t n = 0;
    // A null buffer asks for the size alone and succeeds although n is 0 at this point.
    ASSERT_EQ(KV_OK, KvCertParseSn(der.data(), 4, nullptr, &n));
    EXPECT_EQ(2u, n);
    uint8_t out[2];
    // One byte short: the call fails but writes the needed 2 into n, and the successful call below
    // relies on that value as its capacity.
    n = 1;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvCertParseSn(der.data(), 4, out, &n));
    EXPECT_EQ(2u, n);
    ASSERT_EQ(KV_OK, KvCertParseSn(der.data(), 4, out, &n));
    EXPECT_EQ(Hex("0080"), Bytes(out, out + n));

    // The input has to be exactly one non-empty INTEGER. 020500 announces five content bytes where
    // one follows, and 02 ends before its length byte.
    const struct {
        Bytes der;
        uint32_t rc;
    } bad[] = {
        {Hex("04020080"), KV_ERR_INVALID_DATA},    // not an INTEGER
        {Hex("0200"), KV_ERR_INVALID_DATA},        // empty
        {Hex("0202008000"), KV_ERR_INVALID_DATA},  // a byte after the element
        {Hex("020500"), KV_ERR_INVALID_DATA},      // content beyond the input
        {Hex("02"), KV_ERR_INVALID_DATA},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(ToHex(b.der));
        // The length is both input and output, so the capacity is set again on each pass.
        n = sizeof out;
        EXPECT_EQ(b.rc, KvCertParseSn(b.der.data(), static_cast<int32_t>(b.der.size()), out, &n));
    }
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCertParseSn(der.data(), 0, out, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCertParseSn(nullptr, 4, out, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCertParseSn(der.data(), 4, out, nullptr));
}

class CertTime : public ::testing::Test {
protected:
    // Must come before any conversion: the expected texts are eight hours ahead of UTC whatever
    // zone the machine is in.
    void SetUp() override { UseTestTimeZone(); }

    // The text of one date element, or the result code as text.
    static std::string Read(uint32_t tag, const std::string& content) {
        BlkBerTreeTag* node = nullptr;
        // The date parser takes a tree node, so one is made straight from tag and content. EXPECT
        // is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(KV_OK, KvBerTreeNew(tag, static_cast<uint32_t>(content.size()),
                                      reinterpret_cast<const uint8_t*>(content.data()), &node));
        char text[KV_CERT_TIME_TEXT_SIZE] = {};
        uint32_t n = sizeof text;
        const uint32_t rc = X509ParseTime(node, text, &n);
        // Freed before the result is looked at, so that the early return for a refusal does not
        // leak the node.
        KvBerTreeFree(node);
        if (rc != KV_OK) {
            return "rc " + std::to_string(rc);
        }
        // The length reported on success counts the closing NUL as well as the 14 digits.
        EXPECT_EQ(sizeof text, n);
        return text;
    }
};

TEST_F(CertTime, DatesInLocalTime) {
    const std::string bad = "rc " + std::to_string(KV_ERR_INVALID_DATA);
    // The shift can carry through day, month and year: 491231235959Z is 2049-12-31 23:59:59 UTC
    // and reads as 20500101075959. Month 13 cannot be shifted, so those digits come back with just
    // the century put in front. The length and the form of the year must fit the tag, which is why
    // 491231235959Z is refused under 0x18.
    const struct {
        uint32_t tag;
        const char* content;
        std::string expected;  // local time, eight hours ahead
    } cases[] = {
        {0x17, "491231235959Z", "20500101075959"},  // YY below 50: 20YY
        {0x17, "500101000000Z", "19500101080000"},  // 50 and above: 19YY
        {0x17, "4912312359Z", "20500101075900"},    // without seconds
        {0x18, "20991231160000Z", "21000101000000"},
        {0x18, "19000101000000Z", "19000101080000"},
        {0x17, "491331000000Z", "20491331000000"},  // no local form: UTC digits as they are
        {0x17, "491231235959+0800", bad},
        {0x17, "4912312359590Z", bad},
        {0x17, "49123123595Z", bad},
        {0x17, "49123a235959Z", bad},
        {0x17, "", bad},
        {0x18, "20991231160000.5Z", bad},
        {0x18, "209912311600Z", bad},
        {0x18, "20991231160000", bad},
        {0x18, "491231235959Z", bad},
        {0x04, "491231235959Z", bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(c.expected, Read(c.tag, c.content));
    }
}

TEST_F(CertTime, OutputBufferConvention) {
    BlkBerTreeTag* node = nullptr;
    ASSERT_EQ(KV_OK,
              KvBerTreeNew(0x17, 13, reinterpret_cast<const uint8_t*>("300101000000Z"), &node));
    uint32_t n = 0;
    EXPECT_EQ(KV_OK, X509ParseTime(node, nullptr, &n));
    EXPECT_EQ(15u, n);
    char text[15];
    // Room for the 14 digits but not for the NUL.
    n = 14;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, X509ParseTime(node, text, &n));
    EXPECT_EQ(15u, n);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, X509ParseTime(node, text, nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, X509ParseTime(nullptr, text, &n));
    KvBerTreeFree(node);
}

TEST_F(CertTime, ValidityGivesEachDateAskedFor) {
    // The two dates use different tags, UTCTime here and GeneralizedTime below, so each must be
    // read by its own tag within one validity.
    const Bytes nb =
        Tlv(0x17, Bytes{'3', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
    const Bytes na =
        Tlv(0x18, Bytes{'2', '0', '5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
    const Bytes validity = Tlv(0x30, nb + na);
    const auto len = static_cast<int32_t>(validity.size());
    char before[15];
    char after[15];
    uint32_t nbLen = sizeof before;
    uint32_t naLen = sizeof after;
    ASSERT_EQ(KV_OK, KvCertParseValidity(validity.data(), len, before, &nbLen, after, &naLen));
    EXPECT_STREQ("20300101080000", before);
    EXPECT_STREQ("20500101080000", after);

    // A short first output still lets the second size be learnt.
    nbLen = 3;
    naLen = 0;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvCertParseValidity(validity.data(), len, before, &nbLen, nullptr, &naLen));
    EXPECT_EQ(15u, nbLen);
    EXPECT_EQ(15u, naLen);
    // A date whose buffer and length are both null is not asked for, and leaving out both is still
    // a success.
    EXPECT_EQ(KV_OK, KvCertParseValidity(validity.data(), len, nullptr, nullptr, nullptr, nullptr));

    const struct {
        const char* what;
        Bytes der;
        uint32_t rc;
    } bad[] = {
        {"not a SEQUENCE", Tlv(0x31, nb + na), KV_ERR_INVALID_DATA},
        {"one date", Tlv(0x30, nb), KV_ERR_INVALID_DATA},
        {"bad second date", Tlv(0x30, nb + Tlv(0x17, Hex("41"))), KV_ERR_INVALID_DATA},
        {"trailing byte", validity + Hex("00"), KV_ERR_INVALID_DATA},
    };
    // Just the second date is asked for, which shows that the structure is checked without an
    // output for the first.
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        naLen = sizeof after;
        EXPECT_EQ(b.rc, KvCertParseValidity(b.der.data(), static_cast<int32_t>(b.der.size()),
                                            nullptr, nullptr, after, &naLen));
    }
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvCertParseValidity(nullptr, len, before, &nbLen, after, &naLen));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvCertParseValidity(validity.data(), 0, before, &nbLen, after, &naLen));
}

TEST(CertName, TextOfANameElement) {
    // Each part of the name is a SET around a SEQUENCE of attribute OID and string. 550403 is
    // commonName and 55040A is organizationName, and the values come in two string types,
    // UTF8String and PrintableString.
    const Bytes name =
        Tlv(0x30, Tlv(0x31, Tlv(0x30, Tlv(0x06, Hex("550403")) + Tlv(0x0C, Bytes{'a', 'b', 'c'}))) +
                      Tlv(0x31, Tlv(0x30, Tlv(0x06, Hex("55040A")) + Tlv(0x13, Bytes{'x'}))));
    char text[32];
    uint32_t n = sizeof text;
    ASSERT_EQ(KV_OK, KvCertParseDn(name.data(), static_cast<int32_t>(name.size()), text, &n));
    EXPECT_STREQ("CN=abc,O=x", text);
    // Ten characters and the closing NUL.
    EXPECT_EQ(11u, n);
    n = 5;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvCertParseDn(name.data(), static_cast<int32_t>(name.size()), text, &n));
    EXPECT_EQ(11u, n);
    // Without its last byte the outer SEQUENCE claims one byte more than the input holds.
    const Bytes cut(name.begin(), name.end() - 1);
    EXPECT_EQ(KV_ERR_INVALID_DATA,
              KvCertParseDn(cut.data(), static_cast<int32_t>(cut.size()), text, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCertParseDn(name.data(), 0, text, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvCertParseDn(name.data(), static_cast<int32_t>(name.size()), text, nullptr));
}

}  // namespace
