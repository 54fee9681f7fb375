#pragma once
// Tests that drive signing applications (kv_deliver_client) on the deliverable's token: a
// fixture with a token of its own, the clients it starts, and what the replug tests ask of them:
// a keeper's state ("keep" mode) and a fresh user's login.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeliverChild.h"
#include "DeliverToken.h"

namespace KvDeliver {

constexpr int kLineMs = 60000;  // one signature or one plug change, with room for the sanitizers

// A keeper's answer to "stat".
struct KeeperStat {
    unsigned ok = 0;  // threads whose last try went through
    unsigned threads = 0;
    unsigned fails = 0;  // failed tries so far
    unsigned wrong = 0;  // signatures that did not verify
};

// Reads lines until one starts with `prefix`; false on a "bad" line, the end, or no line within
// kLineMs.
bool ReadUntil(CChildLines& child, const std::string& prefix, std::string* last);
KeeperStat Stat(CChildLines& keeper);
// A helper's answer to one line, "" when none came within kLineMs.
std::string Ask(CChildLines& helper, const std::string& line);
// Asks a keeper until every thread's last try went through and at least `fails` tries have
// failed in all (those a replug costs); false when that does not come within two minutes.
bool Recovered(CChildLines& keeper, unsigned fails);

class CDeliverClientTest : public ::testing::Test {
protected:
    void SetUp() override;
    CDeliverToken& Token() { return *token_; }

    std::unique_ptr<CChildLines> Client(const std::vector<std::string>& args);
    // A user's process started now logs in at its first try, through PKCS#11 and through SKF.
    void ExpectFreshLogin();

private:
    std::unique_ptr<CDeliverToken> token_;
};

}  // namespace KvDeliver
