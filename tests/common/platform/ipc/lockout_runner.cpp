#include "lockout_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KvTestWait.h"

namespace {

constexpr int kRunLimitS = 120;
constexpr int kNamesPerLook = 8;

bool SwitchTo(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// A /dev/shm of this process and its children alone.
bool PrivateShm() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

void Take(const std::string& name, bool directory) {
    const std::string path = "/dev/shm/" + name;
    if (directory) {
        mkdir(path.c_str(), 0777);
    } else {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            close(fd);
        }
    }
}

// The attacker: the victim's plain name as an open directory and junk files under the numbered
// names after it; then, whenever someone opens or reads /dev/shm to look for a free name, the next
// numbered names, and for every name of the victim's that someone else makes, the names that
// could come next. Says it is ready through `ready`, then runs until killed.
[[noreturn]] void Attack(uid_t attacker, const std::string& plain, long junk, int ready) {
    if (!SwitchTo(attacker)) {
        _exit(2);
    }
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 ||
        inotify_add_watch(watch, "/dev/shm", IN_OPEN | IN_ACCESS | IN_CREATE | IN_MOVED_TO) < 0) {
        _exit(3);
    }
    Take(plain, true);
    for (long n = 1; n < junk; ++n) {
        Take(plain + "." + std::to_string(n), false);
    }
    const char one = 1;
    if (write(ready, &one, 1) != 1) {
        _exit(4);
    }
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    long next = junk;
    for (;;) {
        const ssize_t got = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->len == 0) {  // /dev/shm itself was opened or read: someone looks for a name
                for (int i = 0; i < kNamesPerLook; ++i) {
                    Take(plain + "." + std::to_string(next++), true);
                }
                continue;
            }
            struct stat st {};
            const std::string name = e->name;
            if (name.rfind(plain, 0) != 0 || lstat(("/dev/shm/" + name).c_str(), &st) != 0 ||
                st.st_uid == attacker) {
                continue;
            }
            Take(name + ".1", true);
            Take(name + "/mtx.planted", false);
            Take(plain + "." + std::to_string(next++), true);
        }
    }
}

// Everything of the victim's in /dev/shm goes, so that the next start must make it anew.
void RemoveVictimsDirs(uid_t victim, const std::string& plain) {
    DIR* shm = opendir("/dev/shm");
    while (shm != nullptr) {
        const dirent* e = readdir(shm);
        if (e == nullptr) {
            break;
        }
        const std::string path = std::string("/dev/shm/") + e->d_name;
        struct stat st {};
        if (std::string(e->d_name).rfind(plain, 0) != 0 || lstat(path.c_str(), &st) != 0 ||
            st.st_uid != victim || !S_ISDIR(st.st_mode)) {
            continue;
        }
        if (DIR* d = opendir(path.c_str())) {
            while (const dirent* f = readdir(d)) {
                unlink((path + "/" + f->d_name).c_str());
            }
            closedir(d);
        }
        rmdir(path.c_str());
    }
    if (shm != nullptr) {
        closedir(shm);
    }
}

// PROGRAM as the victim: its exit status, or -1 when it did not end in time (killed).
int RunAs(uid_t victim, char** program) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (SwitchTo(victim)) {
            execv(program[0], program);
        }
        _exit(127);
    }
    return kvtest::WaitChild(pid, kRunLimitS * 1000, "the victim's start " + std::to_string(pid));
}

}  // namespace

int RunLockout(int argc, char** argv) {
    if (argc < 7) {
        std::printf("usage\n");
        return 2;
    }
    const uid_t victim = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    const uid_t attacker = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
    const int rounds = std::atoi(argv[4]);
    const long junk = std::atol(argv[5]);
    const std::string plain = "com.korva.ipc." + std::to_string(victim);
    int ready[2];
    if (!PrivateShm() || pipe(ready) != 0) {
        std::printf("setup failed\n");
        return 3;
    }
    const pid_t taker = fork();
    if (taker == 0) {
        close(ready[0]);
        Attack(attacker, plain, junk, ready[1]);
    }
    close(ready[1]);
    char one = 0;
    if (taker < 0 || read(ready[0], &one, 1) != 1) {
        std::printf("setup failed\n");
        return 3;
    }
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        RemoveVictimsDirs(victim, plain);
        const int status = RunAs(victim, argv + 6);
        failed += status != 0 ? 1 : 0;
        if (status == 0) {
            std::printf("round %d ok\n", round);
        } else {
            std::printf("round %d failed %d\n", round, status);
        }
        std::fflush(stdout);
    }
    kill(taker, SIGKILL);
    waitpid(taker, nullptr, 0);
    std::printf("failed %d\n", failed);
    std::fflush(stdout);
    return 0;
}
