// Attribute lists: one record per type newest first, type acceptance, template matching,
// exportability of key values.

#include <gtest/gtest.h>

#include "p11/object/P11AttrList.h"
#include "p11/object/P11SessionObjects.h"
#include "p11/types/P11VendorIds.h"
#include "p11_template.h"

namespace {

// Reads the types in the list's own order. New records go to the front, so the cases below expect
// the reverse of the order in which they were added.
std::vector<CK_ATTRIBUTE_TYPE> Order(const P11AttrList& list) {
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (const P11Attr& a : list) {
        types.push_back(a.Type());
    }
    return types;
}

// The second label replaces the first and moves ahead of the token flag; without the replacement
// the order would show three entries.
TEST(P11AttrList, SettingATypeAgainKeepsOneRecordAtTheFront) {
    P11AttrList list;
    Tmpl t;
    t.Text(CKA_LABEL, "old").Bool(CKA_TOKEN, false).Text(CKA_LABEL, "new");
    ASSERT_EQ(list.AddTemplate(t.data(), t.size()), CKR_OK);
    EXPECT_EQ(Order(list), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_LABEL, CKA_TOKEN}));
    const P11Attr* label = list.Find(CKA_LABEL);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(label->Data(), label->Data() + label->Length()), "new");
}

// CKA_TOKEN is an acceptable type but stands behind the refused one, so it is never reached. The
// label added before stays, which means a caller cannot take an error to mean an unchanged list.
TEST(P11AttrList, TemplateStopsAtTheFirstRefusedTypeKeepingWhatCameBefore) {
    P11AttrList list;
    Tmpl t;
    t.Text(CKA_LABEL, "a").Raw(CKA_CHECK_VALUE, "x", 1).Bool(CKA_TOKEN, true);
    EXPECT_EQ(list.AddTemplate(t.data(), t.size()), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(Order(list), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_LABEL}));

    // The type is fine here, but a null pointer with a length of 4 has no bytes to copy, hence the
    // different error.
    CK_ATTRIBUTE nullValue{CKA_LABEL, nullptr, 4};
    EXPECT_EQ(list.AddTemplate(&nullValue, 1), CKR_ATTRIBUTE_VALUE_INVALID);
}

// Most rows are neighbours on either side of a limit, such as 0x3 and 0x4 or 0x10C and 0x10D.
// Types with the top bit of 32 set pass, while 0x7FFFFFFF just below them does not. 0x100000002
// guards against narrowing: cut to 32 bits it would be 2, which is CKA_PRIVATE.
TEST(P11AttrList, TypeAcceptance) {
    struct Case {
        CK_ATTRIBUTE_TYPE type;
        bool accepted;
    } cases[] = {
        {CKA_CLASS, true},
        {0x3, true},
        {0x4, false},
        {CKA_CHECK_VALUE, false},
        {CKA_TRUSTED, false},
        {CKA_SUBJECT, true},
        {0x10C, true},
        {0x10D, false},
        {CKA_COEFFICIENT, true},
        {0x129, false},
        {0x165, true},
        {0x166, false},
        {0x181, true},
        {0x182, false},
        {0x80000123, true},
        {0x7FFFFFFF, false},
        {0x10001, true},
        {0x10005, true},
        {0x10006, false},
        {0xFFFFFFFF, true},
        {0x100000002, false},
        {CKA_WRAP_TEMPLATE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(P11AttrTypeValid(c.type), c.accepted);
    }
}

// Vendor attribute types are looked up in the table at the time of the call, so moving a number
// makes the new type valid and the old one invalid. The table is shared with the other cases, so
// it must be reset; EXPECT lets the test reach that line even after a failure.
TEST(P11AttrList, TypeAcceptanceFollowsTheVendorTable) {
    P11VendorIds()[kP11VendorEcX] = 0x20002;
    EXPECT_TRUE(P11AttrTypeValid(0x20002));
    EXPECT_FALSE(P11AttrTypeValid(0x10002));
    P11VendorIdsReset();
    EXPECT_TRUE(P11AttrTypeValid(0x10002));
}

// The source holds private, label, token, newest first. Copying walks it from the front and puts
// each record at the front of the copy, which turns the order round; code that relies on order
// must allow for this.
TEST(P11AttrList, CopyReversesAndMergeMovesEverything) {
    P11AttrList source;
    Tmpl t;
    t.Bool(CKA_TOKEN, true).Text(CKA_LABEL, "x").Bool(CKA_PRIVATE, true);
    ASSERT_EQ(source.AddTemplate(t.data(), t.size()), CKR_OK);
    P11AttrList copy;
    copy.CopyFrom(source);
    EXPECT_EQ(Order(copy), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_TOKEN, CKA_LABEL, CKA_PRIVATE}));

    P11AttrList target;
    target.Update(P11Attr(CKA_LABEL, "old", 3));
    // Merging three records into a list that already has a label gives three and not four, because
    // the incoming label replaces the old one. The source is left empty.
    target.Merge(std::move(source));
    EXPECT_TRUE(source.Empty());
    EXPECT_EQ(target.Count(), 3u);
    EXPECT_EQ(target.Find(CKA_LABEL)->Value(), P11Bytes({'x'}));
}

