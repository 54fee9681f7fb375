// GM/T 0031 seal structures against hand-made DER fixtures (fixtures/gm_seal.cnf).

#include <openssl/x509.h>

#include "seal/asn1/sm_seal_asn1_def.h"
#include "seal_asn1_test_util.h"

namespace {

// Headers, properties, pictures and extensions are run alone as well as inside the seal, so a
// failure points at the smallest record that breaks. Extensions, being optional, are covered by
// fixtures with and without them.
TEST(GmSealAsn1, EveryStructureRoundTripsAndRefusesItsCuts) {
    ExpectRoundTrip<SES_Header_structure>("gm_header");
    ExpectRoundTrip<SES_ESPropertyInfo_structure>("gm_prop");
    ExpectRoundTrip<SES_ESPropertyInfo_structure>("gm_prop_no_certs");
    ExpectRoundTrip<SES_ESPictrueInfo_structure>("gm_pic");
    ExpectRoundTrip<VELTO_ExtData_structure>("gm_ext");
    ExpectRoundTrip<VELTO_ExtData_structure>("gm_ext_not_critical");
    ExpectRoundTrip<SES_SealInfo_structure>("gm_seal_info");
    ExpectRoundTrip<SES_SealInfo_structure>("gm_seal_info_ext");
    ExpectRoundTrip<SES_SignInfo_structure>("gm_sign_info");
    ExpectRoundTrip<SES_SignInfo_structure>("gm_sign_info_bits");
    ExpectRoundTrip<SESeal>("gm_seal");
    ExpectRoundTrip<SESeal>("gm_seal_ext");
    ExpectRoundTrip<SESeal>("gm_seal_no_certs");
    ExpectRoundTrip<TBS_Sign>("gm_tbs");
    ExpectRoundTrip<SES_Signature>("gm_signature");
}

TEST(GmSealAsn1, HeaderPropertyAndPictureFields) {
    auto header = DecodeFixture<SES_Header_structure>("gm_header");
    ASSERT_TRUE(header != nullptr);
    EXPECT_EQ(Text(header->_ID), "ES");
    // The header version is separate from the version of the data to sign, which is 1 in this
    // standard's fixture.
    EXPECT_EQ(Number(header->version), 4);
    EXPECT_EQ(Text(header->Vid), "VELTO-TEST");

    auto prop = DecodeFixture<SES_ESPropertyInfo_structure>("gm_prop");
    ASSERT_TRUE(prop != nullptr);
    EXPECT_EQ(Number(prop->type), 1);
    EXPECT_EQ(Text(prop->name), kSealName);
    // Certificates are decoded into X509 objects here, while the GB/T 38540 list keeps each one as
    // an unparsed OCTET STRING.
    ASSERT_EQ(sk_X509_num(prop->certList), 1);
    // The list keeps ownership of this certificate, so it must not be freed here.
    X509* cert = sk_X509_value(prop->certList, 0);
    char subject[128] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, subject, sizeof subject);
    EXPECT_STREQ(subject, "Seal Maker");
    unsigned char* certDer = nullptr;
    // With a null output pointer i2d_X509 allocates the buffer itself, which is why OPENSSL_free
    // follows. Equal bytes show that parsing and writing the certificate loses nothing.
    const int certLen = i2d_X509(cert, &certDer);
    ASSERT_GT(certLen, 0);
    EXPECT_EQ(ToHex(Bytes(certDer, certDer + certLen)), ToHex(Fixture("cert")));
    OPENSSL_free(certDer);
    // Times are UTCTime with two-digit years, so 250101080000Z is the moment that the GB/T 38540
    // fixture writes as 20250101080000Z.
    EXPECT_EQ(Text(prop->createDate), "250101080000Z");
    EXPECT_EQ(Text(prop->validStart), "250102000000Z");
    EXPECT_EQ(Text(prop->validEnd), "350101000000Z");

    auto noCerts = DecodeFixture<SES_ESPropertyInfo_structure>("gm_prop_no_certs");
    ASSERT_TRUE(noCerts != nullptr);
    // The list itself is present but empty, so it decodes to a list with no entries. A null
    // pointer would stand for an absent field, as with the extensions below.
    ASSERT_TRUE(noCerts->certList != nullptr);
    EXPECT_EQ(sk_X509_num(noCerts->certList), 0);

