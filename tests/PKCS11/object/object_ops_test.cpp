// Object operations over the sessions of slots and the token's storage.

#include <gtest/gtest.h>

#include "p11/object/P11AttrBlob.h"
#include "p11_template.h"
#include "slot_fixture.h"

namespace {

// A public session object by default. The value is derived from the label, so its length is known
// too: "label" gives the 14 bytes of "value of label".
Tmpl Data(const std::string& label, bool token = false, bool priv = false) {
    return Tmpl()
        .Ulong(CKA_CLASS, CKO_DATA)
        .Text(CKA_LABEL, label)
        .Text(CKA_VALUE, "value of " + label)
        .Bool(CKA_TOKEN, token)
        .Bool(CKA_PRIVATE, priv);
}

std::string Label(const P11ObjectScope& scope, CK_OBJECT_HANDLE h) {
    P11ObjectRef object;
    if (!P11ObjectLookup(scope, h, &object).IsOk()) {
        return "<none>";
    }
    const P11Attr* label = object->Find(CKA_LABEL);
    return label == nullptr ? "" : std::string(label->Data(), label->Data() + label->Length());
}

// Takes the template by value because data() is not const and callers pass temporaries. ASSERT
// cannot be used in a function that returns a value, so a failed creation is recorded but does not
// stop the test.
CK_OBJECT_HANDLE MustCreate(const P11ObjectScope& scope, Tmpl t) {
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(P11ObjectCreate(scope, t.data(), t.size(), &h), P11Rc::Ok());
    return h;
}

TEST(P11SessionObjects, HandlesAreUniquePerSlotAndSeenByEverySessionOfIt) {
    FakeSlot a(2), b(1);
    const CK_OBJECT_HANDLE a0 = MustCreate(a.Scope(0), Data("a0"));
    const CK_OBJECT_HANDLE a1 = MustCreate(a.Scope(1), Data("a1"));
    const CK_OBJECT_HANDLE b0 = MustCreate(b.Scope(0), Data("b0"));
    // Both sessions of slot a draw from one sequence, 1 then 2, and the top bit marks a session
    // object.
    EXPECT_EQ(a0, 0x80000001u);
    EXPECT_EQ(a1, 0x80000002u);
    EXPECT_EQ(b0, 0x80000001u);  // another slot numbers on its own

    EXPECT_EQ(Label(a.Scope(1), a0), "a0");
    EXPECT_EQ(Label(a.Scope(0), a1), "a1");
    EXPECT_EQ(Label(b.Scope(0), b0), "b0");
    // a1 is the handle to try here: a0 has the same value as b0, so slot b would find its own
    // object under it.
    EXPECT_EQ(Label(b.Scope(0), a1), "<none>");

    // Destroyed from the other session of the slot; its owner's list loses it.
    EXPECT_EQ(P11ObjectDestroy(a.Scope(1), a0), P11Rc::Ok());
    EXPECT_TRUE(a.sessions[0]->Entries().empty());
    EXPECT_EQ(P11ObjectDestroy(a.Scope(1), a0), P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID));
    EXPECT_EQ(Label(b.Scope(0), b0), "b0");

    // A closed session takes its objects along.
    a.sessions.erase(a.sessions.begin() + 1);
    EXPECT_EQ(Label(a.Scope(0), a1), "<none>");
    // With a0 destroyed and a1 gone with its session, slot a is empty and numbering begins at 1
    // again.
    EXPECT_EQ(MustCreate(a.Scope(0), Data("again")), 0x80000001u);
}

