// Class rules through object creation and attribute changes: defaults per class, required
// attributes, attributes refused per mode, with the codes a caller sees.

#include <gtest/gtest.h>

#include "p11/object/P11Class.h"
#include "p11/types/P11VendorIds.h"
#include "p11_template.h"
#include "slot_fixture.h"

namespace {

// The vendor key type for SM2. The SM2 cases also use vendor attributes by number: 0x10002 and
// 0x10003 are the two 32-byte public values, 0x10004 is the private scalar and 0x10005 is the key
// size in bits.
const CK_ULONG kSm2 = 0x10001;

// A template that creation accepts as it stands; the cases chain one more attribute onto it to
// provoke a single refusal. The modulus starts with 0xC3, so the removal of leading zeros does not
// touch it, and the exponent bytes 1, 0, 1 are 65537, most significant byte first.
Tmpl RsaPublic() {
    return Tmpl()
        .Ulong(CKA_CLASS, CKO_PUBLIC_KEY)
        .Ulong(CKA_KEY_TYPE, CKK_RSA)
        .Bytes(CKA_MODULUS, Filled(128, 0xC3))
        .Bytes(CKA_PUBLIC_EXPONENT, {1, 0, 1});
}

// Leaves CKA_PRIVATE out on purpose: an RSA private key gets it as a default of 1, which
// DefaultsPerClass checks. The components are filler with no arithmetic relation to each other,
// and creation accepts them.
Tmpl RsaPrivate() {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA);
    for (CK_ATTRIBUTE_TYPE a : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
        t.Bytes(a, Filled(8, 0x11));
    }
    return t;
}

Tmpl Sm2Public() {
    return Tmpl()
        .Ulong(CKA_CLASS, CKO_PUBLIC_KEY)
        .Ulong(CKA_KEY_TYPE, kSm2)
        .Bytes(0x10002, Filled(32, 0x21))
        .Bytes(0x10003, Filled(32, 0x22));
}

// Unlike the RSA builder, this one must set CKA_PRIVATE itself. The creation cases show that an
// SM2 private key without the flag is refused with CKR_TEMPLATE_INCONSISTENT rather than given a
// default.
Tmpl Sm2Private() {
    return Tmpl()
        .Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
        .Ulong(CKA_KEY_TYPE, kSm2)
        .Bool(CKA_PRIVATE, true)
        .Bytes(0x10004, Filled(32, 0x23));
}

// The length is independent of the type, so a case can pair a key type with a value that fits it
// or with one that does not.
Tmpl Secret(CK_KEY_TYPE type, size_t length) {
    return Tmpl()
        .Ulong(CKA_CLASS, CKO_SECRET_KEY)
        .Ulong(CKA_KEY_TYPE, type)
        .Bytes(CKA_VALUE, Filled(length, 0x5A));
}

// Gives no certificate type, so creation fills in CKC_X_509. Subject and value are needed for that
// type, but a certificate of a vendor type is accepted without either.
Tmpl Certificate() {
    return Tmpl()
        .Ulong(CKA_CLASS, CKO_CERTIFICATE)
        .Text(CKA_SUBJECT, "subject")
        .Text(CKA_VALUE, "certificate");
}

Tmpl Data() {
    return Tmpl().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_VALUE, "data");
}

struct CreateCase {
    const char* name;
    // Held by value and not const, because Create takes the template by non-const reference.
    Tmpl tmpl;
    CK_RV expected;
};

// Each test gets its own FakeSlot, but the cases inside one test share it, so their objects pile
// up in the same session. A case therefore has to work through the handle of the object it created
// itself.
class ClassRules : public ::testing::Test {
protected:
    // The handle is passed out whatever the result, and it starts as 0. Callers that go on to use
    // it first assert that creation succeeded.
    P11Rc Create(Tmpl& t, CK_OBJECT_HANDLE* handle = nullptr) {
        CK_OBJECT_HANDLE h = 0;
        const P11Rc rc = P11ObjectCreate(slot.Scope(), t.data(), t.size(), &h);
        if (handle != nullptr) {
            *handle = h;
        }
        return rc;
    }
    // Looks up the low 16 bits of the handle in the first session. The result points at the live
    // object, not a copy, so a test can alter the object through it and must copy it to remember
    // an earlier state. The helpers below dereference it unchecked and need a handle from a
    // successful creation.
    P11AttrList* Object(CK_OBJECT_HANDLE h) { return slot.sessions[0]->Find(h & 0xFFFF); }
    CK_ULONG UlongOf(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
        // This marker value is what the caller gets when the attribute is missing or is not a
        // number. ADD_FAILURE does not end the test, so the remaining attributes of a case are
        // still checked.
        CK_ULONG v = 0xDEAD;
        const P11Attr* a = Object(h)->Find(type);
        if (a == nullptr || !a->GetUlong(&v)) {
            ADD_FAILURE() << "no number for " << type;
        }
        return v;
    }
    // Returns -1 for an absent attribute, so that a missing flag can be told from one stored as
    // false.
    int FlagOf(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
        const P11Attr* a = Object(h)->Find(type);
        return a == nullptr ? -1 : a->FirstByte();
    }

