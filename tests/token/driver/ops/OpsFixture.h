#pragma once
// The driver table against a virtual token of the test's own: the token opened through entry
// 0, an application created and opened, and calls through the table's numbered entries under
// the device lock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "base/KvEditionProfile.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ctx/table/KvTokFuncList.h"
#include "driver/ops/keys/KvTokKeys.h"

namespace KvOpsTest {

constexpr const char* kUserPin = "123456";
constexpr const char* kAdminPin = "admin1234";
constexpr uint32_t kTries = 10;

class COpsTest : public KvDevTest::CDeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Further options of the virtual token ("name=value ...").
    virtual std::string PlugOptions() const { return ""; }

    // Calls entry n of the table, typed as F, under the slot's lock.
    template <typename F, typename... Args>
    uint32_t Call(uint32_t n, Args... args) {
        if (KvDevLock(slot_, -1) != 0) {
            return KV_ERR_WAIT_FAILED;
        }
        const uint32_t rc = reinterpret_cast<F*>(table_.entries[n])(args...);
        KvDevUnlock(slot_);
        return rc;
    }
    // An application with the test's PINs, its session.
    uint32_t CreateApp(const std::string& name, uint32_t* session);
    uint32_t VerifyUser(uint32_t session, const std::string& pin);
    uint32_t CreateContainer(uint32_t session, const std::string& name, uint32_t* handle);
    // The names of the token's applications, one after the other.
    std::string Apps();

    BlkTokenFuncListTag table_ = {};
    uint32_t slot_ = 0;
};

// The process's edition profile open to the test, put back as it was afterwards.
class COpsProfileTest : public COpsTest {
protected:
    void SetUp() override;
    void TearDown() override;

    KvEditionProfile* profile_ = nullptr;
    KvEditionProfile saved_ = {};
};

// With an application whose user PIN is verified; key pairs generated in new containers.
class COpsKeyTest : public COpsTest {
protected:
    void SetUp() override {
        COpsTest::SetUp();
        ASSERT_EQ(CreateApp("KEYAPP", &session_), 0u);
        ASSERT_EQ(VerifyUser(session_, kUserPin), 0u);
    }
    uint32_t Generate(const char* name, uint32_t keySpec, uint32_t alg, uint32_t bits,
                      BlkAsymKeyTag* pub) {
        uint32_t rc = CreateContainer(session_, name, &cnt_);
        if (rc == 0) {
            rc = Call<decltype(KvTokCntGenKey)>(KV_TOK_FN_CNT_GEN_KEY, slot_, session_, cnt_,
                                                keySpec, alg, bits);
        }
        if (rc == 0) {
            rc = Call<decltype(KvTokCntReadPubKey)>(KV_TOK_FN_CNT_READ_PUB_KEY, slot_, session_,
                                                    cnt_, keySpec, pub);
        }
        return rc;
    }
    uint32_t Sign(uint32_t keySpec, uint32_t hashAlg, const uint8_t* hash, uint32_t length,
                  std::vector<uint8_t>* sig) {
        sig->assign(512, 0);
        uint32_t sigLen = static_cast<uint32_t>(sig->size());
        const uint32_t rc = Call<decltype(KvTokCntSignHash)>(KV_TOK_FN_CNT_SIGN_HASH, slot_,
                                                             session_, cnt_, keySpec, hashAlg, hash,
                                                             length, 0u, sig->data(), &sigLen);
        sig->resize(rc == 0 ? sigLen : 0);
        return rc;
    }
    uint32_t session_ = 0;
    uint32_t cnt_ = 0;
};

}  // namespace KvOpsTest
