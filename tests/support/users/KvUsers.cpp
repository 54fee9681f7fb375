/*
 * Gives test processes system folders of their own and lets them work as other users, without
 * touching the machine's real folders. RunIsolated forks a child, which gets fresh places from
 * OwnPlaces and then runs the scenario; inside it, StartAs forks processes that give up root. The
 * helpers for runtime folders and homes write below /run, so they belong after OwnPlaces, in a
 * process that is still root. CSignal lets such processes wait for each other's steps.
 */
#include "KvUsers.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "KvTestWait.h"

namespace KvUsers {

namespace {

// The first folder below `place` on the way to this program, when the program lies below it
// (a checkout in /tmp): empty otherwise.
std::string TreeBelow(const std::string& place) {
    char self[4096];
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return "";
    }
    const std::string path(self, static_cast<size_t>(length));
    const std::string prefix = place + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return "";
    }
    // For place "/tmp" and program "/tmp/build/bin/test" the search starts behind "/tmp/" and the
    // result is "/tmp/build".
    return path.substr(0, path.find('/', prefix.size()));
}

// A fresh tmpfs on `place` with `options`; the folders `kept` right below it (a tree of the
// tests' own: this program, the virtual token's daemon and libraries; empty names are none) stay
// reachable at their paths through bind mounts, each taking one name of the tmpfs.
bool FreshPlace(const char* place, const std::string& options, std::vector<std::string> kept) {
    kept.erase(std::remove(kept.begin(), kept.end(), std::string()), kept.end());
    std::vector<int> fds;
    for (const std::string& dir : kept) {
        // Opened before the mount, because the tmpfs then hides these folders' paths. The
        // descriptors still lead to the original folders, and /proc/self/fd serves as the source
        // of the bind mounts.
        fds.push_back(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    bool ok = std::find(fds.begin(), fds.end(), -1) == fds.end() &&
              mount("tmpfs", place, "tmpfs", 0, options.c_str()) == 0;
    for (size_t i = 0; ok && i < kept.size(); ++i) {
        const std::string source = "/proc/self/fd/" + std::to_string(fds[i]);
        ok = mkdir(kept[i].c_str(), 0755) == 0 &&
             mount(source.c_str(), kept[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }
    if (!ok) {
        std::perror(place);
    }
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return ok;
}

// A mount namespace of this process's own, whose mounts reach no other.
bool PrivateMounts() {
    // A new namespace starts as a copy that may still share mount events with the old one. Marking
    // everything private, recursively, keeps later mounts from spreading back.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("private mounts");
        return false;
    }
    return true;
}

}  // namespace

bool CanSwitchUsers() {
    return geteuid() == 0;
}

bool OwnPlaces(std::initializer_list<const char*> places) {
    if (!PrivateMounts()) {
        return false;
    }
    for (const char* place : places) {
        // /run gets root-only writing plus the /run/user folder that the runtime folder helpers
        // need. The other places are writable by all users, with the sticky bit, as /tmp usually
        // is.
        const bool run = std::string(place) == "/run";
        if (!FreshPlace(place, run ? "mode=0755" : "mode=1777", {TreeBelow(place)}) ||
            (run && mkdir("/run/user", 0755) != 0)) {
            return false;
        }
    }
    return true;
}

int RunIsolated(const std::function<int()>& scenario, int timeoutSec) {
    const pid_t child = fork();
    if (child == 0) {
        // Exit code 100 means the places could not be set up, so scenarios should not return it
        // themselves. The mounts vanish with the last process in the child's namespace.
        _exit(OwnPlaces({"/tmp", "/run", "/dev/shm"}) ? scenario() : 100);
    }
    return child < 0 ? -1 : kvtest::WaitChild(child, timeoutSec * 1000);
}

pid_t StartAs(uid_t uid, const std::function<int()>& work) {
    const pid_t child = fork();
    if (child == 0) {
        // Exit code 101 means the switch of user failed and `work` never ran. The caller gets the
        // pid and has to reap it; -1 means the fork failed.
        _exit(BecomeUser(uid) ? work() : 101);
    }
    return child;
}

bool BecomeUser(uid_t uid) {
    // The user id goes last, because without root the process could no longer change its groups.
    // Setting real, effective and saved ids together leaves no way back to root. The group id is
    // the same number as the user id.
    return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
           setresuid(uid, uid, uid) == 0;
}

bool FullTmp(const std::string& kept) {
    const std::vector<std::string> dirs = {TreeBelow("/tmp"), kept};
    // The root of the tmpfs and each kept folder: nothing more fits.
    const size_t names = 1 + std::count_if(dirs.begin(), dirs.end(),
                                           [](const std::string& d) { return !d.empty(); });
    return PrivateMounts() &&
           FreshPlace("/tmp", "mode=1777,nr_inodes=" + std::to_string(names), dirs);
}

bool FillPlace(const std::string& place) {
    const int fd = open((place + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::vector<char> block(4096, 'x');
    // Writes until the system refuses, and leaves the file there to hold the space. The place must
    // therefore be limited in size, as MountRuntimeDir makes it.
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    return fd >= 0 && close(fd) == 0;
}

bool MakeRuntimeDir(uid_t uid) {
    const std::string dir = "/run/user/" + std::to_string(uid);
    return mkdir(dir.c_str(), 0700) == 0 && chown(dir.c_str(), uid, uid) == 0;
}

bool MountRuntimeDir(uid_t uid, unsigned sizeKb) {
    const std::string dir = "/run/user/" + std::to_string(uid);
    // For uid 1000 and 64 this reads "size=64k,mode=0700,uid=1000,gid=1000".
    const std::string options = "size=" + std::to_string(sizeKb) +
                                "k,mode=0700,uid=" + std::to_string(uid) +
                                ",gid=" + std::to_string(uid);
    return mkdir(dir.c_str(), 0700) == 0 &&
           mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool SpoilRuntimeDir(uid_t uid, EnSpoilt how) {
    const std::string dir = "/run/user/" + std::to_string(uid);
    switch (how) {
        case EnSpoilt::kReadOnly:
            // Two steps are needed: a plain bind mount ignores the read-only flag, and only the
            // remount applies it. Binding the folder onto itself first limits the change to this
            // folder.
            return mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                   mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                         nullptr) == 0;
        case EnSpoilt::kFull:
            return FillPlace(dir);
        case EnSpoilt::kClosed:
            return chmod(dir.c_str(), 0) == 0;
    }
    return false;
}

std::string GiveHome(uid_t uid) {
    const std::string id = std::to_string(uid);
    const std::string home = "/run/home/" + id;
    const std::string users = "/run/passwd." + id;
    // The copy starts from the file as this process sees it now, so a second call in the same
    // process keeps the user added by the first.
    std::ifstream in("/etc/passwd");
    std::ofstream out(users);
    out << in.rdbuf() << "kvuser" << id << ":x:" << id << ":" << id << "::" << home << ":/bin/sh\n";
    out.close();
    // /run/home may exist from an earlier user, but the user's own folder must be new.
    // PrivateMounts comes before the bind mount, so processes forked earlier keep their view of
    // /etc/passwd.
    const bool made = out.good() && (mkdir("/run/home", 0755) == 0 || errno == EEXIST) &&
                      mkdir(home.c_str(), 0700) == 0 && chown(home.c_str(), uid, uid) == 0 &&
                      PrivateMounts() &&
                      mount(users.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
    return made ? home : "";
}

// Must be created before the fork, so that both processes share the pipe. A byte stays in it until
// read, so Go may come before Wait, and each Go satisfies one Wait.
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
    const kvtest::CWait wait("the other process's signal", timeoutSec * 1000);
    char c = 0;
    return kvtest::WaitReadable(fds_[0], wait) && read(fds_[0], &c, 1) == 1 && wait.Done();
}

}  // namespace KvUsers
