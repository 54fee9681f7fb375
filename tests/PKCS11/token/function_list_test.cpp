// Token objects through the function list, as an application stores them: data objects and
// secret keys found again after the library is initialised anew, a private key made by OpenSSL
// imported and used to sign with its certificate beside it, keys destroyed one by one until
// their container goes, changed objects under the handle the application holds (and under the
// handle a new process sees once the library starts again), and session objects of a slot told
// apart by their handles.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "p11/core/P11Login.h"
#include "p11/types/P11VendorIds.h"
#include "ossl_interop.h"
#include "p11_fixture.h"
#include "slot/store/SlotStore.h"
#include "token_blob.h"

namespace {

using KvP11Test::ChildSession;
using KvP11Test::CP11Test;
using KvP11Test::Text;

class TokenObjectsTest : public CP11Test {
protected:
    CK_RV Create(CK_SESSION_HANDLE s, Tmpl t, CK_OBJECT_HANDLE* handle) {
        return fl_->C_CreateObject(s, t.data(), t.size(), handle);
    }
    // C_Finalize, then C_Initialize and a user session as a new start of the library.
    CK_SESSION_HANDLE Restart() {
        EXPECT_EQ(fl_->C_Finalize(nullptr), CKR_OK);
        initialised_ = false;
        EXPECT_EQ(Init(), CKR_OK);
        return UserSession();
    }
    // A token data object whose label is then made longer, which moves it to a new entry of the
    // token's store; the handle the application was given.
    CK_OBJECT_HANDLE LengthenedDataObject(CK_SESSION_HANDLE s, const std::string& longer) {
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(Create(s,
                         Tmpl()
                             .Ulong(CKA_CLASS, CKO_DATA)
                             .Bool(CKA_TOKEN, true)
                             .Text(CKA_LABEL, "short")
                             .Text(CKA_VALUE, "value"),
                         &h),
                  CKR_OK);
        CK_ATTRIBUTE change[] = {Text(CKA_LABEL, longer)};
        EXPECT_EQ(fl_->C_SetAttributeValue(s, h, change, 1), CKR_OK);
        return h;
    }
    bool Openssl(const std::string& args) { return openssl_.Run(args); }
    Bytes FileBytes(const std::string& name) { return openssl_.Read(name); }
    Pkey LoadPem(const std::string& name) {
        EXPECT_TRUE(Openssl("pkcs8 -topk8 -nocrypt -in " + name + " -outform DER -out key.p8"));
        const Bytes der = FileBytes("key.p8");
        const unsigned char* p = der.data();
        return Pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
    }
    static Tmpl RsaPrivateKey(EVP_PKEY* key, const std::string& label, const std::string& id) {
        Tmpl t;
        t.Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
            .Ulong(CKA_KEY_TYPE, CKK_RSA)
            .Bool(CKA_TOKEN, true)
            .Bool(CKA_PRIVATE, true)
            .Bool(CKA_SIGN, true)
            .Text(CKA_LABEL, label)
            .Text(CKA_ID, id);
        return AddRsaPrivateValues(t, key);
    }

    OpensslDir openssl_;
};

TEST_F(TokenObjectsTest, DataObjectsAreFoundAgainAfterInitialisingInANewProcess) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = UserSession();
    const struct {
        const char* label;
        bool isPrivate;
        const char* value;
    } cases[] = {
        {"kept public", false, "a public value"},
        {"kept private", true, "a private value"},
    };
    for (const auto& c : cases) {
        CK_OBJECT_HANDLE h = 0;
        ASSERT_EQ(Create(s,
                         Tmpl()
                             .Ulong(CKA_CLASS, CKO_DATA)
                             .Bool(CKA_TOKEN, true)
                             .Bool(CKA_PRIVATE, c.isPrivate)
                             .Text(CKA_LABEL, c.label)
                             .Text(CKA_VALUE, c.value),
                         &h),
                  CKR_OK)
            << c.label;
        EXPECT_NE(h >> 28, 8u) << "a token object";
    }
    ASSERT_EQ(fl_->C_Finalize(nullptr), CKR_OK);
    initialised_ = false;

