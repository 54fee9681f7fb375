// The seal-data reader on the virtual token: seal files counted, vendor seals read as XML and
// parsed back, and no text at all when any seal cannot be read.

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "SealToken.h"
#include "manage/drav_c_manage.h"
#include "seal/area/drav_c_seal_area.h"
#include "seal/xml/seal_xml_reader.h"

namespace {

using namespace SealTest;

// The reader's strings come from OpenSSL's allocator and must go back to it. unique_ptr skips the
// deleter for null, so a refused read needs no special case.
struct TextFree {
    void operator()(char* text) const { OPENSSL_free(text); }
};
using Text = std::unique_ptr<char, TextFree>;

struct SealValues {
    std::string name;
    std::string time;
    std::string data;
};

// ok turns true only after the whole document has been walked. bases counts the sealbaseinfo
// elements, so a test can tell one shared element from one repeated per seal.
struct Parsed {
    bool ok = false;
    int bases = 0;
    std::string user;
    std::string unit;
    std::vector<SealValues> seals;
};

// A missing parent, a missing child and a child without text all give an empty string, so callers
// cannot tell these cases apart.
std::string ChildText(const TiXmlElement* parent, const char* name) {
    const TiXmlElement* child = parent != nullptr ? parent->FirstChildElement(name) : nullptr;
    return child != nullptr && child->GetText() != nullptr ? child->GetText() : "";
}

// Reads the text back with TinyXML, which turns entities into plain characters; the tests can thus
// compare with the values they stored. Forcing UTF-8 keeps the Chinese names from being read in
// another encoding. Malformed text or another root element leaves ok false.
Parsed Parse(const char* xml) {
    Parsed p;
    TiXmlDocument doc;
    doc.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = doc.RootElement();
    if (doc.Error() || root == nullptr || root->ValueStr() != "sealinfos") {
        return p;
    }
    // Siblings come in document order, so seals keeps the order of the XML; elements with other
    // names are passed over.
    for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr;
         e = e->NextSiblingElement()) {
        if (e->ValueStr() == "sealbaseinfo") {
            ++p.bases;
            p.user = ChildText(e, "username");
            p.unit = ChildText(e, "projectname");
        } else if (e->ValueStr() == "sealinfo") {
            p.seals.push_back(
                {ChildText(e, "sealname"), ChildText(e, "sealtime"), ChildText(e, "sealdata")});
        }
    }
    p.ok = true;
    return p;
}

class SealXmlTest : public ::testing::Test {
protected:
    // Seal 1 is handed over as raw bytes, any higher number as Base64 text of the same three
    // parts. The ASSERT macros return from this helper only, so after a failure here the test body
    // still runs on.
    void StoreVendor(uint32_t number, const Bytes& record, const Bytes& picture) {
        if (number == 1) {
            ASSERT_EQ(DRAV_C_SetSealInfoEx(token.handle, pin.c_str(), nullptr, 1, 0, record.data(),
                                           record.size(), picture.data(), picture.size(),
                                           maker.cert.data(), maker.cert.size()),
                      0);
            return;
        }
        const std::string r = Base64(record);
        const std::string p = Base64(picture);
        const std::string c = Base64(maker.cert);
        ASSERT_EQ(DRAV_C_SetSealInfoEx(token.handle, pin.c_str(), nullptr, number, 0,
                                       reinterpret_cast<const unsigned char*>(r.data()), r.size(),
                                       reinterpret_cast<const unsigned char*>(p.data()), p.size(),
                                       reinterpret_cast<const unsigned char*>(c.data()), c.size()),
                  0);
    }

    CSealToken token;
    std::string pin = SealPin();
    // The unit holds an ampersand and angle brackets, so the XML is well formed only if the reader
    // escapes it.
    Signer maker = MakeSm2Signer("Seal Maker", "R&D <Seals>");
    // It ends in a zero byte, which would be lost if the picture were handled as a C string.
    Bytes picture = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
};