    auto pic = DecodeFixture<SES_ESPictrueInfo_structure>("gm_pic");
    ASSERT_TRUE(pic != nullptr);
    EXPECT_EQ(Text(pic->type), "png");
    EXPECT_EQ(ToHex(Octets(pic->data)), ToHex(kPicture));
    EXPECT_EQ(Number(pic->width), 4000);
    EXPECT_EQ(Number(pic->height), 3800);
}

TEST(GmSealAsn1, ExtensionsAreOptionalAndNeedTheirCriticality) {
    auto ext = DecodeFixture<VELTO_ExtData_structure>("gm_ext");
    ASSERT_TRUE(ext != nullptr);
    EXPECT_EQ(Dotted(ext->extnID), kExtensionId);
    // OpenSSL holds a decoded BOOLEAN as an int: 0xFF for true as written in DER, 0 for false and
    // -1 for not set.
    EXPECT_EQ(ext->_critical, 0xFF);
    // The value is handed over as raw content. It happens to be DER itself: tag 0C for UTF8String,
    // length 04 and the four letters of "test".
    EXPECT_EQ(ToHex(Octets(ext->extnValue)), "0C0474657374");

    auto plain = DecodeFixture<SES_SealInfo_structure>("gm_seal_info");
    ASSERT_TRUE(plain != nullptr);
    EXPECT_TRUE(plain->extDatas == nullptr);

    auto extended = DecodeFixture<SES_SealInfo_structure>("gm_seal_info_ext");
    ASSERT_TRUE(extended != nullptr);
    ASSERT_EQ(sk_VELTO_ExtData_structure_num(extended->extDatas), 2);
    EXPECT_EQ(ToHex(Der(sk_VELTO_ExtData_structure_value(extended->extDatas, 0))),
              ToHex(Fixture("gm_ext")));
    // A criticality of false is still a value that is present, so it decodes to 0 and not to the
    // -1 of an unset field.
    EXPECT_EQ(sk_VELTO_ExtData_structure_value(extended->extDatas, 1)->_critical, 0);

    // A new extension has no criticality yet and is not encoded so: the library refuses an empty
    // required field rather than write an extension that would not decode. A new record's
    // algorithm identifier is refused the same way until it is set.
    SealAsn1Ptr<VELTO_ExtData_structure> fresh(VELTO_ExtData_structure_new());
    ASSERT_TRUE(fresh != nullptr);
    EXPECT_EQ(fresh->_critical, -1);
    // The identifier is set first so that the missing criticality is all that can make the first
    // encoding fail; setting it is the one change before the second encoding succeeds.
    ASN1_OBJECT_free(fresh->extnID);
    fresh->extnID = Oid(kExtensionId);
    std::vector<uint8_t> der;
    EXPECT_FALSE(SealAsn1Encode(*fresh, &der));
    fresh->_critical = 0xFF;
    EXPECT_TRUE(SealAsn1Encode(*fresh, &der));
    SealAsn1Ptr<SES_SignInfo_structure> noAlgorithm(SES_SignInfo_structure_new());
    ASSERT_TRUE(noAlgorithm != nullptr);
    EXPECT_FALSE(SealAsn1Encode(*noAlgorithm, &der));

    // Leaving the criticality out is an error on reading too, even though false is allowed, and
    // one such extension makes the whole seal undecodable.
    ExpectRefused<VELTO_ExtData_structure>(Fixture("gm_ext_no_critical"), "extension");
    ExpectRefused<SESeal>(Fixture("gm_seal_bad_ext"), "seal with that extension");
}

