/*
 * Gives a scenario its own process with private scratch mounts, starts children under other users
 * and lets processes signal each other over pipes. Children started inside the scenario inherit
 * its mounts. Mounting and switching users need root rights; exit codes 100 and 101 report that
 * one or the other failed.
 */
#include "Skf2Users.h"

#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "KvSimChild.h"

namespace Skf2Test {

namespace {

// Private, empty /tmp, /run (with an empty /run/user) and /dev/shm for this process and its
// children.
bool PrivateScratch() {
    // Making the tree private comes first, since mounts on a shared tree would spread to the
    // parent's namespace.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("private mounts");
        return false;
    }
    const struct {
        const char* path;
        const char* options;
    } places[] = {{"/tmp", "mode=1777"}, {"/run", "mode=0755"}, {"/dev/shm", "mode=1777"}};
    for (const auto& place : places) {
        if (mount("tmpfs", place.path, "tmpfs", 0, place.options) != 0) {
            std::perror(place.path);
            return false;
        }
    }
    return mkdir("/run/user", 0755) == 0;
}

}  // namespace

bool CanSwitchUsers() {
    return geteuid() == 0;
}

int RunIsolated(const std::function<int()>& scenario, int timeoutSec) {
    const pid_t child = fork();
    if (child == 0) {
        // _exit skips the exit handlers and static destructors copied from the parent.
        _exit(PrivateScratch() ? scenario() : 100);
    }
    return child < 0 ? -1 : KvSim::WaitChild(child, timeoutSec);
}

pid_t StartAs(uid_t uid, const std::function<int()>& work) {
    const pid_t child = fork();
    if (child == 0) {
        // Groups go first, because the right to change them is lost with the root user id.
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
            setresuid(uid, uid, uid) != 0) {
            _exit(101);
        }
        _exit(work());
    }
    return child;
}

bool MakeRuntimeDir(uid_t uid) {
    const std::string dir = "/run/user/" + std::to_string(uid);
    return mkdir(dir.c_str(), 0700) == 0 && chown(dir.c_str(), uid, uid) == 0;
}

CSkf2Signal::CSkf2Signal() {
    if (pipe(fds_) != 0) {
        fds_[0] = fds_[1] = -1;
    }
}

CSkf2Signal::~CSkf2Signal() {
    for (int fd : fds_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void CSkf2Signal::Go() {
    // The byte waits in the pipe, so a signal sent before the wait is not lost. One byte releases
    // one wait.
    const char c = 'g';
    (void)!write(fds_[1], &c, 1);
}

bool CSkf2Signal::Wait(int timeoutSec) {
    pollfd p{fds_[0], POLLIN, 0};
    char c = 0;
    return poll(&p, 1, timeoutSec * 1000) == 1 && read(fds_[0], &c, 1) == 1;
}

}  // namespace Skf2Test
