#include "StalledBuffer.h"

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "KvTestWait.h"

#ifndef UFFD_USER_MODE_ONLY
#define UFFD_USER_MODE_ONLY 1
#endif

namespace KvDevTest {

CStalledBuffer::CStalledBuffer(size_t pages, const std::function<uint8_t(size_t)>& fill) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = pages * page_;
    held_.resize(pages);
    void* data = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED || pages == 0) {
        return;
    }
    data_ = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < size_; ++i) {
        data_[i] = fill(i);
    }
    const int fd =
        static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY));
    if (fd < 0) {
        return;
    }
    uffdio_api api = {};
    api.api = UFFD_API;
    uffdio_register reg = {};
    reg.range.start = reinterpret_cast<uintptr_t>(data_);
    reg.range.len = size_;
    reg.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (ioctl(fd, UFFDIO_API, &api) != 0 || ioctl(fd, UFFDIO_REGISTER, &reg) != 0) {
        close(fd);
        return;
    }
    uffd_ = fd;
}

CStalledBuffer::~CStalledBuffer() {
    for (size_t page = 0; page < held_.size(); ++page) {
        Release(page);
    }
    if (uffd_ >= 0) {
        close(uffd_);
    }
    if (data_ != nullptr) {
        munmap(data_, size_);
    }
}

void CStalledBuffer::Hold(size_t page) {
    if (uffd_ < 0 || page >= held_.size() || !held_[page].empty()) {
        return;
    }
    uint8_t* at = data_ + page * page_;
    held_[page].assign(at, at + page_);
    madvise(at, page_, MADV_DONTNEED);  // missing again: the next touch goes to the fault handler
}

bool CStalledBuffer::WaitForReader(int timeoutMs, size_t* page) {
    const kvtest::CWait wait("a read of a held page", timeoutMs);
    uffd_msg msg = {};
    if (uffd_ < 0 || !kvtest::WaitReadable(uffd_, wait) ||
        read(uffd_, &msg, sizeof msg) != static_cast<ssize_t>(sizeof msg) ||
        msg.event != UFFD_EVENT_PAGEFAULT) {
        return false;
    }
    wait.Done();
    if (page != nullptr) {
        *page = (msg.arg.pagefault.address - reinterpret_cast<uintptr_t>(data_)) / page_;
    }
    return true;
}

void CStalledBuffer::Release(size_t page) {
    if (uffd_ < 0 || page >= held_.size() || held_[page].empty()) {
        return;
    }
    uffdio_copy copy = {};
    copy.dst = reinterpret_cast<uintptr_t>(data_ + page * page_);
    copy.src = reinterpret_cast<uintptr_t>(held_[page].data());
    copy.len = page_;
    (void)ioctl(uffd_, UFFDIO_COPY, &copy);
    held_[page].clear();
}

}  // namespace KvDevTest
