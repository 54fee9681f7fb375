#include "gm/base/file_operation.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "gm/base/gm_codes.h"

namespace gm {
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(-1); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }
    // Closes now, so that a failing close (a delayed write error) is seen.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

// Opens the file and checks its size: the size is taken from the open descriptor, so that it
// belongs to the file that is read.
uint32_t OpenForReading(const char* path, Fd& fd, uint64_t& size) {
    uint64_t byPath = 0;
    const uint32_t rc = GetFileLength(path, &byPath);
    if (rc != kOk) {
        return rc;
    }
    if (byPath > kMaxFileSize) {
        return kErrFileTooLarge;
    }
    fd.Reset(open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        return kErrFile;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        return kErrFileTooLarge;
    }
    size = static_cast<uint64_t>(st.st_size);
    return kOk;
}

bool ReadExactly(int fd, uint8_t* out, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, out + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

uint32_t ReadWholeFile(const char* path, SecureBytes& out) {
    Fd fd;
    uint64_t size = 0;
    const uint32_t rc = OpenForReading(path, fd, size);
    if (rc != kOk) {
        return rc;
    }
    try {
        out.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    return ReadExactly(fd.get(), out.data(), size) ? kOk : kErrFile;
}

uint32_t WriteWholeFile(const char* path, const uint8_t* data, size_t length, mode_t mode) {
    if (path == nullptr) {
        return kErrNullArgument;
    }
    Fd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        return kErrFile;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t put = write(fd.get(), data + done, length - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            break;
        }
        done += static_cast<size_t>(put);
    }
    if (!fd.Close() || done != length) {
        // A cut-off file is no result; a device or pipe named as the output is not ours to
        // remove.
        if (S_ISREG(st.st_mode)) {
            unlink(path);
        }
        return kErrFile;
    }
    return kOk;
}

}  // namespace gm

using namespace gm;

DRAV_EXPORT uint32_t GetFileLength(const char* path, uint64_t* length) {
    if (path == nullptr || length == nullptr) {
        return kErrNullArgument;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        return kErrFile;
    }
    *length = static_cast<uint64_t>(st.st_size);
    return kOk;
}

DRAV_EXPORT uint32_t ReadFileIntoMemoryBuffer(const char* path, uint8_t** buffer) {
    if (path == nullptr || buffer == nullptr) {
        return kErrNullArgument;
    }
    Fd fd;
    uint64_t size = 0;
    const uint32_t rc = OpenForReading(path, fd, size);
    if (rc != kOk) {
        return rc;
    }
    // One byte at least, so that an empty file still gives a buffer to free.
    uint8_t* data = static_cast<uint8_t*>(malloc(size != 0 ? size : 1));
    if (data == nullptr) {
        return kErrNoMemory;
    }
    if (!ReadExactly(fd.get(), data, size)) {
        free(data);
        return kErrFile;
    }
    *buffer = data;
    return kOk;
}

DRAV_EXPORT uint32_t FreeFileInMemoryBuffer(uint8_t* buffer) {
    if (buffer == nullptr) {
        return kErrNullArgument;
    }
    free(buffer);
    return kOk;
}