    auto child = RunChild([&](KvSlotTest::CChild& self) {
        CK_FUNCTION_LIST* fl = nullptr;
        CK_SESSION_HANDLE session = 0;
        if (!ChildSession(&fl, &session, true)) {
            self.Say("no session");
            return 1;
        }
        for (const auto& c : cases) {
            const std::string label = c.label;
            CK_ATTRIBUTE find[] = {Text(CKA_LABEL, label)};
            CK_OBJECT_HANDLE found[2];
            CK_ULONG n = 0;
            fl->C_FindObjectsInit(session, find, 1);
            fl->C_FindObjects(session, found, 2, &n);
            fl->C_FindObjectsFinal(session);
            char value[64] = {};
            CK_ATTRIBUTE read = {CKA_VALUE, value, sizeof(value)};
            const bool same = n == 1 &&
                              fl->C_GetAttributeValue(session, found[0], &read, 1) == CKR_OK &&
                              std::string(value, read.ulValueLen) == c.value;
            self.Say(std::string(c.label) + (same ? " found" : " missing"));
        }
        return fl->C_Finalize(nullptr) == CKR_OK ? 0 : 2;
    });
    std::vector<std::string> lines;
    EXPECT_TRUE(child->Wait(&lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"kept public found", "kept private found"}));
}

