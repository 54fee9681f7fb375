// The one way the user's files at fixed names are made and opened (KvPlaceFile.h).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/os/KvUniqueFd.h"
#include "platform/places/KvPlaceFile.h"
#include "KvTestWait.h"

namespace {

constexpr char kName[] = "object";
constexpr int kChildMs = 10000;

// A regular file of the caller's own, closed to others.
bool MakeFit(const std::string& path) {
    return close(open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) == 0;
}

class PlaceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char made[] = "/dev/shm/kv-place-file-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(made));
        path_ = made;
        dir_ = KvUniqueFd(open(made, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir_.Valid());
    }
    void TearDown() override { std::system(("rm -rf " + path_).c_str()); }

    std::string At(const std::string& name) const { return path_ + "/" + name; }
    bool Exists(const std::string& name) const {
        struct stat st {};
        return fstatat(dir_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    std::string path_;
    KvUniqueFd dir_;
};

// Whatever holds the name and is not a regular file of the user's own, closed to others and
// with that single name, is refused without being followed, waited on or changed.
TEST_F(PlaceFileTest, OnlyAFitFileIsOpened) {
    const struct {
        const char* what;
        std::function<bool(const std::string& path)> plant;
        bool rootOnly;
    } cases[] = {
        {"a link to a fit file",
         [](const std::string& p) {
             return MakeFit(p + ".fit") && symlink((p + ".fit").c_str(), p.c_str()) == 0;
         },
         false},
        {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, false},
        {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, false},
        {"open to the group",
         [](const std::string& p) { return MakeFit(p) && chmod(p.c_str(), 0640) == 0; }, false},
        {"a second name",
         [](const std::string& p) {
             return MakeFit(p + ".fit") && link((p + ".fit").c_str(), p.c_str()) == 0;
         },
         false},
        {"another user's",
         [](const std::string& p) { return MakeFit(p) && chown(p.c_str(), 65534, 65534) == 0; },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && geteuid() != 0) {
            continue;  // only root can give a file away
        }
        const std::string name = std::string(kName) + "." + std::to_string(&c - cases);
        ASSERT_TRUE(c.plant(At(name)));
        struct stat before {};
        ASSERT_EQ(0, lstat(At(name).c_str(), &before));
        for (const int access : {O_RDONLY, O_RDWR}) {
            errno = 0;
            EXPECT_EQ(-1, KvPlaceOpenFile(dir_.Get(), name.c_str(), access));
            EXPECT_NE(ENOENT, errno);
        }
        errno = 0;
        EXPECT_EQ(-1, KvPlaceMakeFile(dir_.Get(), name.c_str()));
        EXPECT_EQ(EEXIST, errno);
        struct stat after {};
        ASSERT_EQ(0, lstat(At(name).c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
    }
}

// A made file is whole before it has its name and fit whatever the umask; a free name is told
// apart from an unfit one.
TEST_F(PlaceFileTest, AMadeFileIsCompleteAndFit) {
    errno = 0;
    EXPECT_EQ(-1, KvPlaceOpenFile(dir_.Get(), kName, O_RDWR));
    EXPECT_EQ(ENOENT, errno);
    for (const mode_t mask : {0000, 0022, 0277}) {
        SCOPED_TRACE(mask);
        const mode_t was = umask(mask);
        const std::string name = std::string(kName) + "." + std::to_string(mask);
        bool namedWhileMade = true;
        const KvUniqueFd made(KvPlaceMakeFile(dir_.Get(), name.c_str(), [&](int fd) {
            namedWhileMade = Exists(name);
            return write(fd, "whole", 5) == 5;
        }));
        umask(was);
        ASSERT_TRUE(made.Valid());
        EXPECT_FALSE(namedWhileMade);
        struct stat st {};
        ASSERT_EQ(0, lstat(At(name).c_str(), &st));
        EXPECT_EQ(KV_PLACE_FILE_MODE, st.st_mode & 07777);
        EXPECT_EQ(5, st.st_size);
        EXPECT_TRUE(KvUniqueFd(KvPlaceOpenFile(dir_.Get(), name.c_str(), O_RDWR)).Valid());
    }
}

// A creator that fails or dies before its file is whole leaves the name free.
TEST_F(PlaceFileTest, AnUnfinishedFileNeverHasAName) {
    errno = 0;
    EXPECT_EQ(-1, KvPlaceMakeFile(dir_.Get(), kName, [](int) {
        errno = ENOSPC;
        return false;
    }));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_FALSE(Exists(kName));

    const pid_t creator = fork();
    ASSERT_GE(creator, 0);
    if (creator == 0) {
        KvPlaceMakeFile(dir_.Get(), kName, [](int fd) {
            (void)!write(fd, "half", 4);
            raise(SIGKILL);
            return true;
        });
        _exit(1);
    }
    EXPECT_EQ(128 + SIGKILL, kvtest::WaitChild(creator, kChildMs, "the creator"));
    EXPECT_FALSE(Exists(kName));
    EXPECT_TRUE(KvUniqueFd(KvPlaceMakeFile(dir_.Get(), kName)).Valid());
}

}  // namespace
