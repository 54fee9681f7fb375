#pragma once
// Scenarios with several local users: each runs in a process of its own with private /tmp, /run
// and /dev/shm (a mount namespace of its own), so what its users put there stays there, and its
// users are child processes switched to user ids of their own; a sandboxed application is a
// process with a /dev/shm and a /run of its own. Making them needs root; tests skip without it.

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <initializer_list>

#include <gtest/gtest.h>

// A test's body for one scenario: skipped (saying `needs`) where other users cannot be had,
// else the scenario runs isolated (KvUsers::RunIsolated) within `seconds`.
#define EXPECT_SCENARIO_PASSES(scenario, seconds, needs)          \
    do {                                                          \
        if (!KvUsers::CanSwitchUsers()) {                         \
            GTEST_SKIP() << (needs);                              \
        }                                                         \
        EXPECT_EQ(KvUsers::RunIsolated((scenario), (seconds)), 0) \
            << "the scenario's failure is on stderr above";       \
    } while (0)

// In a scenario's processes: a failed check is told on stderr and ends the process with 1.
#define SCENARIO_CHECK(cond)                                                        \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                               \
        }                                                                           \
    } while (0)

// The same for a line a scenario's process expects, telling also what came instead.
#define SCENARIO_EXPECT_LINE(got, wanted)                                                 \
    do {                                                                                  \
        const std::string seen_ = (got);                                                  \
        if (seen_ != (wanted)) {                                                          \
            std::fprintf(stderr, "%s:%d: \"%s\" instead of \"%s\"\n", __FILE__, __LINE__, \
                         seen_.c_str(), std::string(wanted).c_str());                     \
            return 1;                                                                     \
        }                                                                                 \
    } while (0)

namespace KvUsers {

// Ids that no account of the machine uses.
constexpr uid_t kVictimUid = 64101;
constexpr uid_t kOtherUid = 64102;
constexpr uid_t kThirdUid = 64103;

// Whether this process can make such scenarios.
bool CanSwitchUsers();

// Runs `scenario` in a child with private /tmp, /run and /dev/shm; the scenario's result
// (0 for success), or -1 when it did not end within `timeoutSec` (it is killed then).
int RunIsolated(const std::function<int()>& scenario, int timeoutSec);

// Starts `work` in a child process as `uid` (group the same, no others); its result is the
// child's exit code.
pid_t StartAs(uid_t uid, const std::function<int()>& work);

// Switches the calling process to `uid` for good (group the same, no others).
bool BecomeUser(uid_t uid);

// Fresh, empty places of its own for the calling process and its children, in a mount namespace
// of its own: each of `places` ("/tmp", "/run", "/dev/shm") a new tmpfs, /run with an empty
// /run/user. A tree of the tests' own below one of them (this program, the virtual token's
// daemon) stays reachable at its path.
bool OwnPlaces(std::initializer_list<const char*> places);

// The user's runtime directory, as the system makes it at login (owned by the user, 0700).
bool MakeRuntimeDir(uid_t uid);
// The same as a file system of its own of `sizeKb`, so that it can be filled or made read-only.
bool MountRuntimeDir(uid_t uid, unsigned sizeKb);

// How a runtime directory turns unusable under the user's processes.
enum class EnSpoilt {
    kReadOnly,  // a read-only bind mount over it, as a sandbox sees it
    kFull,      // filled to its last byte
    kClosed,    // mode 000: closed to its owner
};
// Spoils the user's runtime directory (MountRuntimeDir) so.
bool SpoilRuntimeDir(uid_t uid, EnSpoilt how);

// An account for `uid` in the user database of this process and its children (a copy of
// /etc/passwd with its entry, bound over it), whose home is a directory of the user's own below
// /run; its path, "" when it could not be made.
std::string GiveHome(uid_t uid);

// For this process and its children: a /tmp with no room for a new name, showing the folder
// `kept` right below /tmp (the virtual token's) where it was.
bool FullTmp(const std::string& kept);
// Fills a place (a file system of its own) to its last byte.
bool FillPlace(const std::string& place);

// One process tells another that it got somewhere (a pipe made before they fork): Go() in one,
// Wait() in the other.
class CSignal {
public:
    CSignal();
    ~CSignal();
    CSignal(const CSignal&) = delete;
    CSignal& operator=(const CSignal&) = delete;

    void Go();
    // False when no Go() came within `timeoutSec`.
    bool Wait(int timeoutSec);

private:
    int fds_[2] = {-1, -1};
};

}  // namespace KvUsers
