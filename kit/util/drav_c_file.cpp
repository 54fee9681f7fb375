#include "util/drav_c_file.h"

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <memory>

namespace {}  // namespace

uint32_t drav_c_utils_readFile(const char* path, unsigned char* buffer, uint32_t* length) {
    if (path == nullptr || length == nullptr) {
        return 0xFFFFFFFF;
    }
    DravFile file(fopen(path, "rb"));
    struct stat st {};
    if (!file || fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > std::numeric_limits<uint32_t>::max()) {
        return 0xFFFFFFFF;
    }
    const uint32_t size = static_cast<uint32_t>(st.st_size);
    if (buffer != nullptr) {
        if (*length < size || fread(buffer, 1, size, file.get()) != size) {
            return 0xFFFFFFFF;
        }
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
    const int closed = fclose(file);
    return written && closed == 0 ? 0 : -1;
}

uint32_t drav_c_utils_writeNewPrivateFile(const char* path, const unsigned char* data,
                                          uint32_t length) {
    if (path == nullptr || (data == nullptr && length > 0)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return DRAV_E_HOST_FILE_OPEN;
    }
    uint32_t written = 0;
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