TEST(P11SessionObjects, NumbersFillUpThenReuseGapsAboveTheLowest) {
    // Two lists stand for one slot. The loop below puts odd numbers in first and even ones in
    // second, so a free number has to be sought across both.
    P11SessionObjects first, second;
    std::vector<P11SessionObjects*> slot{&first, &second};
    CK_ULONG n = 0;
    ASSERT_EQ(P11NextObjectNumber(slot, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    for (CK_ULONG i = 1; i <= kP11MaxSessionObject; ++i) {
        (i % 2 ? first : second).Insert(i, std::make_unique<P11AttrList>());
    }
    EXPECT_EQ(P11NextObjectNumber(slot, &n), CKR_SESSION_COUNT);
    // Numbers 5 and 6 become free in different lists. The lower one is offered first, and 6 once 5
    // is taken again.
    ASSERT_TRUE(second.Remove(6));
    ASSERT_TRUE(first.Remove(5));
    ASSERT_EQ(P11NextObjectNumber(slot, &n), CKR_OK);
    EXPECT_EQ(n, 5u);
    first.Insert(5, std::make_unique<P11AttrList>());
    ASSERT_EQ(P11NextObjectNumber(slot, &n), CKR_OK);
    EXPECT_EQ(n, 6u);
    second.Insert(6, std::make_unique<P11AttrList>());
    // Number 1 is now free but lies below the lowest number in use, 2, so the slot still counts as
    // full. A gap is reused only above that lowest number.
    ASSERT_TRUE(first.Remove(1));
    EXPECT_EQ(P11NextObjectNumber(slot, &n), CKR_SESSION_COUNT);
    // Relies on kP11MaxSessionObject being even: only then is the number below it odd and held by
    // first.
    ASSERT_TRUE(first.Remove(kP11MaxSessionObject - 1));
    ASSERT_EQ(P11NextObjectNumber(slot, &n), CKR_OK);
    EXPECT_EQ(n, kP11MaxSessionObject - 1);
}

TEST(P11ObjectStore, SessionStatesDecideWhatMayBeCreated) {
    // Two conditions decide: a token object needs a read-write session, and a private object needs
    // the user logged in. The SO session is read-write, yet it may not create private objects.
    struct Case {
        CK_STATE state;
        bool token, priv;
        CK_RV expected;
    } cases[] = {
        {CKS_RO_PUBLIC_SESSION, false, false, CKR_OK},
        {CKS_RO_PUBLIC_SESSION, false, true, CKR_USER_NOT_LOGGED_IN},
        {CKS_RO_PUBLIC_SESSION, true, false, CKR_SESSION_READ_ONLY},
        {CKS_RO_USER_FUNCTIONS, false, true, CKR_OK},
        {CKS_RO_USER_FUNCTIONS, true, true, CKR_SESSION_READ_ONLY},
        {CKS_RW_PUBLIC_SESSION, true, false, CKR_OK},
        {CKS_RW_PUBLIC_SESSION, false, true, CKR_USER_NOT_LOGGED_IN},
        {CKS_RW_USER_FUNCTIONS, true, true, CKR_OK},
        {CKS_RW_SO_FUNCTIONS, true, false, CKR_OK},
        {CKS_RW_SO_FUNCTIONS, true, true, CKR_USER_NOT_LOGGED_IN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "state " << c.state << " token " << c.token << " private " << c.priv);
        FakeSlot slot;
        Tmpl t = Data("x", c.token, c.priv);
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(P11ObjectCreate(slot.Scope(0, c.state), t.data(), t.size(), &h),
                  P11Rc::Ck(c.expected));
        // Counts both places where an object can land, so a refused creation that left something
        // behind in either is noticed.
        const size_t stored = slot.sessions[0]->Entries().size() + slot.token.objects.size();
        EXPECT_EQ(stored, c.expected == CKR_OK ? 1u : 0u);
    }
}

TEST(P11GetAttributeValues, EveryEntryIsAnsweredAndTheLastFailureReturned) {
    FakeSlot slot;
    const CK_OBJECT_HANDLE h = MustCreate(slot.Scope(), Data("label"));
    P11ObjectRef object;
    ASSERT_EQ(P11ObjectLookup(slot.Scope(), h, &object), P11Rc::Ok());

    char label[16] = {}, shortBuf[2] = {};
    // The label fits, CKA_SUBJECT is not present on a data object, and the 14-byte value exceeds
    // the 2-byte buffer. The last failure wins, hence CKR_BUFFER_TOO_SMALL, and both failed
    // entries get CK_UNAVAILABLE_INFORMATION as their length.
    CK_ATTRIBUTE tmpl[] = {
        {CKA_LABEL, label, sizeof label},
        {CKA_SUBJECT, nullptr, 0},
        {CKA_VALUE, shortBuf, sizeof shortBuf},
    };
    EXPECT_EQ(P11GetAttributeValues(*object, tmpl, 3), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tmpl[0].ulValueLen, 5u);
    // Values are copied without a terminator; the string comparison works because the buffer was
    // zeroed and is longer than the label.
    EXPECT_STREQ(label, "label");
    EXPECT_EQ(tmpl[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(tmpl[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(shortBuf[0], 0);

    // A null pointer asks for the length alone. kP11AttrEmptyIfAbsent is not on the object but is
    // answered with length 0 and no error, replacing the 7 passed in.
    CK_ATTRIBUTE sizes[] = {{CKA_VALUE, nullptr, 0}, {kP11AttrEmptyIfAbsent, nullptr, 7}};
    EXPECT_EQ(P11GetAttributeValues(*object, sizes, 2), CKR_OK);
    EXPECT_EQ(sizes[0].ulValueLen, 14u);
    EXPECT_EQ(sizes[1].ulValueLen, 0u);
}

TEST(P11GetAttributeValues, SensitiveValuesAreWithheldTheRestFilled) {
    FakeSlot slot;
    Tmpl key;
    key.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_SENSITIVE, true);
    for (CK_ATTRIBUTE_TYPE a : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
        // Bytes of 0x81 have the top bit set, so 128 of them make exactly 1024 bits, the
        // CKA_MODULUS_BITS expected below.
        key.Bytes(a, a == CKA_MODULUS ? Filled(128, 0x81) : Filled(8, 0x11));
    }
    const CK_OBJECT_HANDLE h = MustCreate(slot.Scope(), key);
    P11ObjectRef object;
    ASSERT_EQ(P11ObjectLookup(slot.Scope(), h, &object), P11Rc::Ok());

    uint8_t modulus[128], prime[8];
    CK_ULONG bits = 0, keyType = 99;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_PRIME_1, prime, sizeof prime},
        {CKA_MODULUS, modulus, sizeof modulus},
        {CKA_MODULUS_BITS, &bits, sizeof bits},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_ID, nullptr, 0},
    };
    // The failing entry is the first, and the four after it succeed, so a later success must not
    // clear the error.
    EXPECT_EQ(P11GetAttributeValues(*object, tmpl, 5), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(tmpl[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(tmpl[1].ulValueLen, 128u);
    EXPECT_EQ(modulus[0], 0x81);
    EXPECT_EQ(bits, 1024u);  // follows from the modulus
    EXPECT_EQ(keyType, CKK_RSA);
    EXPECT_EQ(tmpl[4].ulValueLen, 0u);
}

TEST(P11ObjectCopy, UnchangedValuesPassChangedReadOnlyOnesAreRefused) {
    FakeSlot slot;
    Tmpl key = Tmpl()
                   .Ulong(CKA_CLASS, CKO_SECRET_KEY)
                   .Ulong(CKA_KEY_TYPE, CKK_AES)
                   .Bytes(CKA_VALUE, Filled(16, 7))
                   .Text(CKA_LABEL, "source");
    const CK_OBJECT_HANDLE source = MustCreate(slot.Scope(), key);

    // The key type may not change in a copy, but naming it with the source's own value changes
    // nothing and passes. The label may differ.
    Tmpl same = Tmpl().Ulong(CKA_KEY_TYPE, CKK_AES).Text(CKA_LABEL, "copy");
    CK_OBJECT_HANDLE copy = 0;
    ASSERT_EQ(P11ObjectCopyStore(slot.Scope(), source, same.data(), same.size(), &copy),
              P11Rc::Ok());
    EXPECT_NE(copy, source);
    EXPECT_EQ(Label(slot.Scope(), copy), "copy");
    EXPECT_EQ(Label(slot.Scope(), source), "source");

    Tmpl other = Tmpl().Ulong(CKA_KEY_TYPE, CKK_DES);
    EXPECT_EQ(P11ObjectCopyStore(slot.Scope(), source, other.data(), other.size(), &copy),
              P11Rc::Ck(CKR_ATTRIBUTE_READ_ONLY));
    Tmpl value = Tmpl().Bytes(CKA_VALUE, Filled(16, 8));
    EXPECT_EQ(P11ObjectCopyStore(slot.Scope(), source, value.data(), value.size(), &copy),
              P11Rc::Ck(CKR_ATTRIBUTE_READ_ONLY));
    EXPECT_EQ(P11ObjectCopyStore(slot.Scope(), 0x80000077, same.data(), same.size(), &copy),
              P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID));

    // A copy may move to the token.
    Tmpl toToken = Tmpl().Bool(CKA_TOKEN, true);
    ASSERT_EQ(P11ObjectCopyStore(slot.Scope(), source, toToken.data(), toToken.size(), &copy),
              P11Rc::Ok());
    EXPECT_FALSE(P11IsSessionObjectHandle(copy));
    EXPECT_EQ(slot.token.objects.size(), 1u);
}

TEST(P11TokenObjects, CreatedReadChangedUnderTheSameHandleAndDestroyed) {
    FakeSlot slot;
    const CK_OBJECT_HANDLE h = MustCreate(slot.Scope(), Data("on token", true));
    ASSERT_FALSE(P11IsSessionObjectHandle(h));
    ASSERT_EQ(slot.token.objects.count(h), 1u);
    EXPECT_TRUE(slot.sessions[0]->Entries().empty());
    EXPECT_EQ(Label(slot.Scope(), h), "on token");

    Tmpl change = Tmpl().Text(CKA_LABEL, "renamed");
    ASSERT_EQ(P11SetAttributeValues(slot.Scope(), h, change.data(), change.size()), P11Rc::Ok());
    EXPECT_EQ(Label(slot.Scope(), h), "renamed");
    // Stored as a blob the object reads back from.
    std::unique_ptr<P11AttrList> stored;
    // Reads the blob straight from the map at h, which checks that the change reached storage and
    // that the object kept its handle.
    ASSERT_EQ(P11BlobRead(slot.token.objects[h].data(), slot.token.objects[h].size(), &stored),
              CKR_OK);
    EXPECT_EQ(stored->Find(CKA_LABEL)->Value(), P11Bytes({'r', 'e', 'n', 'a', 'm', 'e', 'd'}));

    CK_ULONG size = 0;
    ASSERT_EQ(P11ObjectSize(slot.Scope(), h, &size), P11Rc::Ok());
    EXPECT_EQ(size, stored->Size());

    // This refusal and the next must leave the object in place, or the P11ObjectDestroy after them
    // would not return Ok.
    EXPECT_EQ(P11SetAttributeValues(slot.Scope(0, CKS_RO_USER_FUNCTIONS), h, change.data(),
                                    change.size()),
              P11Rc::Ck(CKR_SESSION_READ_ONLY));
    EXPECT_EQ(P11ObjectDestroy(slot.Scope(0, CKS_RO_PUBLIC_SESSION), h),
              P11Rc::Ck(CKR_SESSION_READ_ONLY));
    EXPECT_EQ(P11ObjectDestroy(slot.Scope(), h), P11Rc::Ok());
    EXPECT_TRUE(slot.token.objects.empty());
    EXPECT_EQ(P11ObjectDestroy(slot.Scope(), h), P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID));
}

TEST(P11TokenObjects, ReadOnlyObjectsAreRefusedBeforeTheSessionState) {
    FakeSlot slot;
    Tmpl t = Data("fixed", true);
    t.Bool(CKA_MODIFIABLE, false);
    const CK_OBJECT_HANDLE h = MustCreate(slot.Scope(), t);
    Tmpl change = Tmpl().Text(CKA_LABEL, "x");
    // Two rules are broken at once: the object is not modifiable and the session is read-only. The
    // expected code shows that the object's own rule is checked first.
    EXPECT_EQ(P11SetAttributeValues(slot.Scope(0, CKS_RO_PUBLIC_SESSION), h, change.data(),
                                    change.size()),
              P11Rc::Ck(CKR_ATTRIBUTE_READ_ONLY));
    // Nor may a read-only session copy it to the token.
    Tmpl copy;
    CK_OBJECT_HANDLE copied = 0;
    EXPECT_EQ(P11ObjectCopyStore(slot.Scope(0, CKS_RO_USER_FUNCTIONS), h, copy.data(), copy.size(),
                                 &copied),
              P11Rc::Ck(CKR_SESSION_READ_ONLY));
    EXPECT_EQ(slot.token.objects.size(), 1u);
}

TEST(P11TokenObjects, PrivateObjectsNeedTheUser) {
    FakeSlot slot;
    const CK_OBJECT_HANDLE h = MustCreate(slot.Scope(), Data("secret", true, true));
    Tmpl change = Tmpl().Text(CKA_LABEL, "x");
    // Both sessions tried here are read-write, so what is missing is the user's login; the SO does
    // not count as the user.
    EXPECT_EQ(P11SetAttributeValues(slot.Scope(0, CKS_RW_PUBLIC_SESSION), h, change.data(),
                                    change.size()),
              P11Rc::Ck(CKR_USER_NOT_LOGGED_IN));
    EXPECT_EQ(P11ObjectDestroy(slot.Scope(0, CKS_RW_SO_FUNCTIONS), h),
              P11Rc::Ck(CKR_USER_NOT_LOGGED_IN));
    EXPECT_EQ(Label(slot.Scope(), h), "secret");
}

TEST(P11FindObjects, SessionObjectsFirstPrivateOnesOnlyForTheUser) {
    FakeSlot slot(2);
    // pub is created first and gets 0x80000001, but it belongs to session 1. The search is
    // expected to list priv, 0x80000002, before it, so results follow the order of the sessions,
    // not of the handles.
    const CK_OBJECT_HANDLE pub = MustCreate(slot.Scope(1), Data("pub"));
    const CK_OBJECT_HANDLE priv = MustCreate(slot.Scope(0), Data("priv", false, true));
    const CK_OBJECT_HANDLE tokPub = MustCreate(slot.Scope(), Data("tok", true));
    const CK_OBJECT_HANDLE tokPriv = MustCreate(slot.Scope(), Data("tokpriv", true, true));
    const CK_OBJECT_HANDLE unreadable = MustCreate(slot.Scope(), Data("broken", true));
    // Makes Read fail for this one object. The searches below are expected to skip it and go on,
    // not to fail.
    slot.token.unreadable.insert(unreadable);

    std::vector<CK_OBJECT_HANDLE> found;
    ASSERT_EQ(P11FindObjects(slot.Scope(), nullptr, 0, &found), P11Rc::Ok());
    EXPECT_EQ(found, (std::vector<CK_OBJECT_HANDLE>{priv, pub, tokPub, tokPriv}));

    ASSERT_EQ(P11FindObjects(slot.Scope(1, CKS_RW_PUBLIC_SESSION), nullptr, 0, &found),
              P11Rc::Ok());
    EXPECT_EQ(found, (std::vector<CK_OBJECT_HANDLE>{pub, tokPub}));

    // Must not find "tokpriv": the whole value is compared, not a prefix.
    Tmpl byLabel = Tmpl().Text(CKA_LABEL, "tok");
    ASSERT_EQ(P11FindObjects(slot.Scope(), byLabel.data(), byLabel.size(), &found), P11Rc::Ok());
    EXPECT_EQ(found, (std::vector<CK_OBJECT_HANDLE>{tokPub}));

    Tmpl byClass = Tmpl().Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, false);
    ASSERT_EQ(P11FindObjects(slot.Scope(), byClass.data(), byClass.size(), &found), P11Rc::Ok());
    EXPECT_EQ(found, (std::vector<CK_OBJECT_HANDLE>{priv, pub}));

    // The store fails although session objects would match. Its error must come back unchanged and
    // the list be empty, with neither partial results nor the two handles of the previous search.
    slot.token.enumerateResult = P11Rc::Layer(0xE0603000u);
    EXPECT_EQ(P11FindObjects(slot.Scope(), nullptr, 0, &found), P11Rc::Layer(0xE0603000u));
    EXPECT_TRUE(found.empty());
}

TEST(P11SessionObjects, LogoutDropsPrivateObjects) {
    FakeSlot slot;
    MustCreate(slot.Scope(), Data("pub"));
    const CK_OBJECT_HANDLE priv = MustCreate(slot.Scope(), Data("priv", false, true));
    // Works on the list of one session: the public object stays, and the private handle no longer
    // resolves.
    slot.sessions[0]->DropPrivate();
    ASSERT_EQ(slot.sessions[0]->Entries().size(), 1u);
    EXPECT_EQ(Label(slot.Scope(), priv), "<none>");
}

}  // namespace
