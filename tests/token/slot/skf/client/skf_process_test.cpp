// Several processes on one token through the SKF exports: each is a program of its own that
// loads the library afresh (kv_skf_client_signer), as separate applications do.

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SkfClientFixture.h"

namespace KvSkfClientTest {
namespace {

using CSkfProcessTest = CSkfClientTest;

std::string Hex(const Bytes& data) {
    std::string text;
    char two[3];
    for (uint8_t b : data) {
        std::snprintf(two, sizeof(two), "%02x", b);
        text += two;
    }
    return text;
}

Bytes FromHex(const std::string& text) {
    Bytes data;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        data.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return data;
}

// Two signers start together and sign with the same key while this process keeps its own
// session: every signature of both succeeds and verifies in OpenSSL.
TEST_F(CSkfProcessTest, TwoProcessesSignWithOneKeyAtOnce) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    HCONTAINER container = OpenContainer(app, kSm2Container);
    PKey key = CertificateKey(container, TRUE);
    ASSERT_TRUE(key);
    const Bytes digest = Random(32);

    using Pipe = std::unique_ptr<FILE, int (*)(FILE*)>;
    std::vector<Pipe> signers;
    const std::string command = std::string(KV_SKF_CLIENT_SIGNER) + " '" + Target().library + "' " +
                                kUserPin + " " + Hex(digest) + " 10";
    for (int i = 0; i < 2; ++i) {
        signers.emplace_back(popen(command.c_str(), "r"), &pclose);
        ASSERT_TRUE(signers.back());
    }
    ECCSIGNATUREBLOB own{};
    EXPECT_EQ(Skf().SKF_ECCSignData(container, const_cast<BYTE*>(digest.data()), 32, &own), SAR_OK);
    EXPECT_TRUE(Sm2VerifyDigest(key.get(), digest, own.r + 32, own.s + 32));
    for (Pipe& signer : signers) {
        char line[256] = {};
        const bool read = std::fgets(line, sizeof(line), signer.get()) != nullptr;
        const int status = pclose(signer.release());
        SCOPED_TRACE(line);
        ASSERT_TRUE(read);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string text(line);
        ASSERT_EQ(text.compare(0, 7, "signed "), 0);
        const Bytes rs = FromHex(text.substr(7, 128));
        ASSERT_EQ(rs.size(), 64u);
        EXPECT_TRUE(Sm2VerifyDigest(key.get(), digest, rs.data(), rs.data() + 32));
    }
}

}  // namespace
}  // namespace KvSkfClientTest