TEST_F(TokenObjectsTest, ImportedKeySignsAndItsCertificateReadsBackIdentical) {
    ASSERT_TRUE(Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem"));
    ASSERT_TRUE(
        Openssl("req -x509 -new -key rsa.pem -sha256 -subj /CN=imported -days 30 "
                "-outform DER -out rsa.der"));
    Pkey key = LoadPem("rsa.pem");
    ASSERT_NE(key, nullptr);
    const Bytes der = FileBytes("rsa.der");
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = UserSession();

    // The edition's labels name container "RSA1"; "#1" the signing key spec.
    CK_OBJECT_HANDLE priv = 0;
    ASSERT_EQ(Create(s, RsaPrivateKey(key.get(), "VELTO_PKCS11_PRI_SIG", "RSA1#1"), &priv), CKR_OK);
    CK_OBJECT_HANDLE cert = 0;
    ASSERT_EQ(Create(s,
                     Tmpl()
                         .Ulong(CKA_CLASS, CKO_CERTIFICATE)
                         .Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
                         .Bool(CKA_TOKEN, true)
                         .Text(CKA_LABEL, "VELTO_PKCS11_CERT_SIG")
                         .Text(CKA_ID, "RSA1#1")
                         .Bytes(CKA_SUBJECT, {0x30, 0x00})
                         .Bytes(CKA_VALUE, der),
                     &cert),
              CKR_OK);

    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    const std::vector<CK_OBJECT_HANDLE> found =
        Find(s, {Text(CKA_ID, "RSA1#1"), {CKA_CLASS, &certClass, sizeof(certClass)}});
    EXPECT_EQ(found, std::vector<CK_OBJECT_HANDLE>{cert});
    const std::string value = Attr(s, cert, CKA_VALUE);
    EXPECT_EQ(Bytes(value.begin(), value.end()), der);
    EXPECT_EQ(Attr(s, cert, CKA_ID), "RSA1#1");

    CK_MECHANISM mech = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    const Bytes msg = {'t', 'o', ' ', 's', 'i', 'g', 'n'};
    ASSERT_EQ(fl_->C_SignInit(s, &mech, priv), CKR_OK);
    Bytes sig(512);
    CK_ULONG sigLen = sig.size();
    ASSERT_EQ(fl_->C_Sign(s, const_cast<uint8_t*>(msg.data()), msg.size(), sig.data(), &sigLen),
              CKR_OK);
    sig.resize(sigLen);
    EXPECT_TRUE(OsslVerify(key.get(), EVP_sha256(), msg, sig));
}

TEST_F(TokenObjectsTest, PrivateKeyOfAnotherAlgorithmThanTheContainersIsRefused) {
    Pkey rsa = OsslGenerate(KV_ASYM_RSA, 1024);
    // Its private value begins with a zero byte, which the stored key loses and must get back
    // (about one random key in 128 has such a value or coordinate).
    static const char kSm2Pem[] =
        "-----BEGIN PRIVATE KEY-----\n"
        "MIGHAgEAMBMGByqGSM49AgEGCCqBHM9VAYItBG0wawIBAQQgAJ+rBBNfaNqwJXMp\n"
        "XBP3QeUs6zu16gsGgfybCHtgclahRANCAAR1lfwvlowBpJab0V1NQwXOroOgH3Bk\n"
        "VoqKx3y6cIJgQ86BQI8aeI4OiyaO4sobJ4oSRmKtxXU3SaH3cHLmlHpv\n"
        "-----END PRIVATE KEY-----\n";
    BIO* bio = BIO_new_mem_buf(kSm2Pem, -1);
    Pkey sm2(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ASSERT_TRUE(sm2);
    const BlkAsymKeyTag k = FromOssl(sm2.get(), KV_ASYM_SM2);
    ASSERT_EQ(k.sm2.d[0], 0);
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = UserSession();
    CK_OBJECT_HANDLE signing = 0;
    ASSERT_EQ(Create(s, RsaPrivateKey(rsa.get(), "VELTO_PKCS11_PRI_ENV", "RSA2#1"), &signing),
              CKR_OK);
    const struct {
        const char* what;
        const char* id;
        CK_RV rv;
    } cases[] = {
        // An SM2 key would need an SM2 signing key pair to wrap it: the RSA one stays.
        {"SM2 key beside an RSA key", "RSA2#2", CKR_TEMPLATE_INCONSISTENT},
        {"SM2 key over the RSA key", "RSA2#1", CKR_FUNCTION_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(Create(s,
                         Tmpl()
                             .Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
                             .Ulong(CKA_KEY_TYPE, P11Vendor(kP11VendorKeySm2))
                             .Bool(CKA_TOKEN, true)
                             .Bool(CKA_PRIVATE, true)
                             .Text(CKA_LABEL, "VELTO_PKCS11_PRI_ENV")
                             .Text(CKA_ID, c.id)
                             .Bytes(P11Vendor(kP11VendorEcX), Bytes(k.sm2.x, k.sm2.x + 32))
                             .Bytes(P11Vendor(kP11VendorEcY), Bytes(k.sm2.y, k.sm2.y + 32))
                             .Bytes(P11Vendor(kP11VendorEcD), Bytes(k.sm2.d, k.sm2.d + 32)),
                         &h),
                  c.rv);
    }
    CK_MECHANISM mech = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    const Bytes msg = {'s', 't', 'i', 'l', 'l'};
    ASSERT_EQ(fl_->C_SignInit(s, &mech, signing), CKR_OK);
    Bytes sig(256);
    CK_ULONG sigLen = sig.size();
    ASSERT_EQ(fl_->C_Sign(s, const_cast<uint8_t*>(msg.data()), msg.size(), sig.data(), &sigLen),
              CKR_OK);
    sig.resize(sigLen);
    EXPECT_TRUE(OsslVerify(rsa.get(), EVP_sha256(), msg, sig)) << "the RSA key is untouched";
}

TEST_F(TokenObjectsTest, SecretKeysAreFoundAgainAfterANewInitialisation) {
    ASSERT_EQ(Init(), CKR_OK);
    CK_SESSION_HANDLE s = UserSession();
    const struct {
        const char* label;
        bool isPrivate;
    } cases[] = {{"secret asked private", true}, {"secret asked public", false}};
    const Bytes value(16, 0x5A);
    for (const auto& c : cases) {
        CK_OBJECT_HANDLE h = 0;
        ASSERT_EQ(Create(s,
                         Tmpl()
                             .Ulong(CKA_CLASS, CKO_SECRET_KEY)
                             .Ulong(CKA_KEY_TYPE, CKK_AES)
                             .Bool(CKA_TOKEN, true)
                             .Bool(CKA_PRIVATE, c.isPrivate)
                             .Text(CKA_LABEL, c.label)
                             .Bytes(CKA_VALUE, value),
                         &h),
                  CKR_OK)
            << c.label;
    }
    s = Restart();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<CK_OBJECT_HANDLE> found = Find(s, {Text(CKA_LABEL, c.label)});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(UlongAttr(s, found[0], CKA_CLASS), CKO_SECRET_KEY);
        EXPECT_EQ(UlongAttr(s, found[0], CKA_KEY_TYPE), CKK_AES);
    }
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    EXPECT_EQ(Find(s, {{CKA_CLASS, &secret, sizeof(secret)}}).size(), 2u);
}

TEST_F(TokenObjectsTest, TheLastKeyDestroyedTakesItsContainerWithIt) {
    Pkey key = OsslGenerate(KV_ASYM_RSA, 1024);
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = UserSession();
    // An exchange key: the import makes the container's signing pair first, so the container
    // holds a key pair on each side.
    CK_OBJECT_HANDLE imported = 0;
    ASSERT_EQ(Create(s, RsaPrivateKey(key.get(), "DELK", "DELK#2"), &imported), CKR_OK);
    uint32_t app = 0;
    ASSERT_EQ(P11OpenApp(static_cast<uint32_t>(slot_), KvP11Test::kApp, &app), P11Rc::Ok());
    uint32_t container = 0;
    ASSERT_EQ(SlotCall_CntFind(app, "DELK", &container), 0u);

    CK_OBJECT_CLASS pub = CKO_PUBLIC_KEY;
    CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY;
    auto keyOf = [&](const char* id, CK_OBJECT_CLASS* cls) {
        const std::vector<CK_OBJECT_HANDLE> found =
            Find(s, {Text(CKA_ID, id), {CKA_CLASS, cls, sizeof(*cls)}});
        EXPECT_EQ(found.size(), 1u) << id;
        return found.empty() ? 0 : found[0];
    };
    const struct {
        const char* what;
        const char* id;
        CK_OBJECT_CLASS* cls;
        bool storedPartner;  // the imported private key is still there, with its own attributes
    } order[] = {
        {"exchange public key", "DELK#2", &pub, true},
        {"exchange private key", "DELK#2", &priv, false},
        // A generated key has no stored entry: it is shown from its public key, so goes first.
        {"signing private key", "DELK#1", &priv, false},
        {"signing public key", "DELK#1", &pub, false},
    };
    for (const auto& step : order) {
        SCOPED_TRACE(step.what);
        const CK_OBJECT_HANDLE h = keyOf(step.id, step.cls);
        ASSERT_NE(h, 0u);
        ASSERT_EQ(fl_->C_DestroyObject(s, h), CKR_OK);
        EXPECT_TRUE(
            Find(s, {Text(CKA_ID, step.id), {CKA_CLASS, step.cls, sizeof(*step.cls)}}).empty());
        if (step.storedPartner) {
            EXPECT_EQ(Attr(s, keyOf(step.id, &priv), CKA_LABEL), "DELK");
        }
    }
    EXPECT_NE(SlotCall_CntFind(app, "DELK", &container), 0u) << "the empty container is gone";
}

TEST_F(TokenObjectsTest, ANewStartSeesChangedObjectsAsANewProcessDoes) {
    ASSERT_EQ(Init(), CKR_OK);
    CK_SESSION_HANDLE s = UserSession();
    const std::string label = "a label longer than the one it was created with";
    const CK_OBJECT_HANDLE h = LengthenedDataObject(s, label);
    ASSERT_EQ(Find(s, {Text(CKA_LABEL, label)}), std::vector<CK_OBJECT_HANDLE>{h})
        << "this start keeps the handle it gave out";

    s = Restart();
    const std::vector<CK_OBJECT_HANDLE> found = Find(s, {Text(CKA_LABEL, label)});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(Attr(s, found[0], CKA_VALUE), "value");
    EXPECT_NE(found[0], h) << "the handle of the earlier start is not given out again";
    char buffer[16];
    CK_ATTRIBUTE read = {CKA_VALUE, buffer, sizeof(buffer)};
    EXPECT_NE(fl_->C_GetAttributeValue(s, h, &read, 1), CKR_OK);
    ASSERT_EQ(fl_->C_Finalize(nullptr), CKR_OK);
    initialised_ = false;

    auto child = RunChild([&](KvSlotTest::CChild& self) {
        CK_FUNCTION_LIST* fl = nullptr;
        CK_SESSION_HANDLE session = 0;
        CK_ATTRIBUTE find[] = {Text(CKA_LABEL, label)};
        CK_OBJECT_HANDLE seen = 0;
        CK_ULONG n = 0;
        if (!ChildSession(&fl, &session, false) ||
            fl->C_FindObjectsInit(session, find, 1) != CKR_OK ||
            fl->C_FindObjects(session, &seen, 1, &n) != CKR_OK || n != 1) {
            self.Say("not found");
            return 1;
        }
        fl->C_FindObjectsFinal(session);
        self.Say(std::to_string(seen));
        return fl->C_Finalize(nullptr) == CKR_OK ? 0 : 2;
    });
    std::vector<std::string> lines;
    EXPECT_TRUE(child->Wait(&lines));
    EXPECT_EQ(lines, std::vector<std::string>{std::to_string(found[0])})
        << "the handle a new process finds";
}

TEST_F(TokenObjectsTest, ChangedTokenObjectKeepsItsHandle) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = UserSession();
    const std::string longer = "a much longer label than before";
    const CK_OBJECT_HANDLE h = LengthenedDataObject(s, longer);
    EXPECT_EQ(Attr(s, h, CKA_LABEL), longer);
    EXPECT_EQ(Find(s, {Text(CKA_LABEL, longer)}), std::vector<CK_OBJECT_HANDLE>{h});
    EXPECT_EQ(fl_->C_DestroyObject(s, h), CKR_OK);
    EXPECT_TRUE(Find(s, {Text(CKA_LABEL, longer)}).empty());
}

TEST_F(TokenObjectsTest, DestroyedTokenObjectHandleIsInvalid) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = UserSession();
    CK_OBJECT_HANDLE plain = 0;
    ASSERT_EQ(Create(s,
                     Tmpl()
                         .Ulong(CKA_CLASS, CKO_DATA)
                         .Bool(CKA_TOKEN, true)
                         .Text(CKA_LABEL, "gone")
                         .Text(CKA_VALUE, "value"),
                     &plain),
              CKR_OK);
    const CK_OBJECT_HANDLE moved = LengthenedDataObject(s, "a much longer label, then gone");
    for (const CK_OBJECT_HANDLE h : {plain, moved}) {
        SCOPED_TRACE(h == plain ? "as created" : "moved to a new entry");
        ASSERT_EQ(fl_->C_DestroyObject(s, h), CKR_OK);
        char buffer[64];
        CK_ATTRIBUTE read = {CKA_VALUE, buffer, sizeof(buffer)};
        EXPECT_EQ(fl_->C_GetAttributeValue(s, h, &read, 1), CKR_OBJECT_HANDLE_INVALID);
        CK_ATTRIBUTE change[] = {Text(CKA_LABEL, "again")};
        EXPECT_EQ(fl_->C_SetAttributeValue(s, h, change, 1), CKR_OBJECT_HANDLE_INVALID);
        EXPECT_EQ(fl_->C_DestroyObject(s, h), CKR_OBJECT_HANDLE_INVALID);
    }
}

TEST_F(TokenObjectsTest, SessionObjectsOfTheSlotHaveHandlesOfTheirOwn) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE a = Open(true);
    const CK_SESSION_HANDLE b = Open(true);
    CK_OBJECT_HANDLE ha = 0;
    CK_OBJECT_HANDLE hb = 0;
    ASSERT_EQ(Create(a, Tmpl().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_LABEL, "of a"), &ha), CKR_OK);
    ASSERT_EQ(Create(b, Tmpl().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_LABEL, "of b"), &hb), CKR_OK);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(Attr(a, hb, CKA_LABEL), "of b");
    EXPECT_EQ(Attr(b, ha, CKA_LABEL), "of a");
    EXPECT_EQ(fl_->C_CloseSession(a), CKR_OK);
    char label[16];
    CK_ATTRIBUTE read = {CKA_LABEL, label, sizeof(label)};
    EXPECT_EQ(fl_->C_GetAttributeValue(b, ha, &read, 1), CKR_OBJECT_HANDLE_INVALID)
        << "closing a session ends its objects";
    EXPECT_EQ(Attr(b, hb, CKA_LABEL), "of b");
}

}  // namespace