    FakeSlot slot;
};

// The expected codes follow a pattern. A missing required attribute gives CKR_TEMPLATE_INCOMPLETE,
// and one that the caller may not set in this mode, such as CKA_LOCAL, gives
// CKR_ATTRIBUTE_READ_ONLY. A known attribute foreign to the class gives CKR_TEMPLATE_INCONSISTENT,
// as CKA_SIGN does on a data object, whereas a vendor attribute such as 0x80000123 is let through
// there.
TEST_F(ClassRules, TemplatesAcceptedAndRefusedAtCreation) {
    // Secret keys are checked by type: AES takes 16 or 32 bytes but not 20, and vendor type
    // 0x80000001 takes 16 but not 32. CKA_VALUE_LEN is treated differently for each type. With
    // AES, 20 against a 24-byte value is inconsistent. With DES, 16 is an invalid value. With
    // DES3, even 5 passes. A generic secret may not carry it at creation at all, even when 40
    // matches the 40-byte value.
    CreateCase cases[] = {
        {"data", Data(), CKR_OK},
        {"data without class", Tmpl().Text(CKA_VALUE, "x"), CKR_TEMPLATE_INCOMPLETE},
        {"empty template", Tmpl(), CKR_TEMPLATE_INCOMPLETE},
        {"class of 4 bytes", Tmpl().Raw(CKA_CLASS, "\0\0\0\0", 4), CKR_ATTRIBUTE_VALUE_INVALID},
        {"unknown class", Tmpl().Ulong(CKA_CLASS, 7).Ulong(CKA_KEY_TYPE, 0),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"check value refused first", Data().Raw(CKA_CHECK_VALUE, "abc", 3),
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"data with a key attribute", Data().Bool(CKA_SIGN, true), CKR_TEMPLATE_INCONSISTENT},
        {"data with a vendor attribute", Data().Text(0x80000123, "v"), CKR_OK},
        {"certificate", Certificate(), CKR_OK},
        {"certificate without subject",
         Tmpl().Ulong(CKA_CLASS, CKO_CERTIFICATE).Text(CKA_VALUE, "c"), CKR_TEMPLATE_INCOMPLETE},
        {"certificate of type 1", Certificate().Ulong(CKA_CERTIFICATE_TYPE, 1),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"certificate of a vendor type",
         Tmpl().Ulong(CKA_CLASS, CKO_CERTIFICATE).Ulong(CKA_CERTIFICATE_TYPE, 0x80000001), CKR_OK},
        {"key without key type", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY), CKR_TEMPLATE_INCOMPLETE},
        {"rsa public", RsaPublic(), CKR_OK},
        {"rsa public without modulus",
         Tmpl()
             .Ulong(CKA_CLASS, CKO_PUBLIC_KEY)
             .Ulong(CKA_KEY_TYPE, CKK_RSA)
             .Bytes(CKA_PUBLIC_EXPONENT, {3}),
         CKR_TEMPLATE_INCOMPLETE},
        {"rsa public with modulus bits", RsaPublic().Ulong(CKA_MODULUS_BITS, 1024),
         CKR_ATTRIBUTE_READ_ONLY},
        {"rsa public with local", RsaPublic().Bool(CKA_LOCAL, true), CKR_ATTRIBUTE_READ_ONLY},
        {"unknown public key type",
         Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_DSA),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"rsa private", RsaPrivate(), CKR_OK},
        {"rsa private without coefficient",
         Tmpl()
             .Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
             .Ulong(CKA_KEY_TYPE, CKK_RSA)
             .Bytes(CKA_MODULUS, {1}),
         CKR_TEMPLATE_INCOMPLETE},
        {"rsa private with modulus bits", RsaPrivate().Ulong(CKA_MODULUS_BITS, 1024),
         CKR_TEMPLATE_INCONSISTENT},
        {"rsa private made public", RsaPrivate().Bool(CKA_PRIVATE, false),
         CKR_TEMPLATE_INCONSISTENT},
        {"private key never extractable", RsaPrivate().Bool(CKA_NEVER_EXTRACTABLE, true),
         CKR_ATTRIBUTE_READ_ONLY},
        {"private key always sensitive", RsaPrivate().Bool(CKA_ALWAYS_SENSITIVE, true),
         CKR_ATTRIBUTE_READ_ONLY},
        {"ec private",
         Tmpl()
             .Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
             .Ulong(CKA_KEY_TYPE, CKK_EC)
             .Bool(CKA_PRIVATE, true)
             .Text(CKA_EC_PARAMS, "p")
             .Bytes(CKA_VALUE, {1, 2}),
         CKR_OK},
        {"sm2 public", Sm2Public(), CKR_OK},
        {"sm2 public x of 33 bytes", Sm2Public().Bytes(0x10002, Filled(33, 1)),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"sm2 public key bits 256", Sm2Public().Ulong(0x10005, 256), CKR_OK},
        {"sm2 public key bits 255", Sm2Public().Ulong(0x10005, 255), CKR_ATTRIBUTE_VALUE_INVALID},
        {"sm2 private", Sm2Private(), CKR_OK},
        {"sm2 private not private", Sm2Private().Bool(CKA_PRIVATE, false),
         CKR_TEMPLATE_INCONSISTENT},
        {"sm2 private without private flag",
         Tmpl()
             .Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
             .Ulong(CKA_KEY_TYPE, kSm2)
             .Bytes(0x10004, Filled(32, 1)),
         CKR_TEMPLATE_INCONSISTENT},
        {"sm2 private without scalar",
         Tmpl().Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, kSm2).Bool(CKA_PRIVATE, true),
         CKR_TEMPLATE_INCOMPLETE},
        {"aes 16", Secret(CKK_AES, 16), CKR_OK},
        {"aes 32", Secret(CKK_AES, 32), CKR_OK},
        {"aes 20", Secret(CKK_AES, 20), CKR_ATTRIBUTE_VALUE_INVALID},
        {"aes with value len 24", Secret(CKK_AES, 24).Ulong(CKA_VALUE_LEN, 24), CKR_OK},
        {"aes with value len 20", Secret(CKK_AES, 24).Ulong(CKA_VALUE_LEN, 20),
         CKR_TEMPLATE_INCONSISTENT},
        {"des 8", Secret(CKK_DES, 8), CKR_OK},
        {"des 16", Secret(CKK_DES, 16), CKR_ATTRIBUTE_VALUE_INVALID},
        {"des2 16", Secret(CKK_DES2, 16), CKR_OK},
        {"des3 24", Secret(CKK_DES3, 24), CKR_OK},
        {"des3 with any value len", Secret(CKK_DES3, 24).Ulong(CKA_VALUE_LEN, 5), CKR_OK},
        {"des with value len 16", Secret(CKK_DES, 8).Ulong(CKA_VALUE_LEN, 16),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"vendor 16", Secret(0x80000001, 16), CKR_OK},
        {"vendor 16 of 32 bytes", Secret(0x80000001, 32), CKR_ATTRIBUTE_VALUE_INVALID},
        {"vendor 32", Secret(0x80000002, 32), CKR_OK},
        {"generic secret", Secret(CKK_GENERIC_SECRET, 40), CKR_OK},
        {"generic secret with value len", Secret(CKK_GENERIC_SECRET, 40).Ulong(CKA_VALUE_LEN, 40),
         CKR_ATTRIBUTE_READ_ONLY},
        {"secret without value",
         Tmpl().Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_KEY_TYPE, CKK_AES),
         CKR_TEMPLATE_INCOMPLETE},
        {"unknown secret key type", Secret(CKK_RC4, 16), CKR_ATTRIBUTE_VALUE_INVALID},
        {"secret never extractable", Secret(CKK_AES, 16).Bool(CKA_NEVER_EXTRACTABLE, false),
         CKR_ATTRIBUTE_READ_ONLY},
    };
    for (CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Create returns a P11Rc, so the plain code from the table is wrapped before the
        // comparison.
        EXPECT_EQ(Create(c.tmpl), P11Rc::Ck(c.expected));
    }
}

