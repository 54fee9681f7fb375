// What another local user can try against a user's objects: planting an event set under the
// user's key, planting or moving the user's directory, taking its names as they appear,
// putting files into it. The victim is a made-up user (helpers run as it), the attacker the
// unprivileged user 65534.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc/KvMutex.h"
#include "KvUsers.h"
#include "ipc_fixture.h"

namespace {

using kvtest::Helper;
using kvtest::UniqueName;

constexpr uid_t kAttacker = 65534;
// Ten starts of the victim beside an attacker who first makes 100,000 names.
constexpr int kLockoutWaitMs = 600000;

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

class OtherUserTest : public IpcTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to start processes as other users";
        }
        IpcTest::SetUp();
        attackerDirExisted_ = kvtest::PathExists(kvtest::UserDir(kAttacker));
        kvtest::RemoveUserDir(victim_);
    }

    void TearDown() override {
        if (geteuid() != 0) {
            return;
        }
        kvtest::RemoveUserDir(victim_);
        if (!attackerDirExisted_) {
            kvtest::RemoveUserDir(kAttacker);
        }
        IpcTest::TearDown();
    }

    // Runs a helper mode as a user.
    static std::vector<std::string> As(uid_t uid, std::vector<std::string> args) {
        args.insert(args.begin(), {"as", std::to_string(uid)});
        return args;
    }

    // The victim's key of an event name, as the victim's processes compute it.
    std::string VictimKey(const std::string& name) {
        Helper keyer(As(victim_, {"key", name}));
        const std::string key = keyer.Expect("key ");
        EXPECT_EQ(0, keyer.Wait());
        return key;
    }

    // A directory of the victim's own that no one else may enter.
    void ExpectVictimsOwnDir(const std::string& path) {
        struct stat st {};
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(victim_, st.st_uid);
        EXPECT_EQ(0700u, st.st_mode & 07777);
    }

    // A user id that no one on the machine uses, one per test run.
    const uid_t victim_ = 61000 + static_cast<uid_t>(getpid() % 4000);
    bool attackerDirExisted_ = false;
};