TEST_F(SealXmlTest, VendorSealsAsXml) {
    // Before a seal is stored, both calls are expected to answer -1 and not 0.
    EXPECT_EQ(GetSealCount(), -1);
    EXPECT_EQ(IsUKIn(), -1);

    RecordSpec first;
    first.userName = "Zhang & \"Li\"";
    StoreVendor(1, MakeRecord(first), picture);
    // Number 2 is left out on purpose, so the last check can ask for a seal that was never stored.
    // The year 2040 marks this seal, since the XML's sealtime shows the end of validity.
    RecordSpec third;
    third.sealNameGbk = "\xd5\xc2";  // GBK of the character for "seal"
    third.validEnd[0] = 2040;
    StoreVendor(3, MakeRecord(third), Bytes{9, 8, 7});
    EXPECT_EQ(GetSealCount(), 2);
    EXPECT_EQ(IsUKIn(), 0);

    Text one(ReadSealData(1));
    ASSERT_NE(one, nullptr);
    Parsed p = Parse(one.get());
    ASSERT_TRUE(p.ok) << one.get();
    EXPECT_EQ(p.bases, 1);
    EXPECT_EQ(p.user, "Zhang & \"Li\"");
    EXPECT_EQ(p.unit, "R&D <Seals>");
    ASSERT_EQ(p.seals.size(), 1u);
    // The record's six GBK bytes, two for each character, come back as three characters in UTF-8.
    EXPECT_EQ(p.seals[0].name, "\u6d4b\u8bd5\u7ae0");
    EXPECT_EQ(p.seals[0].time, "2035-01-01");
    EXPECT_EQ(p.seals[0].data, Base64(picture));

    Text all(ReadSealData(DRAV_SEAL_ALL));
    ASSERT_NE(all, nullptr);
    p = Parse(all.get());
    ASSERT_TRUE(p.ok) << all.get();
    // Two seals still share a single sealbaseinfo.
    EXPECT_EQ(p.bases, 1);
    ASSERT_EQ(p.seals.size(), 2u);
    // In the order of the file list, which is the token's.
    const size_t third_at = p.seals[0].time == "2040-01-01" ? 0 : 1;
    EXPECT_EQ(p.seals[third_at].name, "\u7ae0");
    EXPECT_EQ(p.seals[third_at].data, Base64(Bytes{9, 8, 7}));
    EXPECT_EQ(p.seals[1 - third_at].time, "2035-01-01");

    // "Picture0" counts as a seal file but is no seal number: the all-seals read skips it.
    const Bytes junk = BytesOf("not a seal");
    ASSERT_EQ(DRAV_C_WriteUkeyFile(token.handle, pin.c_str(), DRAV_USAGE_SEAL_CERT_CHAIN,
                                   "Picture0", junk.data(), junk.size()),
              0);
    EXPECT_EQ(GetSealCount(), 3);
    Text skipped(ReadSealData(DRAV_SEAL_ALL));
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ(Parse(skipped.get()).seals.size(), 2u);

    Text numbered(ReadSealData(3));
    ASSERT_NE(numbered, nullptr);
    // at(0) throws on an empty list, so a document without seals fails the test instead of reading
    // past the end.
    EXPECT_EQ(Parse(numbered.get()).seals.at(0).time, "2040-01-01");
    EXPECT_EQ(ReadSealData(2), nullptr);
}

TEST_F(SealXmlTest, NoHalfDocuments) {
    // A DER seal as seal 1 and a vendor seal as seal 2: the vendor seal alone reads, the first
    // and all seals do not.
    const Bytes gm = MakeGmSeal(maker);
    // The 2 in this call is not the seal's number. The seal lands as number 1, which is why
    // storing vendor seal 2 next brings the count to 2 and does not replace it.
    ASSERT_EQ(DRAV_C_SetSealInfo(token.handle, pin.c_str(), nullptr, 2, gm.data(), gm.size()), 0);
    StoreVendor(2, MakeRecord(), picture);
    EXPECT_EQ(GetSealCount(), 2);
    EXPECT_EQ(ReadSealData(1), nullptr);
    EXPECT_EQ(ReadSealData(DRAV_SEAL_ALL), nullptr);
    Text two(ReadSealData(2));
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(Parse(two.get()).ok);

    // Pieces that cannot be made: an empty picture, a certificate without a unit.
    const Bytes record = MakeRecord();
    EXPECT_EQ(parseSealData(record.data(), picture.data(), 0, maker.cert.data(), maker.cert.size()),
              nullptr);
    const Signer plain = MakeRsaSigner("No Unit");
    EXPECT_EQ(parseSealData(record.data(), picture.data(), picture.size(), plain.cert.data(),
                            plain.cert.size()),
              nullptr);
    // The same call with all parts good: it shows that the two null results above come from the
    // part that was changed.
    Text made(parseSealData(record.data(), picture.data(), picture.size(), maker.cert.data(),
                            maker.cert.size()));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Parse(made.get()).seals.size(), 1u);
}

}  // namespace

namespace {

// The count goes in as the index of the slot to fill and comes out one higher: 0 fills the first
// slot and becomes 1, then 1 fills the second and becomes 2. A count equal to DRAV_KEYSN_SLOTS
// leaves no slot and gives -1.
TEST(SealXmlKeySnTest, SlotsOfThePluggedTokens) {
    // One flat buffer: slot n starts at n * DRAV_KEYSN_SLOT. The zero fill ends each serial when
    // it is read as a C string.
    char slots[DRAV_KEYSN_SLOTS * DRAV_KEYSN_SLOT] = {};
    uint32_t count = 0;
    ASSERT_EQ(getUKeySN(slots, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::string(slots), KitTest::TokenKeySn());
    // The slot after the first; no slot left.
    ASSERT_EQ(getUKeySN(slots, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::string(slots + DRAV_KEYSN_SLOT), KitTest::TokenKeySn());
    count = DRAV_KEYSN_SLOTS;
    EXPECT_EQ(getUKeySN(slots, &count), -1);
}

}  // namespace
