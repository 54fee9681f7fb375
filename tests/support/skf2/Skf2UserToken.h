#pragma once
// What the scenarios with several users share: one virtual second-family token that every user
// of the scenario may reach, processes that load the built library as a user, and the calls of a
// signing application (list, log in, sign).

#include <sys/types.h>

#include <functional>
#include <string>

#include "KvSimDaemonProcess.h"
#include "SkfLib.h"
#include "Skf2Users.h"

namespace Skf2Test {

constexpr int kChildSec = 120;
constexpr const char* kPort = "1-2";
constexpr const char* kUserPin = "11223344";

// The virtual token of a scenario.
struct CSkf2Bus {
    KvSim::CKvSimDaemonProcess daemon;
    std::string serial;

    bool Start();
    // The commands the token has received so far.
    unsigned long Commands();
    // The folder of the daemon's socket (below /tmp).
    std::string Dir() const;
};

// Runs `work` as `uid` with the library loaded.
pid_t StartWithLibrary(uid_t uid, const std::function<int(SkfLib&)>& work);

struct CSkf2Session {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER container = nullptr;
};

// Connects, opens the application, verifies the user PIN and opens the SM2 container.
ULONG LogIn(SkfLib& skf, const std::string& serial, CSkf2Session* s);
ULONG Sign(SkfLib& skf, const CSkf2Session& s);
// The serial texts SKF_EnumDev lists, joined, and its result.
std::string Listed(SkfLib& skf, ULONG* rc);
// A fresh process of `uid` that logs in and signs; its result.
int UserSigns(uid_t uid, const std::string& serial);
// A process of `uid` that logs in, says so, waits to be told, then signs `count` times; each
// step must succeed.
pid_t StartSigner(uid_t uid, const std::string& serial, CSkf2Signal& loggedIn, CSkf2Signal& go,
                  int count);

// Another user (kOtherUid) takes the name of `uid`'s lock directory in /tmp, so that the user's
// lock goes to the user's home, and plants `count` names under its prefix; true when done.
bool PlantLockNames(uid_t uid, int count);

// A child process killed and reaped when the guard goes, unless waited for, so that a scenario
// that fails half-way leaves no stopped or waiting process behind.
class CSkf2Child {
public:
    explicit CSkf2Child(pid_t pid) : pid_(pid) {}
    ~CSkf2Child() { Kill(); }
    CSkf2Child(const CSkf2Child&) = delete;
    CSkf2Child& operator=(const CSkf2Child&) = delete;

    pid_t pid() const { return pid_; }
    // Its exit code, or -1 when it did not exit within `timeoutSec` (it is killed then).
    int Wait(int timeoutSec);
    void Kill();

private:
    pid_t pid_;
};

}  // namespace Skf2Test
