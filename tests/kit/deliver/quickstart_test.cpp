// The README's client-kit quick start and its collaborative-SM2 part, as a user pastes them:
// the blocks are taken from the README and run by bash from a folder whose "build" is this build
// tree, as an ordinary user when the test runs as root (nobody, which owns nothing here),
// against the build the test run is given. Every step must succeed, and OpenSSL must have
// checked the signatures, the requests and the decryption.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DeliverChild.h"
#include "KitLibdrav.h"
#include "KitScratch.h"

namespace {

constexpr const char* kQuickStart = "## The client kit: quick start";
constexpr const char* kCollaborative = "### Collaborative SM2 with the trial signing server";
constexpr const char* kFirstBuildLine = "kit=$build/kit/libdrav.so drav_build=1";
constexpr const char* kSecondBuildLine = "kit=$build/kit2/libdrav.so drav_build=2";
constexpr int kLimitSeconds = 600;

// The first sh block after the heading, or "".
std::string BlockAfter(const char* heading) {
    std::ifstream readme(KIT_SOURCE_DIR "/README.md");
    std::string line;
    while (std::getline(readme, line) && line != heading) {
    }
    while (std::getline(readme, line) && line != "```sh") {
    }
    std::string block;
    while (std::getline(readme, line) && line != "```") {
        block += line + "\n";
    }
    return block;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Both blocks, the second pasted after the first, as the README says.
TEST(QuickStart, RunsAsPastedByAnOrdinaryUser) {
    const std::string collaborative = BlockAfter(kCollaborative);
    ASSERT_NE(collaborative, "") << "no collaborative block in the README";
    std::string block = BlockAfter(kQuickStart) + collaborative;
    const size_t at = block.find(kFirstBuildLine);
    ASSERT_NE(at, std::string::npos) << "no quick start with the kit's first build in the README";
    if (KitTest::LibdravBuild() == 2) {
        block.replace(at, std::strlen(kFirstBuildLine), kSecondBuildLine);
    }
    // A folder every user may enter, standing where the repository's root would: the build tree
    // as its "build" and the examples beside it, wherever the test's build tree is.
    KitTest::CKitScratch scratch;
    const std::string root = scratch.Dir();
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(symlink(KIT_BUILD_DIR, (root + "/build").c_str()), 0);
    ASSERT_EQ(symlink(KIT_SOURCE_DIR "/examples", (root + "/examples").c_str()), 0);
    // The user's temporary folders (mktemp -d) inside the test's own, which goes with the test.
    const std::string tmp = root + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    const std::string script = root + "/quickstart.sh";
    // A step that fails ends the script, and with it the daemon it started.
    std::ofstream(script) << "set -e -o pipefail\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n"
                          << "cd " << root << "\n"
                          << block;
    ASSERT_EQ(chmod(script.c_str(), 0644), 0);

    std::vector<std::string> argv = {"bash", script};
    if (geteuid() == 0) {
        argv.insert(argv.begin(),
                    {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    // The user's own environment: a search path and a home, no display; the sanitizer runtimes
    // for the programs of a sanitized build tree that were not built with them.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + tmp,      "TMPDIR=" + tmp,
                                    "DISPLAY=",           "WAYLAND_DISPLAY=", "VTOKEN_SOCKET=",
                                    "LD_LIBRARY_PATH="};
    if (std::string(KIT_TOOL_PRELOAD) != "") {
        env.push_back(std::string("LD_PRELOAD=") + KIT_TOOL_PRELOAD);
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    std::string output;
    const int status = KvDeliver::RunTool(argv, env, kLimitSeconds, &output);
    EXPECT_EQ(status, 0) << output;
    // Signatures of the RSA, the SM2 and the joint key; envelopes of both kinds; the request of
    // a new SM2 key and of the joint key; the joint key's decryption.
    EXPECT_EQ(Count(output, "Verified OK"), 3u) << output;
    EXPECT_EQ(Count(output, "{\"type\":301,\"code\":0}"), 2u) << output;
    EXPECT_EQ(Count(output, "{\"type\":201,\"code\":0}"), 2u) << output;
    EXPECT_EQ(Count(output, "a secret"), 2u) << output;
    EXPECT_EQ(Count(output, "Certificate request self-signature verify OK"), 2u) << output;
    EXPECT_EQ(Count(output, "{\"type\":605,\"code\":0}"), 1u) << output;
    EXPECT_EQ(Count(output, "\nhello\n"), 1u) << output;
}

}  // namespace
