// Threads of one application sharing the provider: one session used by all, sessions opened and
// closed by each, under the provider's own locking.

#include <atomic>
#include <thread>

#include "p11_fixture.h"

namespace KvP11Test {
namespace {

TEST_F(CP11Test, ThreadsShareSessionsAndOpenTheirOwn) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE shared = Open(true);
    ASSERT_EQ(fl_->C_Login(shared, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    std::atomic<int> failures{0};
    auto expect = [&failures](CK_RV rv) {
        if (rv != CKR_OK)
            ++failures;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                CK_BYTE random[16];
                expect(fl_->C_GenerateRandom(shared, random, sizeof(random)));
                CK_SESSION_INFO info;
                expect(fl_->C_GetSessionInfo(shared, &info));
                if (info.state != CKS_RW_USER_FUNCTIONS)
                    ++failures;
                CK_SESSION_HANDLE own = 0;
                expect(fl_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &own));
                // Each thread searches in its own session; a search is per session.
                CK_OBJECT_CLASS cls = (t % 2) != 0 ? CKO_PRIVATE_KEY : CKO_CERTIFICATE;
                CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof(cls)};
                expect(fl_->C_FindObjectsInit(own, &tmpl, 1));
                CK_OBJECT_HANDLE found[8];
                CK_ULONG n = 0;
                expect(fl_->C_FindObjects(own, found, 8, &n));
                if (n != 4)
                    ++failures;
                expect(fl_->C_FindObjectsFinal(own));
                expect(fl_->C_CloseSession(own));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    CK_TOKEN_INFO info;
    ASSERT_EQ(fl_->C_GetTokenInfo(slot_, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, 1u);
}

}  // namespace
}  // namespace KvP11Test
