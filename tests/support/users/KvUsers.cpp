#include "KvUsers.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "KvSimChild.h"

namespace KvUsers {

namespace {

// The first folder below `place` on the way to this program, when the program lies below it
// (a checkout in /tmp): empty otherwise.
std::string TreeBelow(const std::string& place) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return "";
    }
    const std::string path(self, static_cast<size_t>(length));
    const std::string prefix = place + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return "";
    }
    return path.substr(0, path.find('/', prefix.size()));
}

// A fresh tmpfs on `place`; a tree of the tests' own below it (this program, the virtual
// token's daemon and libraries) stays reachable at its path through a bind mount.
bool FreshPlace(const char* place, const char* options) {
    const std::string tree = TreeBelow(place);
    const int kept = tree.empty() ? -1 : open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!tree.empty() && kept < 0) {
        std::perror(tree.c_str());
        return false;
    }
    bool ok = mount("tmpfs", place, "tmpfs", 0, options) == 0;
    if (ok && kept >= 0) {
        const std::string source = "/proc/self/fd/" + std::to_string(kept);
        ok = mkdir(tree.c_str(), 0755) == 0 &&
             mount(source.c_str(), tree.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }
    if (!ok) {
        std::perror(place);
    }
    if (kept >= 0) {
        close(kept);
    }
    return ok;
}

}  // namespace

bool CanSwitchUsers() {
    return geteuid() == 0;
}

bool OwnPlaces(std::initializer_list<const char*> places) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("private mounts");
        return false;
    }
    for (const char* place : places) {
        const bool run = std::string(place) == "/run";
        if (!FreshPlace(place, run ? "mode=0755" : "mode=1777") ||
            (run && mkdir("/run/user", 0755) != 0)) {
            return false;
        }
    }
    return true;
}

int RunIsolated(const std::function<int()>& scenario, int timeoutSec) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(OwnPlaces({"/tmp", "/run", "/dev/shm"}) ? scenario() : 100);
    }
    return child < 0 ? -1 : KvSim::WaitChild(child, timeoutSec);
}

pid_t StartAs(uid_t uid, const std::function<int()>& work) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(BecomeUser(uid) ? work() : 101);
    }
    return child;
}

bool BecomeUser(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
           setresuid(uid, uid, uid) == 0;
}

bool MakeRuntimeDir(uid_t uid) {
    const std::string dir = "/run/user/" + std::to_string(uid);
    return mkdir(dir.c_str(), 0700) == 0 && chown(dir.c_str(), uid, uid) == 0;
}

CSignal::CSignal() {
    if (pipe(fds_) != 0) {
        fds_[0] = fds_[1] = -1;
    }
}

CSignal::~CSignal() {
    for (int fd : fds_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void CSignal::Go() {
    const char c = 'g';
    (void)!write(fds_[1], &c, 1);
}

bool CSignal::Wait(int timeoutSec) {
    pollfd p{fds_[0], POLLIN, 0};
    char c = 0;
    return poll(&p, 1, timeoutSec * 1000) == 1 && read(fds_[0], &c, 1) == 1;
}

}  // namespace KvUsers