// A record goes only if the reference has the same type with the same value. The key type is
// dropped, the changed label stays, and the empty ID stays because the reference has no ID at all.
TEST(P11AttrList, DropEqualKeepsChangedValues) {
    P11AttrList reference, given;
    reference.Update(P11Attr::Ulong(CKA_KEY_TYPE, CKK_RSA));
    reference.Update(P11Attr(CKA_LABEL, "a", 1));
    given.Update(P11Attr::Ulong(CKA_KEY_TYPE, CKK_RSA));
    given.Update(P11Attr(CKA_LABEL, "b", 1));
    given.Update(P11Attr::Empty(CKA_ID));
    given.DropEqual(reference);
    EXPECT_EQ(Order(given), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_ID, CKA_LABEL}));
}

TEST(P11AttrList, SizeAndClassFromTheList) {
    P11AttrList list;
    EXPECT_EQ(list.Size(), 0u);
    P11ObjectKind kind;
    EXPECT_EQ(list.GetClass(&kind), CKR_TEMPLATE_INCOMPLETE);
    list.Update(P11Attr::Ulong(CKA_CLASS, CKO_CERTIFICATE));
    list.Update(P11Attr(CKA_LABEL, "abc", 3));
    // Each record counts as 24 bytes, the size of a CK_ATTRIBUTE with three 8-byte fields, plus
    // its value: 24 + 8 for the class and 24 + 3 for the label, 59 in all.
    EXPECT_EQ(list.Size(), 24u + 8 + 24 + 3);
    ASSERT_EQ(list.GetClass(&kind), CKR_OK);
    EXPECT_EQ(kind.cls, CKO_CERTIFICATE);
    EXPECT_FALSE(kind.hasSub);

    // The four bytes would read as CKO_CERTIFICATE if widened. A class of the wrong length is an
    // invalid value, unlike the missing class above, which is an incomplete template.
    list.Update(P11Attr(CKA_CLASS, "\x01\0\0\0", 4));  // not a CK_ULONG
    EXPECT_EQ(list.GetClass(&kind), CKR_ATTRIBUTE_VALUE_INVALID);
}

// All entries of a template must match. An empty value is no wildcard: it matches only a record
// that is present and empty, so it fails against a label with text and against a type the object
// lacks.
TEST(P11AttrList, MatchComparesLengthAndBytesWithoutConversion) {
    P11AttrList cert;
    cert.Update(P11Attr::Ulong(CKA_CLASS, CKO_CERTIFICATE));
    cert.Update(P11Attr::Empty(CKA_ID));
    cert.Update(P11Attr(CKA_LABEL, "me", 2));
    // The same number as the stored class but in 4 bytes instead of 8, so the lengths differ and
    // the match fails.
    const uint32_t shortClass = CKO_CERTIFICATE;
    struct Case {
        const char* name;
        Tmpl tmpl;
        bool matches;
    } cases[] = {
        {"class 8 bytes", Tmpl().Ulong(CKA_CLASS, CKO_CERTIFICATE), true},
        {"class 4 bytes", Tmpl().Raw(CKA_CLASS, &shortClass, 4), false},
        {"other class", Tmpl().Ulong(CKA_CLASS, CKO_DATA), false},
        {"empty matches empty", Tmpl().Raw(CKA_ID, nullptr, 0), true},
        {"empty against a value", Tmpl().Raw(CKA_LABEL, nullptr, 0), false},
        {"absent type", Tmpl().Raw(CKA_SUBJECT, nullptr, 0), false},
        {"all entries", Tmpl().Ulong(CKA_CLASS, CKO_CERTIFICATE).Text(CKA_LABEL, "me"), true},
        {"second fails", Tmpl().Ulong(CKA_CLASS, CKO_CERTIFICATE).Text(CKA_LABEL, "mf"), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cert.Matches(c.tmpl.data(), c.tmpl.size()), c.matches);
    }
    // With no entries to fail, a template matches everything, but only if its pointer is not null;
    // a null pointer is refused even with a count of 0.
    CK_ATTRIBUTE none{};
    EXPECT_TRUE(cert.Matches(&none, 0));
    EXPECT_FALSE(cert.Matches(nullptr, 0));
}