// Creates one object per class from a small template and checks what creation added to it.
// Defaults depend on the class: an RSA public key may verify and wrap but not encrypt, while a
// generic secret gets all six usage flags. Data objects get no CKA_SIGN at all.
TEST_F(ClassRules, DefaultsPerClass) {
    struct Case {
        const char* name;
        Tmpl tmpl;
        std::vector<std::pair<CK_ATTRIBUTE_TYPE, int>> flags;  // -1: absent
        // Numbers that must be present. The generic secret has a 16-byte value, yet its
        // CKA_VALUE_LEN reads 0, so the default is not worked out from the value.
        std::vector<std::pair<CK_ATTRIBUTE_TYPE, CK_ULONG>> numbers;
        // Attributes that must exist with length 0, which is not the same as being absent.
        std::vector<CK_ATTRIBUTE_TYPE> empties;
    } cases[] = {
        {"data",
         Data(),
         {{CKA_TOKEN, 0}, {CKA_PRIVATE, 0}, {CKA_MODIFIABLE, 1}, {CKA_SIGN, -1}},
         {{CKA_CLASS, CKO_DATA}},
         {CKA_LABEL, CKA_APPLICATION}},
        {"certificate",
         Certificate(),
         {{CKA_TOKEN, 0}, {CKA_PRIVATE, 0}},
         {{CKA_CERTIFICATE_TYPE, CKC_X_509}},
         {CKA_ID, CKA_ISSUER, CKA_SERIAL_NUMBER}},
        {"rsa public",
         RsaPublic(),
         {{CKA_ENCRYPT, 0},
          {CKA_VERIFY, 1},
          {CKA_VERIFY_RECOVER, 1},
          {CKA_WRAP, 1},
          {CKA_DERIVE, 0},
          {CKA_LOCAL, 0}},
         {{CKA_CLASS, CKO_PUBLIC_KEY}, {CKA_KEY_TYPE, CKK_RSA}},
         {CKA_ID, CKA_SUBJECT, CKA_START_DATE, CKA_END_DATE}},
        {"rsa private",
         RsaPrivate(),
         {{CKA_PRIVATE, 1},
          {CKA_SENSITIVE, 0},
          {CKA_DECRYPT, 0},
          {CKA_SIGN, 1},
          {CKA_SIGN_RECOVER, 1},
          {CKA_UNWRAP, 1},
          {CKA_EXTRACTABLE, 1},
          {CKA_NEVER_EXTRACTABLE, 0},
          {CKA_ALWAYS_SENSITIVE, 0}},
         {{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_KEY_TYPE, CKK_RSA}},
         {CKA_SUBJECT}},
        {"sm2 private",
         Sm2Private(),
         {{CKA_PRIVATE, 1}, {CKA_SIGN, 1}},
         {{CKA_KEY_TYPE, kSm2}},
         {}},
        {"generic secret",
         Secret(CKK_GENERIC_SECRET, 16),
         {{CKA_ENCRYPT, 1},
          {CKA_DECRYPT, 1},
          {CKA_SIGN, 1},
          {CKA_VERIFY, 1},
          {CKA_WRAP, 1},
          {CKA_UNWRAP, 1},
          {CKA_SENSITIVE, 0},
          {CKA_EXTRACTABLE, 1}},
         {{CKA_CLASS, CKO_SECRET_KEY}, {CKA_KEY_TYPE, CKK_GENERIC_SECRET}, {CKA_VALUE_LEN, 0}},
         {CKA_ID}},
        {"aes", Secret(CKK_AES, 16), {{CKA_ENCRYPT, 1}}, {{CKA_KEY_TYPE, CKK_AES}}, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CK_OBJECT_HANDLE h = 0;
        // Fatal on purpose, since the checks below would look up an object that does not exist.
        ASSERT_EQ(Create(c.tmpl, &h), P11Rc::Ok());
        for (const auto& f : c.flags) {
            // Adds the attribute number to the failure message, because the case name alone does
            // not tell which entry failed.
            SCOPED_TRACE(f.first);
            EXPECT_EQ(FlagOf(h, f.first), f.second);
        }
        for (const auto& n : c.numbers) {
            SCOPED_TRACE(n.first);
            EXPECT_EQ(UlongOf(h, n.first), n.second);
        }
        for (CK_ATTRIBUTE_TYPE t : c.empties) {
            SCOPED_TRACE(t);
            // Must come before the length check, which dereferences the same lookup.
            ASSERT_NE(Object(h)->Find(t), nullptr);
            EXPECT_EQ(Object(h)->Find(t)->Length(), 0u);
        }
    }
    // The aes key has no length default; the generic secret's is 0.
    CK_OBJECT_HANDLE h = 0;
    // A named variable is needed because a temporary cannot bind to the non-const reference that
    // Create takes.
    Tmpl aes = Secret(CKK_AES, 16);
    ASSERT_EQ(Create(aes, &h), P11Rc::Ok());
    // Checked outside the table because UlongOf treats an absent number as a failure.
    EXPECT_EQ(Object(h)->Find(CKA_VALUE_LEN), nullptr);
}

TEST_F(ClassRules, KeyValuesLoseLeadingZeros) {
    // Only zeros at the front go: 00 00 C3 10 is stored as C3 10, and the exponent 00 01 00 01 as
    // 01 00 01, with its inner zero kept.
    std::vector<uint8_t> modulus{0, 0, 0xC3, 0x10};
    Tmpl t = Tmpl()
                 .Ulong(CKA_CLASS, CKO_PUBLIC_KEY)
                 .Ulong(CKA_KEY_TYPE, CKK_RSA)
                 .Bytes(CKA_MODULUS, modulus)
                 .Bytes(CKA_PUBLIC_EXPONENT, {0, 1, 0, 1});
    CK_OBJECT_HANDLE h = 0;
    ASSERT_EQ(Create(t, &h), P11Rc::Ok());
    EXPECT_EQ(Object(h)->Find(CKA_MODULUS)->Value(), P11Bytes({0xC3, 0x10}));
    EXPECT_EQ(Object(h)->Find(CKA_PUBLIC_EXPONENT)->Value(), P11Bytes({1, 0, 1}));

    std::vector<uint8_t> x(32, 0x44);
    // The coordinate has the full 32 bytes when it is passed in, so it is accepted, but it is
    // stored with 31. Code that needs a fixed-width coordinate has to pad the stored value on the
    // left.
    x[0] = 0;
    Tmpl sm2 = Tmpl()
                   .Ulong(CKA_CLASS, CKO_PUBLIC_KEY)
                   .Ulong(CKA_KEY_TYPE, kSm2)
                   .Bytes(0x10002, x)
                   .Bytes(0x10003, Filled(32, 1));
    ASSERT_EQ(Create(sm2, &h), P11Rc::Ok());
    EXPECT_EQ(Object(h)->Find(0x10002)->Length(), 31u);
}

// Sensitive and extractable move one way only: sensitive may be switched on and extractable off.
// The opposite direction is refused even when it changes nothing, since the RSA key starts with
// sensitive 0 and extractable 1. Writing the class a data object already has is refused too.
// CKA_VALUE_LEN gives CKR_TEMPLATE_INCONSISTENT on an AES key but CKR_ATTRIBUTE_READ_ONLY on a DES
// key.
TEST_F(ClassRules, ChangesRefusedAndAllowedInModifyMode) {
    struct Case {
        const char* name;
        Tmpl object;
        // Applied in a single call. One case puts a forbidden attribute next to an allowed one to
        // show that the allowed half is not applied either.
        Tmpl change;
        CK_RV expected;
    } cases[] = {
        {"label", Data(), Tmpl().Text(CKA_LABEL, "new"), CKR_OK},
        {"token flag", Data(), Tmpl().Bool(CKA_TOKEN, true), CKR_ATTRIBUTE_READ_ONLY},
        {"private flag", Data(), Tmpl().Bool(CKA_PRIVATE, true), CKR_ATTRIBUTE_READ_ONLY},
        {"class", Data(), Tmpl().Ulong(CKA_CLASS, CKO_DATA), CKR_ATTRIBUTE_READ_ONLY},
        {"certificate value", Certificate(), Tmpl().Text(CKA_VALUE, "other"),
         CKR_ATTRIBUTE_READ_ONLY},
        {"certificate id", Certificate(), Tmpl().Text(CKA_ID, "id"), CKR_OK},
        {"certificate type", Certificate(), Tmpl().Ulong(CKA_CERTIFICATE_TYPE, 0),
         CKR_ATTRIBUTE_READ_ONLY},
        {"private sign off", RsaPrivate(), Tmpl().Bool(CKA_SIGN, false), CKR_OK},
        {"private local", RsaPrivate(), Tmpl().Bool(CKA_LOCAL, false), CKR_ATTRIBUTE_READ_ONLY},
        {"private key type", RsaPrivate(), Tmpl().Ulong(CKA_KEY_TYPE, CKK_RSA),
         CKR_ATTRIBUTE_READ_ONLY},
        {"private modulus", RsaPrivate(), Tmpl().Bytes(CKA_MODULUS, {1}), CKR_ATTRIBUTE_READ_ONLY},
        {"private sensitive on", RsaPrivate(), Tmpl().Bool(CKA_SENSITIVE, true), CKR_OK},
        {"private sensitive off", RsaPrivate(), Tmpl().Bool(CKA_SENSITIVE, false),
         CKR_ATTRIBUTE_READ_ONLY},
        {"private extractable on", RsaPrivate(), Tmpl().Bool(CKA_EXTRACTABLE, true),
         CKR_ATTRIBUTE_READ_ONLY},
        {"private extractable off", RsaPrivate(), Tmpl().Bool(CKA_EXTRACTABLE, false), CKR_OK},
        {"extractable off with never extractable", RsaPrivate(),
         Tmpl().Bool(CKA_NEVER_EXTRACTABLE, true).Bool(CKA_EXTRACTABLE, false),
         CKR_ATTRIBUTE_READ_ONLY},
        {"public verify off", RsaPublic(), Tmpl().Bool(CKA_VERIFY, false), CKR_OK},
        {"public exponent", RsaPublic(), Tmpl().Bytes(CKA_PUBLIC_EXPONENT, {3}),
         CKR_ATTRIBUTE_READ_ONLY},
        {"secret value", Secret(CKK_AES, 16), Tmpl().Bytes(CKA_VALUE, Filled(16, 1)),
         CKR_ATTRIBUTE_READ_ONLY},
        {"aes value len", Secret(CKK_AES, 16), Tmpl().Ulong(CKA_VALUE_LEN, 16),
         CKR_TEMPLATE_INCONSISTENT},
        {"des value len", Secret(CKK_DES, 8), Tmpl().Ulong(CKA_VALUE_LEN, 8),
         CKR_ATTRIBUTE_READ_ONLY},
        {"secret encrypt off", Secret(CKK_AES, 16), Tmpl().Bool(CKA_ENCRYPT, false), CKR_OK},
        {"unmodifiable object", Data().Bool(CKA_MODIFIABLE, false), Tmpl().Text(CKA_LABEL, "x"),
         CKR_ATTRIBUTE_READ_ONLY},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CK_OBJECT_HANDLE h = 0;
        ASSERT_EQ(Create(c.object, &h), P11Rc::Ok());
        P11AttrList before;
        // A copy is needed here, because Object returns the live object that the next call may
        // change.
        before.CopyFrom(*Object(h));
        EXPECT_EQ(P11SetAttributeValues(slot.Scope(), h, c.change.data(), c.change.size()),
                  P11Rc::Ck(c.expected));
        if (c.expected != CKR_OK) {
            // A refused change leaves the object as it was.
            P11AttrList now;
            now.CopyFrom(*Object(h));
            // Takes out the entries that match the snapshot, so whatever is left was changed or
            // added. An attribute that had disappeared would not show up this way, which is why
            // the count is compared as well.
            now.DropEqual(before);
            EXPECT_TRUE(now.Empty());
            EXPECT_EQ(Object(h)->Count(), before.Count());
        }
    }
}

TEST_F(ClassRules, ClearingExtractableRecordsNeverExtractableFalse) {
    CK_OBJECT_HANDLE h = 0;
    Tmpl key = RsaPrivate();
    ASSERT_EQ(Create(key, &h), P11Rc::Ok());
    // Creation stored this flag as 0 by default. With it removed, the 0 found at the end can only
    // have been written by the attribute change; otherwise FlagOf would return -1.
    Object(h)->Remove(CKA_NEVER_EXTRACTABLE);
    Tmpl change = Tmpl().Bool(CKA_EXTRACTABLE, false);
    ASSERT_EQ(P11SetAttributeValues(slot.Scope(), h, change.data(), change.size()), P11Rc::Ok());
    EXPECT_EQ(FlagOf(h, CKA_EXTRACTABLE), 0);
    // False is the right record, since the key was extractable until this change.
    EXPECT_EQ(FlagOf(h, CKA_NEVER_EXTRACTABLE), 0);
}

// Calls the skeleton function directly, so no slot is needed, and the class and key type come from
// the kind instead of the template. The mode can turn a rule around. CKA_MODULUS_BITS is required
// at key generation but read-only at creation, and CKA_MODULUS is the reverse. A generic secret
// may state its CKA_VALUE_LEN only when it is generated, not when it is created.
TEST(ClassRulesModes, KeyGenerationAndDerivation) {
    P11ObjectKind rsaPub{CKO_PUBLIC_KEY, CKK_RSA, true};
    P11ObjectKind generic{CKO_SECRET_KEY, CKK_GENERIC_SECRET, true};
    // Of the modulus sizes, 2048 passes while 1000, 1028 and 4104 are refused; 1028 bits would be
    // 128.5 bytes. In unwrap mode even CKA_LOCAL passes, which creation refuses for an RSA public
    // key.
    struct Case {
        const char* name;
        P11ObjectKind kind;
        P11Mode mode;
        Tmpl tmpl;
        CK_RV expected;
    } cases[] = {
        {"modulus bits", rsaPub, kP11ModeKeyGen,
         Tmpl().Ulong(CKA_MODULUS_BITS, 2048).Bytes(CKA_PUBLIC_EXPONENT, {1, 0, 1}), CKR_OK},
        {"modulus bits 1000", rsaPub, kP11ModeKeyGen,
         Tmpl().Ulong(CKA_MODULUS_BITS, 1000).Bytes(CKA_PUBLIC_EXPONENT, {3}),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"modulus bits 4104", rsaPub, kP11ModeKeyGen,
         Tmpl().Ulong(CKA_MODULUS_BITS, 4104).Bytes(CKA_PUBLIC_EXPONENT, {3}),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"modulus bits 1028", rsaPub, kP11ModeKeyGen,
         Tmpl().Ulong(CKA_MODULUS_BITS, 1028).Bytes(CKA_PUBLIC_EXPONENT, {3}),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"without modulus bits", rsaPub, kP11ModeKeyGen, Tmpl().Bytes(CKA_PUBLIC_EXPONENT, {3}),
         CKR_TEMPLATE_INCOMPLETE},
        {"modulus in key generation", rsaPub, kP11ModeKeyGen,
         Tmpl()
             .Ulong(CKA_MODULUS_BITS, 2048)
             .Bytes(CKA_PUBLIC_EXPONENT, {3})
             .Bytes(CKA_MODULUS, {1}),
         CKR_ATTRIBUTE_READ_ONLY},
        {"generic value len at generation", generic, kP11ModeKeyGen,
         Tmpl().Ulong(CKA_VALUE_LEN, 32), CKR_OK},
        {"generic sensitive at derivation", generic, kP11ModeDerive,
         Tmpl().Bool(CKA_SENSITIVE, false).Bool(CKA_EXTRACTABLE, true), CKR_OK},
        {"unwrap is not checked", generic, kP11ModeUnwrap, Tmpl().Bool(CKA_LOCAL, true), CKR_OK},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so no case sees an object left over from the one before.
        std::unique_ptr<P11AttrList> object;
        // Returns a plain CK_RV, so unlike in the tests above the expected code is compared
        // without wrapping.
        EXPECT_EQ(P11ObjectCreateSkeleton(c.tmpl.data(), c.tmpl.size(), c.mode, c.kind, &object),
                  c.expected);
    }
    // The table checks only return codes. This run also shows that the requested modulus size is
    // kept in the skeleton as a readable number.
    std::unique_ptr<P11AttrList> generated;
    Tmpl t = Tmpl().Ulong(CKA_MODULUS_BITS, 2048).Bytes(CKA_PUBLIC_EXPONENT, {1, 0, 1});
    ASSERT_EQ(P11ObjectCreateSkeleton(t.data(), t.size(), kP11ModeKeyGen, rsaPub, &generated),
              CKR_OK);
    CK_ULONG bits = 0;
    ASSERT_TRUE(generated->Find(CKA_MODULUS_BITS)->GetUlong(&bits));
    EXPECT_EQ(bits, 2048u);
}

}  // namespace
