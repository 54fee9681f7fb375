/*
 * Reads and writes whole host files through POSIX descriptors and stdio. CDravInputFile owns its
 * descriptor from the constructor to the destructor, and drav_c_utils_readFile is built on it; the
 * two writers open, write and close within one call.
 */
#include "util/drav_c_file.h"

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

CDravInputFile::CDravInputFile(const char* path) {
    if (path == nullptr) {
        return;
    }
    // Opened without waiting, so that a FIFO is not waited on before it can be refused.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0) {
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read later. O_NONBLOCK has done its work by then and is taken off for ordinary reads.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return;
    }
    // Set only after every check has passed, so Opened() also means a regular file with a known
    // size.
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
}

CDravInputFile::~CDravInputFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

ssize_t CDravInputFile::Read(void* buffer, size_t n) {
    if (fd_ < 0) {
        return -1;
    }
    // Cannot wrap below zero, as offset_ grows by at most the bytes wanted. With size 10 and
    // offset 8, a request for 4 reads 2.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset_));
    size_t done = 0;
    while (done < wanted) {
        const ssize_t got = read(fd_, static_cast<char*>(buffer) + done, wanted - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    offset_ += done;
    return static_cast<ssize_t>(done);
}

uint32_t drav_c_utils_readFile(const char* path, unsigned char* buffer, uint32_t* length) {
    if (path == nullptr || length == nullptr) {
        return 0xFFFFFFFF;
    }
    CDravInputFile file(path);
    if (!file.Opened() || file.Size() > std::numeric_limits<uint32_t>::max()) {
        return 0xFFFFFFFF;
    }
    const uint32_t size = static_cast<uint32_t>(file.Size());
    // Without a buffer only the size is reported. A 100-byte file with *length 64 is refused
    // before any read, and *length stays 64.
    if (buffer != nullptr &&
        (*length < size || file.Read(buffer, size) != static_cast<ssize_t>(size))) {
        return 0xFFFFFFFF;
    }
    *length = size;
    return 0;
}

int drav_c_utils_writeFile(const char* path, const unsigned char* data, uint32_t length) {
    if (path == nullptr || (data == nullptr && length > 0)) {
        return -1;
    }
    FILE* file = fopen(path, "wb+");
    if (file == nullptr) {
        return -1;
    }
    const bool written = length == 0 || fwrite(data, 1, length, file) == length;
    // Closed even after a short write. fclose flushes what stdio still buffers, so a full disk may
    // show up only here.
    const int closed = fclose(file);
    return written && closed == 0 ? 0 : -1;
}

uint32_t drav_c_utils_writeNewPrivateFile(const char* path, const unsigned char* data,
                                          uint32_t length) {
    if (path == nullptr || (data == nullptr && length > 0)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // The mode is given at creation, so the file is never open to others, not even before the
    // first byte is written.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return DRAV_E_HOST_FILE_OPEN;
    }
    uint32_t written = 0;
    // write may take fewer bytes than asked, so the rest is offered again until all are out or a
    // call writes nothing.
    while (written < length) {
        const ssize_t n = write(fd, data + written, length - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<uint32_t>(n);
    }
    const bool closed = close(fd) == 0;
    return written == length && closed ? DRAV_OK : DRAV_E_HOST_FILE_WRITE;
}
