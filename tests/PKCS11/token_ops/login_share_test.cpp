// The token's login belongs to the card, which every process of the token shares: another
// process's C_Logout makes the card forget it. A process that is logged in goes on signing and
// decrypting; it presents its own login again when the card has forgotten it.

#include <string>
#include <vector>

#include "token_session.h"

namespace KvP11Test {
namespace {

constexpr const char* kWorked = "sign 0 sign 0 decrypt 0 same";

// The first key of a class and type that can do `usage` (CKA_SIGN, CKA_DECRYPT, CKA_ENCRYPT).
CK_OBJECT_HANDLE KeyFor(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE s, CK_OBJECT_CLASS cls,
                        CK_KEY_TYPE type, CK_ATTRIBUTE_TYPE usage) {
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_KEY_TYPE, &type, sizeof type},
                           {usage, const_cast<CK_BBOOL*>(&kTrue), sizeof kTrue}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG n = 0;
    if (fl->C_FindObjectsInit(s, tmpl, 3) != CKR_OK) {
        return 0;
    }
    fl->C_FindObjects(s, &key, 1, &n);
    fl->C_FindObjectsFinal(s);
    return n == 1 ? key : 0;
}

// The keys a user of the token works with: the RSA and the SM2 signing key, the RSA exchange
// key pair.
struct Keys {
    CK_OBJECT_HANDLE rsaSign = 0;
    CK_OBJECT_HANDLE sm2Sign = 0;
    CK_OBJECT_HANDLE rsaEncrypt = 0;
    CK_OBJECT_HANDLE rsaDecrypt = 0;
};

Keys FindKeys(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE s) {
    return {KeyFor(fl, s, CKO_PRIVATE_KEY, CKK_RSA, CKA_SIGN),
            KeyFor(fl, s, CKO_PRIVATE_KEY, kSm2Key, CKA_SIGN),
            KeyFor(fl, s, CKO_PUBLIC_KEY, CKK_RSA, CKA_ENCRYPT),
            KeyFor(fl, s, CKO_PRIVATE_KEY, CKK_RSA, CKA_DECRYPT)};
}

// Signs with both signing keys and decrypts what the exchange key's public half enciphered;
// the results, one line.
std::string UseKeys(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE s, const Keys& keys) {
    std::string results;
    const Bytes data = Data(32);
    const struct {
        CK_OBJECT_HANDLE key;
        CK_MECHANISM_TYPE mechanism;
    } signers[] = {{keys.rsaSign, CKM_SHA256_RSA_PKCS}, {keys.sm2Sign, kSm3Sm2}};
    for (const auto& signer : signers) {
        CK_MECHANISM mechanism{signer.mechanism, nullptr, 0};
        Bytes signature(512);
        CK_ULONG length = signature.size();
        CK_RV rv = fl->C_SignInit(s, &mechanism, signer.key);
        if (rv == CKR_OK) {
            rv = fl->C_Sign(s, const_cast<CK_BYTE*>(data.data()), data.size(), signature.data(),
                            &length);
        }
        results += "sign " + std::to_string(rv) + " ";
    }
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    Bytes cipher(512);
    CK_ULONG cipherLength = cipher.size();
    Bytes plain(512);
    CK_ULONG plainLength = plain.size();
    CK_RV rv = fl->C_EncryptInit(s, &pkcs, keys.rsaEncrypt);
    if (rv == CKR_OK) {
        rv = fl->C_Encrypt(s, const_cast<CK_BYTE*>(data.data()), data.size(), cipher.data(),
                           &cipherLength);
    }
    if (rv == CKR_OK) {
        rv = fl->C_DecryptInit(s, &pkcs, keys.rsaDecrypt);
    }
    if (rv == CKR_OK) {
        rv = fl->C_Decrypt(s, cipher.data(), cipherLength, plain.data(), &plainLength);
    }
    plain.resize(rv == CKR_OK ? plainLength : 0);
    results += "decrypt " + std::to_string(rv) + (plain == data ? " same" : " other");
    return results;
}

// One process signs and decrypts while another logs in and out. First in turns: each of the
// other's logouts has ended before the operations start, so the card has forgotten the login
// every time and the process must present its own again. Then both run freely, the other as fast
// as it can: every operation still succeeds. (When the login check and the operation were two
// holds of the device, about one signature in ten met a logout in between and failed.)
TEST_F(CP11Test, AnotherProcessesLogoutsLeaveThisLoginStanding) {
    constexpr int kTurns = 3;
    constexpr int kRounds = 30;
    KvCtxTest::CGate turn;
    auto user = RunChild([&](KvDevTest::CChild& c) {
        CK_SLOT_ID slot = 0;
        CK_ULONG count = 1;
        CK_SESSION_HANDLE s = 0;
        if (fl_->C_Initialize(nullptr) != CKR_OK ||
            fl_->C_GetSlotList(CK_TRUE, &slot, &count) != CKR_OK || count != 1 ||
            fl_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) !=
                CKR_OK ||
            fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)) != CKR_OK) {
            return 1;
        }
        const Keys keys = FindKeys(fl_, s);
        if (UseKeys(fl_, s, keys) != kWorked) {
            return 2;
        }
        c.Say("in");
        for (int i = 0; i < kTurns; ++i) {
            if (!turn.Wait()) {
                return 3;
            }
            c.Say(UseKeys(fl_, s, keys));
        }
        int failed = 0;
        std::string first;
        for (int i = 0; i < kRounds; ++i) {
            const std::string result = UseKeys(fl_, s, keys);
            if (result != kWorked) {
                ++failed;
                first = first.empty() ? result : first;
            }
        }
        c.Say("failed " + std::to_string(failed) + (first.empty() ? "" : ": " + first));
        fl_->C_Finalize(nullptr);
        return 0;
    });
    std::string line;
    ASSERT_TRUE(user->ReadLine(&line));
    ASSERT_EQ(line, "in");
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(true);
    for (int i = 0; i < kTurns; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
        ASSERT_EQ(fl_->C_Logout(s), CKR_OK);
        turn.Open();
        ASSERT_TRUE(user->ReadLine(&line));
        EXPECT_EQ(line, kWorked);
    }
    turn.Open();  // any turn the child did not get, should it have stopped early
    int logouts = 0;
    constexpr int kMostLogouts = 2000;  // a bound should the user's process die on the way
    // Each look for its line gives the other process room to get the device.
    while (!user->ReadLine(&line, 10) && logouts < kMostLogouts) {
        ASSERT_EQ(fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
        ASSERT_EQ(fl_->C_Logout(s), CKR_OK);
        ++logouts;
    }
    EXPECT_EQ(line, "failed 0") << "while another process logged out " << logouts << " times";
    std::vector<std::string> rest;
    EXPECT_TRUE(user->Wait(&rest));
}

}  // namespace
}  // namespace KvP11Test
