// What a command leaves in memory. Every block that cJSON or OpenSSL frees (the trees of
// requests and answers, their printed texts, the records' heap texts, the answer's buffer) is
// copied while commands run, and afterwards none may hold the request's PIN, another secret of
// the request, or a private key the command handed out. The allocators are the test's from the
// process's start, before OpenSSL allocated anything. Beyond those two allocators, the whole
// process is then searched: after commands that carried a PIN no other part of this process has
// used, no copy of it may be left anywhere in its heap-like memory, whoever allocated it.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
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

// Logging on at the debug level, where the command interface echoes each request and answer,
// or off.
void Logging(bool on) {
    if (on) {
        setenv("DRAV_LOG_DEBUG", "1", 1);
    } else {
        unsetenv("DRAV_LOG_DEBUG");
    }
    setLogCallback(on ? Ignore : nullptr);
}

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
        Logging(logging);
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
    Logging(false);
}

// The heap-like memory of this process: its private writable mappings that no file backs (the
// heap, the allocators' arenas and ASan's quarantine, which keeps freed blocks as they were,
// other threads' stacks, ASan's fake stack frames). The main thread's stack, which holds the
// test's own frames, and mappings of 16 GiB or more (ASan's shadow, reserved, never a heap) are
// left out.
struct Region {
    uintptr_t begin;
    uintptr_t end;
};

std::vector<Region> HeapLikeRegions() {
    constexpr uintptr_t kTooLarge = uintptr_t{16} << 30;
    std::vector<Region> regions;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, device, inode, path;
        in >> range >> perms >> offset >> device >> inode >> path;
        const Region r{std::stoull(range.substr(0, range.find('-')), nullptr, 16),
                       std::stoull(range.substr(range.find('-') + 1), nullptr, 16)};
        const bool anonymous =
            inode == "0" && (path.empty() || path == "[heap]" || path.rfind("[anon:", 0) == 0);
        if (perms.compare(0, 2, "rw") == 0 && perms[3] == 'p' && anonymous &&
            r.end - r.begin < kTooLarge) {
            regions.push_back(r);
        }
    }
    return regions;
}

