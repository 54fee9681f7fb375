// pkcs11-tool listing a token of a hundred containers as a user lists a well-filled token:
// every certificate and key of every container, before and after a login.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ClientToken.h"
#include "DeliverChild.h"
#include "DeliverToken.h"

namespace {

constexpr size_t kContainers = 100;
constexpr int kToolMs = 300000;

// pkcs11-tool's standard output alone, line by line (what it warns of goes to the test's error
// stream, so that it cannot cut into a line).
std::vector<std::string> ToolLines(const KvDeliver::CDeliverToken& token,
                                   const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pkcs11-tool", "--module", KV_MODULE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    KvDeliver::CChildLines tool(argv, token.ClientEnv());
    std::vector<std::string> lines;
    std::string line;
    while (tool.ReadLine(kToolMs, &line)) {
        lines.push_back(line);
    }
    EXPECT_EQ(tool.Wait(kToolMs / 1000), 0);
    return lines;
}

size_t Count(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.compare(0, start.size(), start) == 0;
    }));
}

TEST(TokenLibraryClients, AHundredContainersAreListedInFull) {
    // SM2 containers, every eighth an RSA-1024 one, named "<kind>-<n>" by the virtual token.
    std::string keys;
    std::vector<std::string> names;
    for (size_t i = 0; i < kContainers; ++i) {
        const std::string kind = i % 8 == 7 ? "rsa1024" : "sm2";
        keys += (i == 0 ? "" : ",") + kind;
        names.push_back(kind + "-" + std::to_string(i + 1));
    }
    const KvDeliver::CDeliverToken token(keys);
    ASSERT_TRUE(token.Ready());
    const struct {
        const char* what;
        std::vector<std::string> args;
        size_t privateKeys;
    } cases[] = {
        {"before a login", {"-O"}, 0},
        {"logged in", {"--login", "--pin", KvClients::kUserPin, "-O"}, 2 * kContainers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = ToolLines(token, c.args);
        EXPECT_EQ(Count(lines, "Certificate Object;"), 2 * kContainers);
        EXPECT_EQ(Count(lines, "Public Key Object;"), 2 * kContainers);
        EXPECT_EQ(Count(lines, "Private Key Object;"), c.privateKeys);
        // The signing and exchange certificates and keys of each container, by their CKA_ID.
        std::multiset<std::string> ids;
        for (const std::string& l : lines) {
            const size_t at = l.find("ID:");
            if (at != std::string::npos) {
                ids.insert(l.substr(l.find_first_not_of(' ', at + 3)));
            }
        }
        for (const std::string& name : names) {
            for (const char* side : {"#1", "#2"}) {
                EXPECT_EQ(ids.count(KvDeliver::Hex(name + side)), c.privateKeys == 0 ? 2u : 3u)
                    << name << side;
            }
        }
    }
}

}  // namespace
