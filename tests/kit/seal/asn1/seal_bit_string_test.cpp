// Every BIT STRING that the kit writes carries all octets of its value with an unused-bits count
// of 0, whatever the value ends in; a decoded one keeps the count it came with.

#include "seal/asn1/gb_seal_asn1_def.h"
#include "seal/asn1/sm_seal_asn1_def.h"
#include "seal_asn1_test_util.h"

namespace {

TEST(SealBitString, CallerValuesAreWrittenWholeWithNoUnusedBits) {
    const Bytes cases[] = {{}, Hex("00"), Hex("0100"), Hex("ff"), Hex("800000"), Hex("0001")};
    for (const Bytes& value : cases) {
        SCOPED_TRACE(ToHex(value));
        SealAsn1Ptr<SES_Signature> signature(SES_Signature_new());
        ASSERT_TRUE(signature != nullptr);
        TBS_Sign_free(signature->toSign);
        signature->toSign = DecodeFixture<TBS_Sign>("gm_tbs").release();
        ASSERT_EQ(ASN1_BIT_STRING_set(signature->signature, const_cast<uint8_t*>(value.data()),
                                      static_cast<int>(value.size())),
                  1);
        // signature is the last field: the DER ends with its whole TLV.
        const Bytes der = Der(signature.get());
        const Bytes tlv = Bytes{0x03, static_cast<uint8_t>(value.size() + 1), 0x00} + value;
        ASSERT_GE(der.size(), tlv.size());
        EXPECT_EQ(ToHex(Bytes(der.end() - tlv.size(), der.end())), ToHex(tlv));

        auto again = SealAsn1Decode<SES_Signature>(der.data(), der.size());
        ASSERT_TRUE(again != nullptr);
        EXPECT_EQ(ToHex(Octets(again->signature)), ToHex(value));
        EXPECT_EQ(ToHex(Der(again.get())), ToHex(der));
    }
}

// A bit set by its number, as the library's bit functions do it, is written as whole octets
// too, in the list of time stamps as in a single field.
TEST(SealBitString, BitsSetByNumberAreWrittenAsWholeOctets) {
    auto signature = DecodeFixture<GBSES_Signature>("gb_signature");
    ASSERT_TRUE(signature != nullptr);
    signature->timeStamp = sk_ASN1_BIT_STRING_new_null();
    ASN1_BIT_STRING* stamp = ASN1_BIT_STRING_new();
    ASSERT_EQ(ASN1_BIT_STRING_set_bit(stamp, 1, 1), 1);
    ASSERT_GT(sk_ASN1_BIT_STRING_push(signature->timeStamp, stamp), 0);
    ASSERT_EQ(ASN1_BIT_STRING_set_bit(signature->signature, 0, 1), 1);
    const Bytes der = Der(signature.get());
    EXPECT_EQ(ToHex(Bytes(der.end() - 6, der.end())),
              "A004"
              "03020040");
}

TEST(SealBitString, DecodedValuesKeepTheirUnusedBits) {
    // Named bits 1 and 2: five unused bits.
    auto signInfo = DecodeFixture<SES_SignInfo_structure>("gm_sign_info_bits");
    ASSERT_TRUE(signInfo != nullptr);
    EXPECT_EQ(ToHex(Octets(signInfo->signData)), "60");
    const Bytes der = Der(signInfo.get());
    EXPECT_EQ(ToHex(Bytes(der.end() - 4, der.end())), "03020560");
}

}  // namespace