TEST(GmSealAsn1, SealAndSignedDataFields) {
    auto signInfo = DecodeFixture<SES_SignInfo_structure>("gm_sign_info");
    ASSERT_TRUE(signInfo != nullptr);
    EXPECT_EQ(ToHex(Octets(signInfo->cert)), ToHex(Fixture("cert")));
    EXPECT_EQ(Dotted(signInfo->signatureAlgorithm), kSm2WithSm3);
    EXPECT_EQ(ToHex(Octets(signInfo->signData)), ToHex(kMakerSignature));

    auto seal = DecodeFixture<SESeal>("gm_seal");
    ASSERT_TRUE(seal != nullptr);
    const SES_SealInfo_structure* info = seal->SES_SealInfo;
    EXPECT_EQ(ToHex(Der(info->_header)), ToHex(Fixture("gm_header")));
    EXPECT_EQ(Text(info->esID), "11010000000001");
    EXPECT_EQ(ToHex(Der(info->_prop)), ToHex(Fixture("gm_prop")));
    EXPECT_EQ(ToHex(Der(info->pic)), ToHex(Fixture("gm_pic")));
    // The maker's certificate, algorithm and signature form a nested record of their own here,
    // while GB/T 38540 holds them directly in the seal.
    EXPECT_EQ(ToHex(Der(seal->SES_SignInfo)), ToHex(Fixture("gm_sign_info")));

    auto tbs = DecodeFixture<TBS_Sign>("gm_tbs");
    ASSERT_TRUE(tbs != nullptr);
    EXPECT_EQ(Number(tbs->version), 1);
    EXPECT_EQ(ToHex(Der(tbs->eseal)), ToHex(Fixture("gm_seal")));
    EXPECT_EQ(Text(tbs->timeInfo), kTimeText);
    EXPECT_EQ(ToHex(Octets(tbs->dataHash)), ToHex(kDataHash));
    EXPECT_EQ(Text(tbs->propertyInfo), kPropertyInfo);
    // The signer's certificate and algorithm are part of the data to sign, so the outer signature
    // record checked below adds just the signature value.
    EXPECT_EQ(ToHex(Octets(tbs->cert)), ToHex(Fixture("cert")));
    EXPECT_EQ(Dotted(tbs->signatureAlgorithm), kSm2WithSm3);

    auto signature = DecodeFixture<SES_Signature>("gm_signature");
    ASSERT_TRUE(signature != nullptr);
    EXPECT_EQ(ToHex(Der(signature->toSign)), ToHex(Fixture("gm_tbs")));
    EXPECT_EQ(ToHex(Octets(signature->signature)), ToHex(kSignature));
}

// Records filled field by field, the way the kit builds the data to sign and the signature,
// encode to the fixtures: field order and tags hold, and BIT STRINGs keep their last zero octet.
TEST(GmSealAsn1, BuiltRecordsEncodeAsTheFixtures) {
    const Bytes cert = Fixture("cert");
    SealAsn1Ptr<SES_SignInfo_structure> signInfo(SES_SignInfo_structure_new());
    ASSERT_TRUE(signInfo != nullptr);
    ASSERT_EQ(ASN1_OCTET_STRING_set(signInfo->cert, cert.data(), static_cast<int>(cert.size())), 1);
    // The algorithm is replaced as a pointer, so the placeholder from the new record is released
    // first. The certificate and signature data are set in place, which copies the bytes into the
    // existing strings.
    ASN1_OBJECT_free(signInfo->signatureAlgorithm);
    signInfo->signatureAlgorithm = Oid(kSm2WithSm3);
    // The function takes a non-const pointer although it copies from it, hence the cast; the
    // constant is not written to.
    ASSERT_EQ(ASN1_BIT_STRING_set(signInfo->signData, const_cast<uint8_t*>(kMakerSignature.data()),
                                  static_cast<int>(kMakerSignature.size())),
              1);
    EXPECT_EQ(ToHex(Der(signInfo.get())), ToHex(Fixture("gm_sign_info")));

    SealAsn1Ptr<TBS_Sign> tbs(TBS_Sign_new());
    ASSERT_TRUE(tbs != nullptr);
    ASSERT_EQ(ASN1_INTEGER_set(tbs->version, 1), 1);
    SESeal_free(tbs->eseal);
    // The decoded seal passes to tbs, which frees it later. The empty seal made by TBS_Sign_new
    // had to go first or it would leak.
    tbs->eseal = DecodeFixture<SESeal>("gm_seal").release();
    ASSERT_EQ(ASN1_STRING_set(tbs->timeInfo, kTimeText.data(), static_cast<int>(kTimeText.size())),
              1);
    ASSERT_EQ(ASN1_STRING_set(tbs->dataHash, kDataHash.data(), static_cast<int>(kDataHash.size())),
              1);
    // The length -1 means up to the terminating null byte, unlike the other fields, which pass
    // their sizes and may contain zero bytes.
    ASSERT_EQ(ASN1_STRING_set(tbs->propertyInfo, kPropertyInfo.data(), -1), 1);
    ASSERT_EQ(ASN1_STRING_set(tbs->cert, cert.data(), static_cast<int>(cert.size())), 1);
    ASN1_OBJECT_free(tbs->signatureAlgorithm);
    tbs->signatureAlgorithm = Oid(kSm2WithSm3);
    EXPECT_EQ(ToHex(Der(tbs.get())), ToHex(Fixture("gm_tbs")));

    SealAsn1Ptr<SES_Signature> signature(SES_Signature_new());
    ASSERT_TRUE(signature != nullptr);
    TBS_Sign_free(signature->toSign);
    // tbs is null after this, so its comparison with the fixture has to come before this step.
    signature->toSign = tbs.release();
    ASSERT_EQ(ASN1_STRING_set(signature->signature, kSignature.data(),
                              static_cast<int>(kSignature.size())),
              1);
    EXPECT_EQ(ToHex(Der(signature.get())), ToHex(Fixture("gm_signature")));
}

