#include "StalledBuffer.h"

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef UFFD_USER_MODE_ONLY
#define UFFD_USER_MODE_ONLY 1
#endif

namespace KvDevTest {

CStalledBuffer::CStalledBuffer(size_t pages, const std::function<uint8_t(size_t)>& fill) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = pages * page_;
    void* data = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* staged = mmap(nullptr, page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED || staged == MAP_FAILED || pages == 0) {
        return;
    }
    data_ = static_cast<uint8_t*>(data);
    staged_ = static_cast<uint8_t*>(staged);
    const size_t held = size_ - page_;
    for (size_t i = 0; i < size_; ++i) {
        (i < held ? data_[i] : staged_[i - held]) = fill(i);
    }
    const int fd =
        static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY));
    if (fd < 0) {
        return;
    }
    uffdio_api api = {};
    api.api = UFFD_API;
    uffdio_register reg = {};
    reg.range.start = reinterpret_cast<uintptr_t>(data_ + held);
    reg.range.len = page_;
    reg.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (ioctl(fd, UFFDIO_API, &api) != 0 || ioctl(fd, UFFDIO_REGISTER, &reg) != 0) {
        close(fd);
        return;
    }
    uffd_ = fd;
}

CStalledBuffer::~CStalledBuffer() {
    Release();
    if (uffd_ >= 0) {
        close(uffd_);
    }
    if (data_ != nullptr) {
        munmap(data_, size_);
    }
    if (staged_ != nullptr) {
        munmap(staged_, page_);
    }
}

bool CStalledBuffer::WaitForReader(int timeoutMs) {
    pollfd p = {uffd_, POLLIN, 0};
    uffd_msg msg = {};
    return uffd_ >= 0 && poll(&p, 1, timeoutMs) == 1 &&
           read(uffd_, &msg, sizeof msg) == static_cast<ssize_t>(sizeof msg) &&
           msg.event == UFFD_EVENT_PAGEFAULT;
}

void CStalledBuffer::Release() {
    if (uffd_ < 0 || staged_ == nullptr) {
        return;
    }
    uffdio_copy copy = {};
    copy.dst = reinterpret_cast<uintptr_t>(data_ + size_ - page_);
    copy.src = reinterpret_cast<uintptr_t>(staged_);
    copy.len = page_;
    (void)ioctl(uffd_, UFFDIO_COPY, &copy);  // EEXIST once filled: nothing more to do
    munmap(staged_, page_);
    staged_ = nullptr;
}

}  // namespace KvDevTest
