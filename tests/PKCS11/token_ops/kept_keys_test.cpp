// The key object of an operation is kept by the slot between entries, so that an init and its
// data calls, and the next operations with the same key, read it from the token once. Whatever
// changes the object, in this process or in another one, is seen by the next entry all the same.

#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "KvTestWait.h"
#include "ossl_interop.h"
#include "slot/library/SlotLibrary.h"
#include "slot/store/SlotStore.h"
#include "token_session.h"

namespace KvP11Test {
namespace {

// Signs with the key (sign init and one signature); the first failure's code.
CK_RV SignWith(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_MECHANISM_TYPE type,
               CK_OBJECT_HANDLE key) {
    CK_MECHANISM mechanism{type, nullptr, 0};
    Bytes data = Data(64);
    Bytes signature(512);
    CK_ULONG length = signature.size();
    CK_RV rv = f->C_SignInit(s, &mechanism, key);
    if (rv == CKR_OK) {
        rv = f->C_Sign(s, data.data(), data.size(), signature.data(), &length);
    }
    return rv;
}

// A private key of the token's containers as session `s` names it (handles are the process's
// own); 0 if none.
CK_OBJECT_HANDLE PrivateKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_KEY_TYPE type,
                            uint32_t keySpec) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
    CK_OBJECT_HANDLE found[16];
    CK_ULONG n = 0;
    if (f->C_FindObjectsInit(s, tmpl, 2) != CKR_OK) {
        return 0;
    }
    f->C_FindObjects(s, found, 16, &n);
    f->C_FindObjectsFinal(s);
    for (CK_ULONG i = 0; i < n; ++i) {
        if (((found[i] >> 16) & 0xF) == keySpec) {  // a container key handle names its side there
            return found[i];
        }
    }
    return 0;
}

CK_RV SetSign(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, bool sign) {
    CK_ATTRIBUTE change{CKA_SIGN, const_cast<CK_BBOOL*>(sign ? &kTrue : &kFalse), 1};
    return f->C_SetAttributeValue(s, key, &change, 1);
}

// Through the slot layer, as another face of the library writes it: the exchange certificate
// of the SM2 container (key usage: encipherment) becomes the certificate of its signing key as
// well, which makes that key one for encipherment only.
uint32_t GiveSm2SigningKeyTheExchangeCertificate(CK_SLOT_ID slot) {
    uint32_t app = 0;
    uint32_t container = 0;
    KvSlotRc rc = SlotCall_AppOpen(static_cast<uint32_t>(slot), kApp, &app);
    if (rc == 0) {
        rc = SlotCall_CntFind(app, "sm2-2", &container);
    }
    std::vector<uint8_t> cert(4096);
    uint32_t length = static_cast<uint32_t>(cert.size());
    if (rc == 0) {
        rc = SlotCall_CntReadCert(container, kSpecExchange, cert.data(), &length);
    }
    return (rc != 0 ? rc : SlotCall_CntWriteCert(container, kSpecSign, cert.data(), length)).code();
}

class CKeptKeyTest : public CP11SessionTest {
protected:
    // Runs `change` in another process logged in to the token; "changed 0" when it succeeded
    // there.
    std::string InAnotherProcess(
        const std::function<uint32_t(CK_SLOT_ID, CK_SESSION_HANDLE)>& change) {
        auto other = RunChild([&](KvDevTest::CChild& c) {
            CK_SLOT_ID slot = 0;
            CK_ULONG count = 1;
            CK_SESSION_HANDLE s = 0;
            CK_RV rv = f_->C_Initialize(nullptr);
            if (rv == CKR_OK) {
                rv = f_->C_GetSlotList(CK_TRUE, &slot, &count);
            }
            if (rv == CKR_OK) {
                rv = count == 1 ? f_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                                    nullptr, nullptr, &s)
                                : CKR_TOKEN_NOT_PRESENT;
            }
            if (rv == CKR_OK) {
                rv = f_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin));
            }
            if (rv != CKR_OK) {
                c.Say("not logged in " + std::to_string(rv));
                return 1;
            }
            c.Say("changed " + std::to_string(change(slot, s)));
            return f_->C_Finalize(nullptr) == CKR_OK ? 0 : 2;
        });
        std::vector<std::string> lines;
        const bool ended = other->Wait(&lines);
        std::string said;
        for (const std::string& line : lines) {
            said += line;
        }
        return ended ? said : said + " (failed)";
    }

    // The token's device lock, taken through the slot layer by another process and kept until
    // `release` opens; the process says "locked" once it holds it.
    std::unique_ptr<KvDevTest::CChild> HoldTheDevice(CK_SLOT_ID slot, KvCtxTest::CGate* release) {
        return RunChild([this, slot, release](KvDevTest::CChild& c) {
            CK_SLOT_ID slots[4];
            CK_ULONG count = 4;
            if (f_->C_Initialize(nullptr) != CKR_OK ||
                f_->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK ||
                SlotCall_Lock(static_cast<uint32_t>(slot)) != 0) {
                c.Say("not locked");
                return 1;
            }
            c.Say("locked");
            const bool released = release->Wait();
            SlotCall_Unlock(static_cast<uint32_t>(slot));
            return released && f_->C_Finalize(nullptr) == CKR_OK ? 0 : 2;
        });
    }
};

