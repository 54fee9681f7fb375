// GB/T 38540 seal structures against hand-made DER fixtures (fixtures/gb_seal.cnf).

#include "seal/asn1/gb_seal_asn1_def.h"
#include "seal/asn1/sm_seal_asn1_def.h"
#include "seal_asn1_test_util.h"

namespace {

// Records with optional parts are run with and without them, such as gb_tbs beside gb_tbs_ext and
// gb_signature beside gb_signature_ts, because an absent field takes a different path through the
// decoder than a present one.
TEST(GbSealAsn1, EveryStructureRoundTripsAndRefusesItsCuts) {
    ExpectRoundTrip<GB_CertDigestList_structure>("gb_digest");
    ExpectRoundTrip<GBSES_CerList_structure>("gb_certs");
    ExpectRoundTrip<GBSES_ESPropertyInfo_structure>("gb_prop");
    ExpectRoundTrip<GBSES_ESPropertyInfo_structure>("gb_prop_no_certs");
    ExpectRoundTrip<GBSES_SealInfo_structure>("gb_seal_info");
    ExpectRoundTrip<GBSES_SealInfo_structure>("gb_seal_info_ext");
    ExpectRoundTrip<GBSESeal>("gb_seal");
    ExpectRoundTrip<GBSESeal>("gb_seal_ext");
    ExpectRoundTrip<GBSESeal>("gb_seal_no_certs");
    ExpectRoundTrip<GBTBS_Sign>("gb_tbs");
    ExpectRoundTrip<GBTBS_Sign>("gb_tbs_ext");
    ExpectRoundTrip<GBSES_Signature>("gb_signature");
    ExpectRoundTrip<GBSES_Signature>("gb_signature_ts");
}

// The header, picture and extension records are those of GM/T 0031 (tested there).
TEST(GbSealAsn1, PropertyFields) {
    auto prop = DecodeFixture<GBSES_ESPropertyInfo_structure>("gb_prop");
    ASSERT_TRUE(prop != nullptr);
    EXPECT_EQ(Number(prop->type), 1);
    EXPECT_EQ(Text(prop->name), kSealName);
    EXPECT_EQ(Number(prop->cerListType), 1);
    // The certificate list is a CHOICE, which adds no tag of its own, so its encoding inside the
    // property equals the standalone fixture byte for byte.
    EXPECT_EQ(ToHex(Der(prop->certList)), ToHex(Fixture("gb_certs")));
    // Times have four-digit years here, while the GM/T 0031 property writes the same moment as
    // 250101080000Z.
    EXPECT_EQ(Text(prop->createDate), "20250101080000Z");
    EXPECT_EQ(Text(prop->validStart), "20250102000000Z");
    EXPECT_EQ(Text(prop->validEnd), "20350101000000Z");
}

// Both alternatives of the certificate list begin with the SEQUENCE tag and certs is tried
// first, so a list of digests fails inside it: only certificates (or none) ever decode.
TEST(GbSealAsn1, CertificateListDecodesOnlyAsCertificates) {
    auto certs = DecodeFixture<GBSES_CerList_structure>("gb_certs");
    ASSERT_TRUE(certs != nullptr);
    ASSERT_EQ(certs->type, GBSES_CERLIST_CERTS);
    ASSERT_EQ(sk_ASN1_OCTET_STRING_num(certs->d.certs), 2);
    EXPECT_EQ(ToHex(Octets(sk_ASN1_OCTET_STRING_value(certs->d.certs, 0))), ToHex(Fixture("cert")));
    // This entry is no certificate but a SEQUENCE of three bytes holding INTEGER 1. It is accepted
    // because entries are kept as OCTET STRINGs whose content is not parsed.
    EXPECT_EQ(ToHex(Octets(sk_ASN1_OCTET_STRING_value(certs->d.certs, 1))), "3003020101");

    // An empty SEQUENCE gives a list with zero entries and the certs alternative chosen, not a
    // null list. The temporary from Hex lives until the end of this statement, which is long
    // enough for the decoding.
    auto none = SealAsn1Decode<GBSES_CerList_structure>(Hex("3000").data(), 2);
    ASSERT_TRUE(none != nullptr);
    EXPECT_EQ(none->type, GBSES_CERLIST_CERTS);
    EXPECT_EQ(sk_ASN1_OCTET_STRING_num(none->d.certs), 0);

    auto digest = DecodeFixture<GB_CertDigestList_structure>("gb_digest");
    ASSERT_TRUE(digest != nullptr);
    EXPECT_EQ(Text(digest->_type), "SM3");
    EXPECT_EQ(ToHex(Octets(digest->_value)),
              "585C5CDF232116B1B3A9007EE0BBA065F0D0B8B87B24A1B93DC8B1A9335E85D5");

    // The digest form can be written, but nothing reads it back.
    SealAsn1Ptr<GBSES_CerList_structure> digests(GBSES_CerList_structure_new());
    ASSERT_TRUE(digests != nullptr);
    // In OpenSSL a new CHOICE has type -1, meaning that no alternative is selected and the union
    // holds nothing to encode.
    EXPECT_EQ(digests->type, -1);
    std::vector<uint8_t> der;
    EXPECT_FALSE(SealAsn1Encode(*digests, &der));  // no alternative chosen yet
    // The type and the union member have to be set together, since both encoding and freeing use
    // the type to find out which member is in use.
    digests->type = GBSES_CERLIST_CERT_DIGESTS;
    digests->d.certDigestList = sk_GB_CertDigestList_structure_new_null();
    // The list takes over the digest through release(), so it is freed along with digests. Push
    // returns the new number of entries, here 1.
    ASSERT_EQ(sk_GB_CertDigestList_structure_push(digests->d.certDigestList, digest.release()), 1);
    EXPECT_EQ(ToHex(Der(digests.get())), ToHex(Fixture("gb_digests")));

    // The refusal is checked at three depths, since a failure inside the list must also fail the
    // property and the seal around it.
    ExpectRefused<GBSES_CerList_structure>(Fixture("gb_digests"), "digest list");
    ExpectRefused<GBSES_ESPropertyInfo_structure>(Fixture("gb_prop_digests"), "property");
    ExpectRefused<GBSESeal>(Fixture("gb_seal_digests"), "seal");
}

// A list holding the extension of gb_ext alone.
void ExpectTheExtension(const STACK_OF(VELTO_ExtData_structure) * list) {
    // The count of a null list is -1 in OpenSSL, so missing extensions fail here before any entry
    // is read. The assertion leaves this helper but not the calling test.
    ASSERT_EQ(sk_VELTO_ExtData_structure_num(list), 1);
    EXPECT_EQ(ToHex(Der(sk_VELTO_ExtData_structure_value(list, 0))), ToHex(Fixture("gb_ext")));
}

TEST(GbSealAsn1, SealAndSignedDataFields) {
    auto seal = DecodeFixture<GBSESeal>("gb_seal");
    ASSERT_TRUE(seal != nullptr);
    // This pointer is borrowed from seal and is valid only as long as seal lives.
    const GBSES_SealInfo_structure* info = seal->eSealInfo;
    EXPECT_EQ(ToHex(Der(info->_header)), ToHex(Fixture("gb_header")));
    EXPECT_EQ(Text(info->esID), "11010000000001");
    EXPECT_EQ(ToHex(Der(info->_prop)), ToHex(Fixture("gb_prop")));
    EXPECT_EQ(ToHex(Der(info->pic)), ToHex(Fixture("gb_pic")));
    // An absent optional field decodes to a null pointer, unlike the empty certificate list above,
    // which is a real list without entries.
    EXPECT_TRUE(info->extDatas == nullptr);
    EXPECT_EQ(ToHex(Octets(seal->cert)), ToHex(Fixture("cert")));
    EXPECT_EQ(Dotted(seal->aignAlgID), kSm2WithSm3);
    EXPECT_EQ(ToHex(Octets(seal->signedValue)), ToHex(kMakerSignature));

    auto extended = DecodeFixture<GBSES_SealInfo_structure>("gb_seal_info_ext");
    ASSERT_TRUE(extended != nullptr);
    ExpectTheExtension(extended->extDatas);

    auto tbs = DecodeFixture<GBTBS_Sign>("gb_tbs");
    ASSERT_TRUE(tbs != nullptr);
    EXPECT_EQ(Number(tbs->version), 4);
    EXPECT_EQ(ToHex(Der(tbs->eseal)), ToHex(Fixture("gb_seal")));
    EXPECT_EQ(Text(tbs->timeInfo), kTimeText);
    EXPECT_EQ(ToHex(Octets(tbs->dataHash)), ToHex(kDataHash));
    EXPECT_EQ(Text(tbs->propertyInfo), kPropertyInfo);
    EXPECT_TRUE(tbs->extDatas == nullptr);

    auto tbsExt = DecodeFixture<GBTBS_Sign>("gb_tbs_ext");
    ASSERT_TRUE(tbsExt != nullptr);
    ExpectTheExtension(tbsExt->extDatas);

    auto signature = DecodeFixture<GBSES_Signature>("gb_signature");
    ASSERT_TRUE(signature != nullptr);
    EXPECT_EQ(ToHex(Der(signature->toSign)), ToHex(Fixture("gb_tbs")));
    // The certificate and algorithm sit beside the data to sign in this standard, whereas GM/T
    // 0031 puts them inside it.
    EXPECT_EQ(ToHex(Octets(signature->cert)), ToHex(Fixture("cert")));
    EXPECT_EQ(Dotted(signature->signatureAlgID), kSm2WithSm3);
    EXPECT_EQ(ToHex(Octets(signature->signature)), ToHex(kSignature));
    EXPECT_TRUE(signature->timeStamp == nullptr);

    auto stamped = DecodeFixture<GBSES_Signature>("gb_signature_ts");
    ASSERT_TRUE(stamped != nullptr);
    ASSERT_EQ(sk_ASN1_BIT_STRING_num(stamped->timeStamp), 2);
    EXPECT_EQ(ToHex(Octets(sk_ASN1_BIT_STRING_value(stamped->timeStamp, 0))), "0102030400");
    EXPECT_EQ(ToHex(Octets(sk_ASN1_BIT_STRING_value(stamped->timeStamp, 1))), "FF");
}

// Copies the bytes but marks no count of unused bits. OpenSSL's own BIT STRING encoder drops
// trailing zero octets when that mark is missing, so values ending in 00 test that these records
// still write them.
void SetBits(ASN1_BIT_STRING* bits, const Bytes& value) {
    ASSERT_EQ(ASN1_STRING_set(bits, value.data(), static_cast<int>(value.size())), 1);
}

// Records filled field by field, the way the kit builds the data to sign and the signature,
// encode to the fixtures: field order and tags hold, and BIT STRINGs (also those in the list of
// time stamps) keep their last zero octet.
TEST(GbSealAsn1, BuiltRecordsEncodeAsTheFixtures) {
    const Bytes cert = Fixture("cert");
    SealAsn1Ptr<GBSESeal> seal(GBSESeal_new());
    ASSERT_TRUE(seal != nullptr);
    // GBSESeal_new has already allocated an empty seal info, so it is freed before its pointer is
    // replaced; otherwise it would leak. The same goes for the other nested records and object
    // identifiers replaced below.
    GBSES_SealInfo_structure_free(seal->eSealInfo);
    seal->eSealInfo = DecodeFixture<GBSES_SealInfo_structure>("gb_seal_info").release();
    ASSERT_EQ(ASN1_OCTET_STRING_set(seal->cert, cert.data(), static_cast<int>(cert.size())), 1);
    ASN1_OBJECT_free(seal->aignAlgID);
    seal->aignAlgID = Oid(kSm2WithSm3);
    SetBits(seal->signedValue, kMakerSignature);
    EXPECT_EQ(ToHex(Der(seal.get())), ToHex(Fixture("gb_seal")));

    SealAsn1Ptr<GBTBS_Sign> tbs(GBTBS_Sign_new());
    ASSERT_TRUE(tbs != nullptr);
    EXPECT_TRUE(tbs->extDatas == nullptr);
    ASSERT_EQ(ASN1_INTEGER_set(tbs->version, 4), 1);
    GBSESeal_free(tbs->eseal);
    // Ownership moves into tbs and seal is null from here on, which is why the seal was compared
    // with its fixture before this step.
    tbs->eseal = seal.release();
    SetBits(tbs->timeInfo, Bytes(kTimeText.begin(), kTimeText.end()));
    SetBits(tbs->dataHash, kDataHash);
    // A length of -1 makes ASN1_STRING_set measure the text with strlen, so kPropertyInfo must end
    // in a null byte and have none inside.
    ASSERT_EQ(ASN1_STRING_set(tbs->propertyInfo, kPropertyInfo.data(), -1), 1);
    EXPECT_EQ(ToHex(Der(tbs.get())), ToHex(Fixture("gb_tbs")));

    SealAsn1Ptr<GBSES_Signature> signature(GBSES_Signature_new());
    ASSERT_TRUE(signature != nullptr);
    EXPECT_TRUE(signature->timeStamp == nullptr);
    GBTBS_Sign_free(signature->toSign);
    signature->toSign = tbs.release();
    ASSERT_EQ(ASN1_OCTET_STRING_set(signature->cert, cert.data(), static_cast<int>(cert.size())),
              1);
    ASN1_OBJECT_free(signature->signatureAlgID);
    signature->signatureAlgID = Oid(kSm2WithSm3);
    SetBits(signature->signature, kSignature);
    EXPECT_EQ(ToHex(Der(signature.get())), ToHex(Fixture("gb_signature")));

    // The same signature over the data to sign with an extension, with two time stamps.
    GBTBS_Sign_free(signature->toSign);
    signature->toSign = DecodeFixture<GBTBS_Sign>("gb_tbs_ext").release();
    // The optional list starts out null in a new record and has to be created before anything can
    // be pushed.
    signature->timeStamp = sk_ASN1_BIT_STRING_new_null();
    for (const char* hex : {"0102030400", "ff"}) {
        ASN1_BIT_STRING* stamp = ASN1_BIT_STRING_new();
        SetBits(stamp, Hex(hex));
        // Push hands the stamp over to the list, which is then freed with the signature.
        ASSERT_GT(sk_ASN1_BIT_STRING_push(signature->timeStamp, stamp), 0);
    }
    EXPECT_EQ(ToHex(Der(signature.get())), ToHex(Fixture("gb_signature_ts")));
}

TEST(GbSealAsn1, OtherStandardAndMalformedInputRefused) {
    ExpectRefused<GBSESeal>(Fixture("gm_seal"), "GM/T 0031 seal");
    ExpectRefused<GBTBS_Sign>(Fixture("gm_tbs"), "GM/T 0031 data to sign");
    ExpectRefused<GBSES_Signature>(Fixture("gm_signature"), "GM/T 0031 signature");
    ExpectRefused<GBSES_ESPropertyInfo_structure>(Fixture("gm_prop"), "GM/T 0031 property");
    ExpectRefused<GBSESeal>(Fixture("gb_tbs"), "data to sign as a seal");

    // Time stamps under [0] EXPLICIT instead of IMPLICIT, and extensions of the data to sign
    // under the universal SEQUENCE tag instead of [0].
    Bytes explicitStamps = Fixture("gb_signature_ts");
    // The field is 14 bytes: a0 0c, then a BIT STRING of 8 bytes and one of 4, which makes the
    // length 0c. The 00 after each BIT STRING length is its count of unused bits.
    const Bytes implicitStamps = Hex("a00c 03060001020304 00 030200ff");
    // Confirms that the fixture really ends in these bytes before they are cut off and replaced.
    ASSERT_EQ(ToHex(Bytes(explicitStamps.end() - 14, explicitStamps.end())), ToHex(implicitStamps));
    explicitStamps.resize(explicitStamps.size() - 14);
    // EXPLICIT tagging puts a SEQUENCE header, 30 0c, inside the [0], so the inner length grows
    // from 0c to 0e and the field from 14 to 16 bytes.
    explicitStamps = explicitStamps + Hex("a00e300c 03060001020304 00 030200ff");
    // Without this the input would be refused for its length and prove nothing about the tag. Only
    // the low length byte is changed, so it must be at most 0xFD for the sum not to wrap.
    explicitStamps[3] += 2;  // the outer length (two bytes after 30 82)
    ExpectRefused<GBSES_Signature>(explicitStamps, "explicit time stamps");

    Bytes universalExt = Fixture("gb_tbs_ext");
    // The [0] tag stands 27 bytes before the end. The number depends on the size of the extension
    // in the fixture and is used again in the primitive form test below.
    const size_t ext = universalExt.size() - 27;
    ASSERT_EQ(universalExt[ext], 0xA0);
    // Swapping one tag byte leaves all lengths valid, so the tag is the sole reason for a refusal.
    universalExt[ext] = 0x30;
    ExpectRefused<GBTBS_Sign>(universalExt, "extensions under SEQUENCE");
}

// The library reads a list under [0] in primitive form too (neither DER nor BER); the record
// then writes the constructed DER form. fromEnd counts the [0] tag's position from the end.
template <typename T>
void ExpectPrimitiveListWritesDer(const std::string& fixture, size_t fromEnd) {
    SCOPED_TRACE(fixture);
    const Bytes der = Fixture(fixture);
    Bytes primitive = der;
    // Keeps the unsigned subtraction on the next line from wrapping round.
    ASSERT_GE(primitive.size(), fromEnd);
    const size_t tag = primitive.size() - fromEnd;
    ASSERT_EQ(primitive[tag], 0xA0);
    // Clears the constructed bit, 0x20: 0xA0 becomes 0x80, with the tag number still 0.
    primitive[tag] = 0x80;
    auto record = SealAsn1Decode<T>(primitive.data(), primitive.size());
    ASSERT_NE(record, nullptr);
    // The comparison is with the untouched fixture, not with the changed input, so the tag must
    // have returned to 0xA0 and everything else must have survived.
    EXPECT_EQ(ToHex(Der(record.get())), ToHex(der));
}

TEST(GbSealAsn1, PrimitiveTaggedListWritesItsDerForm) {
    // The offsets are the ones from the test above: 27 for the extensions and 14 for the time
    // stamps.
    ExpectPrimitiveListWritesDer<GBTBS_Sign>("gb_tbs_ext", 27);
    ExpectPrimitiveListWritesDer<GBSES_Signature>("gb_signature_ts", 14);
}

}  // namespace
