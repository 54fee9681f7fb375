#include "DeviceFixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <utility>

#include "base/KvEditionProfile.h"

namespace KvDevTest {

void CDeviceTest::SetUp() {
    KvEditionProfile* profile = nullptr;
    ASSERT_EQ(KvGetEditionProfile(&profile), 0u);
    config_ = profile->devConfig;
    std::random_device rd;
    config_.productId = 0x7E000000u | (rd() & 0x00FFFFFFu);
    ASSERT_TRUE(daemon_.Start());
}

void CDeviceTest::TearDown() {
    if (initialised_) {
        EXPECT_EQ(KvDevFinal(), 0u);
    }
    EXPECT_TRUE(daemon_.Stop());
}

std::string CDeviceTest::Ctl(const std::string& line) {
    std::string reply;
    EXPECT_TRUE(daemon_.Ctl(line, &reply)) << line << ": " << reply;
    return reply;
}

std::vector<uint32_t> CDeviceTest::InitAndRefresh() {
    const KvDevConfig config = Config();
    EXPECT_EQ(KvDevInit(&config), 0u);
    initialised_ = true;
    std::vector<uint32_t> added;
    EXPECT_EQ(Refresh(&added), 0u);
    return added;
}

uint32_t Refresh(std::vector<uint32_t>* added, std::vector<uint32_t>* removed) {
    uint32_t gone[KV_DEV_SLOTS];
    uint32_t goneCount = KV_DEV_SLOTS;
    uint32_t found[KV_DEV_SLOTS];
    uint32_t foundCount = KV_DEV_SLOTS;
    const uint32_t rc = KvDevRefresh(gone, &goneCount, found, &foundCount);
    if (rc == 0) {
        added->assign(found, found + foundCount);
        if (removed != nullptr) {
            removed->assign(gone, gone + goneCount);
        }
    }
    return rc;
}

uint32_t InitOneSlot(const KvDevConfig& config) {
    std::vector<uint32_t> added;
    if (KvDevInit(&config) != 0 || Refresh(&added) != 0 || added.size() != 1) {
        return 0;
    }
    return added[0];
}

uint32_t CDeviceTest::Transmit(uint32_t slot, uint32_t mode, const std::vector<uint8_t>& command,
                               std::vector<uint8_t>* answer) {
    answer->assign(4096, 0);
    uint32_t length = 4096;
    EXPECT_EQ(KvDevLock(slot, -1), 0u);
    const uint32_t rc = KvDevTransmit(
        slot, mode, command.data(), static_cast<uint32_t>(command.size()), answer->data(), &length);
    EXPECT_EQ(KvDevUnlock(slot), 0u);
    answer->resize(length);
    return rc;
}

CChild::CChild(const std::function<int(CChild&)>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        fd_ = fds[1];
        const int status = body(*this);
        _exit(status);  // no destructors of the parent's objects in the child
    }
    close(fds[1]);
    fd_ = fds[0];
    lines_ = kvtest::CLineReader(fd_);
}

CChild::~CChild() {
    if (pid_ > 0) {
        Kill();
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

void CChild::Say(const std::string& line) {
    const std::string text = line + "\n";
    ssize_t n = write(fd_, text.data(), text.size());
    (void)n;
}

bool CChild::ReadLine(std::string* line, int timeoutMs) {
    return lines_.ReadLine(line,
                           kvtest::CWait("a line from child " + std::to_string(pid_), timeoutMs));
}

bool CChild::Wait(std::vector<std::string>* lines, int timeoutMs) {
    std::string line;
    while (ReadLine(&line, timeoutMs)) {
        lines->push_back(line);
    }
    if (!lines_.Ended()) {
        Kill();  // it hangs
        return false;
    }
    int status = 0;
    const pid_t pid = std::exchange(pid_, -1);
    if (waitpid(pid, &status, 0) != pid) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void CChild::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

}  // namespace KvDevTest