// A private key without CKA_SENSITIVE exports nothing, not even its label, so a missing flag is
// stricter than a false one. When the flag is true, only the secret parts are held back: an RSA
// modulus may leave, a prime may not. Public keys ignore the flag.
TEST(P11AttrList, Exportability) {
    // A negative value leaves CKA_SENSITIVE out of the list, which is a different case from
    // setting it to false.
    auto key = [](CK_OBJECT_CLASS cls, CK_KEY_TYPE type, int sensitive) {
        P11AttrList l;
        l.Update(P11Attr::Ulong(CKA_CLASS, cls));
        l.Update(P11Attr::Ulong(CKA_KEY_TYPE, type));
        if (sensitive >= 0) {
            l.Update(P11Attr::Bool(CKA_SENSITIVE, sensitive != 0));
        }
        return l;
    };
    // SM2's key type and scalar attribute come from the vendor table because their numbers can be
    // replaced at run time.
    const CK_ULONG sm2 = P11Vendor(kP11VendorKeySm2);
    const CK_ULONG ecD = P11Vendor(kP11VendorEcD);
    struct Case {
        const char* name;
        P11AttrList object;
        CK_ATTRIBUTE_TYPE type;
        bool exportable;
    } cases[] = {
        {"public key", key(CKO_PUBLIC_KEY, CKK_RSA, 1), CKA_MODULUS, true},
        {"private without sensitive", key(CKO_PRIVATE_KEY, CKK_RSA, -1), CKA_LABEL, false},
        {"private not sensitive", key(CKO_PRIVATE_KEY, CKK_RSA, 0), CKA_PRIME_1, true},
        {"rsa modulus", key(CKO_PRIVATE_KEY, CKK_RSA, 1), CKA_MODULUS, true},
        {"rsa public exponent", key(CKO_PRIVATE_KEY, CKK_RSA, 1), CKA_PUBLIC_EXPONENT, true},
        {"rsa private exponent", key(CKO_PRIVATE_KEY, CKK_RSA, 1), CKA_PRIVATE_EXPONENT, false},
        {"rsa prime", key(CKO_PRIVATE_KEY, CKK_RSA, 1), CKA_PRIME_1, false},
        {"rsa coefficient", key(CKO_PRIVATE_KEY, CKK_RSA, 1), CKA_COEFFICIENT, false},
        {"ec value", key(CKO_PRIVATE_KEY, CKK_EC, 1), CKA_VALUE, false},
        {"ec params", key(CKO_PRIVATE_KEY, CKK_EC, 1), CKA_EC_PARAMS, true},
        {"sm2 scalar", key(CKO_PRIVATE_KEY, sm2, 1), ecD, false},
        {"sm2 label", key(CKO_PRIVATE_KEY, sm2, 1), CKA_LABEL, true},
        {"secret value", key(CKO_SECRET_KEY, CKK_AES, 1), CKA_VALUE, false},
        {"secret value not sensitive", key(CKO_SECRET_KEY, CKK_AES, 0), CKA_VALUE, true},
        {"secret length", key(CKO_SECRET_KEY, CKK_AES, 1), CKA_VALUE_LEN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.object.IsExportable(c.type), c.exportable);
    }
}

// An empty list stands for the defaults: not a token object, not private, but modifiable.
TEST(P11AttrList, ObjectFlagsAndHandleKinds) {
    P11AttrList l;
    EXPECT_FALSE(l.IsToken());
    EXPECT_FALSE(l.IsPrivate());
    EXPECT_TRUE(l.IsModifiable());
    l.Update(P11Attr::Bool(CKA_MODIFIABLE, false));
    l.Update(P11Attr::Bool(CKA_TOKEN, true));
    EXPECT_FALSE(l.IsModifiable());
    EXPECT_TRUE(l.IsToken());
    EXPECT_EQ(l.AttrByte(CKA_TOKEN), 1);
    // A missing attribute reads as 0, just like a false one. A flag that defaults to true, such as
    // CKA_MODIFIABLE, therefore cannot be decided from this byte alone.
    EXPECT_EQ(l.AttrByte(CKA_LABEL), 0);

    EXPECT_TRUE(P11IsSessionObjectHandle(0x80000001));
    EXPECT_TRUE(P11IsSessionObjectHandle(0x8000FFFE));
    EXPECT_FALSE(P11IsSessionObjectHandle(0x10000001));
    // This handle has the top bit set as well, so testing that bit alone would wrongly take it for
    // a session object.
    EXPECT_FALSE(P11IsSessionObjectHandle(0x90000001));
    EXPECT_FALSE(P11IsSessionObjectHandle(0x00000001));
}

// The lengths are passed explicitly because the literals contain zero bytes. 00 00 C3 01 becomes
// C3 01, and a value made up of zeros alone becomes empty rather than keeping a single zero.
TEST(P11AttrList, TrimLeadingZeros) {
    P11Attr a(CKA_MODULUS, "\0\0\xC3\x01", 4);
    a.TrimLeadingZeros();
    EXPECT_EQ(a.Value(), P11Bytes({0xC3, 0x01}));
    P11Attr zero(CKA_MODULUS, "\0\0", 2);
    zero.TrimLeadingZeros();
    EXPECT_EQ(zero.Length(), 0u);
}

}  // namespace
