// An application begins a signature (C_SignInit) and another process of the user replaces or
// deletes that key pair before the data call (C_Sign): the data call refuses the key the token
// now holds under that name rather than signing with it.

#include <gtest/gtest.h>

#include <string>

#include "DeliverClients.h"

namespace {

using KvDeliver::Ask;

class KeyChange : public KvDeliver::CDeliverClientTest {
protected:
    // The signer begins, the other process makes its change, the signer's data call answers.
    std::string DataCallAfter(const std::string& change) {
        auto signer = Client({"hold"});
        EXPECT_EQ(Ask(*signer, "sign"), "ok");
        EXPECT_EQ(Ask(*signer, "begin"), "ok");
        auto other = Client({"skf"});
        EXPECT_EQ(Ask(*other, "verify 1 user1234"), "rv 0");
        EXPECT_EQ(Ask(*other, change), "rv 0");
        EXPECT_TRUE(other->WriteLine("quit"));
        EXPECT_EQ(other->Wait(60), 0);
        const std::string answer = Ask(*signer, "finish");
        EXPECT_TRUE(signer->WriteLine("quit"));
        EXPECT_EQ(signer->Wait(60), 0);
        return answer;
    }
};

TEST_F(KeyChange, AKeyPairReplacedBetweenInitAndSignIsNotUsed) {
    EXPECT_EQ(DataCallAfter("genrsa rsa-1"), "rv 65") << "CKR_KEY_CHANGED";
}

TEST_F(KeyChange, AKeyPairDeletedBetweenInitAndSignIsNotUsed) {
    EXPECT_EQ(DataCallAfter("delete rsa-1"), "rv 60") << "CKR_KEY_HANDLE_INVALID";
}

}  // namespace