// Keys come from the user's secret, not from the name and the user id alone: another user
// cannot compute them, and they change with the secret.
TEST_F(OtherUserTest, EventKeysComeFromTheUsersSecret) {
    const std::string name = UniqueName("keyed");
    const std::string first = VictimKey(name);
    ASSERT_EQ(8u, first.size());
    struct stat st {};
    ASSERT_EQ(0, stat((kvtest::UserDir(victim_) + "/.event-key").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(victim_, st.st_uid);

    kvtest::RemoveUserDir(victim_);
    EXPECT_NE(first, VictimKey(name));
}

// A set made by another user under the victim's key and handed over to the victim (so that
// its owner and mode look right) is refused at once: its maker keeps full rights on it.
TEST_F(OtherUserTest, PlantedEventSetIsRefused) {
    const std::string name = UniqueName("planted");
    const std::string key = VictimKey(name);
    Helper attacker(As(kAttacker, {"plant-event", key, std::to_string(victim_)}));
    ASSERT_EQ("1", attacker.Expect("planted "));

    Helper victim(As(victim_, {"create-event", name}));
    EXPECT_EQ(Hex(KV_ERR_OPEN_FAILED), victim.Expect("rc "));
    EXPECT_EQ(0, victim.Wait());

    attacker.Send("go");
    EXPECT_EQ(0, attacker.Wait());
    Helper again(As(victim_, {"create-event", name}));
    EXPECT_EQ(Hex(KV_OK), again.Expect("rc "));
    EXPECT_EQ(0, again.Wait());
}

// The victim's directories in /dev/shm: the names under its prefix that are its own.
std::vector<std::string> VictimsShmDirs(uid_t victim) {
    std::vector<std::string> dirs;
    const std::string plain = "com.korva.ipc." + std::to_string(victim);
    if (DIR* d = opendir("/dev/shm")) {
        while (const dirent* e = readdir(d)) {
            struct stat st {};
            const std::string path = std::string("/dev/shm/") + e->d_name;
            if (std::string(e->d_name).rfind(plain, 0) == 0 && lstat(path.c_str(), &st) == 0 &&
                S_ISDIR(st.st_mode) && st.st_uid == victim) {
                dirs.push_back(path);
            }
        }
        closedir(d);
    }
    return dirs;
}

// Whatever another user puts under the victim's names in /dev/shm (their own directory, a link
// to it, a file, a FIFO) is never used and locks nobody out: the victim's processes all take the
// same directory of their own, also after the attacker removes the plant, and nothing lands in
// the attacker's hands.
TEST_F(OtherUserTest, PlantedNamesAreNeverUsed) {
    if (kvtest::PathExists("/run/user/" + std::to_string(victim_))) {
        GTEST_SKIP() << "the victim has a runtime directory: /dev/shm is not used";
    }
    const std::string plain = "/dev/shm/com.korva.ipc." + std::to_string(victim_);
    const std::string bait = plain + ".bait";
    const struct {
        const char* what;
        int (*plant)(const std::string& dir, const std::string& bait);
    } plants[] = {
        {"another user's directory",
         [](const std::string& d, const std::string&) { return mkdir(d.c_str(), 0777); }},
        {"a link to another user's directory",
         [](const std::string& d, const std::string& b) {
             return mkdir(b.c_str(), 0777) == 0 || errno == EEXIST ? symlink(b.c_str(), d.c_str())
                                                                   : -1;
         }},
        {"a file",
         [](const std::string& d, const std::string&) {
             const int fd = open(d.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
             return fd < 0 ? -1 : close(fd);
         }},
        {"a FIFO",
         [](const std::string& d, const std::string&) { return mkfifo(d.c_str(), 0666); }},
    };
    for (const auto& p : plants) {
        SCOPED_TRACE(p.what);
        for (const std::string& dir : {plain, plain + ".1"}) {
            ASSERT_EQ(0, p.plant(dir, bait));
            chmod(dir.c_str(), 0777);
            ASSERT_EQ(0, lchown(dir.c_str(), kAttacker, kAttacker));
        }
        if (kvtest::PathExists(bait)) {
            ASSERT_EQ(0, chown(bait.c_str(), kAttacker, kAttacker));
        }

        const std::string name = UniqueName("beside-planted");
        Helper victim(As(victim_, {"create-mutex", name}));
        EXPECT_EQ(Hex(KV_OK), victim.Expect("rc "));
        EXPECT_EQ(0, victim.Wait());
        const std::string own = kvtest::UserDir(victim_);
        EXPECT_EQ(0u, own.rfind(plain + ".", 0)) << own;
        ExpectVictimsOwnDir(own);
        EXPECT_EQ(std::vector<std::string>{own}, VictimsShmDirs(victim_));
        EXPECT_FALSE(kvtest::PathExists(bait + "/.event-key"));

        // The plants go away: later processes stay with the same directory (same secret, same
        // key), even one that could now take the plain name.
        const std::string key = VictimKey(name);
        for (const std::string& dir : {plain, plain + ".1"}) {
            ASSERT_EQ(0, unlink(dir.c_str()) == 0 || rmdir(dir.c_str()) == 0 ? 0 : -1);
        }
        EXPECT_EQ(key, VictimKey(name));
        EXPECT_EQ(own, kvtest::UserDir(victim_));
        EXPECT_FALSE(kvtest::PathExists(plain));

        kvtest::RemoveUserDir(victim_);
        rmdir(bait.c_str());
    }
}

// The victim's processes that start at once, none finding a directory, agree on one: each
// may make a directory, one is elected and the others go.
TEST_F(OtherUserTest, ProcessesStartingAtOnceAgreeOnOneDirectory) {
    if (kvtest::PathExists("/run/user/" + std::to_string(victim_))) {
        GTEST_SKIP() << "the victim has a runtime directory: /dev/shm is not used";
    }
    constexpr int kProcesses = 8;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        kvtest::RemoveUserDir(victim_);
        std::vector<std::unique_ptr<Helper>> starting;
        for (int i = 0; i < kProcesses; ++i) {
            starting.push_back(
                std::make_unique<Helper>(As(victim_, {"started-dir", UniqueName("at-once")})));
            ASSERT_EQ("", starting.back()->Expect("ready"));
        }
        for (auto& helper : starting) {
            helper->Send("go");
        }
        std::set<std::string> used;
        for (auto& helper : starting) {
            used.insert(helper->Expect("dir "));
            EXPECT_EQ(0, helper->Wait());
        }
        ASSERT_EQ(1u, used.size());
        EXPECT_EQ(std::vector<std::string>{*used.begin()}, VictimsShmDirs(victim_));
        ExpectVictimsOwnDir(*used.begin());
    }
}

// A directory of the victim's own that the victim cannot enter (mode 000, made by hand) is
// passed over, not waited on: the victim's processes make and use another.
TEST_F(OtherUserTest, OwnDirectoryClosedToTheUserIsPassedOver) {
    if (kvtest::PathExists("/run/user/" + std::to_string(victim_))) {
        GTEST_SKIP() << "the victim has a runtime directory: /dev/shm is not used";
    }
    const std::string closed = "/dev/shm/com.korva.ipc." + std::to_string(victim_) + ".0";
    ASSERT_EQ(0, mkdir(closed.c_str(), 0));
    ASSERT_EQ(0, chown(closed.c_str(), victim_, victim_));
    ASSERT_EQ(0, chmod(closed.c_str(), 0));
    Helper victim(As(victim_, {"create-mutex", UniqueName("beside-closed")}));
    EXPECT_EQ(Hex(KV_OK), victim.Expect("rc "));
    EXPECT_EQ(0, victim.Wait());
    const std::vector<std::string> dirs = VictimsShmDirs(victim_);
    EXPECT_EQ(2u, dirs.size());
    EXPECT_NE(closed, kvtest::UserDir(victim_));
    ExpectVictimsOwnDir(kvtest::UserDir(victim_));
    rmdir(closed.c_str());
}

// Another user who fills /dev/shm with junk under the victim's names and takes every further
// name of the victim's as it appears (watching /dev/shm) locks the victim out of nothing: every
// start, each making its directory anew, gets its objects.
TEST_F(OtherUserTest, NamesTakenAsTheyAppearLockNobodyOut) {
    Helper attack({"lockout", std::to_string(victim_), std::to_string(kAttacker), "10", "100000",
                   KV_IPC_HELPER_PATH, "use-all", UniqueName("locked-out")});
    EXPECT_EQ("0", attack.Expect("failed ", kLockoutWaitMs));
    EXPECT_EQ(0, attack.Wait());
}

// When the system made the victim a runtime directory, the objects live in it, where no one else
// can make a name, and nothing another user puts in /dev/shm under the victim's names matters. A
// runtime directory that others may enter is not the victim's alone: /dev/shm serves instead.
TEST_F(OtherUserTest, RuntimeDirectoryComesFirst) {
    struct stat users {};
    if (lstat("/run/user", &users) != 0 || !S_ISDIR(users.st_mode) || users.st_uid != 0 ||
        (users.st_mode & 0022) != 0) {
        GTEST_SKIP() << "no /run/user of root's own";
    }
    const std::string runtime = "/run/user/" + std::to_string(victim_);
    const std::string plain = "/dev/shm/com.korva.ipc." + std::to_string(victim_);
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
    ASSERT_EQ(0, chown(runtime.c_str(), victim_, victim_));
    ASSERT_EQ(0, mkdir(plain.c_str(), 0777));
    ASSERT_EQ(0, chown(plain.c_str(), kAttacker, kAttacker));

    const std::string name = UniqueName("in-runtime");
    const std::string key = VictimKey(name);
    const std::string objects = runtime + "/com.korva.ipc";
    EXPECT_EQ(objects, kvtest::UserDir(victim_));
    ExpectVictimsOwnDir(objects);
    EXPECT_TRUE(kvtest::PathExists(objects + "/.event-key"));
    EXPECT_FALSE(kvtest::PathExists(plain + "/.event-key"));
    EXPECT_TRUE(VictimsShmDirs(victim_).empty());
    EXPECT_EQ(key, VictimKey(name));  // every process finds the same secret

    ASSERT_EQ(0, chmod(runtime.c_str(), 0755));
    Helper victim(As(victim_, {"create-mutex", UniqueName("beside-runtime")}));
    EXPECT_EQ(Hex(KV_OK), victim.Expect("rc "));
    EXPECT_EQ(0, victim.Wait());
    const std::vector<std::string> fallback = VictimsShmDirs(victim_);
    ASSERT_EQ(1u, fallback.size());
    EXPECT_EQ(fallback[0], kvtest::UserDir(victim_));
    EXPECT_TRUE(kvtest::PathExists(fallback[0] + "/.event-key"));

    // Both go: the runtime one (found again once it is closed to others), then /dev/shm's.
    ASSERT_EQ(0, chmod(runtime.c_str(), 0700));
    kvtest::RemoveUserDir(victim_);
    EXPECT_EQ(0, rmdir(runtime.c_str()));
    kvtest::RemoveUserDir(victim_);
    rmdir(plain.c_str());
}

bool Write(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written =
        fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return fd >= 0 && close(fd) == 0 && written;
}

std::string Read(const std::string& path) {
    std::string bytes(64, '\0');
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? read(fd, bytes.data(), bytes.size()) : -1;
    if (fd >= 0) {
        close(fd);
    }
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

std::string RandomBytes(size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(std::rand());
    }
    return bytes;
}

// A place's own small file system, in a mount namespace of the calling process's own.
bool Mount(const std::string& place, uid_t owner, const std::string& options) {
    const std::string data =
        "size=64k,uid=" + std::to_string(owner) + ",gid=" + std::to_string(owner) + "," + options;
    return mount("tmpfs", place.c_str(), "tmpfs", 0, data.c_str()) == 0;
}

// A runtime directory that cannot take the victim's objects (read-only, full, closed to its owner)
// is the victim's only place all the same: making an object is refused with a result, and
// nothing goes to /dev/shm, where the victim's other processes would not look. Without a runtime
// directory and with /dev/shm full, an object that cannot be given its space is refused with a
// result at its creation, not a crash (SIGBUS) at its first use. Each case in a process with
// mounts of its own.
TEST_F(OtherUserTest, APlaceThatCannotTakeObjectsRefusesThem) {
    enum class Place { kRuntimeReadOnly, kRuntimeFull, kRuntimeClosed, kNoRuntimeShmFull };
    for (const Place place : {Place::kRuntimeReadOnly, Place::kRuntimeFull, Place::kRuntimeClosed,
                              Place::kNoRuntimeShmFull}) {
        SCOPED_TRACE(static_cast<int>(place));
        const std::string runtime = "/run/user/" + std::to_string(victim_);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
                mkdir("/run/user", 0755) != 0 || !Mount("/dev/shm", 0, "mode=1777")) {
                _exit(10);
            }
            if (place != Place::kNoRuntimeShmFull &&
                (mkdir(runtime.c_str(), 0700) != 0 || !Mount(runtime, victim_, "mode=0700"))) {
                _exit(11);
            }
            if (place == Place::kRuntimeReadOnly &&
                mount(nullptr, runtime.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                _exit(12);
            }
            if ((place == Place::kRuntimeFull && !KvUsers::FillPlace(runtime)) ||
                (place == Place::kRuntimeClosed && chmod(runtime.c_str(), 0) != 0) ||
                (place == Place::kNoRuntimeShmFull && !KvUsers::FillPlace("/dev/shm"))) {
                _exit(13);
            }
            Helper mutex(As(victim_, {"create-mutex", UniqueName("refused")}));
            const std::string rc = mutex.Expect("rc ");
            if (mutex.Wait() != 0) {
                _exit(14);  // the helper did not end on its own
            }
            const bool elsewhere =
                place != Place::kNoRuntimeShmFull && !VictimsShmDirs(victim_).empty();
            _exit(rc != Hex(KV_OK) && !rc.empty() && !elsewhere ? 0 : 15);
        }
        EXPECT_EQ(0, kvtest::WaitChild(child, 4 * kvtest::kHelperWaitMs));
    }
}

// Leftovers at the fixed names of the victim's own directory (an object file's, the key's):
// empty files, random bytes, root's file, a directory, a FIFO, a link, a file with a second name,
// a file closed to its owner. Each is replaced, never a lock-out (nor a wait on the FIFO), and a
// file with a second name elsewhere keeps its content there.
TEST_F(OtherUserTest, LeftoversAtTheFixedNamesAreReplaced) {
    const std::string name = UniqueName("leftover");
    const struct {
        const char* what;
        std::function<bool(const std::string& path, const std::string& elsewhere)> plant;
        bool roots;  // left by root, not by the victim
    } kinds[] = {
        {"empty", [](const std::string& p, const std::string&) { return Write(p, ""); }, false},
        {"random bytes",
         [](const std::string& p, const std::string&) { return Write(p, RandomBytes(70000)); },
         false},
        {"root's file",
         [](const std::string& p, const std::string&) {
             return Write(p, RandomBytes(100)) && chmod(p.c_str(), 0644) == 0;
         },
         true},
        {"a directory",
         [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0700) == 0; },
         false},
        {"a FIFO",
         [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0600) == 0; },
         false},
        {"a link",
         [](const std::string& p, const std::string& elsewhere) {
             return Write(elsewhere, "kept") && symlink(elsewhere.c_str(), p.c_str()) == 0;
         },
         false},
        {"a second name",
         [](const std::string& p, const std::string& elsewhere) {
             return Write(elsewhere, "kept") && link(elsewhere.c_str(), p.c_str()) == 0;
         },
         false},
        {"closed to its owner",
         [](const std::string& p, const std::string&) {
             return Write(p, RandomBytes(100)) && chmod(p.c_str(), 0) == 0;
         },
         false},
    };
    for (const std::string& entry : {"mtx." + name, "shm." + name, std::string(".event-key")}) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(entry + ": " + kind.what);
            kvtest::RemoveUserDir(victim_);
            Helper first(As(victim_, {"noop"}));
            ASSERT_EQ(0, first.Wait());
            const std::string dir = kvtest::UserDir(victim_);
            ASSERT_FALSE(dir.empty());
            const std::string path = dir + "/" + entry;
            const std::string elsewhere = "/dev/shm/kv-leftover-" + std::to_string(getpid());
            unlink(path.c_str());
            ASSERT_TRUE(kind.plant(path, elsewhere));
            const uid_t owner = kind.roots ? 0 : victim_;
            ASSERT_EQ(0, lchown(path.c_str(), owner, owner));
            Helper victim(As(victim_, {"use-all", name}));
            EXPECT_EQ(0, victim.Wait());
            if (kvtest::PathExists(elsewhere)) {
                EXPECT_EQ("kept", Read(elsewhere));
                unlink(elsewhere.c_str());
            }
        }
    }
}