// How many copies of the secret lie in the heap-like memory, read through /proc/self/mem: the
// kernel copies freed and poisoned memory as it is, where a read of the program's own would be
// an error under ASan. The read buffer is cleared after a find, so that it holds no copy when
// the part of memory it lies in is read.
size_t CopiesInMemory(const char* secret) {
    constexpr size_t kChunk = size_t{1} << 20;
    const size_t n = std::strlen(secret);
    const int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "/proc/self/mem cannot be read";
    std::vector<char> buffer(kChunk);
    size_t copies = 0;
    for (const Region& r : HeapLikeRegions()) {
        for (uintptr_t at = r.begin; fd >= 0 && at < r.end; at += kChunk - (n - 1)) {
            const size_t want = static_cast<size_t>(std::min<uintptr_t>(kChunk, r.end - at));
            const ssize_t got = pread(fd, buffer.data(), want, static_cast<off_t>(at));
            if (got < static_cast<ssize_t>(n)) {
                break;  // a part the kernel cannot read (a guard page): the rest of the region
            }
            const char* const end = buffer.data() + got;
            const char* p = buffer.data();
            bool found = false;
            while ((p = static_cast<const char*>(
                        memmem(p, static_cast<size_t>(end - p), secret, n))) != nullptr) {
                ++copies;
                ++p;
                found = true;
            }
            if (found) {
                explicit_bzero(buffer.data(), buffer.size());
            }
            if (static_cast<size_t>(got) < want) {
                break;
            }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return copies;
}

// A request text in a buffer of the test's own, cleared when it goes: a text grown as a string
// would leave copies of its own in freed memory.
class CRequest {
public:
    template <typename... Args>
    explicit CRequest(const char* format, Args... args) {
        std::snprintf(text_, sizeof(text_), format, args...);
    }
    ~CRequest() { explicit_bzero(text_, sizeof(text_)); }
    CRequest(const CRequest&) = delete;
    CRequest& operator=(const CRequest&) = delete;
    const char* c_str() const { return text_; }

private:
    char text_[1024];
};

// The answer's code; the answer is cleared before the buffer goes.
long long CodeOf(const CRequest& request, bool throughIos = false) {
    std::vector<char> response(size_t{1} << 20);
    if (throughIos) {
        DRAV_C_IOS_Interface(request.c_str(), response.data());
    } else {
        DRAV_C_CI(request.c_str(), response.data());
    }
    long long code = -1;
    const char* at = std::strstr(response.data(), "\"code\":");
    EXPECT_NE(at, nullptr) << response.data();
    if (at != nullptr) {
        code = std::strtoll(at + 7, nullptr, 10);
    }
    explicit_bzero(response.data(), response.size());
    return code;
}

// Commands that carry the user PIN or a key, with a PIN and a key that nothing but these requests
// ever held: both areas take the PIN (500), it is verified (101), signs (300, also through
// DRAV_C_IOS_Interface and for the first token) and keys a file (311); the key enciphers (307);
// the areas get their PIN back (500). No copy of the PIN or the key (as sent, in base64, or as
// its bytes) may be left in the process's memory, whether the requests were logged or not.
TEST(ProcessMemory, NoCopyOfAPinOrKeyAfterTheCommandsThatCarriedThem) {
    const KitTest::PkiToken& pki = KitTest::Pki();
    ASSERT_FALSE(pki.keySN.empty());
    KitTest::CKitScratch scratch;
    const std::string file = scratch.Path("data");
    ASSERT_TRUE(KitTest::WriteFile(file, "file content"));
    const char* const kPin = "Qz7Kw2Pm9Xv4";
    const char* const kKey = "Key-Unique-7c41!";              // 16 bytes
    const char* const kKeyText = "S2V5LVVuaXF1ZS03YzQxIQ==";  // its base64
    const char* const keySN = pki.keySN.c_str();
    for (bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "with a log callback" : "without logging");
        Logging(logging);
        for (int area : {1, 2}) {
            EXPECT_EQ(CodeOf(CRequest(R"({"type":500,"keySN":"%s","asymid":%d,"pin":"%s",)"
                                      R"("newPin":"%s"})",
                                      keySN, area, KitTest::kUserPin, kPin)),
                      0);
            EXPECT_EQ(CodeOf(CRequest(R"({"type":101,"keySN":"%s","asymid":%d,"pin":"%s"})", keySN,
                                      area, kPin)),
                      0);
            const CRequest sign(R"({"type":300,"keySN":"%s","asymid":%d,"pin":"%s","raw":"data"})",
                                keySN, area, kPin);
            EXPECT_EQ(CodeOf(sign), 0);
            EXPECT_EQ(CodeOf(sign, true), 0);
            EXPECT_EQ(
                CodeOf(CRequest(R"({"type":300,"asymid":%d,"pin":"%s","raw":"data"})", area, kPin)),
                0);
        }
        EXPECT_EQ(CodeOf(CRequest(R"({"type":311,"pin":"%s","raw":"%s"})", kPin, file.c_str())), 0);
        ASSERT_EQ(unlink((file + ".enc").c_str()), 0);
        EXPECT_EQ(CodeOf(CRequest(R"({"type":307,"algID":1025,"usage":0,"symKey":"%s",)"
                                  R"("raw":"ZGF0YQ=="})",
                                  kKeyText)),
                  0);
        for (int area : {1, 2}) {
            EXPECT_EQ(CodeOf(CRequest(R"({"type":500,"keySN":"%s","asymid":%d,"pin":"%s",)"
                                      R"("newPin":"%s"})",
                                      keySN, area, kPin, KitTest::kUserPin)),
                      0);
        }
        for (const char* secret : {kPin, kKey, kKeyText}) {
            EXPECT_EQ(CopiesInMemory(secret), 0u) << "copies of " << secret;
        }
    }
    Logging(false);
}

// Requests the kit refuses carry the PIN too: a member missing, a member of the wrong kind, a
// token that is not there. Whether the frame answers them before or after a handler ran, no copy
// of the PIN may be left in the process's memory, logged or not.
TEST(ProcessMemory, NoCopyOfAPinAfterRefusedCommands) {
    const char* const kPin = "Rf5Tn8Wq3Lc6";
    const struct {
        const char* what;
        const char* format;
    } refused[] = {
        {"no data", R"({"type":300,"asymid":2,"pin":"%s"})"},
        {"data of the wrong kind", R"({"type":300,"asymid":1,"pin":"%s","raw":7})"},
        {"no such token", R"({"type":300,"keySN":"none-such","asymid":1,"pin":"%s","raw":"x"})"},
        {"not JSON", R"({"type":300,"pin":"%s","raw":)"},
    };
    for (bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "with a log callback" : "without logging");
        setLogCallback(logging ? Ignore : nullptr);
        for (const auto& r : refused) {
            SCOPED_TRACE(r.what);
            EXPECT_NE(CodeOf(CRequest(r.format, kPin)), 0);
            EXPECT_EQ(CopiesInMemory(kPin), 0u);
        }
    }
    setLogCallback(nullptr);
}

}  // namespace