TEST_F(CKeptKeyTest, AKeyChangedInThisProcessIsSeenByTheNextOperation) {
    const CK_OBJECT_HANDLE key = PrivateKey(f_, session_, CKK_RSA, kSpecSign);
    ASSERT_NE(key, 0u);
    ASSERT_EQ(SignWith(f_, session_, CKM_SHA256_RSA_PKCS, key), CKR_OK);
    ASSERT_EQ(SignWith(f_, session_, CKM_SHA256_RSA_PKCS, key), CKR_OK);
    ASSERT_EQ(SetSign(f_, session_, key, false), CKR_OK);
    EXPECT_EQ(SignWith(f_, session_, CKM_SHA256_RSA_PKCS, key), CKR_KEY_FUNCTION_NOT_PERMITTED);
    // Another session of the slot shares what the slot keeps, and sees the change the same way.
    const CK_SESSION_HANDLE other = Open(false);
    EXPECT_EQ(SignWith(f_, other, CKM_SHA256_RSA_PKCS, key), CKR_KEY_FUNCTION_NOT_PERMITTED);
    ASSERT_EQ(SetSign(f_, session_, key, true), CKR_OK);
    EXPECT_EQ(SignWith(f_, other, CKM_SHA256_RSA_PKCS, key), CKR_OK);
    EXPECT_EQ(SignWith(f_, session_, CKM_SHA256_RSA_PKCS, key), CKR_OK);
}

TEST_F(CKeptKeyTest, AKeyChangedByAnotherProcessIsSeenByTheNextOperation) {
    const CK_OBJECT_HANDLE rsaSign = PrivateKey(f_, session_, CKK_RSA, kSpecSign);
    const CK_OBJECT_HANDLE sm2Sign = PrivateKey(f_, session_, kSm2Key, kSpecSign);
    ASSERT_NE(rsaSign, 0u);
    ASSERT_NE(sm2Sign, 0u);
    struct Case {
        const char* name;
        CK_OBJECT_HANDLE key;
        CK_MECHANISM_TYPE mechanism;
        std::function<uint32_t(CK_SLOT_ID, CK_SESSION_HANDLE)> change;
        CK_RV before;  // of a signature with the key, before and after the change
        CK_RV after;
    };
    // A change stays on the token for the cases after it.
    const Case cases[] = {
        {"its attributes rewritten in the object store", rsaSign, CKM_SHA256_RSA_PKCS,
         [&](CK_SLOT_ID, CK_SESSION_HANDLE s) {
             return static_cast<uint32_t>(
                 SetSign(f_, s, PrivateKey(f_, s, CKK_RSA, kSpecSign), false));
         },
         CKR_OK, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"a certificate written for it", sm2Sign, kSm3Sm2,
         [](CK_SLOT_ID slot, CK_SESSION_HANDLE) {
             return GiveSm2SigningKeyTheExchangeCertificate(slot);
         },
         CKR_OK, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"destroyed", sm2Sign, kSm3Sm2,
         [&](CK_SLOT_ID, CK_SESSION_HANDLE s) {
             return static_cast<uint32_t>(
                 f_->C_DestroyObject(s, PrivateKey(f_, s, kSm2Key, kSpecSign)));
         },
         CKR_KEY_FUNCTION_NOT_PERMITTED, CKR_KEY_HANDLE_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twice, so that the key is kept here when the other process changes it.
        ASSERT_EQ(SignWith(f_, session_, c.mechanism, c.key), c.before);
        ASSERT_EQ(SignWith(f_, session_, c.mechanism, c.key), c.before);
        ASSERT_EQ(InAnotherProcess(c.change), "changed 0");
        EXPECT_EQ(SignWith(f_, session_, c.mechanism, c.key), c.after);
    }
}

// A key the slot keeps, on a token nobody changed since, starts an operation without the device:
// another process that holds the token meanwhile (in the middle of its own signature) does not
// hold the init up; the signature itself waits for the token and is sound.
TEST_F(CKeptKeyTest, AKeptKeyStartsASignatureWhileAnotherProcessHoldsTheToken) {
    const CK_OBJECT_HANDLE key = PrivateKey(f_, session_, CKK_RSA, kSpecSign);
    const CK_OBJECT_HANDLE pub = FindKey(CKO_PUBLIC_KEY, CKK_RSA, kSpecSign);
    ASSERT_NE(key, 0u);
    ASSERT_NE(pub, 0u);
    ASSERT_EQ(SignWith(f_, session_, CKM_SHA256_RSA_PKCS, key), CKR_OK);  // kept from here on
    const Pkey publicKey = ToOssl(RsaRecord(pub));
    CK_SESSION_INFO info{};
    ASSERT_EQ(f_->C_GetSessionInfo(session_, &info), CKR_OK);

    KvCtxTest::CGate release;
    auto holder = HoldTheDevice(info.slotID, &release);
    std::string said;
    ASSERT_TRUE(holder->ReadLine(&said));
    ASSERT_EQ(said, "locked");
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    auto init =
        std::async(std::launch::async, [&] { return f_->C_SignInit(session_, &mechanism, key); });
    // Ready at once unless the init waits for the device, which only the release below ends.
    const bool started = kvtest::WaitReady(init, "C_SignInit beside the hold", 60000);
    release.Open();
    EXPECT_TRUE(started) << "C_SignInit waited for the other process's hold on the token";
    ASSERT_EQ(init.get(), CKR_OK);
    std::vector<std::string> lines;
    EXPECT_TRUE(holder->Wait(&lines));

    const Bytes data = Data(100);
    Bytes signature(256);
    CK_ULONG length = signature.size();
    ASSERT_EQ(f_->C_Sign(session_, const_cast<CK_BYTE*>(data.data()), data.size(), signature.data(),
                         &length),
              CKR_OK);
    signature.resize(length);
    EXPECT_TRUE(OsslVerify(publicKey.get(), EVP_sha256(), data, signature));
}

}  // namespace
}  // namespace KvP11Test