// The region through which the copies of the library in one process meet lies in the user's
// own directory, where no other user can put anything under the names of the process ids to
// come (in /dev/shm, where anyone can, planted names stopped every later start).
TEST_F(OtherUserTest, ProcessRegionsLieInTheUsersDirectory) {
    Helper victim(As(victim_, {"region"}));
    const std::string region = victim.Expect("region ");
    ASSERT_FALSE(region.empty());
    EXPECT_EQ(std::string::npos, region.find('/'));
    struct stat st {};
    EXPECT_EQ(0, lstat((kvtest::UserDir(victim_) + "/" + region).c_str(), &st));
    EXPECT_EQ(victim_, st.st_uid);
    EXPECT_FALSE(kvtest::PathExists("/dev/shm/" + region));
    victim.Send("go");
    EXPECT_EQ(0, victim.Wait());
}

// While one of the victim's processes holds a mutex, another user can neither move the
// victim's directory away (which would let a second process make a fresh mutex of that name)
// nor put a file into it.
TEST_F(OtherUserTest, UsersDirectoryCannotBeMovedOrFilled) {
    const std::string name = UniqueName("held");
    Helper holder(As(victim_, {"hold-mutex", name}));
    ASSERT_EQ("", holder.Expect("ready"));

    Helper attacker(As(kAttacker, {"move-dir", kvtest::UserDir(victim_)}));
    EXPECT_EQ(std::to_string(EPERM), attacker.Expect("rename "));
    EXPECT_EQ(std::to_string(EACCES), attacker.Expect("plant "));
    EXPECT_EQ(0, attacker.Wait());

    Helper second(As(victim_, {"try-mutex", name, "0"}));
    EXPECT_EQ(Hex(KV_ERR_TIMEOUT), second.Expect("rc "));
    EXPECT_EQ(0, second.Wait());
    holder.Send("go");
    EXPECT_EQ(0, holder.Wait());
}

}  // namespace
