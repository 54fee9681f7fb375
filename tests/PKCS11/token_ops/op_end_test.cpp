// How a data call leaves its operation: every answer but a short buffer and a successful length
// query ends it, whether the token was busy (another program holding its interface), the card
// refused, or an argument was missing; a new init then starts, and once the token is free the
// same operation goes through.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "KvSimHidClient.h"
#include "base/device/KvDevice.h"
#include "driver/ctx/cache/KvTokCache.h"
#include "slot/library/SlotDevice.h"
#include "token_session.h"

namespace KvP11Test {
namespace {

enum Family { kSign, kVerify, kSignRecover, kVerifyRecover, kEncrypt, kDecrypt, kDigest };
enum Stage { kOneShot, kUpdate, kFinal };

struct Row {
    const char* name;
    Family family;
    Stage stage;
    bool card;  // the call itself sends the key's command to the card
};

constexpr Row kRows[] = {
    {"C_Sign", kSign, kOneShot, true},
    {"C_SignUpdate", kSign, kUpdate, false},
    {"C_SignFinal", kSign, kFinal, true},
    {"C_SignRecover", kSignRecover, kOneShot, true},
    {"C_Verify", kVerify, kOneShot, false},
    {"C_VerifyUpdate", kVerify, kUpdate, false},
    {"C_VerifyFinal", kVerify, kFinal, false},
    {"C_VerifyRecover", kVerifyRecover, kOneShot, false},
    {"C_Encrypt", kEncrypt, kOneShot, false},
    {"C_EncryptUpdate", kEncrypt, kUpdate, false},
    {"C_EncryptFinal", kEncrypt, kFinal, false},
    {"C_Decrypt", kDecrypt, kOneShot, true},
    {"C_DecryptUpdate", kDecrypt, kUpdate, false},
    {"C_DecryptFinal", kDecrypt, kFinal, true},
    {"C_Digest", kDigest, kOneShot, false},
    {"C_DigestUpdate", kDigest, kUpdate, false},
    {"C_DigestFinal", kDigest, kFinal, false},
};

// How the call under test hands over its output: a buffer of *length bytes, none (the length
// query), or a required pointer left null.
enum Output { kBuffer, kQuery, kMissing };

// Bounds this thread's waits for a busy token, so that a busy call answers soon.
constexpr uint32_t kBusyWaitMs = 300;

// Another program holding the token's interface for as long as this lives.
class CBusyToken {
public:
    CBusyToken() : limit_(kBusyWaitMs) { claimed_ = other_.Open(KvSlotTest::kPort) == 0; }
    bool Claimed() const { return claimed_; }

private:
    KvDevWaitLimit limit_;
    KvSim::CKvSimHidClient other_;
    bool claimed_ = false;
};

class CP11OpEndTest : public CP11SessionTest {
protected:
    void SetUp() override {
        CP11SessionTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        rsaPriv_ = FindKey(CKO_PRIVATE_KEY, CKK_RSA, kSpecSign);
        rsaPub_ = FindKey(CKO_PUBLIC_KEY, CKK_RSA, kSpecSign);
        sm2Priv_ = FindKey(CKO_PRIVATE_KEY, kSm2Key, kSpecExchange);
        sm2Pub_ = FindKey(CKO_PUBLIC_KEY, kSm2Key, kSpecExchange);
        ASSERT_NE(0u, rsaPriv_ * rsaPub_ * sm2Priv_ * sm2Pub_);
        // What the verifying and decrypting rows take in, made while the token is free.
        for (Family family : {kSign, kSignRecover, kEncrypt}) {
            Bytes* out = family == kSign ? &signature_ : family == kEncrypt ? &cipher_ : &raw_;
            const Row whole{"", family, kOneShot, false};
            out->resize(512);
            CK_ULONG length = out->size();
            ASSERT_EQ(CKR_OK, Init(whole));
            ASSERT_EQ(CKR_OK, Call(whole, kBuffer, out->data(), &length));
            out->resize(length);
        }
    }

