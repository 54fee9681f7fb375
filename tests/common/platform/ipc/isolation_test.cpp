// Objects belong to the user who made them: a process of another user neither finds them
// by name nor reaches them directly.

#include <fcntl.h>
#include <grp.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/ipc/KvEvent.h"
#include "platform/ipc/KvMutex.h"
#include "platform/ipc/KvShareMem.h"
#include "ipc_fixture.h"

namespace {

using kvtest::UniqueName;

// Serves as both the user id and the group id of the probe, and picks the object directory that
// the test may have to remove.
constexpr uid_t kNobody = 65534;

using IsolationTest = IpcTest;

// Each value travels to the parent as the child's exit status, so 0 stays free for success and the
// values must fit in eight bits. A failed look-up of the memory by name, for instance, ends the
// child with 3. A new check also needs a case in Describe.
enum Check {
    kDropPrivileges = 1,
    kMutexByName,
    kShmByName,
    kEventByName,
    kMutexFileDirectly,
    kShmFileDirectly,
    kSemaphoreDirectly,
    kOwnObjectUnderSameName,
};

const char* Describe(int code) {
    switch (code) {
        case kDropPrivileges:
            return "could not switch to the unprivileged user";
        case kMutexByName:
            return "opened the other user's mutex by name";
        case kShmByName:
            return "opened the other user's shared memory by name";
        case kEventByName:
            return "opened the other user's event by name";
        case kMutexFileDirectly:
            return "opened the other user's mutex file";
        case kShmFileDirectly:
            return "opened the other user's shared-memory file";
        case kSemaphoreDirectly:
            return "reached the other user's semaphore set";
        case kOwnObjectUnderSameName:
            return "could not make its own mutex of that name";
        default:
            return "succeeded";
    }
}

// Runs in a forked child as the unprivileged user, who cannot look into root's directory
// (`rootDir`, with its '/'); returns the first check that failed.
int ProbeAsOtherUser(const std::string& name, unsigned eventKey, const std::string& rootDir) {
    // The user id goes last, because without root the process could no longer change its groups.
    // Clearing the supplementary groups keeps root's group rights from skewing the probe.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
        geteuid() != kNobody) {
        return kDropPrivileges;
    }
    // Constructed after the switch, so it runs as the unprivileged user; its destructor runs at
    // every return below, ahead of the caller's _exit.
    const LibraryStart started;
    BlkUnixMutexTag* m = nullptr;
    BlkUnixShmTag* shm = nullptr;
    BlkUnixEventTag* e = nullptr;
    // Success and any other error both count as failure here; only "does not exist" passes.
    if (KvMutexOpen(name.c_str(), &m) != KV_ERR_NOT_EXIST) {
        return kMutexByName;
    }
    if (KvShareMemOpen(name.c_str(), 0, &shm) != KV_ERR_NOT_EXIST) {
        return kShmByName;
    }
    if (KvEventOpen(name.c_str(), &e) != KV_ERR_OPEN_FAILED) {
        return kEventByName;
    }
    // EACCES must come from the directory, which this user may not search. ENOENT would fail the
    // check too, as it would mean that the path was looked through.
    if (open((rootDir + "mtx." + name).c_str(), O_RDWR) >= 0 || errno != EACCES) {
        return kMutexFileDirectly;
    }
    if (open((rootDir + "shm." + name).c_str(), O_RDONLY) >= 0 || errno != EACCES) {
        return kShmFileDirectly;
    }
    // Asking for access is refused; a bare look-up gives an id that every use refuses.
    if (semget(static_cast<key_t>(eventKey), 0, 0600) >= 0 || errno != EACCES) {
        return kSemaphoreDirectly;
    }
    const int id = semget(static_cast<key_t>(eventKey), 0, 0);
    // IPC_NOWAIT keeps the probe from blocking should the operation be permitted.
    sembuf take{0, -1, IPC_NOWAIT};
    // Left-to-right evaluation ties each errno test to the call just before it. GETVAL needs read
    // permission and the decrement needs alter permission, so both rights are probed.
    if (id >= 0 && (semctl(id, 0, GETVAL) >= 0 || errno != EACCES || semop(id, &take, 1) == 0 ||
                    errno != EACCES)) {
        return kSemaphoreDirectly;
    }
    // Comes last, since a mutex made earlier under this name would be found by the look-up above.
    // The parent still holds its own, so created == 1 and an immediate take show that the two are
    // separate.
    int32_t created = 0;
    if (KvMutexCreateEx(name.c_str(), &created, &m) != KV_OK || created != 1 ||
        KvMutexWait(m, 0) != KV_OK || KvMutexRelease(m) != KV_OK || KvMutexDestroy(m) != KV_OK) {
        return kOwnObjectUnderSameName;
    }
    return 0;
}

TEST_F(IsolationTest, OtherUserCannotOpenObjects) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a process as another user";
    }
    const std::string name = UniqueName("private");
    BlkUnixMutexTag* m = nullptr;
    BlkUnixShmTag* shm = nullptr;
    BlkUnixEventTag* e = nullptr;
    ASSERT_EQ(KV_OK, KvMutexCreate(name.c_str(), &m));
    // Held by this thread across the probe, so that the later try from a second thread must time
    // out.
    ASSERT_EQ(KV_OK, KvMutexWait(m, -1));
    ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 64, &shm));
    ASSERT_EQ(KV_OK, KvShareMemWrite(shm, 0, "secret", 6));
    ASSERT_EQ(KV_OK, KvEventCreate(name.c_str(), &e));

    struct stat dirStat {};
    ASSERT_EQ(0, stat(kvtest::UserDir(0).c_str(), &dirStat));
    EXPECT_EQ(0700u, dirStat.st_mode & 07777);
    struct stat fileStat {};
    ASSERT_EQ(0, stat(kvtest::ShmFilePath(name).c_str(), &fileStat));
    EXPECT_EQ(0600u, fileStat.st_mode & 07777);
    semid_ds ds{};
    ASSERT_EQ(0, semctl(e->semId, 0, IPC_STAT, &ds));
    EXPECT_EQ(0600u, ds.sem_perm.mode & 0777);

    // Noted before the fork, because the child may create this directory; one that was already
    // there is left alone.
    const std::string otherDir = kvtest::UserDir(kNobody);
    const bool otherDirExisted = kvtest::PathExists(otherDir);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The key and the path are worked out before the probe drops root. _exit skips the exit
        // handlers and stream buffers copied from the parent.
        _exit(ProbeAsOtherUser(name, kvtest::EventKey(name), kvtest::UserDir(0) + "/"));
    }
    const int probe = kvtest::WaitChild(child, kvtest::kHelperWaitMs);
    EXPECT_EQ(0, probe) << (probe < 0 ? "the probe did not end in time" : Describe(probe));
    if (!otherDirExisted) {
        kvtest::RemoveUserDir(kNobody);
    }

    // This user's objects are untouched.
    std::thread([&] { EXPECT_EQ(KV_ERR_TIMEOUT, KvMutexWait(m, 0)); }).join();
    // Six bytes are stored without a terminator; the zeroed seventh ends the string.
    char content[7] = {};
    ASSERT_EQ(KV_OK, KvShareMemRead(shm, 0, content, 6));
    EXPECT_STREQ("secret", content);
    EXPECT_EQ(KV_OK, KvMutexRelease(m));
    EXPECT_EQ(KV_OK, KvMutexDestroy(m));
    EXPECT_EQ(KV_OK, KvShareMemClose(shm));
    EXPECT_EQ(KV_OK, KvEventClose(e));
}

}  // namespace
