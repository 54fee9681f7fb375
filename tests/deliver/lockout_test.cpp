// Another local user who fills /dev/shm with junk under a user's names and takes every further
// name of the user's the moment it appears (watching /dev/shm) cannot keep the user's programs
// from starting: in a private /dev/shm, ten starts of a client as the user, each without a
// directory of its own to find, all get through C_Initialize, C_GetSlotList and SKF_EnumDev.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "DeliverChild.h"

namespace {

constexpr int kRunSeconds = 900;

TEST(Lockout, NamesTakenAsTheyAppearStopNoStart) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private /dev/shm and processes as other users";
    }
    const std::string victim = std::to_string(61000 + getpid() % 4000);
    std::string output;
    // The user has no way to the test's token daemon (its socket is root's): an empty bus.
    const int status = KvDeliver::RunTool({KV_LOCKOUT_HELPER, "lockout", victim, "65534", "10",
                                           "100000", KV_CLIENT_PATH, KV_MODULE_PATH, "enum"},
                                          {"VTOKEN_SOCKET="}, kRunSeconds, &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("failed 0\n"), std::string::npos) << output;
}

}  // namespace
