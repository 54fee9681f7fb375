// What a command leaves in freed memory. Every block that cJSON or OpenSSL frees (the trees of
// requests and answers, their printed texts, the records' heap texts, the answer's buffer) is
// copied while commands run, and afterwards none may hold the request's PIN, another secret of
// the request, or a private key the command handed out. The allocators are the test's from the
// process's start, before OpenSSL allocated anything.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KitPkiToken.h"
#include "KitScratch.h"
#include "ci/frame/drav_ci.h"
#include "log/drav_logger.h"

namespace {

// Each block carries its size ahead of it, so that a freed block can be read whole.
struct alignas(16) Header {
    size_t size;
};

std::mutex g_lock;
bool g_watching = false;
std::vector<std::string>* g_freed = nullptr;  // copies of the blocks freed while watching
bool g_hooked = false;

void* Allocate(size_t n) {
    auto* header = static_cast<Header*>(malloc(sizeof(Header) + n));
    if (header == nullptr) {
        return nullptr;
    }
    header->size = n;
    return header + 1;
}

void Release(void* block) {
    if (block == nullptr) {
        return;
    }
    Header* header = static_cast<Header*>(block) - 1;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_watching) {
            g_freed->emplace_back(static_cast<const char*>(block), header->size);
        }
    }
    free(header);
}

void* Reallocate(void* block, size_t n) {
    if (block == nullptr) {
        return Allocate(n);
    }
    void* moved = Allocate(n);
    if (moved != nullptr) {
        const size_t old = (static_cast<Header*>(block) - 1)->size;
        std::memcpy(moved, block, old < n ? old : n);
        Release(block);
    }
    return moved;
}

void* CryptoMalloc(size_t n, const char*, int) {
    return Allocate(n);
}
void* CryptoRealloc(void* block, size_t n, const char*, int) {
    return Reallocate(block, n);
}
void CryptoFree(void* block, const char*, int) {
    Release(block);
}

__attribute__((constructor(101))) void HookAllocators() {
    g_hooked = CRYPTO_set_mem_functions(CryptoMalloc, CryptoRealloc, CryptoFree) == 1;
    cJSON_Hooks hooks = {Allocate, Release};
    cJSON_InitHooks(&hooks);
    g_freed = new std::vector<std::string>();
}

// Copies of the blocks freed while `run` ran.
template <typename Run>
std::vector<std::string> FreedWhile(Run run) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_freed->clear();
        g_watching = true;
    }
    run();
    std::vector<std::string> freed;
    std::lock_guard<std::mutex> lock(g_lock);
    g_watching = false;
    freed.swap(*g_freed);
    return freed;
}

bool AnyHolds(const std::vector<std::string>& blocks, const std::string& secret) {
    for (const std::string& block : blocks) {
        if (block.find(secret) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The answer's text; parsed only after the watch, as the test's own parse would leave copies.
std::string Answer(const std::string& request) {
    std::vector<char> response(1 << 20);
    EXPECT_EQ(DRAV_C_CI(request.c_str(), response.data()), 0);
    return response.data();
}

void Ignore(const char*) {}

TEST(FreedMemory, TheAllocatorsAreWatched) {
    ASSERT_TRUE(g_hooked) << "OpenSSL allocated before the test could watch it";
    const std::vector<std::string> freed = FreedWhile([] {
        char* text = static_cast<char*>(OPENSSL_malloc(16));
        std::memcpy(text, "left-behind-123", 16);
        OPENSSL_free(text);
        cJSON_Delete(cJSON_Parse("{\"pin\":\"left-in-a-tree\"}"));
    });
    EXPECT_TRUE(AnyHolds(freed, "left-behind-123")) << "a block freed without clearing is seen";
    EXPECT_TRUE(AnyHolds(freed, "left-in-a-tree"));
}

TEST(FreedMemory, NoPinOrKeyLeftByCommands) {
    const KitTest::PkiToken& pki = KitTest::Pki();
    ASSERT_FALSE(pki.keySN.empty());
    KitTest::CKitScratch scratch;
    const std::string file = scratch.Path("data");
    ASSERT_TRUE(KitTest::WriteFile(file, "file content"));
    const std::string secret = "Wiped-Secret-7c41";
    for (bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "with a log callback" : "without logging");
        setLogCallback(logging ? Ignore : nullptr);
        // 300 signs with the token's PIN; 102 carries secrets it does not use, in texts and in
        // an object; 311 keys a file with its PIN.
        std::string signature;
        const std::vector<std::string> freed = FreedWhile([&] {
            signature = Answer("{\"type\":300,\"keySN\":\"" + pki.keySN + "\",\"pin\":\"" +
                               KitTest::kUserPin + "\",\"asymid\":1,\"raw\":\"data\"}");
            Answer("{\"type\":102,\"pin\":\"" + secret + "\",\"prikey\":\"" + secret +
                   "\",\"symKey\":\"" + secret + "\",\"dn\":{\"newPin\":\"" + secret + "\"}}");
            Answer("{\"type\":311,\"pin\":\"" + secret + "\",\"raw\":\"" + file + "\"}");
        });
        EXPECT_EQ(signature.find("{\"type\":300,\"code\":0,"), 0u) << signature;
        EXPECT_FALSE(AnyHolds(freed, KitTest::kUserPin));
        EXPECT_FALSE(AnyHolds(freed, secret));
        // 700 hands out a private key: its answer carries it, freed memory does not.
        std::string pair;
        const std::vector<std::string> freedByPair =
            FreedWhile([&] { pair = Answer(R"({"type":700,"asymid":2})"); });
        // The data is a string holding {"pubkey":"…", "prikey":"…"}, its quotes escaped.
        const std::string opening = "prikey\\\":\\\"";
        const size_t from = pair.find(opening);
        ASSERT_NE(from, std::string::npos) << pair;
        const size_t begin = from + opening.size();
        const std::string prikey = pair.substr(begin, pair.find('\\', begin) - begin);
        ASSERT_GT(prikey.size(), 80u) << pair;
        // Its middle, which no other key shares (the start is the encoding's fixed head).
        EXPECT_FALSE(AnyHolds(freedByPair, prikey.substr(prikey.size() / 2 - 20, 40)));
        ASSERT_EQ(unlink((file + ".enc").c_str()), 0);
    }
    setLogCallback(nullptr);
}

}  // namespace
