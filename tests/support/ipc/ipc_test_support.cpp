#include "ipc_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "platform/ipc/UnixEvent.h"
#include "platform/ipc/UnixIpcUtils.h"
#include "platform/ipc/UnixShareDataManger.h"

extern char** environ;

namespace kvtest {

namespace {

std::set<std::string>& Names() {
    static std::set<std::string> names;
    return names;
}

std::set<pid_t>& HelperPids() {
    static std::set<pid_t> pids;
    return pids;
}

const std::string& RunTag() {
    static const std::string tag = [] {
        std::random_device rd;
        char buf[64];
        std::snprintf(buf, sizeof buf, "kvt.%d.%08x", static_cast<int>(getpid()), rd());
        return std::string(buf);
    }();
    return tag;
}

std::string ObjectDir() {
    return UserDir(geteuid()) + "/";
}

// After the last test: the run's object files, semaphore sets and helper regions are gone.
class LeftoverCheck : public testing::Environment {
public:
    void TearDown() override {
        // A normal helper run removes the regions that killed helpers left behind.
        {
            Helper sweeper({"noop"});
            EXPECT_EQ(0, sweeper.Wait());
        }
        if (DIR* d = opendir(ObjectDir().c_str())) {
            while (dirent* e = readdir(d)) {
                EXPECT_EQ(nullptr, std::strstr(e->d_name, RunTag().c_str()))
                    << "object file left behind: " << e->d_name;
            }
            closedir(d);
        }
        for (const std::string& name : Names()) {
            EXPECT_FALSE(SemaphoreKeyListed(EventKey(name)))
                << "semaphore set left behind for " << name;
        }
        for (pid_t pid : HelperPids()) {
            EXPECT_FALSE(RegionExists(HelperRegionName(pid)))
                << "region of helper " << pid << " left behind";
        }
        char own[128];
        EXPECT_EQ(KV_OK, SHDataName(own, sizeof own));
        EXPECT_FALSE(RegionExists(own)) << "the test process's region outlived its last stop";
    }
};

[[maybe_unused]] testing::Environment* const kLeftoverCheck =
    testing::AddGlobalTestEnvironment(new LeftoverCheck);

}  // namespace

Helper::Helper(const std::vector<std::string>& args) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<char*> argv;
    std::string program = KV_IPC_HELPER_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    lines_ = CLineReader(out_);
    if (rc != 0) {
        pid_ = -1;
        ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
        return;
    }
    RememberHelperPid(pid_);
}

Helper::~Helper() {
    if (pid_ > 0) {
        Kill();
    }
    if (in_ >= 0) {
        close(in_);
    }
    if (out_ >= 0) {
        close(out_);
    }
}

std::string Helper::ReadLine(int timeoutMs) {
    std::string line;
    if (lines_.ReadLine(&line, CWait("a line from helper " + std::to_string(pid_), timeoutMs))) {
        return line;
    }
    return lines_.Ended() ? "<eof>" : "<timeout>";
}

std::string Helper::Expect(const std::string& prefix, int timeoutMs) {
    for (;;) {
        const std::string line = ReadLine(timeoutMs);
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
        if (line == "<timeout>" || line == "<eof>") {
            ADD_FAILURE() << "helper " << pid_ << " gave no '" << prefix << "' line: " << line;
            return line;
        }
    }
}

void Helper::Send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "cannot write to helper " << pid_;
    }
}

int Helper::Wait(int timeoutMs) {
    if (pid_ <= 0) {
        return -1;
    }
    const int rc = WaitChild(pid_, timeoutMs, "the end of helper " + std::to_string(pid_));
    pid_ = -1;
    return rc;
}

void Helper::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string UniqueName(const char* what) {
    static int counter = 0;
    std::string name = RunTag() + "." + what + "." + std::to_string(++counter);
    Names().insert(name);
    return name;
}

std::string HelperRegionName(pid_t pid) {
    char exe[PATH_MAX] = {};
    if (realpath(KV_IPC_HELPER_PATH, exe) == nullptr) {
        return "";
    }
    char name[128];
    EXPECT_EQ(KV_OK, SHDataNameFor(exe, static_cast<uint32_t>(pid), name, sizeof name));
    return name;
}

bool RegionExists(const std::string& name) {
    return PathExists(ObjectDir() + name);
}

void RememberHelperPid(pid_t pid) {
    HelperPids().insert(pid);
}

std::string UserDir(uid_t uid) {
    char path[256];
    const uint32_t rc = UnixIpcObjectDirPath(uid, path, sizeof path);
    if (rc == KV_ERR_NOT_EXIST) {
        return "";
    }
    EXPECT_EQ(KV_OK, rc);
    return rc == KV_OK ? path : "";
}

namespace {

void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                unlink((dir + "/" + e->d_name).c_str());
            }
        }
        closedir(d);
    }
    rmdir(dir.c_str());
    unlink(dir.c_str());  // a planted link or file
}

}  // namespace

void RemoveUserDir(uid_t uid) {
    const std::string dir = UserDir(uid);
    if (!dir.empty()) {
        RemoveTree(dir);
    }
    // Whatever else carries the user's names in /dev/shm: planted entries and fallbacks.
    const std::string plain = "com.korva.ipc." + std::to_string(uid);
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d)) {
            const std::string entry = e->d_name;
            if (entry == plain || entry.rfind(plain + ".", 0) == 0) {
                RemoveTree("/dev/shm/" + entry);
            }
        }
        closedir(d);
    }
}

unsigned EventKey(const std::string& name) {
    uint32_t key = 0;
    EXPECT_EQ(KV_OK, UnixEventKey(name.c_str(), true, &key)) << "no event key for " << name;
    return key;
}

std::string MutexFilePath(const std::string& name) {
    return ObjectDir() + "mtx." + name;
}

std::string ShmFilePath(const std::string& name) {
    return ObjectDir() + "shm." + name;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool SemaphoreKeyListed(unsigned key) {
    FILE* p = popen("ipcs -s", "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run ipcs";
        return false;
    }
    char want[16];
    std::snprintf(want, sizeof want, "0x%08x ", key);
    char line[512];
    bool found = false;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        found = found || std::strncmp(line, want, std::strlen(want)) == 0;
    }
    pclose(p);
    return found;
}

}  // namespace kvtest