TEST(GmSealAsn1, MalformedInputRefused) {
    // The parts take 4, 3 and 12 bytes with their tags and lengths, 19 in all, so a correct header
    // starts with 30 13.
    const Bytes es = Tlv(0x16, "ES"), version = Tlv(0x02, Hex("04")), vid = Tlv(0x16, "VELTO-TEST");
    // The parts put together must equal the valid fixture; this makes sure that the cases below
    // are refused for their one alteration and not for a mistake in the parts.
    ASSERT_EQ(ToHex(Tlv(0x30, es + version + vid)), ToHex(Fixture("gm_header")));
    // Two cases turn on lengths. "3014" announces 20 bytes where 19 follow. The inner case gives
    // Vid the length 0x0c, 12, with 10 bytes left, while the outer length stays right. In the
    // padded case 0004 has a needless leading zero, which DER forbids in an INTEGER.
    const struct {
        const char* what;
        Bytes der;
    } headers[] = {
        {"empty", {}},
        {"SET instead of SEQUENCE", Tlv(0x31, es + version + vid)},
        {"version as OCTET STRING", Tlv(0x30, es + Tlv(0x04, Hex("04")) + vid)},
        {"version padded", Tlv(0x30, es + Tlv(0x02, Hex("0004")) + vid)},
        {"Vid missing", Tlv(0x30, es + version)},
        {"field after Vid", Tlv(0x30, es + version + vid + Tlv(0x05, Bytes{}))},
        {"length beyond the input", Hex("3014") + es + version + vid},
        {"inner length beyond the element",
         Tlv(0x30, es + version + Bytes{0x16, 0x0c} + Bytes(vid.begin() + 2, vid.end()))},
    };
    for (const auto& c : headers) {
        ExpectRefused<SES_Header_structure>(c.der, c.what);
    }
    // The time form and the certificate wrapping that GB/T 38540 uses are both errors in this
    // property, so the two standards cannot be mixed within one record.
    ExpectRefused<SES_ESPropertyInfo_structure>(Fixture("gm_prop_gentime"), "GeneralizedTime");
    ExpectRefused<SES_ESPropertyInfo_structure>(Fixture("gm_prop_octet_certs"),
                                                "certificates in OCTET STRINGs");
    // The counterpart of the GB/T 38540 test that refuses GM/T 0031 records: a record of one
    // standard must not decode as the other, so a failed decoding can tell them apart.
    ExpectRefused<SESeal>(Fixture("gb_seal"), "GB/T 38540 seal");
    ExpectRefused<TBS_Sign>(Fixture("gb_tbs"), "GB/T 38540 data to sign");
    ExpectRefused<SES_Signature>(Fixture("gb_signature"), "GB/T 38540 signature");
    ExpectRefused<SESeal>(Fixture("gm_signature"), "a signature as a seal");
}

}  // namespace