    CK_MECHANISM Mechanism(Family family) const {
        switch (family) {
            case kSign:
            case kVerify:
                return {CKM_SHA256_RSA_PKCS, nullptr, 0};
            case kSignRecover:
            case kVerifyRecover:
                return {CKM_RSA_PKCS, nullptr, 0};
            case kEncrypt:
            case kDecrypt:
                return {kSm2Cipher, nullptr, 0};
            case kDigest:
                break;
        }
        return {CKM_SHA256, nullptr, 0};
    }

    // The init of the row's operation, and for a final call the update before it.
    CK_RV Init(const Row& row) {
        CK_MECHANISM m = Mechanism(row.family);
        CK_RV rv = CKR_OK;
        switch (row.family) {
            case kSign:
                rv = f_->C_SignInit(session_, &m, rsaPriv_);
                break;
            case kVerify:
                rv = f_->C_VerifyInit(session_, &m, rsaPub_);
                break;
            case kSignRecover:
                rv = f_->C_SignRecoverInit(session_, &m, rsaPriv_);
                break;
            case kVerifyRecover:
                rv = f_->C_VerifyRecoverInit(session_, &m, rsaPub_);
                break;
            case kEncrypt:
                rv = f_->C_EncryptInit(session_, &m, sm2Pub_);
                break;
            case kDecrypt:
                rv = f_->C_DecryptInit(session_, &m, sm2Priv_);
                break;
            case kDigest:
                rv = f_->C_DigestInit(session_, &m);
                break;
        }
        if (rv != CKR_OK || row.stage != kFinal) {
            return rv;
        }
        Bytes out(512);
        CK_ULONG length = out.size();
        return Call({row.name, row.family, kUpdate, false}, kBuffer, out.data(), &length);
    }

    // The row's data call; a call without output takes its input missing for kMissing.
    CK_RV Call(const Row& row, Output output, uint8_t* out, CK_ULONG* length) {
        const bool lengthMissing = output == kMissing;
        if (output == kQuery) {
            out = nullptr;
        }
        CK_ULONG* outLength = lengthMissing ? nullptr : length;
        Bytes in = row.family == kVerifyRecover ? raw_ : row.family == kDecrypt ? cipher_ : data_;
        uint8_t* input = in.data();
        const CK_ULONG inLength = in.size();
        uint8_t* sig = signature_.data();
        switch (row.family) {
            case kSign:
                return row.stage == kOneShot ? f_->C_Sign(session_, input, inLength, out, outLength)
                       : row.stage == kUpdate
                           ? f_->C_SignUpdate(session_, lengthMissing ? nullptr : input, inLength)
                           : f_->C_SignFinal(session_, out, outLength);
            case kVerify:
                if (lengthMissing) {
                    sig = nullptr;
                    input = nullptr;
                }
                return row.stage == kOneShot
                           ? f_->C_Verify(session_, input, inLength, sig, signature_.size())
                       : row.stage == kUpdate ? f_->C_VerifyUpdate(session_, input, inLength)
                                              : f_->C_VerifyFinal(session_, sig, signature_.size());
            case kSignRecover:
                return f_->C_SignRecover(session_, input, inLength, out, outLength);
            case kVerifyRecover:
                return f_->C_VerifyRecover(session_, input, inLength, out, outLength);
            case kEncrypt:
                return row.stage == kOneShot
                           ? f_->C_Encrypt(session_, input, inLength, out, outLength)
                       : row.stage == kUpdate
                           ? f_->C_EncryptUpdate(session_, input, inLength, out, outLength)
                           : f_->C_EncryptFinal(session_, out, outLength);
            case kDecrypt:
                return row.stage == kOneShot
                           ? f_->C_Decrypt(session_, input, inLength, out, outLength)
                       : row.stage == kUpdate
                           ? f_->C_DecryptUpdate(session_, input, inLength, out, outLength)
                           : f_->C_DecryptFinal(session_, out, outLength);
            case kDigest:
                return row.stage == kOneShot
                           ? f_->C_Digest(session_, input, inLength, out, outLength)
                       : row.stage == kUpdate
                           ? f_->C_DigestUpdate(session_, lengthMissing ? nullptr : input, inLength)
                           : f_->C_DigestFinal(session_, out, outLength);
        }
        return CKR_GENERAL_ERROR;
    }
    CK_RV Call(const Row& row, Output output = kBuffer) {
        Bytes out(512);
        CK_ULONG length = out.size();
        return Call(row, output, out.data(), &length);
    }

