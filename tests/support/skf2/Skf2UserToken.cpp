/*
 * Runs a signing application under different users against one virtual token. The bus plugs the
 * token and lets other accounts reach it; each user is a forked child that loads the library, logs
 * in and signs. What a child changes in memory stays in the child, so its outcome returns as an
 * exit code and the two sides keep step through signals.
 */
#include "Skf2UserToken.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "KvTestWait.h"
#include "Skf2Users.h"
#include "skf2/apdu/Skf2LockDir.h"

namespace Skf2Test {

bool CSkf2Bus::Start() {
    if (!daemon.Start()) {
        return false;
    }
    const std::string socket = daemon.Socket();
    // Other users need to pass through the folder and to write to the socket before they can
    // connect.
    chmod(Dir().c_str(), 0755);
    chmod(socket.c_str(), 0666);
    std::string list;
    if (!daemon.Ctl(std::string("plug ") + kPort +
                    " family=2 transport=bulk app=APP keys=sm2 userpin=" + kUserPin) ||
        !daemon.Ctl("list", &list)) {
        return false;
    }
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" serial=");
        if (line.compare(0, std::strlen(kPort) + 1, std::string(kPort) + " ") == 0 &&
            at != std::string::npos) {
            serial = line.substr(at + 8, 8);
        }
    }
    return serial.size() == 8;
}

unsigned long CSkf2Bus::Commands() {
    std::string reply;
    daemon.Ctl(std::string("stats ") + kPort, &reply);
    const size_t at = reply.find("commands=");
    // "commands=42" gives 42. A reply without the field gives 0, the same as a token that has
    // received nothing.
    return at == std::string::npos ? 0 : std::strtoul(reply.c_str() + at + 9, nullptr, 10);
}

std::string CSkf2Bus::Dir() const {
    const std::string& socket = daemon.Socket();
    return socket.substr(0, socket.rfind('/'));
}

pid_t StartWithLibrary(uid_t uid, const std::function<int(SkfLib&)>& work) {
    // The library is opened after the change of user, so it loads with that user's rights. Exit
    // code 2 marks a failed load.
    return StartAs(uid, [work] {
        SkfLib skf;
        std::string why;
        if (!skf.Open(KV_SKF2_LIBRARY, &why)) {
            std::fprintf(stderr, "cannot load: %s\n", why.c_str());
            return 2;
        }
        return work(skf);
    });
}

// Each call needs the handle from the one before, so the first error ends the chain and is
// returned. Handles opened up to then stay in the session.
ULONG LogIn(SkfLib& skf, const std::string& serial, CSkf2Session* s) {
    ULONG tries = 0;
    ULONG rc = skf.SKF_ConnectDev(const_cast<char*>(serial.c_str()), &s->dev);
    if (rc == SAR_OK) {
        rc = skf.SKF_OpenApplication(s->dev, const_cast<char*>("APP"), &s->app);
    }
    if (rc == SAR_OK) {
        rc = skf.SKF_VerifyPIN(s->app, USER_TYPE, const_cast<char*>(kUserPin), &tries);
    }
    if (rc == SAR_OK) {
        rc = skf.SKF_OpenContainer(s->app, const_cast<char*>("sm2-1"), &s->container);
    }
    return rc;
}

ULONG Sign(SkfLib& skf, const CSkf2Session& s) {
    // A fixed digest, 1, 2, 3 and 29 zeros, is enough because only the result code is reported.
    BYTE digest[32] = {1, 2, 3};
    ECCSIGNATUREBLOB signature{};
    return skf.SKF_ECCSignData(s.container, digest, sizeof(digest), &signature);
}

std::string Listed(SkfLib& skf, ULONG* rc) {
    char names[256] = {};
    ULONG size = sizeof(names);
    *rc = skf.SKF_EnumDev(TRUE, names, &size);
    return names;
}

int UserSigns(uid_t uid, const std::string& serial) {
    const pid_t user = StartWithLibrary(uid, [&](SkfLib& skf) {
        CSkf2Session s;
        SCENARIO_CHECK(LogIn(skf, serial, &s) == SAR_OK);
        SCENARIO_CHECK(Sign(skf, s) == SAR_OK);
        return 0;
    });
    return kvtest::WaitChild(user, kChildSec * 1000);
}

pid_t StartSigner(uid_t uid, const std::string& serial, CSkf2Signal& loggedIn, CSkf2Signal& go,
                  int count) {
    // The captured references stay valid because the child runs the work in its own copy of this
    // stack, before this call returns there.
    return StartWithLibrary(uid, [&, count](SkfLib& skf) {
        CSkf2Session s;
        SCENARIO_CHECK(LogIn(skf, serial, &s) == SAR_OK);
        // Signalled between login and the first signature, which gives the caller a point to act
        // while the session is open.
        loggedIn.Go();
        SCENARIO_CHECK(go.Wait(kChildSec));
        for (int i = 0; i < count; ++i) {
            SCENARIO_CHECK(Sign(skf, s) == SAR_OK);
        }
        return 0;
    });
}

bool PlantLockNames(uid_t uid, int count) {
    CSkf2Child planter(StartAs(kOtherUid, [uid, count] {
        const std::string plain = "/tmp/" + std::string(SKF2_LOCK_DIR_PREFIX) + std::to_string(uid);
        // The name must still be free, as mkdir fails on an existing one; plant before the user's
        // directory is created.
        SCENARIO_CHECK(mkdir(plain.c_str(), 0755) == 0);
        for (int i = 0; i < count; ++i) {
            const std::string name = plain + ".junk" + std::to_string(i);
            const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
            SCENARIO_CHECK(fd >= 0);
            close(fd);
        }
        return 0;
    }));
    return planter.Wait(kChildSec) == 0;
}

int CSkf2Child::Wait(int timeoutSec) {
    const int rc = kvtest::WaitChild(pid_, timeoutSec * 1000);
    // Forgets the id so that the destructor cannot signal a process that later receives the same
    // number.
    pid_ = -1;
    return rc;
}

// A failed fork leaves -1 here, which must not reach kill(), where it would mean every process the
// caller may signal.
void CSkf2Child::Kill() {
    // Never reaped before, so the id is still the child's.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace Skf2Test