    // After a call that should have ended the row's operation: a new init starts one (an
    // operation left running answers CKR_OPERATION_ACTIVE), which then goes through.
    void ExpectEndedAndWorking(const Row& row) {
        EXPECT_EQ(CKR_OK, Init(row)) << "the failed call left its operation running";
        EXPECT_EQ(CKR_OK, Call(row));
        if (row.stage == kUpdate) {
            EXPECT_EQ(CKR_OK, Call({row.name, row.family, kFinal, row.card}));
        }
    }

    // The contexts the token library keeps for this process's operations on the token (a hash
    // in progress for the signing rows), or -1 when the token cannot be looked at.
    int TokenContexts() {
        SlotDeviceLease device;
        if (device.Acquire(KvSlotId{static_cast<uint32_t>(slot_)}, 0) != 0) {
            return -1;
        }
        int n = 0;
        for (void* item = nullptr; KvListNext(device->contexts, item, &item) == 0; ++n) {
        }
        return n;
    }

    const Bytes data_ = Data(32);
    Bytes signature_;
    Bytes raw_;
    Bytes cipher_;
    CK_OBJECT_HANDLE rsaPriv_ = 0, rsaPub_ = 0, sm2Priv_ = 0, sm2Pub_ = 0;
};

bool UsesToken(const Row& row) {
    return row.family != kDigest;
}

// A token met busy: by the call's own command to the card, while what the process knows of the
// token is fresh; or, once that knowledge needs a look at the token, when the call takes the
// token at its start (then every call of a token key meets it).
TEST_F(CP11OpEndTest, ACallThatMeetsABusyTokenEndsItsOperation) {
    for (bool stale : {false, true}) {
        for (const Row& row : kRows) {
            if (!UsesToken(row) || (!stale && !row.card)) {
                continue;
            }
            SCOPED_TRACE(std::string(row.name) + (stale ? ", at the start" : ", at the card"));
            ASSERT_EQ(CKR_OK, Init(row));
            {
                CBusyToken busy;
                ASSERT_TRUE(busy.Claimed());
                if (stale) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(KV_TOK_FRESH_MS + 50));
                }
                EXPECT_EQ(CKR_DEVICE_ERROR, Call(row));
            }
            EXPECT_EQ(0, TokenContexts())
                << "the ended operation left its hash on the token's side";
            ExpectEndedAndWorking(row);
        }
    }
}

TEST_F(CP11OpEndTest, ACallTheCardRefusesEndsItsOperation) {
    for (const Row& row : kRows) {
        if (!row.card) {
            continue;
        }
        SCOPED_TRACE(row.name);
        ASSERT_EQ(CKR_OK, Init(row));
        Ctl("fault 1-2 sw 6F00");
        const CK_RV rv = Call(row);
        Ctl("fault 1-2 clear");
        EXPECT_NE(CKR_OK, rv);
        ExpectEndedAndWorking(row);
    }
}

TEST_F(CP11OpEndTest, ACallMissingAnArgumentEndsItsOperation) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(CKR_OK, Init(row));
        EXPECT_EQ(CKR_ARGUMENTS_BAD, Call(row, kMissing));
        ExpectEndedAndWorking(row);
    }
}

// A call that only asks for the length, or whose buffer is short, leaves the operation to the
// call with room.
TEST_F(CP11OpEndTest, ALengthQueryAndAShortBufferKeepTheOperation) {
    for (const Row& row : kRows) {
        if (row.stage == kUpdate || row.family == kVerify) {
            continue;
        }
        SCOPED_TRACE(row.name);
        ASSERT_EQ(CKR_OK, Init(row));
        Bytes out(512);
        CK_ULONG length = 0;
        ASSERT_EQ(CKR_OK, Call(row, kQuery, nullptr, &length));
        ASSERT_GT(length, 1u);
        length = 1;
        EXPECT_EQ(CKR_BUFFER_TOO_SMALL, Call(row, kBuffer, out.data(), &length));
        length = out.size();
        EXPECT_EQ(CKR_OK, Call(row, kBuffer, out.data(), &length));
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, Call(row)) << "the call with room ended it";
    }
}

}  // namespace
}  // namespace KvP11Test
